// The main of every test suite: GoogleTest's, plus one switch for testing the test harness
// itself. QVPA_TEST_FAIL_SUITE=<suite> makes the suite of that name (the program's file name
// without extension) report a failure after its tests ran, so that a harness can be shown
// to end, and to say which suite failed, when a suite fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string SuiteName(const char* program) {
  std::string name = program == nullptr ? "" : program;
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string suite = SuiteName(argc > 0 ? argv[0] : nullptr);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const char* forced = std::getenv("QVPA_TEST_FAIL_SUITE");
  if (forced != nullptr && !suite.empty() && suite == forced) {
    std::printf("[  FAILED  ] %s: failure forced by QVPA_TEST_FAIL_SUITE (tests only)\n",
                suite.c_str());
    std::fflush(stdout);
    return 1;
  }
  return result;
}
