// The driver as a point-of-sale host uses it: the shared library loaded at run time, its
// exports called with request documents, against the local payment service started as a
// separate process on an ephemeral port. The service checks every signature; a test fails
// when one did not verify there.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "satispay/e2e_support.h"
#include "satispay/tls_test_server.h"

namespace {

using nlohmann::json;
using qvpa::FromUtf8;
using qvpa::ToUtf8;
using qvpa::testing::DriverLibrary;
using qvpa::testing::LocalService;

constexpr const char* kShopId = LocalService::kShopId;

class SatispayEndToEndTest : public ::testing::Test {
 protected:
  SatispayEndToEndTest()
      : root_(std::filesystem::temp_directory_path() / ("qvpa-e2e-" + std::to_string(getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        service_(GBUSINESS_SIM, root_ / "service", {"TKN001", "TKN002"}) {
    std::setlocale(LC_ALL, "C");
    setenv("QVPA_LOG_DIR", (root_ / "host").c_str(), 1);
    setenv("QVPA_SATISPAY_HOST", service_.HostPort().c_str(), 1);
    setenv("QVPA_SATISPAY_STAGING_HOST", service_.HostPort().c_str(), 1);
    setenv("QVPA_SATISPAY_CA_FILE", service_.CaFile().c_str(), 1);
    library_ = std::make_unique<DriverLibrary>(QVPA_PRODUCT_LIBRARY);
  }
  ~SatispayEndToEndTest() override {
    library_.reset();
    service_.Stop();
    for (const char* name : {"QVPA_LOG_DIR", "QVPA_SATISPAY_HOST", "QVPA_SATISPAY_STAGING_HOST",
                             "QVPA_SATISPAY_CA_FILE"}) {
      unsetenv(name);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Every signed request the service saw verified (unless a test expects failures).
  void TearDown() override {
    if (expected_verification_failures_ < 0) return;
    const json stats = service_.Control("GET", "/control/stats");
    EXPECT_EQ(stats.value("verification_failures", -1), expected_verification_failures_)
        << stats.value("last_error", "");
  }

  DriverLibrary::Answer Call(const char* name, const std::string& request) const {
    return library_->Call(name, request);
  }

  std::string RegisterKey(const std::string& token = "TKN001") {
    const DriverLibrary::Answer key = Call("GENERATE_KEYID", "token=" + token + "|staging=false");
    EXPECT_EQ(key.result, 1) << key.Error();
    return ToUtf8(key.output);
  }

  static std::string OpenRequest(const std::string& parameters) {
    return "<Request><Driver>QVPA_SATISPAY_10</Driver><LogId>POS1</LogId><Connection><Type>HTTP</Type>"
           "</Connection><Parameters>" + parameters + "</Parameters></Request>";
  }
  int Open(const std::string& parameters) {
    const DriverLibrary::Answer open = Call("OPEN", OpenRequest(parameters));
    EXPECT_EQ(open.result, 0) << open.Error();
    return std::stoi(open.Field("Handle"));
  }
  static std::string WithHandle(int handle, const std::string& section) {
    return "<Request><Handle>" + std::to_string(handle) + "</Handle>" + section + "</Request>";
  }
  DriverLibrary::Answer Pay(int handle, const std::string& fields) const {
    return Call("PAY", WithHandle(handle, "<Payment>" + fields + "</Payment>"));
  }
  DriverLibrary::Answer Begin(int handle, const std::string& amount, const std::string& reference) const {
    return Pay(handle, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>" + amount +
                           "</Amount><Currency>EUR</Currency><Reference>" + reference + "</Reference>");
  }

  std::filesystem::path root_;
  LocalService service_;
  std::unique_ptr<DriverLibrary> library_;
  int expected_verification_failures_ = 0;
};

std::vector<std::string> ReportLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  return lines;
}

// The simulator plays each reading of the listing that the contract leaves open. A payment
// whose BEGIN was answered, one whose BEGIN timed out after the service stored it, and one
// another till made (unknown to this shop's journal) are found, or for the last reported as
// not checkable where the listing gives no codes; "not found" only for a reference nobody used.
TEST_F(SatispayEndToEndTest, VerificationUnderEveryReadingOfTheListing) {
  const std::string key = "<KeyID>" + RegisterKey() + "</KeyID>";
  const int handle = Open(key);
  const int slow = Open(key + "<RequestTimeout>800</RequestTimeout>");
  const auto verify = [&](const std::string& reference) {
    return Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>" + reference + "</ReceiptId></VerifyTran>"));
  };
  const auto stored = [&](const std::string& reference) {
    const json payments = service_.Control("GET", "/control/payments");
    for (const json& p : payments["data"]) {
      if (p.value("external_code", "") == reference) return true;
    }
    return false;
  };
  int round = 0;
  for (const bool codes : {true, false}) {
    for (const char* timestamp : {"cursor", "created_after"}) {
      SCOPED_TRACE(std::string(codes ? "codes, " : "no codes, ") + timestamp);
      service_.Control("POST", "/control/listing", {{"external_codes", codes}, {"timestamp", timestamp}});
      const std::string n = std::to_string(round++);
      const std::string answered = "ANSWERED-" + n, timed_out = "TIMEDOUT-" + n, theirs = "THEIRS-" + n;

      ASSERT_EQ(Begin(handle, "3", answered).result, 0);
      // The service stores the payment after the device gave up waiting for the answer.
      service_.AddFault({{"kind", "delay"}, {"delay_ms", 1500}, {"method", "POST"}, {"path", "/g_business/v1/payments"}});
      const DriverLibrary::Answer lost = Begin(slow, "3", timed_out);
      ASSERT_EQ(lost.result, -1) << lost.Error();
      for (int i = 0; i < 50 && !stored(timed_out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(stored(timed_out));
      service_.Control("POST", "/control/payments",
                       {{"amount_unit", 300}, {"external_code", theirs}, {"status", "PENDING"}});

      for (const std::string& reference : {answered, timed_out}) {
        const DriverLibrary::Answer verified = verify(reference);
        EXPECT_EQ(verified.result, -1) << reference;  // pending: reported with its status
        EXPECT_EQ(verified.Error(), "PENDING") << reference;
      }
      const DriverLibrary::Answer other = verify(theirs);
      const DriverLibrary::Answer absent = verify("NOBODY");
      EXPECT_EQ(other.result, -1);
      EXPECT_EQ(absent.result, -1);
      if (codes) {
        EXPECT_EQ(other.Error(), "PENDING");
        EXPECT_EQ(absent.Error(), "Transaction with external_code NOBODY not found");
      } else {
        for (const DriverLibrary::Answer* a : {&other, &absent}) {
          EXPECT_EQ(a->Error().rfind("Verification incomplete: the service's listing gives no external codes", 0), 0u)
              << a->Error();
        }
      }
    }
  }
}

// Right after a BEGIN that got no answer, the service may still store the payment: until
// it shows, verification says "incomplete", never "not found"; then it finds it.
TEST_F(SatispayEndToEndTest, VerificationRightAfterALostBeginIsNeverNotFound) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID><RequestTimeout>500</RequestTimeout>");
  service_.AddFault({{"kind", "delay"}, {"delay_ms", 2500}, {"method", "POST"}});
  ASSERT_EQ(Begin(handle, "6", "INFLIGHT-1").result, -1);
  const auto verify = [&] {
    return Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>INFLIGHT-1</ReceiptId></VerifyTran>"));
  };
  const DriverLibrary::Answer early = verify();  // the service is still holding the creation
  EXPECT_EQ(early.result, -1);
  EXPECT_EQ(early.Error().rfind("Verification incomplete: the BEGIN with this reference 0 s ago got no answer", 0), 0u)
      << early.Error();
  std::string last;
  for (int i = 0; i < 40 && last != "PENDING"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    last = verify().Error();
    ASSERT_TRUE(last == "PENDING" || last.rfind("Verification incomplete: ", 0) == 0) << last;
  }
  EXPECT_EQ(last, "PENDING");

  // A BEGIN the service refused, or that never reached it, made nothing: "not found" at once.
  service_.AddFault({{"kind", "status"}, {"status", 400}, {"code", 36}, {"method", "POST"}});
  ASSERT_EQ(Begin(handle, "6", "REFUSED-1").result, -1);
  EXPECT_EQ(Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>REFUSED-1</ReceiptId></VerifyTran>")).Error(),
            "Transaction with external_code REFUSED-1 not found");
}

// What a till does next depends on the kind of the failure, which <Outcome> says whatever the
// text: each fault the service can play, on BEGIN, DO and VERIFYTRAN, gets its kind.
TEST_F(SatispayEndToEndTest, OutcomeOfEveryFault) {
  const std::string key = RegisterKey();
  const int handle = Open("<KeyID>" + key + "</KeyID><RequestTimeout>600</RequestTimeout>");
  const std::string paid = Begin(handle, "2", "OUT-PAID").Field("PaymentNumber");
  const std::string pending = Begin(handle, "3", "OUT-PENDING").Field("PaymentNumber");
  const std::string declined = Begin(handle, "4", "OUT-DECLINED").Field("PaymentNumber");
  service_.Control("POST", "/control/payments/" + paid + "/accept");
  service_.Control("POST", "/control/payments/" + declined + "/decline");
  const auto do_phase = [&](const std::string& id) {
    return Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>");
  };
  const auto verify = [&](const std::string& reference) {
    return Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>" + reference + "</ReceiptId></VerifyTran>"));
  };
  struct Case {
    const char* what;
    json fault;  // null: none
    std::function<DriverLibrary::Answer()> call;
    int result;
    const char* outcome;
  };
  const Case cases[] = {
      {"paid", nullptr, [&] { return do_phase(paid); }, 0, "done"},
      {"still pending", nullptr, [&] { return do_phase(pending); }, -1, "pending"},
      {"declined by the customer", nullptr, [&] { return do_phase(declined); }, -1, "declined"},
      {"amount in fractions of a cent", nullptr, [&] { return Begin(handle, "12.505", "OUT-CENTS"); }, -1,
       "not-sent"},
      {"unknown handle", nullptr, [&] { return Pay(handle + 100, "<Action>PAY</Action><Phase>DO</Phase>"); }, -1,
       "not-sent"},
      {"400 on BEGIN", {{"kind", "status"}, {"status", 400}, {"code", 36}, {"method", "POST"}},
       [&] { return Begin(handle, "5", "OUT-400"); }, -1, "refused"},
      // A read refused tells nothing about the payment.
      {"403 on DO", {{"kind", "status"}, {"status", 403}, {"code", 44}, {"method", "GET"}},
       [&] { return do_phase(pending); }, -1, "unknown"},
      {"503 on BEGIN", {{"kind", "status"}, {"status", 503}, {"method", "POST"}},
       [&] { return Begin(handle, "5", "OUT-503"); }, -1, "unknown"},
      {"BEGIN stored, then every connection dropped", {{"kind", "close_after"}, {"method", "POST"}, {"count", 10}},
       [&] { return Begin(handle, "5", "OUT-DROPPED"); }, -1, "unknown"},
      {"BEGIN answered after the time limit", {{"kind", "delay"}, {"delay_ms", 1500}, {"method", "POST"}},
       [&] { return Begin(handle, "5", "OUT-LATE"); }, -1, "unknown"},
      {"BEGIN answered with HTML", {{"kind", "bad_json"}, {"method", "POST"}},
       [&] { return Begin(handle, "5", "OUT-HTML"); }, -1, "unknown"},
      {"VERIFYTRAN of a paid payment", nullptr, [&] { return verify("OUT-PAID"); }, 0, "done"},
      {"VERIFYTRAN of a payment never made", nullptr, [&] { return verify("OUT-NOBODY"); }, -1, "refused"},
  };
  for (const Case& c : cases) {
    service_.Control("DELETE", "/control/faults");
    if (!c.fault.is_null()) service_.AddFault(c.fault);
    const DriverLibrary::Answer answer = c.call();
    EXPECT_EQ(answer.result, c.result) << c.what << ": " << answer.Error();
    EXPECT_EQ(answer.Field("Outcome"), c.outcome) << c.what << ": " << answer.Error();
  }
  service_.Control("DELETE", "/control/faults");

  // Nothing listens at the service's address: the connection is refused before anything
  // goes out.
  setenv("QVPA_SATISPAY_HOST", "127.0.0.1:1", 1);
  const int unreachable = Open("<KeyID>" + key + "</KeyID>");
  const DriverLibrary::Answer refused = Begin(unreachable, "5", "OUT-NOWHERE");
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.Field("Outcome"), "not-sent") << refused.Error();
  setenv("QVPA_SATISPAY_HOST", service_.HostPort().c_str(), 1);
}

// A host killed right after BEGIN returned: a new process finds the payment through the
// journal, even where the listing could not show it.
TEST_F(SatispayEndToEndTest, VerificationAfterTheHostWasKilled) {
  const std::string key = "<KeyID>" + RegisterKey() + "</KeyID>";
  service_.Control("POST", "/control/listing", {{"external_codes", false}, {"timestamp", "created_after"}});
  const std::filesystem::path script = root_ / "killed.script";
  std::ofstream(script) << "CALL OPEN expect=0\n" << OpenRequest(key) << "\nEND\n"
                        << "CALL PAY expect=0\n<Request><Handle>${Handle}</Handle><Payment><Action>PAY</Action>"
                           "<Phase>BEGIN</Phase><Amount>7</Amount><Currency>EUR</Currency><Reference>KILLED-1"
                           "</Reference></Payment></Request>\nEND\n"
                        << "CALL PAY until=Error=False max=1000 every=1000\n<Request><Handle>${Handle}</Handle>"
                           "<Payment><Action>PAY</Action><Phase>DO</Phase><Attributes>${PaymentNumber}"
                           "</Attributes></Payment></Request>\nEND\n";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(QVPA_HOST_TOOL, QVPA_HOST_TOOL, "--library", QVPA_PRODUCT_LIBRARY, "--script", script.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Killed as soon as BEGIN's result is printed (the second result; OPEN's is the first).
  std::string printed;
  char buffer[4096];
  int results = 0;
  while (results < 2) {
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    printed.append(buffer, static_cast<size_t>(n));
    results = 0;
    for (size_t at = 0; (at = printed.find("--- result: ", at)) != std::string::npos; ++at) ++results;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(out[0]);
  ASSERT_GE(results, 2) << printed;
  ASSERT_NE(printed.find("--- result: 0\n--- PAY"), std::string::npos) << printed;
  EXPECT_TRUE(WIFSIGNALED(status));

  const int handle = Open(key);
  const DriverLibrary::Answer verified =
      Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>KILLED-1</ReceiptId></VerifyTran>"));
  EXPECT_EQ(verified.result, -1);
  EXPECT_EQ(verified.Error(), "PENDING");
  EXPECT_EQ(verified.Field("PaymentAmount"), "7");
}

// A journal that cannot be opened costs nothing but its help: payments work, verification
// searches the listings, and the device log says why.
TEST_F(SatispayEndToEndTest, UnopenableJournalLeavesPaymentsWorking) {
  const std::string key_id = RegisterKey();
  const std::filesystem::path folder = root_ / "host" / "LogFiles" / "Payment";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / ("QVPA_SATISPAY_10_Journal_" + key_id + ".db")) << "this is not a database, but a text file"
                                                                           << std::string(4096, 'x');
  const int handle = Open("<KeyID>" + key_id + "</KeyID>");
  const DriverLibrary::Answer begin = Begin(handle, "4", "NOJOURNAL-1");
  ASSERT_EQ(begin.result, 0) << begin.Error();
  const DriverLibrary::Answer verified =
      Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>NOJOURNAL-1</ReceiptId></VerifyTran>"));
  EXPECT_EQ(verified.Error(), "PENDING");
  const std::string log_file = begin.Field("LogFileName");
  EXPECT_EQ(Call("CLOSE", WithHandle(handle, "")).result, 0);
  library_.reset();  // the device log is complete once the library is gone
  std::ifstream in(log_file, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("file is not a database (payments go on without the journal"), std::string::npos) << log_file;
  const json stats = service_.Control("GET", "/control/stats");
  EXPECT_EQ(stats["signed_requests"], 2);  // the creation, then the pending payments' listing
}

// Every named scenario of the simulator, played against the driver: the till is told what the
// scenario's own description says it should be told.
TEST_F(SatispayEndToEndTest, EveryScenarioTellsTheTillWhatItsDescriptionSays) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID><RequestTimeout>600</RequestTimeout>");
  const auto start = [&](const std::string& name, const json& body = nullptr) {
    service_.Control("POST", "/control/scenarios/" + name, body);
  };
  const auto do_phase = [&](const std::string& id) {
    return Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>");
  };
  const auto verify = [&](const std::string& reference) {
    return Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>" + reference + "</ReceiptId></VerifyTran>"));
  };
  // One step of a case: what the till did and what it must be told.
  struct Told {
    DriverLibrary::Answer answer;
    int result;
    std::string error;  // how the error text begins; empty: not checked
    std::string outcome;
  };
  const auto told = [](const DriverLibrary::Answer& answer, int result, const std::string& error,
                       const std::string& outcome) { return Told{answer, result, error, outcome}; };
  // The steps of each scenario: started, played, then ended with "none" before the checks that
  // need the service back.
  std::map<std::string, std::function<std::vector<Told>()>> cases;
  cases["decline-after-reads"] = [&] {
    start("decline-after-reads", {{"reads", 2}});
    const DriverLibrary::Answer begin = Begin(handle, "2", "SC-DECLINE");
    const std::string id = begin.Field("PaymentNumber");
    return std::vector<Told>{told(begin, 0, "", "done"), told(do_phase(id), -1, "PENDING", "pending"),
                             told(do_phase(id), -1, "PENDING", "pending"),
                             told(do_phase(id), -1, "CANCELED", "declined")};
  };
  cases["never-answered"] = [&] {
    start("never-answered");
    std::vector<Told> steps{told(Begin(handle, "2", "SC-NEVER"), -1, "", "unknown")};
    start("none");
    return steps;
  };
  cases["drop-before-store"] = [&] {
    start("drop-before-store");
    std::vector<Told> steps{told(Begin(handle, "2", "SC-DROP-BEFORE"), -1, "", "unknown")};
    start("none");
    // Nothing was stored, but the service may still store a late copy: not "not found" yet.
    steps.push_back(told(verify("SC-DROP-BEFORE"), -1, "Verification incomplete", "unknown"));
    return steps;
  };
  for (const char* dropped : {"drop-after-store", "reset-during-answer"}) {
    cases[dropped] = [&, dropped] {
      const std::string reference = std::string("SC-") + dropped;
      start(dropped);
      std::vector<Told> steps{told(Begin(handle, "2", reference), -1, "", "unknown")};
      start("none");
      steps.push_back(told(verify(reference), -1, "PENDING", "pending"));
      return steps;
    };
  }
  cases["time-out"] = [&] {
    start("time-out", {{"delay_ms", 1500}});
    std::vector<Told> steps{told(Begin(handle, "2", "SC-LATE"), -1, "", "unknown")};
    start("none");
    steps.push_back(told(verify("SC-LATE"), -1, "PENDING", "pending"));
    return steps;
  };
  cases["refused-key"] = [&] {
    start("refused-key");
    std::vector<Told> steps{told(Begin(handle, "2", "SC-KEY"), -1, "Unauthorized", "refused")};
    start("none");
    return steps;
  };
  cases["wrong-clock"] = [&] {
    start("wrong-clock");
    std::vector<Told> steps{told(Begin(handle, "2", "SC-CLOCK"), -1, "Unauthorized", "refused")};
    start("none");
    return steps;
  };
  cases["refund-refused"] = [&] {
    const DriverLibrary::Answer begin = Begin(handle, "6", "SC-REFUND");
    const std::string id = begin.Field("PaymentNumber");
    service_.Control("POST", "/control/payments/" + id + "/accept");
    const DriverLibrary::Answer paid = do_phase(id);
    start("refund-refused");
    return std::vector<Told>{
        told(paid, 0, "", "done"),
        told(Pay(handle, "<Action>REFUND</Action><Amount>6</Amount><Currency>EUR</Currency><RefundReference>"
                         "<PaymentId>" + id + "</PaymentId></RefundReference>"),
             -1, "Bad Request", "refused")};
  };
  cases["none"] = [&] {
    start("wrong-clock");
    start("none");
    return std::vector<Told>{told(Begin(handle, "2", "SC-NONE"), 0, "", "done")};
  };

  const json listed = service_.Control("GET", "/control/scenarios");
  ASSERT_TRUE(listed.is_array());
  ASSERT_FALSE(listed.empty());
  for (const json& scenario : listed) {
    const std::string name = scenario["name"];
    ASSERT_TRUE(cases.count(name)) << "no case plays the scenario " << name;
    const std::vector<Told> steps = cases[name]();
    for (size_t i = 0; i < steps.size(); ++i) {
      const Told& step = steps[i];
      EXPECT_EQ(step.answer.result, step.result) << name << " step " << i + 1 << ": " << step.answer.Error();
      if (!step.error.empty()) {
        EXPECT_EQ(step.answer.Error().substr(0, step.error.size()), step.error) << name << " step " << i + 1;
      }
      EXPECT_EQ(step.answer.Field("Outcome"), step.outcome) << name << " step " << i + 1 << ": " << step.answer.Error();
    }
    start("none");
  }
  // The refused key and the wrong clock fail the signature check once each.
  expected_verification_failures_ = 1;
}

// The service's clock an hour away from the till's: the signed request is refused (nothing
// changed, so the outcome is "refused"), and the device log says how far the clocks are apart.
TEST_F(SatispayEndToEndTest, WrongClockIsRefusedAndTheLogSaysByHowMuch) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  service_.Control("POST", "/control/clock", {{"offset_s", 3600}});
  const DriverLibrary::Answer begin = Begin(handle, "4", "CLOCK-1");
  service_.Control("POST", "/control/clock", {{"offset_s", 0}});
  EXPECT_EQ(begin.result, -1);
  EXPECT_EQ(begin.Field("Outcome"), "refused") << begin.Error();
  const std::string log_file = begin.Field("LogFileName");
  EXPECT_EQ(Call("CLOSE", WithHandle(handle, "")).result, 0);
  library_.reset();  // the device log is complete once the library is gone
  std::ifstream in(log_file, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(kSATISPAY\.ClockSkew:WARNING: the local clock is 3[56]\d\d s behind)")))
      << log_file;
  EXPECT_NE(log.find("kSATISPAY.Unauthorized"), std::string::npos) << log_file;
  EXPECT_TRUE(service_.Control("GET", "/control/payments")["data"].empty());  // nothing was stored
  expected_verification_failures_ = 1;
}

// A refund carries no external code (the service makes it from the parent): a listing that
// holds refunds still lets verification answer "not found" for a reference nobody used.
TEST_F(SatispayEndToEndTest, RefundsInTheListingLeaveNotFoundCertain) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  const DriverLibrary::Answer begin = Begin(handle, "10", "PAID-1");
  ASSERT_EQ(begin.result, 0) << begin.Error();
  const std::string id = begin.Field("PaymentNumber");
  service_.Control("POST", "/control/payments/" + id + "/accept");
  ASSERT_EQ(Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>").result, 0);
  ASSERT_EQ(Pay(handle, "<Action>REFUND</Action><Amount>4</Amount><Currency>EUR</Currency><RefundReference>"
                        "<PaymentId>" + id + "</PaymentId></RefundReference>").result, 0);
  const DriverLibrary::Answer absent =
      Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>NOBODY</ReceiptId></VerifyTran>"));
  EXPECT_EQ(absent.result, -1);
  EXPECT_EQ(absent.Error(), "Transaction with external_code NOBODY not found");
  const DriverLibrary::Answer paid =
      Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>PAID-1</ReceiptId></VerifyTran>"));
  EXPECT_EQ(paid.result, 0) << paid.Error();
  EXPECT_EQ(paid.Field("PaymentNumber"), id);
}

// Another till: the host program as a separate process with a log folder, and so a journal,
// of its own, running OPEN and one PAY; true when both answered 0.
bool RunOtherTill(const std::filesystem::path& aFolder, const std::string& aOpen, const std::string& aPay) {
  std::filesystem::create_directories(aFolder);
  const std::filesystem::path script = aFolder / "till.script";
  std::ofstream(script) << "CALL OPEN expect=0\n" << aOpen << "\nEND\n"
                        << "CALL PAY expect=0\n<Request><Handle>${Handle}</Handle>" << aPay << "</Request>\nEND\n";
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    setenv("QVPA_LOG_DIR", (aFolder / "logs").c_str(), 1);
    execl(QVPA_HOST_TOOL, QVPA_HOST_TOOL, "--library", QVPA_PRODUCT_LIBRARY, "--script", script.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A payment of 20 given back is never answered as paid. Refunds this till's journal holds are
// tied to their payment: in full the answer is REFUNDED, in part it stays paid, each with
// RefundedAmount. The service's answers name no payment a refund gives back, so refunds the
// journal cannot see (another till's, or this till's without a journal) count by the customer
// they went to, as UnlinkedRefundAmount: enough to cover the payment reads "Refund not linked".
TEST_F(SatispayEndToEndTest, VerificationOfRefundedPayments) {
  const std::string key_id = RegisterKey("TKN001");
  // A second key of the same shop whose journal cannot be opened: this till without a journal.
  const std::string bare_key_id = RegisterKey("TKN002");
  const std::filesystem::path journals = root_ / "host" / "LogFiles" / "Payment";
  std::filesystem::create_directories(journals);
  std::ofstream(journals / ("QVPA_SATISPAY_10_Journal_" + bare_key_id + ".db")) << std::string(4096, 'x');
  const std::string open_other = OpenRequest("<KeyID>" + key_id + "</KeyID>");
  const int with_journal = Open("<KeyID>" + key_id + "</KeyID>");
  const int without_journal = Open("<KeyID>" + bare_key_id + "</KeyID>");

  struct Step {
    bool other_till;
    const char* action;  // ROLLBACK, REFUND or VOID
    const char* amount;  // of a REFUND or VOID
    bool answer_lost = false;  // the service carries it out and drops the connection unanswered
  };
  const std::string not_linked = "Refund not linked: ";
  const struct {
    const char* name;
    bool journal;
    std::vector<Step> steps;
    int result;
    std::string error;  // the text, or its start where it ends in "..."
    const char* refunded;
    const char* unlinked;
  } cases[] = {
      {"rollback here", true, {{false, "ROLLBACK", ""}}, -1, "REFUNDED", "20", "0"},
      {"void in full here", true, {{false, "VOID", "20"}}, -1, "REFUNDED", "20", "0"},
      {"refund in full here", true, {{false, "REFUND", "20"}}, -1, "REFUNDED", "20", "0"},
      {"refund in part here", true, {{false, "REFUND", "5"}}, 0, "", "5", "0"},
      {"void in part here", true, {{false, "VOID", "7.5"}}, 0, "", "7.5", "0"},
      {"part here, the rest by rollback here", true, {{false, "REFUND", "5"}, {false, "ROLLBACK", ""}}, -1,
       "REFUNDED", "20", "0"},
      {"rollback by another till", true, {{true, "ROLLBACK", ""}}, -1, not_linked + "...", "0", "20"},
      {"refund in full by another till", true, {{true, "REFUND", "20"}}, -1, not_linked + "...", "0", "20"},
      {"void in part by another till", true, {{true, "VOID", "5"}}, 0, "", "0", "5"},
      {"part here, the rest by another till", true, {{false, "REFUND", "5"}, {true, "ROLLBACK", ""}}, -1,
       not_linked + "...", "5", "15"},
      // The till loses ROLLBACK's answer (or crashes before it comes): the journal recorded the
      // request before it went out, and the refund the listing shows is counted as its own.
      {"rollback here, its answer lost", true, {{false, "ROLLBACK", "", true}}, -1, "REFUNDED", "20", "0"},
      {"rollback here without a journal", false, {{false, "ROLLBACK", ""}}, -1, not_linked + "...", "0", "20"},
      {"void in full here without a journal", false, {{false, "VOID", "20"}}, -1, not_linked + "...", "0", "20"},
      {"refund in part here without a journal", false, {{false, "REFUND", "5"}}, 0, "", "0", "5"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int handle = c.journal ? with_journal : without_journal;
    const std::string reference = "RF-" + std::to_string(++number);
    const DriverLibrary::Answer begin = Begin(handle, "20.00", reference);
    ASSERT_EQ(begin.result, 0) << begin.Error();
    const std::string id = begin.Field("PaymentNumber");
    service_.Control("POST", "/control/payments/" + id + "/accept");
    ASSERT_EQ(Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>").result, 0);
    for (const Step& step : c.steps) {
      const std::string fields =
          std::string(step.action) == "ROLLBACK"
              ? "<Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>" + id + "</Attributes>"
              : "<Action>" + std::string(step.action) + "</Action><Amount>" + step.amount +
                    "</Amount><Currency>EUR</Currency><RefundReference><PaymentId>" + id +
                    "</PaymentId></RefundReference>";
      if (step.other_till) {
        ASSERT_TRUE(RunOtherTill(root_ / ("till-" + reference), open_other, "<Payment>" + fields + "</Payment>"));
      } else if (step.answer_lost) {
        // Twice: the transport may send it once more over a new connection by itself.
        service_.AddFault({{"kind", "close_after"}, {"method", "PUT"}, {"count", 2}});
        ASSERT_EQ(Pay(handle, fields).result, -1);
        service_.Control("DELETE", "/control/faults");
      } else {
        const DriverLibrary::Answer refunded = Pay(handle, fields);
        ASSERT_EQ(refunded.result, 0) << step.action << ": " << refunded.Error();
      }
    }
    const DriverLibrary::Answer verified =
        Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>" + reference + "</ReceiptId></VerifyTran>"));
    EXPECT_EQ(verified.result, c.result) << verified.Error();
    if (c.error.ends_with("...")) {
      EXPECT_EQ(verified.Error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << verified.Error();
    } else {
      EXPECT_EQ(verified.Error(), c.error);
    }
    EXPECT_EQ(verified.Field("PaymentNumber"), id);
    EXPECT_EQ(verified.Field("PaymentAmount"), "20");
    EXPECT_EQ(verified.Field("RefundedAmount"), c.refunded);
    EXPECT_EQ(verified.Field("UnlinkedRefundAmount"), c.unlinked);
  }
}

// The service takes a request on a kept connection and closes it unanswered: the transport
// sends the request once more over a new connection, and the device log shows both sendings.
TEST_F(SatispayEndToEndTest, RequestSentAgainByTheTransportShowsInTheLog) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  const DriverLibrary::Answer begin = Begin(handle, "2", "KEPT-1");
  ASSERT_EQ(begin.result, 0) << begin.Error();
  const std::string id = begin.Field("PaymentNumber");
  service_.AddFault({{"kind", "close"}, {"method", "GET"}});
  const DriverLibrary::Answer pending =
      Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>");
  EXPECT_EQ(pending.Error(), "PENDING");
  int reads = 0;
  const json received = service_.Control("GET", "/control/requests");
  for (const json& r : received["requests"]) {
    if (r["method"] == "GET" && r["target"].get<std::string>().find(id) != std::string::npos) ++reads;
  }
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(Call("CLOSE", WithHandle(handle, "")).result, 0);

  // Lines reach the file from the log's own thread.
  int resent = -1;
  for (int wait = 0; wait < 200 && resent < 1; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    resent = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "host" / "LogFiles" / "Payment")) {
      if (entry.path().filename().string().rfind("QVPA_SATISPAY_10_POS1_", 0) != 0) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) resent += line.find("kSATISPAY.Resent:") != std::string::npos;
    }
  }
  EXPECT_EQ(resent, 1);
}

// One listing page that failed, was not JSON, or announced more with nothing on it is asked
// for again: a verification still ends clean, found or not found.
TEST_F(SatispayEndToEndTest, VerificationRidesOverOneFailedListingPage) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  // Another till's payment: this device's journal does not know it, so the listing decides.
  service_.Control("POST", "/control/payments", {{"amount_unit", 300}, {"external_code", "LISTED-1"}, {"status", "PENDING"}});
  const json faults[] = {{{"kind", "status"}, {"status", 503}, {"method", "GET"}},
                         {{"kind", "bad_json"}, {"method", "GET"}},
                         {{"kind", "endless_paging"}},
                         {{"kind", "close"}, {"method", "GET"}, {"count", 2}}};
  for (const json& fault : faults) {
    SCOPED_TRACE(fault.dump());
    service_.AddFault(fault);
    const DriverLibrary::Answer found =
        Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>LISTED-1</ReceiptId></VerifyTran>"));
    EXPECT_EQ(found.Error(), "PENDING");
    service_.AddFault(fault);
    const DriverLibrary::Answer absent =
        Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>NOBODY</ReceiptId></VerifyTran>"));
    EXPECT_EQ(absent.Error(), "Transaction with external_code NOBODY not found");
  }
}

TEST_F(SatispayEndToEndTest, WholePosSession) {
  const std::string key_id = RegisterKey();
  ASSERT_FALSE(key_id.empty());
  const DriverLibrary::Answer reused = Call("GENERATE_KEYID", "token=TKN001|staging=false");
  EXPECT_EQ(reused.result, 0);
  EXPECT_EQ(reused.Error(), "403 Forbidden");

  const int handle = Open("<KeyID>" + key_id + "</KeyID>");

  const DriverLibrary::Answer begin = Begin(handle, "12.50", "REF-1");
  ASSERT_EQ(begin.result, 0) << begin.Error();
  const std::string payment_id = begin.Field("PaymentNumber");
  EXPECT_EQ(begin.Field("AuthCode").rfind("S6Y-PAY--", 0), 0u) << begin.Field("AuthCode");
  EXPECT_EQ(begin.Field("PaymentAmount"), "12.5");
  EXPECT_EQ(begin.Field("DeviceId"), kShopId);
  EXPECT_EQ(begin.Field("PaymentNetwork"), "satispay");
  EXPECT_EQ(begin.Field("TransactionType"), "OTHER");

  const std::string do_fields = "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + payment_id + "</Attributes>";
  const DriverLibrary::Answer early = Pay(handle, do_fields);
  EXPECT_EQ(early.result, -1);
  EXPECT_EQ(early.Error(), "PENDING");
  service_.Control("POST", "/control/payments/" + payment_id + "/accept");
  const DriverLibrary::Answer accepted = Pay(handle, do_fields);
  EXPECT_EQ(accepted.result, 0) << accepted.Error();
  EXPECT_EQ(accepted.Field("RefundReference"), payment_id);
  EXPECT_EQ(Pay(handle, "<Action>PAY</Action><Phase>COMMIT</Phase>").result, 0);

  const DriverLibrary::Answer verified =
      Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>REF-1</ReceiptId></VerifyTran>"));
  EXPECT_EQ(verified.result, 0) << verified.Error();
  EXPECT_EQ(verified.Field("PaymentNumber"), payment_id);
  const DriverLibrary::Answer other_case =
      Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>ref-1</ReceiptId></VerifyTran>"));
  EXPECT_EQ(other_case.result, -1);
  EXPECT_EQ(other_case.Error(), "Transaction with external_code ref-1 not found");

  const std::string parent = "<RefundReference><PaymentId>" + payment_id + "</PaymentId></RefundReference>";
  const DriverLibrary::Answer refund =
      Pay(handle, "<Action>REFUND</Action><Amount>5</Amount><Currency>EUR</Currency>" + parent);
  EXPECT_EQ(refund.result, 0) << refund.Error();
  EXPECT_NE(refund.Field("PaymentNumber"), payment_id);
  EXPECT_EQ(refund.Field("PaymentAmount"), "5");
  const DriverLibrary::Answer voided =
      Pay(handle, "<Action>VOID</Action><Phase>BEGIN</Phase><Amount>2.50</Amount><Currency>EUR</Currency>" + parent);
  EXPECT_EQ(voided.result, 0) << voided.Error();
  const DriverLibrary::Answer too_much =
      Pay(handle, "<Action>REFUND</Action><Amount>100</Amount><Currency>EUR</Currency>" + parent);
  EXPECT_EQ(too_much.result, -1);

  const DriverLibrary::Answer second = Begin(handle, "3", "REF-2");
  ASSERT_EQ(second.result, 0) << second.Error();
  const DriverLibrary::Answer rollback =
      Pay(handle, "<Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>" + second.Field("PaymentNumber") +
                      "</Attributes>");
  EXPECT_EQ(rollback.result, 0) << rollback.Error();
  bool canceled = false;
  const json payments = service_.Control("GET", "/control/payments");
  for (const json& p : payments["data"]) {
    if (p["id"] == second.Field("PaymentNumber")) canceled = p["status"] == "CANCELED";
  }
  EXPECT_TRUE(canceled) << payments.dump();

  const DriverLibrary::Answer closure = Call("DAYCLOSE", WithHandle(handle, "<DayClose/>"));
  ASSERT_EQ(closure.result, 0) << closure.Error();
  EXPECT_EQ(closure.Field("TotalAmount"), "5");
  EXPECT_EQ(closure.Field("DeviceId"), kShopId);
  EXPECT_EQ(closure.Field("ClosureNumber"), closure.Field("ClosureNumber").substr(0, 8) + "__" + kShopId);
  const std::vector<std::string> lines = ReportLines(closure.Field("ReceiptText"));
  ASSERT_EQ(lines.size(), 12u) << closure.Field("ReceiptText");
  EXPECT_EQ(lines[0], std::string(17, ' ') + "EFT RECONCILIATION REPORT");
  EXPECT_EQ(lines[11], "Amount" + std::string(46, ' ') + "EUR 5.00");
  EXPECT_EQ(lines[5], "Terminal:" + std::string(60 - 9 - 36, ' ') + kShopId);

  const DriverLibrary::Answer totals = Call("GETTOTALS", WithHandle(handle, "<GetTotals/>"));
  ASSERT_EQ(totals.result, 0) << totals.Error();
  EXPECT_EQ(ReportLines(totals.Field("ReceiptText")).at(0), std::string(22, ' ') + "EFT TOTAL REPORT");

  EXPECT_EQ(Call("CLOSE", WithHandle(handle, "")).result, 0);
  const json stats = service_.Control("GET", "/control/stats");
  EXPECT_EQ(stats["registrations"], 1);
  // A verification of a payment this device began reads it by id, then, paid, lists the
  // accepted payments for refunds since; of an unknown reference, lists pending, then
  // accepted, then canceled payments.
  EXPECT_EQ(stats["signed_requests"], 15);
}

// Production and staging hosts are told apart by pointing the other one at a dead port.
TEST_F(SatispayEndToEndTest, StagingChoosesTheStagingHost) {
  const std::string dead = "127.0.0.1:" + std::to_string(qvpa::testing::UnusedLoopbackPort());
  setenv("QVPA_SATISPAY_HOST", dead.c_str(), 1);
  const DriverLibrary::Answer production_key = Call("GENERATE_KEYID", "token=TKN001|staging=True");
  EXPECT_EQ(production_key.result, 0);
  EXPECT_EQ(production_key.Error().rfind("500 ", 0), 0u) << production_key.Error();
  const DriverLibrary::Answer staging_key = Call("GENERATE_KEYID", "token=TKN001|staging=true");
  ASSERT_EQ(staging_key.result, 1) << staging_key.Error();
  const std::string key_id = ToUtf8(staging_key.output);

  const int staging = Open("<KeyID>" + key_id + "</KeyID><Staging>TRUE</Staging>");
  EXPECT_EQ(Begin(staging, "1", "S1").result, 0);
  const int production = Open("<KeyID>" + key_id + "</KeyID><Staging>1</Staging>");
  const DriverLibrary::Answer refused = Begin(production, "1", "P1");
  EXPECT_EQ(refused.result, -1);
  EXPECT_FALSE(refused.error.empty());
}

TEST_F(SatispayEndToEndTest, EmptyKeyIdIsRejectedByTheService) {
  RegisterKey();
  const int handle = Open("");
  const DriverLibrary::Answer begin = Begin(handle, "1", "R");
  EXPECT_EQ(begin.result, -1);
  EXPECT_EQ(begin.Error(), "Unauthorized");
  EXPECT_EQ(begin.Field("PaymentNumber"), "");
  expected_verification_failures_ = 1;
}

// Each fault gives an error text and never a success.
TEST_F(SatispayEndToEndTest, ServiceFaultsEndAsErrors) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID><RequestTimeout>400</RequestTimeout>");
  const struct {
    json fault;
    std::string error;  // the start of the error text
  } cases[] = {
      {{{"kind", "status"}, {"status", 500}}, "Internal Server Error"},
      {{{"kind", "status"}, {"status", 201}}, "Created"},
      {{{"kind", "status"}, {"status", 401}, {"code", 34}}, "Unauthorized"},
      {{{"kind", "status"}, {"status", 404}, {"code", 41}}, "Not Found"},
      {{{"kind", "bad_json"}}, "Invalid JSON"},
      {{{"kind", "delay"}, {"delay_ms", 1500}}, "Operation timed out"},
      {{{"kind", "close"}, {"count", 2}}, ""},  // a creation is repeated once, so drop both
  };
  for (const auto& c : cases) {
    service_.AddFault(c.fault);
    const DriverLibrary::Answer answer = Begin(handle, "1", "F");
    EXPECT_EQ(answer.result, -1) << c.fault.dump();
    EXPECT_EQ(answer.Field("Error"), "True");
    EXPECT_EQ(answer.Error().rfind(c.error, 0), 0u) << c.fault.dump() << ": " << answer.Error();
    EXPECT_FALSE(answer.error.empty()) << c.fault.dump();
    EXPECT_EQ(answer.Field("PaymentNumber"), "");
  }
  // A service that keeps announcing pages it does not give neither holds the host nor
  // passes for an answer.
  service_.AddFault({{"kind", "endless_paging"}, {"count", 1000}});
  const DriverLibrary::Answer endless =
      Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>F</ReceiptId></VerifyTran>"));
  EXPECT_EQ(endless.result, -1);
  EXPECT_EQ(endless.Error(), "Verification incomplete: 0 payments searched, window not exhausted");
}

// The UTC text of a moment, as the service writes dates.
std::string UtcText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.000Z", &parts);
  return text;
}

// Against the service's own listing rules (ACCEPTED unless asked), verification finds a
// payment in any status, also far down a busy day's listing, and never calls an unread
// page "not found".
TEST_F(SatispayEndToEndTest, VerificationFindsPaymentsOfEveryStatus) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  const auto verify = [&](const std::string& reference) {
    return Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>" + reference + "</ReceiptId></VerifyTran>"));
  };
  const std::string pending = Begin(handle, "2", "REF-P").Field("PaymentNumber");
  const std::string canceled = Begin(handle, "3", "REF-C").Field("PaymentNumber");
  EXPECT_EQ(Pay(handle, "<Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>" + canceled + "</Attributes>").result, 0);

