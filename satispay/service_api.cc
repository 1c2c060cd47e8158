/*
 * Builds URL pieces for the payment service from outside text and turns its answer text into a
 * JSON object, throwing when the answer is not one.
 */
#include "satispay/service_api.h"

#include "base/error.h"
#include "base/text.h"
#include "satispay/json_utils.h"

namespace qvpa {

using nlohmann::json;

std::u16string EncodeUrlPart(std::u16string_view aValue) {
  const std::string bytes = ToUtf8(aValue);
  // A value made only of dots, such as "." or "..", gets every dot encoded; "a.b" stays as is
  // while ".." becomes "%2E%2E".
  const bool only_dots = !bytes.empty() && bytes.find_first_not_of('.') == std::string::npos;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string encoded;
  for (const char c : bytes) {
    // Each UTF-8 byte is handled alone, so "é" becomes "%C3%A9".
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '~' ||
                            (b == '.' && !only_dots);
    if (unreserved) {
      encoded.push_back(static_cast<char16_t>(b));
    } else {
      encoded.push_back(u'%');
      encoded.push_back(static_cast<char16_t>(kHex[b >> 4]));
      encoded.push_back(static_cast<char16_t>(kHex[b & 0x0F]));
    }
  }
  return encoded;
}

json ParseAnswerObject(const std::u16string& aText) {
  json answer = kJSONUtils::Parse(aText);
  if (!answer.is_object()) throw EQVError(u"Invalid JSON: the answer is not an object");
  return answer;
}

}  // namespace qvpa
