// The whole return register of every export, as a host that declares the result as a 32-bit
// integer reads it: one value for one code on every path, whether the call failed in the
// request, in the device, in the output's allocation path or because the library could not
// be initialised at load.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "driver/export.h"
#include "io/dynamic_library.h"
#include "payment/device_test_support.h"

namespace qvpa {
namespace {

using BSTR = char16_t*;
// The register read in full: the exports' own type, not the 16-bit one hosts declare.
using WholeRegisterExport = int32_t(QVPA_CALL*)(BSTR, BSTR*, BSTR*);
using AllocLen = BSTR(QVPA_CALL*)(const char16_t*, uint32_t);
using Free = void(QVPA_CALL*)(BSTR);

#if defined(_WIN32)
constexpr char16_t kStringModule[] = u"oleaut32.dll";
#else
constexpr char16_t kStringModule[] = u"";  // the library exports its own string functions
#endif

std::unique_ptr<DynamicLibrary> LoadOrThrow(const std::u16string& aName) {
  DynamicLibrary::LoadError error;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Load(aName, error);
  if (!library) throw std::runtime_error("cannot load " + ToUtf8(aName) + ": " + ToUtf8(error.message));
  return library;
}

// The test build of the library, loaded for the scope.
class LoadedExports {
 public:
  LoadedExports()
      : library_(LoadOrThrow(FromUtf8(QVPA_TEST_LIBRARY))),
        strings_(kStringModule[0] == u'\0' ? nullptr : LoadOrThrow(kStringModule)) {
    const DynamicLibrary& strings = strings_ ? *strings_ : *library_;
    alloc_ = reinterpret_cast<AllocLen>(strings.Address(u"SysAllocStringLen"));
    free_ = reinterpret_cast<Free>(strings.Address(u"SysFreeString"));
    if (alloc_ == nullptr || free_ == nullptr) throw std::runtime_error("no string functions");
  }

  // The whole register an export returns for aRequest; the texts it hands back are freed.
  int32_t Register(const char* aExport, const std::u16string& aRequest) const {
    auto call = reinterpret_cast<WholeRegisterExport>(library_->Address(FromUtf8(aExport)));
    if (call == nullptr) throw std::runtime_error(std::string("missing ") + aExport);
    BSTR request = alloc_(aRequest.data(), static_cast<uint32_t>(aRequest.size()));
    BSTR output = nullptr;
    BSTR error = nullptr;
    const int32_t result = call(request, &output, &error);
    free_(request);
    free_(output);
    free_(error);
    return result;
  }

 private:
  std::unique_ptr<DynamicLibrary> library_;
  std::unique_ptr<DynamicLibrary> strings_;
  AllocLen alloc_ = nullptr;
  Free free_ = nullptr;
};

const char* const kOperations[] = {"OPEN",     "CLOSE",     "PAY",       "REPRINT",
                                   "DAYCLOSE", "GETTOTALS", "VERIFYTRAN"};

const std::u16string kOpen =
    u"<Request><Driver>TEST_COM</Driver><LogId>L1</LogId><Connection><Type>Com</Type>"
    u"</Connection></Request>";

TEST(ResultRegisterTest, EveryFailingPathOfALoadedLibraryReturnsMinusOneInFull) {
  testing_device::TempLogRoot root;
  LoadedExports exports;
  struct Case {
    const char* what;
    std::u16string request;
  };
  const Case cases[] = {
      {"no handle", u"<Request/>"},
      {"malformed request", u"<Request><Handle>"},
      {"unknown driver", u"<Request><Driver>NOPE</Driver></Request>"},
  };
  for (const char* op : kOperations) {
    for (const Case& c : cases) {
      EXPECT_EQ(exports.Register(op, c.request), -1) << op << ": " << c.what;
    }
  }
  // A failure inside the device, after the request was read.
  const int32_t opened = exports.Register("OPEN", kOpen);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(exports.Register("PAY", u"<Request><Handle>1</Handle><Payment><Attributes>fail:x"
                                    u"</Attributes></Payment></Request>"),
            -1);
  // The results that are not failures keep their values in full as well.
  EXPECT_EQ(exports.Register("GETSTATUS", u"not xml"), 0);
  EXPECT_EQ(exports.Register("VERSION", u"TEST_COM"), 0);
  EXPECT_EQ(exports.Register("GENERATE_KEYID", u"not a parameter text"), 0);
  EXPECT_EQ(exports.Register("CLOSE", u"<Request><Handle>1</Handle></Request>"), 0);
}

// The library's state could not be made at load (its registration ran out of memory): every
// operation fails through the path that also carries an out-of-memory answer.
TEST(ResultRegisterTest, ALibraryThatCouldNotBeInitialisedReturnsTheSameValues) {
  testing_device::TempLogRoot root;
  setenv("QVPA_TEST_FAIL_LOAD", "1", 1);
  std::unique_ptr<LoadedExports> exports;
  try {
    exports = std::make_unique<LoadedExports>();
  } catch (...) {
    unsetenv("QVPA_TEST_FAIL_LOAD");
    throw;
  }
  unsetenv("QVPA_TEST_FAIL_LOAD");
  for (const char* op : kOperations) {
    EXPECT_EQ(exports->Register(op, kOpen), -1) << op;
  }
  EXPECT_EQ(exports->Register("GETSTATUS", u""), -1);
  EXPECT_EQ(exports->Register("VERSION", u"TEST_COM"), 0);
  EXPECT_EQ(exports->Register("GENERATE_KEYID", u""), 0);
}

}  // namespace
}  // namespace qvpa