  // One accepted payment behind 1,200 newer ones.
  const auto now = std::chrono::system_clock::now();
  service_.Control("POST", "/control/payments",
                   {{"amount_unit", 990}, {"external_code", "REF-OLD"}, {"status", "ACCEPTED"},
                    {"insert_date", UtcText(now - std::chrono::minutes(30))}});
  json newer = json::array();
  for (int i = 0; i < 1200; ++i) {
    newer.push_back({{"amount_unit", 100 + i}, {"external_code", "N" + std::to_string(i)}, {"status", "ACCEPTED"}});
  }
  ASSERT_EQ(service_.Control("POST", "/control/payments", newer)["data"].size(), 1200u);

  const DriverLibrary::Answer old = verify("REF-OLD");
  EXPECT_EQ(old.result, 0) << old.Error();
  EXPECT_EQ(old.Field("PaymentAmount"), "9.9");
  const DriverLibrary::Answer waiting = verify("REF-P");
  EXPECT_EQ(waiting.result, -1);
  EXPECT_EQ(waiting.Error(), "PENDING");
  EXPECT_EQ(waiting.Field("PaymentNumber"), pending);
  const DriverLibrary::Answer dropped = verify("REF-C");
  EXPECT_EQ(dropped.result, -1);
  EXPECT_EQ(dropped.Error(), "CANCELED");
  EXPECT_EQ(dropped.Field("PaymentNumber"), canceled);
  EXPECT_EQ(verify("REF-NONE").Error(), "Transaction with external_code REF-NONE not found");

