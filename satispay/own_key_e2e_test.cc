// The till's own key, end to end: the library registers a key pair made on the till, and every
// later request of that key id is signed with it, against the local service, which checks each
// signature with the public key registered for the key id. A fresh process of the same till
// signs with it from the store, and the device log masks the customer; another computer (another user's store) given the same key id
// is refused and told why in its device log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "satispay/e2e_support.h"

namespace {

using nlohmann::json;
using qvpa::ToUtf8;
using qvpa::testing::DriverLibrary;
using qvpa::testing::LocalService;

std::string ReadAll(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines of every device log below aFolder holding aTitle.
std::string LogLines(const std::filesystem::path& aFolder, const std::string& aTitle) {
  std::string lines;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(aFolder, ignored)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find(aTitle) != std::string::npos) lines += line + "\n";
    }
  }
  return lines;
}

class OwnKeyEndToEndTest : public ::testing::Test {
 protected:
  OwnKeyEndToEndTest()
      : root_(std::filesystem::temp_directory_path() /
              ("qvpa-own-key-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        service_(GBUSINESS_SIM, root_ / "service", {"OWN001", "OWN002"}) {
    environment_ = {{"QVPA_LOG_DIR", (root_ / "till").string()},
                    {"XDG_STATE_HOME", (root_ / "till-state").string()},
                    {"QVPA_SATISPAY_HOST", service_.HostPort()},
                    {"QVPA_SATISPAY_STAGING_HOST", service_.HostPort()},
                    {"QVPA_SATISPAY_CA_FILE", service_.CaFile()}};
    for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
    library_ = std::make_unique<DriverLibrary>(QVPA_PRODUCT_LIBRARY);
  }
  ~OwnKeyEndToEndTest() override {
    library_.reset();
    service_.Stop();
    for (const auto& [name, value] : environment_) unsetenv(name.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  DriverLibrary::Answer Call(const char* aName, const std::string& aRequest) const {
    return library_->Call(aName, aRequest);
  }
  static std::string Session(const std::string& aKeyId, const std::string& aPayment) {
    return "<Request><Driver>QVPA_SATISPAY_10</Driver><LogId>POS1</LogId><Connection><Type>HTTP</Type>"
           "</Connection><Parameters><KeyID>" + aKeyId + "</KeyID></Parameters></Request>" + aPayment;
  }
  std::string Pay(int aHandle, const std::string& aFields) const {
    return "<Request><Handle>" + std::to_string(aHandle) + "</Handle><Payment>" + aFields + "</Payment></Request>";
  }

  // qvpa-host in a process of its own, with the test's environment changed by aChanges; its
  // exit code and what it printed.
  std::pair<int, std::string> Host(const std::map<std::string, std::string>& aChanges,
                                   const std::vector<std::string>& aArguments) const {
    const std::filesystem::path output = root_ / "host-output.txt";
    const pid_t child = fork();
    if (child == 0) {
      for (const auto& [name, value] : aChanges) setenv(name.c_str(), value.c_str(), 1);
      if (!freopen(output.c_str(), "w", stdout)) _exit(126);
      std::vector<std::string> args = {QVPA_HOST_TOOL, "--library", QVPA_PRODUCT_LIBRARY};
      args.insert(args.end(), aArguments.begin(), aArguments.end());
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(QVPA_HOST_TOOL, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(output)};
  }
  // A script of one payment BEGIN with the key id, in a file.
  std::string BeginScript(const std::string& aKeyId, const std::string& aReference) const {
    const std::filesystem::path script = root_ / ("begin-" + aReference + ".script");
    std::ofstream(script) << "CALL OPEN expect=0\n" << Session(aKeyId, "") << "\nEND\n"
                          << "CALL PAY\n" << Pay(1, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>3</Amount>"
                                                    "<Currency>EUR</Currency><Reference>" + aReference + "</Reference>")
                          << "\nEND\n";
    return script.string();
  }

  std::filesystem::path root_;
  LocalService service_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<DriverLibrary> library_;
};

// Registration makes the key on the till; a payment, its DO, a refund and a void are signed
// with it (the service verifies each with the registered public key); a fresh process of the
// same till signs with it too; qvpa-host names it.
TEST_F(OwnKeyEndToEndTest, RegistrationAndEveryRequestUseTheTillsOwnKey) {
  const DriverLibrary::Answer registered = Call("GENERATE_KEYID", "token=OWN001|staging=false|key=own");
  ASSERT_EQ(registered.result, 1) << registered.Error();
  const std::string key_id = ToUtf8(registered.output);
  const std::filesystem::path key_file = root_ / "till-state" / "QVPA_SATISPAY_10" / "keys" / (key_id + ".key");
  const std::string stored = ReadAll(key_file);
  ASSERT_FALSE(stored.empty()) << key_file;
  EXPECT_EQ(stored.find("-----BEGIN"), std::string::npos);
  const std::string log = LogLines(root_ / "till", "kSATISPAY.AuthenticationKeys");
  EXPECT_NE(log.find("till's own key"), std::string::npos) << log;
  EXPECT_EQ(log.find("PRIVATE"), std::string::npos) << log;

  const DriverLibrary::Answer open = Call("OPEN", Session(key_id, ""));
  ASSERT_EQ(open.result, 0) << open.Error();
  const int handle = std::stoi(open.Field("Handle"));
  const DriverLibrary::Answer begin = Call(
      "PAY", Pay(handle, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>10</Amount><Currency>EUR</Currency>"
                         "<Reference>OWN-1</Reference>"));
  ASSERT_EQ(begin.result, 0) << begin.Error();
  const std::string id = begin.Field("PaymentNumber");
  service_.Control("POST", "/control/payments/" + id + "/accept");
  const DriverLibrary::Answer paid =
      Call("PAY", Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>"));
  EXPECT_EQ(paid.result, 0) << paid.Error();
  const std::string back = "<Currency>EUR</Currency><RefundReference><PaymentId>" + id + "</PaymentId></RefundReference>";
  const DriverLibrary::Answer refund = Call("PAY", Pay(handle, "<Action>REFUND</Action><Amount>4</Amount>" + back));
  EXPECT_EQ(refund.result, 0) << refund.Error();
  const DriverLibrary::Answer voided = Call("PAY", Pay(handle, "<Action>VOID</Action><Amount>6</Amount>" + back));
  EXPECT_EQ(voided.result, 0) << voided.Error();
  EXPECT_EQ(Call("CLOSE", "<Request><Handle>" + std::to_string(handle) + "</Handle></Request>").result, 0);

  // The device log masks the customer as it masks the token; the shop's id stays whole.
  const json listed = service_.Control("GET", "/control/payments?id=" + id)["data"];
  ASSERT_EQ(listed.size(), 1u);
  const std::string customer = listed[0]["sender"].value("id", "");
  ASSERT_FALSE(customer.empty());
  const std::string answers = LogLines(root_ / "till", "kSATISPAY.Response");
  EXPECT_EQ(answers.find(customer), std::string::npos) << answers;
  EXPECT_EQ(answers.find("Simulated Consumer"), std::string::npos) << answers;
  EXPECT_NE(answers.find("\"type\":\"CONSUMER\""), std::string::npos) << answers;
  EXPECT_NE(answers.find(LocalService::kShopId), std::string::npos) << answers;

  const auto [code, printed] = Host({}, {"--script", BeginScript(key_id, "OWN-2")});
  EXPECT_EQ(code, 0) << printed;
  EXPECT_NE(printed.find("<Outcome>done</Outcome>\n--- error text: \n--- result: 0\n"), std::string::npos)
      << printed;

  const json stats = service_.Control("GET", "/control/stats");
  EXPECT_EQ(stats.value("verification_failures", -1), 0) << stats.value("last_error", "");
  EXPECT_EQ(stats.value("signed_requests", 0), 5);  // BEGIN, DO, REFUND, VOID; BEGIN again
  const json signed_with_key = service_.Control("GET", "/control/requests?key_id=" + key_id);
  EXPECT_EQ(signed_with_key["requests"].size(), 5u) << signed_with_key.dump();

  const auto [info_code, info] = Host({}, {"--key-info", key_id});
  EXPECT_EQ(info_code, 0) << info;
  EXPECT_NE(info.find("KeyID " + key_id + ": the till's own key"), std::string::npos) << info;
  EXPECT_NE(info.find(stored.substr(stored.find("public-sha256 ") + 14, 64)), std::string::npos) << info;
}

// A second computer (here: another user's key store) given the same key id signs with the
// built-in key: refused, nothing made, and its device log says why. Its key id lookup says so.
TEST_F(OwnKeyEndToEndTest, AnotherComputerWithTheSameKeyIdIsRefusedAndToldWhy) {
  const DriverLibrary::Answer registered = Call("GENERATE_KEYID", "token=OWN001|staging=false|key=own");
  ASSERT_EQ(registered.result, 1) << registered.Error();
  const std::string key_id = ToUtf8(registered.output);
  const std::map<std::string, std::string> other = {{"XDG_STATE_HOME", (root_ / "other-state").string()},
                                                    {"QVPA_LOG_DIR", (root_ / "other").string()}};

  const auto [code, printed] = Host(other, {"--script", BeginScript(key_id, "OTHER-1")});
  EXPECT_EQ(code, 0) << printed;
  EXPECT_NE(printed.find("<ErrorText>Unauthorized</ErrorText>"), std::string::npos) << printed;
  const std::string hint = LogLines(root_ / "other", "kSATISPAY.KeyHint");
  EXPECT_NE(hint.find("holds no key of its own for KeyID=" + key_id), std::string::npos) << hint;
  EXPECT_NE(hint.find("registered on another computer"), std::string::npos) << hint;
  EXPECT_TRUE(service_.Control("GET", "/control/payments?external_code=OTHER-1")["data"].empty());
  EXPECT_EQ(service_.Control("GET", "/control/stats").value("verification_failures", -1), 1);

  const auto [info_code, info] = Host(other, {"--key-info", key_id});
  EXPECT_EQ(info_code, 0) << info;
  EXPECT_NE(info.find("KeyID " + key_id + ": the built-in key above; this computer holds no key of its own"),
            std::string::npos) << info;

  // Registered with the built-in key, the shop's key id goes on signing with it, and a refusal
  // there carries the same hint (another build's key, or another computer's).
  const DriverLibrary::Answer built_in = Call("GENERATE_KEYID", "token=OWN002|staging=false");
  ASSERT_EQ(built_in.result, 1) << built_in.Error();
  const auto [built_in_code, built_in_printed] =
      Host(other, {"--script", BeginScript(ToUtf8(built_in.output), "BUILT-IN-1")});
  EXPECT_EQ(built_in_code, 0) << built_in_printed;
  EXPECT_NE(built_in_printed.find("<Outcome>done</Outcome>\n--- error text: \n--- result: 0\n"), std::string::npos)
      << built_in_printed;
}

// A key file that no longer opens (changed, or copied from elsewhere) fails the request before
// anything is sent, with a text that says so.
TEST_F(OwnKeyEndToEndTest, AKeyThatDoesNotOpenFailsBeforeSending) {
  const DriverLibrary::Answer registered = Call("GENERATE_KEYID", "token=OWN001|staging=false|key=own");
  ASSERT_EQ(registered.result, 1) << registered.Error();
  const std::string key_id = ToUtf8(registered.output);
  const std::filesystem::path key_file = root_ / "till-state" / "QVPA_SATISPAY_10" / "keys" / (key_id + ".key");
  std::string bytes = ReadAll(key_file);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
  std::ofstream(key_file, std::ios::binary | std::ios::trunc) << bytes;
  const json before = service_.Control("GET", "/control/stats");

  const auto [code, printed] = Host({}, {"--script", BeginScript(key_id, "CHANGED-1")});
  EXPECT_EQ(code, 0) << printed;
  EXPECT_NE(printed.find("does not open here"), std::string::npos) << printed;
  EXPECT_EQ(service_.Control("GET", "/control/stats").value("signed_requests", -1), before.value("signed_requests", -2));
}

}  // namespace

namespace {

// OPEN refused for a parameter out of its range says why in the application log and in the
// device's own log, and a single qvpa-host call of a failed export exits 1 (0 when it
// succeeded; GENERATE_KEYID succeeds with 1).
TEST_F(OwnKeyEndToEndTest, FailedExportsSayWhyAndTheHostExitsNonZero) {
  const std::string open = "<Request><Driver>QVPA_SATISPAY_10</Driver><LogId>BAD</LogId><Connection><Type>http"
                           "</Type></Connection><Parameters><RequestTimeout>-5</RequestTimeout></Parameters></Request>";
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
  } cases[] = {
      {{"OPEN", "--text", open}, 1},
      {{"GENERATE_KEYID", "--text", "token=NOPE99|staging=false"}, 1},
      {{"GENERATE_KEYID", "--text", "token=OWN002|staging=false"}, 0},
      {{"VERSION", "--text", "QVPA_SATISPAY_10"}, 0},
  };
  for (const auto& c : cases) {
    const auto [code, printed] = Host({}, c.arguments);
    EXPECT_EQ(code, c.exit_code) << c.arguments[0] << "\n" << printed;
  }
  const std::string reason = "Parameter RequestTimeout must be a positive number of milliseconds: [-5]";
  EXPECT_NE(LogLines(root_ / "till" / "LogFiles" / "Payment", "kSATISPAY.Open:" + reason), "");
  std::string application;
  for (int i = 0; i < 100 && application.empty(); ++i) {
    application = ReadAll(root_ / "till" / "LogFiles" / "qvpa-host.log");
    if (application.empty()) usleep(20'000);
  }
  EXPECT_NE(application.find("OPEN failed: " + reason), std::string::npos) << application;
}

}  // namespace
