/*
 * Calls exports with BSTR ownership handled and tracks gNextHandle, the lowest handle not yet
 * known to be closed. CloseOpenDevices closes handles up to the issued one, then keeps closing
 * successive ones until a CLOSE fails.
 */
#include "fuzz/export_calls.h"

#include "base/text.h"
#include "driver/exports.h"
#include "driver/ole_string.h"

namespace qvpa::fuzzing {
namespace {

int32_t gNextHandle = 1;

}  // namespace

Answer Call(Export aExport, std::u16string_view aRequest) {
  BSTR request = StringToBstr(aRequest);
  BSTR output = nullptr;
  BSTR error = nullptr;
  Answer answer;
  // The request is released after the call; output and error are converted before they are freed.
  answer.result = static_cast<int16_t>(aExport(request, &output, &error));
  SysFreeString(request);
  answer.output = BstrToString(output);
  answer.error = BstrToString(error);
  SysFreeString(output);
  SysFreeString(error);
  return answer;
}

void CloseOpenDevices(int32_t aIssuedHandle) {
  const auto close = [](int32_t aHandle) {
    return Call(&CLOSE, u"<r><Handle>" + IntToStr(aHandle) + u"</Handle></r>").result == 0;
  };
  // With gNextHandle 1 and aIssuedHandle 3, handles 1 to 3 are closed whatever each result, then
  // 4, 5, and so on, until one fails.
  for (; gNextHandle <= aIssuedHandle; ++gNextHandle) close(gNextHandle);
  while (close(gNextHandle)) ++gNextHandle;
}

void NoteClosed(int32_t aHandle) {
  // The counter only moves forward.
  if (gNextHandle <= aHandle) gNextHandle = aHandle + 1;
}

}  // namespace qvpa::fuzzing