  // Not JSON however often the page is asked for (three times).
  service_.AddFault({{"kind", "bad_json"}, {"method", "GET"}, {"path", "/g_business/v1/payments"}, {"count", 3}});
  const DriverLibrary::Answer broken = verify("REF-OLD");
  EXPECT_EQ(broken.result, -1);
  EXPECT_EQ(broken.Error().rfind("Invalid JSON: ", 0), 0u) << broken.Error();
}

// A creation whose connection the service drops after storing it ends as one payment:
// the driver repeats it once with the same Idempotency-Key and gets the stored payment.
TEST_F(SatispayEndToEndTest, DroppedCreationLeavesExactlyOnePayment) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  service_.AddFault({{"kind", "close_after"}, {"method", "POST"}, {"path", "/g_business/v1/payments"}});
  const DriverLibrary::Answer begin = Begin(handle, "4.20", "REF-DROP");
  ASSERT_EQ(begin.result, 0) << begin.Error();

  const json payments = service_.Control("GET", "/control/payments")["data"];
  ASSERT_EQ(payments.size(), 1u) << payments.dump();
  EXPECT_EQ(payments[0]["id"], begin.Field("PaymentNumber"));
  EXPECT_EQ(payments[0]["external_code"], "REF-DROP");
  std::vector<std::string> keys;
  const json received = service_.Control("GET", "/control/requests");
  for (const json& request : received["requests"]) {
    if (request["method"] == "POST" && request["target"] == "/g_business/v1/payments")
      keys.push_back(request["headers"]["idempotency-key"][0]);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
}

// What the service received: the contract's headers on every request, key registration
// included, and the long-poll wait on DO, which answers as soon as the customer approves.
TEST_F(SatispayEndToEndTest, ServiceReceivesTheContractHeaders) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID><DeviceType>TABLET</DeviceType>"
                          "<AcceptanceWait>20</AcceptanceWait>");
  const DriverLibrary::Answer begin = Begin(handle, "1", "REF-H");
  ASSERT_EQ(begin.result, 0) << begin.Error();
  const std::string id = begin.Field("PaymentNumber");
  std::thread customer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service_.Control("POST", "/control/payments/" + id + "/accept");
  });
  const auto asked = std::chrono::steady_clock::now();
  const DriverLibrary::Answer done =
      Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>");
  customer.join();
  EXPECT_EQ(done.result, 0) << done.Error();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));  // not the whole wait

  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  const json requests = service_.Control("GET", "/control/requests")["requests"];
  ASSERT_EQ(requests.size(), 3u) << requests.dump();  // registration, BEGIN, DO
  for (const json& request : requests) {
    const json& headers = request["headers"];
    SCOPED_TRACE(request["target"].get<std::string>());
    EXPECT_EQ(headers["accept"], json::array({"application/json"}));
    EXPECT_EQ(headers["x-satispay-deviceinfo"], json::array({host}));
    EXPECT_EQ(headers["x-satispay-appn"], json::array({"Brivel MXR Driver"}));
    for (const char* name : {"x-satispay-os", "x-satispay-osv", "x-satispay-appv"}) {
      EXPECT_FALSE(headers.value(name, json::array({""}))[0].get<std::string>().empty()) << name;
    }
  }
  // The key registration comes before the device exists: it reports the default type.
  EXPECT_EQ(requests[0]["headers"]["x-satispay-devicetype"], json::array({"POS"}));
  EXPECT_EQ(requests[1]["headers"]["x-satispay-devicetype"], json::array({"TABLET"}));
  EXPECT_TRUE(requests[1]["headers"].contains("idempotency-key"));
  EXPECT_FALSE(requests[2]["headers"].contains("idempotency-key"));
  EXPECT_EQ(requests[2]["headers"]["x-satispay-response-wait-time"], json::array({"20"}));
}

