// Registration of the test build of the exports: the library's drivers plus the test device.
// QVPA_TEST_FAIL_LOAD set when the test build is loaded makes its registration run out of
// memory, so that tests reach the path of a library that could not be initialised.
#include <cstdlib>
#include <new>

#include "driver/builtin_drivers.h"
#include "driver/library_drivers.h"
#include "driver/test_payment_device.h"

namespace qvpa {

void RegisterLibraryDrivers(DriverRegistry& aRegistry) {
  if (std::getenv("QVPA_TEST_FAIL_LOAD") != nullptr) throw std::bad_alloc();
  RegisterBuiltInDrivers(aRegistry);
  RegisterTestDrivers(aRegistry);
}

}  // namespace qvpa
