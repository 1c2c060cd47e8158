// The public header against the library: included first (it must stand alone in C++), then
// the library's string layer and calling convention, so that a header whose types or calling
// convention differ from the library's does not compile. The library's own declarations
// return the code widened to 32 bits (driver/exports.h), so they are not included here; the
// header's 16-bit result reads the same code from the lower half. The calls go to the shared
// library through the header's declarations.
#include "include/QVPA_SATISPAY_10.h"

#include <cstdint>
#include <type_traits>

#include <gtest/gtest.h>

#include "driver/export.h"
#include "driver/ole_string.h"

namespace {

using HeaderExport = int16_t(QVPA_CALL*)(BSTR, BSTR*, BSTR*);

static_assert(std::is_same_v<QVPA_SATISPAY_10_EXPORT, HeaderExport>);
static_assert(std::is_same_v<decltype(&::OPEN), HeaderExport>);
static_assert(std::is_same_v<decltype(&::CLOSE), HeaderExport>);
static_assert(std::is_same_v<decltype(&::PAY), HeaderExport>);
static_assert(std::is_same_v<decltype(&::REPRINT), HeaderExport>);
static_assert(std::is_same_v<decltype(&::GETSTATUS), HeaderExport>);
static_assert(std::is_same_v<decltype(&::DAYCLOSE), HeaderExport>);
static_assert(std::is_same_v<decltype(&::GETTOTALS), HeaderExport>);
static_assert(std::is_same_v<decltype(&::VERIFYTRAN), HeaderExport>);
static_assert(std::is_same_v<decltype(&::VERSION), HeaderExport>);
static_assert(std::is_same_v<decltype(&::GENERATE_KEYID), HeaderExport>);

TEST(PublicHeaderTest, StringsMadeByTheLibraryKeepTheirLength) {
  BSTR text = SysAllocString(u"QVPA_SATISPAY_10");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 16u);
  BSTR zeroed = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 3u);
  EXPECT_EQ(zeroed[0], u'\0');
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(zeroed);
  SysFreeString(text);
  SysFreeString(nullptr);
}

TEST(PublicHeaderTest, VersionAnswersThroughTheHeadersDeclaration) {
  QVPA_SATISPAY_10_EXPORT version = &VERSION;
  BSTR name = SysAllocString(u"QVPA_SATISPAY_10");
  BSTR out = nullptr;
  BSTR err = nullptr;
  EXPECT_EQ(version(name, &out, &err), 0);
  EXPECT_GT(SysStringLen(out), 0u);
  EXPECT_EQ(err, nullptr);
  SysFreeString(out);
  SysFreeString(name);

  BSTR unknown = SysAllocString(u"NO_SUCH_DRIVER");
  out = nullptr;
  EXPECT_EQ(version(unknown, &out, &err), 0);
  EXPECT_EQ(out, nullptr);
  SysFreeString(unknown);
}

}  // namespace