// The service stores a payment and then drops the device's kept connection without an
// answer: the creation goes out again over a new connection with the same Idempotency-Key,
// the host sees a success and the service holds one payment for it. CLOSE releases the
// connection.
TEST_F(SatispayEndToEndTest, CreationOnADroppedKeptConnectionSucceedsOnce) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  EXPECT_EQ(qvpa::testing::EstablishedConnectionsTo(service_.Port()), 0);  // OPEN does not connect
  ASSERT_EQ(Begin(handle, "1", "K1").result, 0);
  EXPECT_EQ(qvpa::testing::EstablishedConnectionsTo(service_.Port()), 1);
  service_.AddFault({{"kind", "close_after"}, {"method", "POST"}, {"path", "/g_business/v1/payments"}});
  const DriverLibrary::Answer begin = Begin(handle, "2", "K2");
  ASSERT_EQ(begin.result, 0) << begin.Error();
  EXPECT_TRUE(service_.Control("GET", "/control/faults")["faults"].empty());  // the drop happened
  const json payments = service_.Control("GET", "/control/payments");
  int created = 0;
  for (const json& p : payments["data"]) {
    if (p["external_code"] == "K2") {
      ++created;
      EXPECT_EQ(p["id"], begin.Field("PaymentNumber"));
    }
  }
  EXPECT_EQ(created, 1) << payments.dump();
  EXPECT_EQ(Call("CLOSE", WithHandle(handle, "")).result, 0);
  EXPECT_EQ(qvpa::testing::EstablishedConnectionsTo(service_.Port()), 0);
}

TEST_F(SatispayEndToEndTest, UntrustedOrMissingServiceFails) {
  const int handle = Open("<KeyID>" + RegisterKey() + "</KeyID>");
  qvpa::testing::TestAuthority stranger("Stranger Root");
  setenv("QVPA_SATISPAY_CA_FILE", stranger.CertificateFile().c_str(), 1);
  const DriverLibrary::Answer untrusted = Begin(handle, "1", "U");
  EXPECT_EQ(untrusted.result, -1);
  EXPECT_NE(untrusted.Error().find("certificate"), std::string::npos) << untrusted.Error();
  unsetenv("QVPA_SATISPAY_CA_FILE");
  EXPECT_EQ(Begin(handle, "1", "U").result, -1);
  setenv("QVPA_SATISPAY_CA_FILE", service_.CaFile().c_str(), 1);
  EXPECT_EQ(Begin(handle, "1", "U").result, 0);

  const json stats = service_.Control("GET", "/control/stats");
  EXPECT_EQ(stats["verification_failures"], 0) << stats.dump();
  expected_verification_failures_ = -1;  // the service is gone below
  service_.Stop();
  const DriverLibrary::Answer down = Begin(handle, "1", "D");
  EXPECT_EQ(down.result, -1);
  EXPECT_NE(down.Error().find("127.0.0.1"), std::string::npos) << down.Error();
  const DriverLibrary::Answer closure = Call("DAYCLOSE", WithHandle(handle, "<DayClose/>"));
  EXPECT_EQ(closure.result, -1);
  EXPECT_EQ(closure.Field("ReceiptText"), "");
}

}  // namespace

namespace parallel {

using Clock = std::chrono::steady_clock;

// Four devices driven from four threads while the first one long-polls: GETSTATUS and the
// other devices answer at once, a CLOSE of the busy device waits for its running call, and
// a call that arrives behind that CLOSE finds no device.
TEST_F(SatispayEndToEndTest, DevicesDoNotWaitForEachOther) {
  const std::string key = "<KeyID>" + RegisterKey() + "</KeyID>";
  const int polling = Open(key + "<AcceptanceWait>4</AcceptanceWait>");
  std::vector<int> others;
  for (int i = 0; i < 3; ++i) others.push_back(Open(key));
  const DriverLibrary::Answer begin = Begin(polling, "1", "REF-LONG");
  ASSERT_EQ(begin.result, 0) << begin.Error();
  const std::string id = begin.Field("PaymentNumber");

  const auto start = Clock::now();
  Clock::time_point poll_end, close_end;
  DriverLibrary::Answer closed, behind_close;
  std::thread poll([&] {
    Pay(polling, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>");
    poll_end = Clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::thread close([&] {
    closed = Call("CLOSE", WithHandle(polling, ""));
    close_end = Clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread queued([&] { behind_close = Begin(polling, "1", "REF-QUEUED"); });

  // Meanwhile: GETSTATUS and a payment on each of the other devices, on their own threads.
  const auto status_asked = Clock::now();
  EXPECT_EQ(Call("GETSTATUS", "").result, 0);
  const auto status_time = Clock::now() - status_asked;
  std::vector<std::thread> lanes;
  std::vector<DriverLibrary::Answer> answers(others.size());
  std::vector<Clock::duration> times(others.size());
  for (size_t i = 0; i < others.size(); ++i) {
    lanes.emplace_back([&, i] {
      const auto asked = Clock::now();
      answers[i] = Begin(others[i], "2", "REF-LANE" + std::to_string(i));
      times[i] = Clock::now() - asked;
    });
  }
  for (std::thread& lane : lanes) lane.join();
  const auto lanes_done = Clock::now();
  poll.join();
  close.join();
  queued.join();

  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::printf("long poll %lld ms; GETSTATUS %lld ms; other devices' BEGIN %lld, %lld, %lld ms\n",
              static_cast<long long>(ms(poll_end - start)), static_cast<long long>(ms(status_time)),
              static_cast<long long>(ms(times[0])), static_cast<long long>(ms(times[1])),
              static_cast<long long>(ms(times[2])));
  EXPECT_LT(status_time, std::chrono::milliseconds(500));
  for (size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(answers[i].result, 0) << answers[i].Error();
    EXPECT_LT(times[i], std::chrono::milliseconds(900)) << "lane " << i;
  }
  EXPECT_LT(lanes_done, poll_end);                                 // answered during the poll
  EXPECT_GE(poll_end - start, std::chrono::milliseconds(3500));  // the poll waited its time
  EXPECT_EQ(closed.result, 0) << closed.Error();
  // CLOSE waited for the running DO: it was asked at 300 ms and ended only after the poll's
  // wait. (Compared with the start, not with poll_end: the poll thread may be scheduled out
  // between the DO's return and its clock reading, while the CLOSE it released runs.)
  EXPECT_GE(close_end - start, std::chrono::milliseconds(3500));
  EXPECT_EQ(behind_close.result, -1);
  EXPECT_EQ(behind_close.Error(), "Device Handle not found");
  // The queued BEGIN never reached the service: one payment per lane plus the polled one.
  EXPECT_EQ(service_.Control("GET", "/control/payments")["data"].size(), 4u);
}

}  // namespace parallel

// What the till is told about money under faults, repeated references and a wrong clock: for
// each case the Outcome and, where money moved, what the service holds at the end. A till that
// follows the guide's rule for each Outcome never charges twice, never hands goods over
// unpaid and never refunds twice.
TEST_F(SatispayEndToEndTest, OutcomesSayWhatHappenedAtTheService) {
  const std::string key = RegisterKey();
  // Long enough for a build under the thread sanitizer.
  const std::string timeout = "<RequestTimeout>3000</RequestTimeout>";
  const int pos1 = Open("<KeyID>" + key + "</KeyID>" + timeout);
  const auto open_as = [&](const std::string& log_id) {
    std::string request = OpenRequest("<KeyID>" + key + "</KeyID>" + timeout);
    request.replace(request.find("<LogId>POS1</LogId>"), 19, "<LogId>" + log_id + "</LogId>");
    const DriverLibrary::Answer open = Call("OPEN", request);
    EXPECT_EQ(open.result, 0) << open.Error();
    return std::stoi(open.Field("Handle"));
  };
  const auto do_phase = [&](int handle, const std::string& id) {
    return Pay(handle, "<Action>PAY</Action><Phase>DO</Phase><Attributes>" + id + "</Attributes>");
  };
  const auto rollback = [&](int handle, const std::string& id) {
    return Pay(handle, "<Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>" + id + "</Attributes>");
  };
  const auto refund = [&](int handle, const std::string& id, const std::string& amount) {
    return Pay(handle, "<Action>REFUND</Action><Amount>" + amount + "</Amount><Currency>EUR</Currency>"
                       "<RefundReference><PaymentId>" + id + "</PaymentId></RefundReference>");
  };
  const auto verify = [&](int handle, const std::string& reference) {
    return Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>" + reference + "</ReceiptId></VerifyTran>"));
  };
  // A paid payment of this device: BEGIN, approved by its customer, DO.
  const auto paid = [&](int handle, const std::string& amount, const std::string& reference) {
    const std::string id = Begin(handle, amount, reference).Field("PaymentNumber");
    service_.Control("POST", "/control/payments/" + id + "/accept");
    EXPECT_EQ(do_phase(handle, id).Field("Outcome"), "done") << reference;
    return id;
  };
  // Hundredths refunded of payment aId, as the service holds it.
  const auto refunded = [&](const std::string& id) {
    int64_t total = 0;
    const json listed = service_.Control("GET", "/control/payments?parent_payment_uid=" + id);
    for (const json& refund_item : listed["data"]) {
      total += refund_item.value("amount_unit", int64_t{0});
    }
    return total;
  };
  const auto fault = [&](const json& aFault) { service_.AddFault(aFault); };
  const json post_payments = {{"method", "POST"}, {"path", "/g_business/v1/payments"}};
  const auto with = [](json aFault, const json& aMore) {
    aFault.update(aMore);
    return aFault;
  };
  // A payment another till of the shop made: unknown to this computer's journal.
  const auto made_elsewhere = [&](const std::string& amount_unit, const std::string& reference, int days_ago) {
    const std::time_t when = std::time(nullptr) - days_ago * 86400;
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&when));
    return service_.Control("POST", "/control/payments",
                            {{"amount_unit", std::stoll(amount_unit)}, {"currency", "EUR"},
                             {"external_code", reference}, {"status", "ACCEPTED"}, {"insert_date", date}})
        .value("id", "");
  };

  struct Case {
    const char* what;
    std::function<DriverLibrary::Answer()> play;  // sets the case up and makes the till's last call
    int result;
    const char* outcome;
    std::function<void()> money;  // checks what the service holds; may be empty
  };
  std::string refund_parent, rollback_parent, repeat_parent, partial_parent;
  const std::vector<Case> cases = {
      {"REFUND carried out, its answer lost and the reconnection refused",
       [&] {
         refund_parent = paid(pos1, "25", "M-REFUND");
         fault(with(post_payments, {{"kind", "close_after"}, {"refuse_ms", 3000}}));
         const DriverLibrary::Answer answer = refund(pos1, refund_parent, "10");
         // The control side too is refused until the window ends.
         std::this_thread::sleep_for(std::chrono::milliseconds(3100));
         return answer;
       },
       -1, "unknown", [&] { EXPECT_EQ(refunded(refund_parent), 1000); }},
      {"the same REFUND repeated after the unknown outcome: the service answers the one it made",
       [&] { return refund(pos1, refund_parent, "10"); },
       0, "done", [&] { EXPECT_EQ(refunded(refund_parent), 1000); }},
      {"ROLLBACK of a paid payment carried out, the resend refused as already refunded",
       [&] {
         rollback_parent = paid(pos1, "60", "M-ROLLBACK");
         fault({{"kind", "close_after"}, {"method", "PUT"}});
         return rollback(pos1, rollback_parent);
       },
       -1, "unknown", [&] { EXPECT_EQ(refunded(rollback_parent), 6000); }},
      {"ROLLBACK of a pending payment carried out, its answer lost: the payment shows it cancelled",
       [&] {
         const std::string id = Begin(pos1, "3", "M-ROLLBACK-PENDING").Field("PaymentNumber");
         fault({{"kind", "close_after"}, {"method", "PUT"}, {"count", 2}});
         return rollback(pos1, id);
       },
       0, "done", nullptr},
      {"VERIFYTRAN whose listing is answered 503",
       [&] {
         made_elsewhere("700", "M-503", 0);
         fault({{"kind", "status"}, {"status", 503}, {"method", "GET"}, {"count", 20}});
         return verify(pos1, "M-503");
       },
       -1, "unknown", nullptr},
      {"VERIFYTRAN whose listing is rate-limited (403 code 70)",
       [&] {
         fault({{"kind", "status"}, {"status", 403}, {"code", 70}, {"method", "GET"}, {"count", 20}});
         return verify(pos1, "M-503");
       },
       -1, "unknown", nullptr},
      {"DO of a paid payment rate-limited (403 code 70)",
       [&] {
         const std::string id = paid(pos1, "4", "M-DO-70");
         fault({{"kind", "status"}, {"status", 403}, {"code", 70}, {"method", "GET"}});
         return do_phase(pos1, id);
       },
       -1, "unknown", nullptr},
      {"VERIFYTRAN of a journalled payment whose read is refused (404)",
       [&] {
         paid(pos1, "4", "M-READ-404");
         fault({{"kind", "status"}, {"status", 404}, {"code", 41}, {"method", "GET"}});
         return verify(pos1, "M-READ-404");
       },
       -1, "unknown", nullptr},
      {"VERIFYTRAN while the service never answers",
       [&] {
         service_.Control("POST", "/control/scenarios/never-answered");
         const DriverLibrary::Answer answer = verify(pos1, "M-NEVER-BEGUN");
         service_.Control("POST", "/control/scenarios/none");
         return answer;
       },
       -1, "unknown", nullptr},
      {"yesterday's sale of the same reference is not today's lost BEGIN",
       [&] {
         made_elsewhere("1999", "0042", 1);
         // Every sending dropped: the driver's own repeat and the transport's.
         fault(with(post_payments, {{"kind", "close"}, {"count", 4}}));
         EXPECT_EQ(Begin(pos1, "7.50", "0042").Field("Outcome"), "unknown");
         return verify(pos1, "0042");
       },
       -1, "unknown", nullptr},
      {"another till's sale of the same reference is not this till's lost BEGIN",
       [&] {
         made_elsewhere("1200", "17", 0);
         // Every sending dropped: the driver's own repeat and the transport's.
         fault(with(post_payments, {{"kind", "close"}, {"count", 4}}));
         EXPECT_EQ(Begin(pos1, "9.90", "17").Field("Outcome"), "unknown");
         return verify(pos1, "17");
       },
       -1, "unknown", nullptr},
      {"two devices of one computer with the same reference: each is answered with its own",
       [&] {
         const int pos2 = open_as("POS2");
         paid(pos1, "5", "M-SHARED");
         EXPECT_EQ(Begin(pos2, "6", "M-SHARED").result, 0);
         return verify(pos1, "M-SHARED");
       },
       0, "done", nullptr},
      {"a listing oldest first that ignores starting_after_timestamp is followed to its end",
       [&] {
         json older = json::array();
         for (int i = 0; i < 45; ++i) {
           const std::time_t when = std::time(nullptr) - 3600 * (i + 30);
           char date[32];
           std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&when));
           older.push_back({{"amount_unit", 100 + i}, {"currency", "EUR"}, {"external_code", "OLD-" + std::to_string(i)},
                            {"status", "ACCEPTED"}, {"insert_date", date}});
         }
         service_.Control("POST", "/control/payments", older);
         made_elsewhere("800", "M-OLDEST-FIRST", 0);
         service_.Control("POST", "/control/listing",
                          {{"external_codes", true}, {"timestamp", "ignored"}, {"order", "oldest_first"}});
         const DriverLibrary::Answer answer = verify(pos1, "M-OLDEST-FIRST");
         service_.Control("POST", "/control/listing", {{"external_codes", true}, {"timestamp", "cursor"}});
         return answer;
       },
       0, "done", nullptr},
      {"a partial REFUND answered too late: VERIFYTRAN counts it",
       [&] {
         partial_parent = paid(pos1, "25", "M-PARTIAL");
         fault(with(post_payments, {{"kind", "slow"}, {"delay_ms", 5000}}));
         EXPECT_EQ(refund(pos1, partial_parent, "10").Field("Outcome"), "unknown");
         const DriverLibrary::Answer answer = verify(pos1, "M-PARTIAL");
         EXPECT_EQ(answer.Field("RefundedAmount"), "10") << answer.Error();
         return answer;
       },
       0, "done", [&] { EXPECT_EQ(refunded(partial_parent), 1000); }},
      {"a partial REFUND answered too late, repeated at once: one refund",
       [&] {
         repeat_parent = paid(pos1, "25", "M-PARTIAL-REPEAT");
         fault(with(post_payments, {{"kind", "slow"}, {"delay_ms", 5000}}));
         EXPECT_EQ(refund(pos1, repeat_parent, "10").Field("Outcome"), "unknown");
         return refund(pos1, repeat_parent, "10");
       },
       0, "done", [&] { EXPECT_EQ(refunded(repeat_parent), 1000); }},
      {"DO of a payment that waits for its customer",
       [&] { return do_phase(pos1, Begin(pos1, "2", "M-PENDING").Field("PaymentNumber")); },
       -1, "pending", nullptr},
  };
  for (const Case& c : cases) {
    service_.Control("DELETE", "/control/faults");
    const DriverLibrary::Answer answer = c.play();
    EXPECT_EQ(answer.result, c.result) << c.what << ": " << answer.Error();
    EXPECT_EQ(answer.Field("Outcome"), c.outcome) << c.what << ": " << answer.Error();
    if (c.money) c.money();
  }
  service_.Control("DELETE", "/control/faults");

  // Once the lost BEGINs' time has passed, their references are not found: never the earlier
  // or the other till's payment.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000 + 10000 + 500));
  for (const char* reference : {"0042", "17"}) {
    const DriverLibrary::Answer answer = verify(pos1, reference);
    EXPECT_EQ(answer.result, -1) << reference << ": " << answer.Error();
    EXPECT_EQ(answer.Field("Outcome"), "refused") << reference << ": " << answer.Error();
  }
}

// A verification that must lean on what this till knows of its own BEGIN: with a journal that
// could not be read, the grace period of a BEGIN made in this process still holds; after a
// restart, with the till's clock 20 s fast and a listing without references, the journal's
// row (its answer never came) still finds the payment by its amount and time on the
// service's clock.
TEST_F(SatispayEndToEndTest, VerificationKnowsTheTillsOwnBegin) {
  const std::string key = RegisterKey();
  const std::string parameters = "<KeyID>" + key + "</KeyID><RequestTimeout>3000</RequestTimeout>";
  // Every sending of a BEGIN: the driver's own repeat and the transport's.
  const json post_payments = {{"method", "POST"}, {"path", "/g_business/v1/payments"}, {"count", 4}};
  const auto verify = [&](int handle, const std::string& reference) {
    return Call("VERIFYTRAN", WithHandle(handle, "<VerifyTran><ReceiptId>" + reference + "</ReceiptId></VerifyTran>"));
  };
  const std::filesystem::path journal =
      root_ / "host" / "LogFiles" / "Payment" / ("QVPA_SATISPAY_10_Journal_" + key + ".db");

  {
    // A journal file that is not a database: payments go on without it.
    std::filesystem::create_directories(journal.parent_path());
    std::ofstream(journal) << std::string(8192, 'x');
    const int handle = Open(parameters);
    json dropped = post_payments;
    dropped["kind"] = "close";
    service_.AddFault(dropped);
    EXPECT_EQ(Begin(handle, "4", "K-CORRUPT").Field("Outcome"), "unknown");
    const DriverLibrary::Answer answer = verify(handle, "K-CORRUPT");
    EXPECT_EQ(answer.Field("Outcome"), "unknown") << answer.Error();
    EXPECT_EQ(answer.Error().rfind("Verification incomplete", 0), 0U) << answer.Error();
    EXPECT_EQ(Call("CLOSE", WithHandle(handle, "")).result, 0);
    std::filesystem::remove(journal);
  }

  // The service's clock, and the dates of the payments it makes, 20 s behind the till's.
  service_.Control("POST", "/control/clock", {{"offset_s", -20}, {"payments", true}});
  service_.Control("POST", "/control/listing", {{"external_codes", false}, {"timestamp", "cursor"}});
  service_.Control("DELETE", "/control/faults");
  const int before = Open(parameters);
  json stored = post_payments;
  stored["kind"] = "close_after";
  service_.AddFault(stored);
  EXPECT_EQ(Begin(before, "8.40", "K-CLOCK").Field("Outcome"), "unknown");
  EXPECT_EQ(Call("CLOSE", WithHandle(before, "")).result, 0);
  service_.Control("DELETE", "/control/faults");
  const json made = service_.Control("GET", "/control/payments?external_code=K-CLOCK")["data"];
  ASSERT_EQ(made.size(), 1U);
  service_.Control("POST", "/control/payments/" + made[0].value("id", "") + "/accept");

  const int after = Open(parameters);  // as after a restart: only the journal knows the BEGIN
  const DriverLibrary::Answer answer = verify(after, "K-CLOCK");
  EXPECT_EQ(answer.result, 0) << answer.Error();
  EXPECT_EQ(answer.Field("PaymentNumber"), made[0].value("id", ""));
  service_.Control("POST", "/control/clock", {{"offset_s", 0}});
}
