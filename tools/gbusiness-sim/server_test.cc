#include "tools/gbusiness-sim/server.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <httplib.h>

#include "tools/gbusiness-sim/server_fixture.h"
#include "tools/gbusiness-sim/time_text.h"

namespace qvpa::gbsim {
namespace {

using nlohmann::json;
using testing::SignedHeaders;
using testing::SignOptions;
using testing::TestKey;

constexpr char kRollbackBody[] = R"({"action": "CANCEL_OR_REFUND"})";

using testing::SimServerTest;

TEST_F(SimServerTest, KeyRegistrationAnswersLikeTheService) {
  auto post = [&](const std::string& pem, const std::string& token) {
    const auto result = client_->Post("/g_business/v1/authentication_keys",
                                      json{{"public_key", pem}, {"token", token}}.dump(), "application/json");
    if (!result) {
      ADD_FAILURE() << httplib::to_string(result.error());
      return std::make_pair(0, json());
    }
    return std::make_pair(result->status, json::parse(result->body, nullptr, false));
  };
  const auto unknown = post(key_->public_pem(), "NOSUCH");
  EXPECT_EQ(unknown.first, 404);
  EXPECT_EQ(unknown.second["code"], 41);
  EXPECT_TRUE(unknown.second.contains("message"));
  EXPECT_TRUE(unknown.second.contains("wlt"));

  const auto not_a_key = post("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "TOKEN1");
  EXPECT_EQ(not_a_key.first, 400);
  EXPECT_EQ(not_a_key.second["code"], 34);

  const auto registered = post(key_->public_pem(), "TOKEN1");  // the refused key left the token unused
  ASSERT_EQ(registered.first, 200);
  key_id_ = registered.second["key_id"];
  EXPECT_FALSE(key_id_.empty());

  const auto reused = post(key_->public_pem(), "TOKEN1");
  EXPECT_EQ(reused.first, 403);
  EXPECT_EQ(reused.second["code"], 45);

  // The registered key signs: the service knows it under the answered key id.
  EXPECT_EQ(SignedOk("GET", "/g_business/v1/payments?limit=20")["data"], json::array());
  EXPECT_EQ(server_->stats().registrations, 1);
}

TEST_F(SimServerTest, SignedRequestsHoldAndTamperedOnesAreRefused) {
  key_id_ = RegisterKey();
  const json payment = NewPayment(1250, "R1");
  const std::string item = "/g_business/v1/payments/" + payment["id"].get<std::string>();
  SignedOk("GET", item);
  SignedOk("GET", "/g_business/v1/payments?starting_after_timestamp=3913920000000&limit=20");
  const Stats clean = server_->stats();
  EXPECT_EQ(clean.signed_requests, 3);
  EXPECT_EQ(clean.verification_failures, 0);

  const TestKey stranger = TestKey::Generate();
  SignOptions options;
  options.key_id = key_id_;
  options.host = "127.0.0.1:" + std::to_string(port_);
  const std::string body = R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"EUR"})";
  struct Case {
    const char* name;
    std::function<httplib::Result()> send;
  };
  const Case cases[] = {
      {"body changed",
       [&] {
         return client_->Post("/g_business/v1/payments",
                              SignedHeaders(*key_, options, "POST", "/g_business/v1/payments", body),
                              R"({"flow":"MATCH_CODE","amount_unit":1,"currency":"EUR"})", "application/json");
       }},
      {"path changed",
       [&] { return client_->Get("/g_business/v1/payments/other", SignedHeaders(*key_, options, "GET", item, "")); }},
      {"query changed",
       [&] {
         return client_->Get("/g_business/v1/payments?limit=21",
                             SignedHeaders(*key_, options, "GET", "/g_business/v1/payments?limit=20", ""));
       }},
      {"digest of another body",
       [&] {
         httplib::Headers headers = SignedHeaders(*key_, options, "GET", item, "");
         headers.erase("digest");
         headers.emplace("digest", testing::ClientDigest("x"));
         return client_->Get(item.c_str(), headers);
       }},
      {"wrong key", [&] { return Signed("GET", item, "", &stranger); }},
      {"unknown key id",
       [&] {
         SignOptions unknown = options;
         unknown.key_id = "nobody";
         return client_->Get(item.c_str(), SignedHeaders(*key_, unknown, "GET", item, ""));
       }},
      {"other host signed",
       [&] {
         SignOptions elsewhere = options;
         elsewhere.host = "127.0.0.1";
         httplib::Headers headers = SignedHeaders(*key_, elsewhere, "GET", item, "");
         headers.erase("host");
         headers.emplace("host", options.host);
         return client_->Get(item.c_str(), headers);
       }},
      {"unsigned", [&] { return client_->Get(item.c_str()); }},
  };
  for (const Case& c : cases) {
    const auto result = c.send();
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, 401) << c.name;
    EXPECT_EQ(json::parse(result->body)["code"], 34) << c.name;
  }
  const json stats = Control("GET", "/control/stats");
  EXPECT_EQ(stats["signed_requests"], 3 + std::size(cases));
  EXPECT_EQ(stats["verification_failures"], std::size(cases));
  EXPECT_NE(stats["last_error"].get<std::string>().find("missing Authorization header"), std::string::npos);
  EXPECT_EQ(server_->store().All().size(), 1u);  // the tampered creation made nothing
}

// The simulator's clock: every answer carries it in Date, a signed date too far from it is
// refused like a bad signature, and the control side moves it to play a till's wrong clock.
TEST_F(SimServerTest, SignedDatesAreCheckedAgainstTheClockThatAnswersCarry) {
  key_id_ = RegisterKey();
  const std::string item = "/g_business/v1/payments/" + NewPayment(500, "C1")["id"].get<std::string>();
  const auto machine_now = [] { return std::chrono::system_clock::now(); };
  const auto date_of = [](const httplib::Result& result) {
    const std::optional<TimePoint> date = ParseSignedDate(result->get_header_value("Date"));
    EXPECT_TRUE(date) << result->get_header_value("Date");
    return date.value_or(TimePoint{});
  };
  const auto close_to = [](TimePoint a, TimePoint b) { return std::chrono::abs(a - b) < std::chrono::seconds(5); };

  const auto answered = Signed("GET", item);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(close_to(date_of(answered), machine_now()));
  const auto control = client_->Get("/control/stats");
  ASSERT_TRUE(control);
  EXPECT_TRUE(close_to(date_of(control), machine_now()));

  struct Case {
    const char* name;
    int64_t signed_offset_s;   // the client's date against the machine's clock
    const char* header_list;   // what the client signs
    int status;
  };
  const Case cases[] = {
      {"on time", 0, "(request-target) host date digest", 200},
      {"within the tolerance behind", -290, "(request-target) host date digest", 200},
      {"within the tolerance ahead", 290, "(request-target) host date digest", 200},
      {"ten minutes behind", -600, "(request-target) host date digest", 401},
      {"an hour ahead (local time sent as UTC)", 3600, "(request-target) host date digest", 401},
      {"far off but the date not signed", -86400, "(request-target) host digest", 200},
  };
  for (const Case& c : cases) {
    SignOptions options;
    options.key_id = key_id_;
    options.host = "127.0.0.1:" + std::to_string(port_);
    options.header_list = c.header_list;
    const std::time_t when = std::time(nullptr) + c.signed_offset_s;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char date[40];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    options.date = date;
    const auto result = client_->Get(item.c_str(), SignedHeaders(*key_, options, "GET", item, ""));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
    if (c.status == 401) {
      EXPECT_EQ(json::parse(result->body)["code"], 34) << c.name;
      EXPECT_NE(server_->stats().last_error.find("the service's clock"), std::string::npos)
          << server_->stats().last_error;
    }
  }

  // The simulator's clock an hour ahead: a till on the right time is now refused, and the
  // answer's Date shows by how much.
  const json moved = Control("POST", "/control/clock", {{"offset_s", 3600}});
  EXPECT_EQ(moved["offset_s"], 3600);
  const auto refused = Signed("GET", item);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(close_to(date_of(refused), machine_now() + std::chrono::hours(1)));
  EXPECT_NE(server_->stats().last_error.find(" s behind the service's clock"), std::string::npos)
      << server_->stats().last_error;
  Control("POST", "/control/clock", {{"offset_s", 0}});
  // Payments keep the machine's dates unless asked to follow the simulator's clock.
  const auto inserted = [&] {
    const json made = NewPayment(500, "C2");
    return ParseUtcMillis(made.value("insert_date", "")).value_or(TimePoint());
  };
  EXPECT_TRUE(close_to(inserted(), machine_now()));
  // Within the signed dates' tolerance, so that the client's requests still pass.
  EXPECT_EQ(Control("POST", "/control/clock", {{"offset_s", 120}, {"payments", true}})["payments"], true);
  EXPECT_TRUE(close_to(inserted(), machine_now() + std::chrono::seconds(120)));
  Control("POST", "/control/clock", {{"offset_s", 0}});
  EXPECT_TRUE(close_to(inserted(), machine_now()));
  EXPECT_EQ(Signed("GET", item)->status, 200);
  const auto malformed = client_->Post("/control/clock", R"({"offset_s":"soon"})", "application/json");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 400);
}

// Scenarios are started by name; a name or parameter the simulator does not know is refused
// and starts nothing.
TEST_F(SimServerTest, ScenariosStartByNameAndRefuseWhatTheyDoNotKnow) {
  const json listed = Control("GET", "/control/scenarios");
  ASSERT_TRUE(listed.is_array());
  for (const json& scenario : listed) {
    EXPECT_FALSE(scenario["plays"].get<std::string>().empty()) << scenario;
    EXPECT_FALSE(scenario["till_sees"].get<std::string>().empty()) << scenario;
  }
  struct Case {
    const char* path;
    const char* body;
  };
  for (const Case& c : {Case{"/control/scenarios/no-such-thing", ""},
                        Case{"/control/scenarios/wrong-clock", R"({"offset_s":"an hour"})"},
                        Case{"/control/scenarios/decline-after-reads", R"({"reads":-1})"}}) {
    const auto result = client_->Post(c.path, c.body, "application/json");
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, 400) << c.path << " " << c.body;
  }
  EXPECT_EQ(server_->clock_offset(), 0);
  EXPECT_TRUE(Control("GET", "/control/faults")["faults"].empty());
  Control("POST", "/control/scenarios/wrong-clock", {{"offset_s", -120}});
  Control("POST", "/control/scenarios/never-answered");
  EXPECT_EQ(server_->clock_offset(), -120);
  EXPECT_EQ(Control("GET", "/control/faults")["faults"].size(), 1u);
  Control("POST", "/control/scenarios/none");
  EXPECT_EQ(server_->clock_offset(), 0);
  EXPECT_TRUE(Control("GET", "/control/faults")["faults"].empty());
}

// refund-refused refuses the next refund asked for, and only that: a payment created after it
// starts is made, and the refund after the refused one is made too.
TEST_F(SimServerTest, RefundRefusedRefusesTheNextRefundOnly) {
  StartServer(0);
  key_id_ = RegisterKey();
  Control("POST", "/control/scenarios/refund-refused");
  const json paid = NewPayment(900, "RR1");
  EXPECT_EQ(paid["status"], "PENDING");
  EXPECT_EQ(SignedOk("GET", "/g_business/v1/payments/" + paid["id"].get<std::string>())["status"], "ACCEPTED");
  const std::string refund = R"({"flow":"REFUND","amount_unit":400,"currency":"EUR","parent_payment_uid":")" +
                             paid["id"].get<std::string>() + R"("})";
  const auto refused = Signed("POST", "/g_business/v1/payments", refund);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body)["code"], 131);
  EXPECT_EQ(SignedOk("POST", "/g_business/v1/payments", refund)["status"], "ACCEPTED");
}

TEST_F(SimServerTest, MatchCodePaymentRunsThroughBeginDoAndRollback) {
  StartServer(1);
  key_id_ = RegisterKey();
  const json created = NewPayment(1250, "R1");
  EXPECT_EQ(created["status"], "PENDING");
  const std::string item = "/g_business/v1/payments/" + created["id"].get<std::string>();
  EXPECT_EQ(SignedOk("GET", item)["status"], "PENDING");
  EXPECT_EQ(SignedOk("GET", item)["status"], "ACCEPTED");
  const json refund = SignedOk("PUT", item, kRollbackBody);
  EXPECT_EQ(refund["type"], "REFUND_TO_BUSINESS");
  EXPECT_EQ(refund["amount_unit"], 1250);

  const json other = NewPayment(300, "R2");
  const std::string other_item = "/g_business/v1/payments/" + other["id"].get<std::string>();
  EXPECT_EQ(SignedOk("PUT", other_item, kRollbackBody)["status"], "CANCELED");
  EXPECT_EQ(Signed("PUT", other_item, kRollbackBody)->status, 403);

  const json closure = SignedOk("GET", "/g_business/v1/daily_closure/" + LocalDayText(std::chrono::system_clock::now()));
  EXPECT_EQ(closure["shop_daily_closure"]["amount_unit"], 0);  // paid, then refunded in full
  const auto bad_day = Signed("GET", "/g_business/v1/daily_closure/2024-01-10");
  EXPECT_EQ(bad_day->status, 400);
  EXPECT_EQ(bad_day->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(server_->stats().verification_failures, 0);
}

// `curl -X POST .../accept`, as the README prints it, sends no Content-Length and no body:
// the simulator answers at once instead of waiting for the connection to end.
TEST_F(SimServerTest, ControlPostWithoutABodyAnswersAtOnce) {
  key_id_ = RegisterKey();
  const std::string id = NewPayment(700, "NOBODY")["id"];
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_TRUE(context);
  ASSERT_EQ(SSL_CTX_load_verify_locations(context.get(), tls_->ca_file.c_str(), nullptr), 1);
  std::unique_ptr<BIO, decltype(&BIO_free_all)> connection(BIO_new_ssl_connect(context.get()), BIO_free_all);
  ASSERT_TRUE(connection);
  BIO_set_conn_hostname(connection.get(), ("127.0.0.1:" + std::to_string(port_)).c_str());
  ASSERT_EQ(BIO_do_connect(connection.get()), 1);
  const std::string request = "POST /control/payments/" + id + "/accept HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(BIO_write(connection.get(), request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  const auto start = std::chrono::steady_clock::now();
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n\r\n") == std::string::npos || answer.find("ACCEPTED") == std::string::npos) {
    const int n = BIO_read(connection.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"status\":\"ACCEPTED\""), std::string::npos) << answer;
  // The library's read time-out is 5 s: an answer after it would be the old wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(SimServerTest, CustomerSideAcceptsDeclinesAndSeeds) {
  key_id_ = RegisterKey();
  const std::string paid = NewPayment(400, "A")["id"];
  const std::string declined = NewPayment(500, "D")["id"];
  EXPECT_EQ(Control("POST", "/control/payments/" + paid + "/accept")["status"], "ACCEPTED");
  EXPECT_EQ(Control("POST", "/control/payments/" + declined + "/decline")["status"], "CANCELED");
  EXPECT_EQ(SignedOk("GET", "/g_business/v1/payments/" + paid)["status"], "ACCEPTED");
  EXPECT_EQ(client_->Post(("/control/payments/" + declined + "/accept").c_str(), "", "application/json")->status, 403);

  Control("POST", "/control/payments",
          {{"amount_unit", 100}, {"external_code", "OLD"}, {"status", "ACCEPTED"},
           {"insert_date", "2020-07-01T09:18:17.166Z"}});
  const json listed = SignedOk("GET", "/g_business/v1/payments?limit=20");
  ASSERT_EQ(listed["data"].size(), 2u);
  EXPECT_EQ(listed["data"][0]["id"], paid);
  EXPECT_EQ(listed["data"][1]["external_code"], "OLD");
  const json canceled = SignedOk("GET", "/g_business/v1/payments?status=CANCELED");
  ASSERT_EQ(canceled["data"].size(), 1u);
  EXPECT_EQ(canceled["data"][0]["id"], declined);

  Control("POST", "/control/tokens", {{"token", "LATE"}});
  const auto late = client_->Post("/g_business/v1/authentication_keys",
                                  json{{"public_key", key_->public_pem()}, {"token", "LATE"}}.dump(), "application/json");
  EXPECT_EQ(late->status, 200);
}

TEST_F(SimServerTest, InjectedFaultsHitTheNextMatchingRequests) {
  key_id_ = RegisterKey();
  const std::string id = NewPayment(100, "F")["id"];
  const std::string item = "/g_business/v1/payments/" + id;

  // A status with the service's error body, for two requests, then normal answers.
  Control("POST", "/control/faults",
          {{"kind", "status"}, {"status", 403}, {"code", 70}, {"message", "Too many requests"}, {"count", 2}});
  for (int i = 0; i < 2; ++i) {
    const auto limited = Signed("GET", item);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 403);
    EXPECT_EQ(json::parse(limited->body)["code"], 70);
  }
  SignedOk("GET", item);

  // A connection closed without an answer.
  Control("POST", "/control/faults", {{"kind", "close"}});
  const auto closed = Signed("GET", item);
  EXPECT_FALSE(closed);
  SignedOk("GET", item);

  // A creation carried out, then its connection closed unanswered: the payment exists, and the
  // same Idempotency-Key answers with it.
  Control("POST", "/control/faults", {{"kind", "close_after"}, {"method", "POST"}});
  const std::string creation = json{{"flow", "MATCH_CODE"}, {"amount_unit", 700}, {"currency", "EUR"}}.dump();
  SignOptions keyed;
  keyed.key_id = key_id_;
  keyed.host = "127.0.0.1:" + std::to_string(port_);
  httplib::Headers headers = SignedHeaders(*key_, keyed, "POST", "/g_business/v1/payments", creation);
  headers.emplace("Idempotency-Key", "retry-1");
  EXPECT_FALSE(client_->Post("/g_business/v1/payments", headers, creation, "application/json"));
  ASSERT_EQ(Control("GET", "/control/payments")["data"].size(), 2u);
  client_ = NewClient();
  const auto repeated = client_->Post("/g_business/v1/payments", headers, creation, "application/json");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(json::parse(repeated->body)["id"], Control("GET", "/control/payments")["data"][0]["id"]);
  EXPECT_EQ(Control("GET", "/control/payments")["data"].size(), 2u);

  // A body that is not JSON.
  Control("POST", "/control/faults", {{"kind", "bad_json"}, {"method", "GET"}});
  const auto garbled = Signed("GET", item);
  ASSERT_TRUE(garbled);
  EXPECT_EQ(garbled->status, 200);
  EXPECT_TRUE(json::parse(garbled->body, nullptr, false).is_discarded());

  // Endless paging affects listings only.
  Control("POST", "/control/faults", {{"kind", "endless_paging"}, {"count", 3}});
  SignedOk("GET", item);
  for (int i = 0; i < 3; ++i) {
    const json page = SignedOk("GET", "/g_business/v1/payments?starting_after=" + id + "&limit=20");
    EXPECT_EQ(page, (json{{"has_more", true}, {"data", json::array()}}));
  }
  EXPECT_EQ(SignedOk("GET", "/g_business/v1/payments?limit=20&status=PENDING")["data"].size(), 2u);

  // A delay longer than the client waits makes it give up; the next request is answered at once.
  Control("POST", "/control/faults", {{"kind", "delay"}, {"delay_ms", 1500}, {"path", "/g_business/v1/payments/"}});
  client_->set_read_timeout(0, 300'000);
  const auto late = Signed("GET", item);
  EXPECT_FALSE(late);
  client_ = NewClient();
  SignedOk("GET", item);

  EXPECT_EQ(Control("GET", "/control/faults")["faults"], json::array());
  Control("POST", "/control/faults", {{"kind", "close"}});
  Control("DELETE", "/control/faults");
  SignedOk("GET", item);
  EXPECT_EQ(client_->Post("/control/faults", R"({"kind":"explode"})", "application/json")->status, 400);
  EXPECT_EQ(server_->stats().verification_failures, 0);
}

// Faults that carry the request out before the client hears of it: half an answer, an answer
// later than the client waits, and a kept connection closed after a whole answer.
TEST_F(SimServerTest, FaultsAfterTheWorkIsDone) {
  key_id_ = RegisterKey();
  const std::string creation = json{{"flow", "MATCH_CODE"}, {"amount_unit", 300}, {"currency", "EUR"}}.dump();

  Control("POST", "/control/faults", {{"kind", "reset_during"}, {"method", "POST"}});
  EXPECT_FALSE(Signed("POST", "/g_business/v1/payments", creation));
  ASSERT_EQ(Control("GET", "/control/payments")["data"].size(), 1u);
  client_ = NewClient();

  Control("POST", "/control/faults", {{"kind", "slow"}, {"delay_ms", 1200}, {"method", "POST"}});
  client_->set_read_timeout(0, 300'000);
  EXPECT_FALSE(Signed("POST", "/g_business/v1/payments", creation));
  // Stored before the late answer; on a loaded machine the client may give up even earlier.
  size_t stored = 0;
  for (int i = 0; i < 100 && stored < 2; ++i) {
    stored = Control("GET", "/control/payments")["data"].size();
    if (stored < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(stored, 2u);
  client_ = NewClient();

  Control("POST", "/control/faults", {{"kind", "close_kept"}});
  client_->set_keep_alive(true);
  EXPECT_EQ(Control("GET", "/control/payments")["data"].size(), 2u);  // control requests meet no fault
  SignedOk("POST", "/g_business/v1/payments", creation);
  // The kept connection is gone: a request may still race onto it and fail once; sent again,
  // it goes over a new connection and is answered.
  if (!Signed("GET", "/g_business/v1/payments?limit=20")) SignedOk("GET", "/g_business/v1/payments?limit=20");
  EXPECT_EQ(Control("GET", "/control/payments")["data"].size(), 3u);

  const json recorded = Control("GET", "/control/requests?after=1&key_id=" + key_id_)["requests"];
  std::vector<std::string> faults;
  for (const json& r : recorded) faults.push_back(r["fault"]);
  // The GET after the closed connection: once, or twice when it raced onto that connection.
  if (faults.size() == 5 && faults.back().empty()) faults.pop_back();
  EXPECT_EQ(faults, (std::vector<std::string>{"reset_during", "slow", "close_kept", ""}));
  EXPECT_EQ(recorded.at(0)["seq"], 2);
  EXPECT_EQ(Control("GET", "/control/requests?key_id=nobody")["requests"], json::array());
  const json by_code = Control("GET", "/control/payments?external_code=R")["data"];
  EXPECT_EQ(by_code, json::array());
  const std::string first = Control("GET", "/control/payments")["data"].back()["id"];
  const json by_id = Control("GET", "/control/payments?id=" + first)["data"];
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0]["amount_unit"], 300);
}

// A drop that leaves the till without network for a moment: every new connection is refused
// for refuse_ms after it, so the resend fails too, while a connection opened before still
// serves; after the window new connections are served again. Requests carried out stay done.
TEST_F(SimServerTest, DroppedConnectionsCanRefuseNewOnesForAWhile) {
  key_id_ = RegisterKey();
  constexpr int kWindowMs = 1500;
  const struct {
    const char* kind;
    size_t stored;  // payments stored by the dropped request
  } cases[] = {{"close_after", 1}, {"reset_during", 1}, {"close", 0}};
  size_t payments = 0;
  for (const auto& c : cases) {
    auto kept = NewClient();
    kept->set_keep_alive(true);
    ASSERT_TRUE(kept->Get("/control/faults")) << c.kind;  // its connection opens before the drop
    Control("POST", "/control/faults", {{"kind", c.kind}, {"method", "POST"}, {"refuse_ms", kWindowMs}});
    const std::string creation =
        json{{"flow", "MATCH_CODE"}, {"amount_unit", 500}, {"currency", "EUR"}, {"external_code", c.kind}}.dump();
    EXPECT_FALSE(Signed("POST", "/g_business/v1/payments", creation)) << c.kind;
    const auto dropped = std::chrono::steady_clock::now();

    client_ = NewClient();
    EXPECT_FALSE(Signed("POST", "/g_business/v1/payments", creation)) << c.kind << ": the resend";
    EXPECT_FALSE(NewClient()->Get("/control/payments")) << c.kind << ": control connections too";
    const auto through_kept = kept->Get("/control/payments");
    ASSERT_TRUE(through_kept) << c.kind;
    EXPECT_EQ(json::parse(through_kept->body)["data"].size(), payments + c.stored) << c.kind;
    ASSERT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(kWindowMs))
        << c.kind << ": too slow to check inside the window";

    std::this_thread::sleep_until(dropped + std::chrono::milliseconds(kWindowMs + 100));
    client_ = NewClient();
    payments += c.stored;
    EXPECT_EQ(Control("GET", "/control/payments?external_code=" + std::string(c.kind))["data"].size(), c.stored)
        << c.kind;
    SignedOk("POST", "/g_business/v1/payments", creation);
    ++payments;
  }
  // Only the dropped requests and the resends after the windows arrived; the refused ones never did.
  const json recorded = Control("GET", "/control/requests?after=1")["requests"];
  std::vector<std::string> faults;
  for (const json& r : recorded) faults.push_back(r["fault"]);
  EXPECT_EQ(faults, (std::vector<std::string>{"close_after", "", "reset_during", "", "close", ""}));
}

// A rollback and a refund carried out, then their connections dropped: the refund is stored
// once, and sending the request again stores no second one; a refund creation sent again with
// its Idempotency-Key answers the stored refund.
TEST_F(SimServerTest, RefundsStoredBeforeTheConnectionDrops) {
  key_id_ = RegisterKey();
  auto send = [this](const std::string& method, const std::string& target, const std::string& body,
                     const std::string& idempotency_key) {
    SignOptions options;
    options.key_id = key_id_;
    options.host = "127.0.0.1:" + std::to_string(port_);
    httplib::Headers headers = SignedHeaders(*key_, options, method, target, body);
    if (!idempotency_key.empty()) headers.emplace("Idempotency-Key", idempotency_key);
    client_ = NewClient();
    return method == "PUT" ? client_->Put(target, headers, body, "application/json")
                           : client_->Post(target, headers, body, "application/json");
  };
  const struct {
    const char* name;
    const char* method;
    const char* path;  // the fault's path prefix
    int64_t refund;    // of a parent of 1000
  } cases[] = {{"rollback", "PUT", "/g_business/v1/payments/", 1000},
               {"refund creation", "POST", "/g_business/v1/payments", 400}};
  for (const auto& c : cases) {
    const std::string parent = NewPayment(1000, c.name)["id"];
    Control("POST", "/control/payments/" + parent + "/accept");
    const bool put = std::string(c.method) == "PUT";
    const std::string target = put ? "/g_business/v1/payments/" + parent : "/g_business/v1/payments";
    const std::string body = put ? std::string(kRollbackBody)
                                 : json{{"flow", "REFUND"}, {"amount_unit", c.refund}, {"currency", "EUR"},
                                        {"parent_payment_uid", parent}}.dump();
    const std::string key = put ? "" : std::string("refund-") + parent;
    Control("POST", "/control/faults", {{"kind", "close_after"}, {"method", c.method}, {"path", c.path}});

    EXPECT_FALSE(send(c.method, target, body, key)) << c.name;
    const std::string by_parent = "/control/payments?parent_payment_uid=" + parent;
    const json refunds = Control("GET", by_parent)["data"];
    ASSERT_EQ(refunds.size(), 1u) << c.name;
    EXPECT_EQ(refunds[0]["type"], "REFUND_TO_BUSINESS") << c.name;
    EXPECT_EQ(refunds[0]["status"], "ACCEPTED") << c.name;
    EXPECT_EQ(refunds[0]["amount_unit"], c.refund) << c.name;

    const auto again = send(c.method, target, body, key);
    ASSERT_TRUE(again) << c.name;
    if (!put) {
      EXPECT_EQ(again->status, 200) << c.name;
      EXPECT_EQ(json::parse(again->body)["id"], refunds[0]["id"]) << c.name;
    }
    EXPECT_EQ(Control("GET", by_parent)["data"], refunds) << c.name << ": no second refund";
  }
}

// The listing's readings switch from the control side; the first shape of the body stays valid.
TEST_F(SimServerTest, ListingReadingsSwitchFromTheControlSide) {
  key_id_ = RegisterKey();
  const std::string older = NewPayment(100, "OLD")["id"];
  const std::string newer = NewPayment(200, "NEW")["id"];
  const std::string listing = "/g_business/v1/payments?status=PENDING&starting_after_timestamp=1";
  auto listed = [&] {
    const json page = SignedOk("GET", listing);
    std::vector<std::string> ids;
    for (const json& item : page["data"]) ids.push_back(item["id"]);
    return ids;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{}));  // a cursor at 1970: nothing older
  Control("POST", "/control/listing", {{"external_codes", true}, {"timestamp", "ignored"}, {"order", "oldest_first"}});
  EXPECT_EQ(listed(), (std::vector<std::string>{older, newer}));
  Control("POST", "/control/listing", {{"external_codes", true}, {"timestamp", "created_after"}});
  EXPECT_EQ(listed(), (std::vector<std::string>{newer, older}));
  Control("POST", "/control/listing", {{"external_codes", false}, {"timestamp", "cursor"}, {"order", "newest_first"}});
  EXPECT_EQ(listed(), (std::vector<std::string>{}));
  EXPECT_FALSE(SignedOk("GET", "/g_business/v1/payments?status=PENDING")["data"][0].contains("external_code"));

  const json bad[] = {
      {{"external_codes", true}, {"timestamp", "ignored"}, {"order", "sideways"}},
      {{"external_codes", true}, {"timestamp", "never"}},
      {{"external_codes", true}, {"order", "oldest_first"}},
      {{"timestamp", "cursor"}},
  };
  for (const json& body : bad) {
    const auto refused = client_->Post("/control/listing", body.dump(), "application/json");
    ASSERT_TRUE(refused) << body.dump();
    EXPECT_EQ(refused->status, 400) << body.dump();
  }
}

// Random faults from the control side: at rate 1 every request meets one, counted per kind, and
// a refused connection never reaches the service; rate 0 ends them.
TEST_F(SimServerTest, RandomFaultsFromTheControlSide) {
  key_id_ = RegisterKey();
  const std::string item = "/g_business/v1/payments/" + NewPayment(100, "R")["id"].get<std::string>();
  const json state = Control("POST", "/control/faults/random", {{"rate", 1}, {"seed", 3}, {"slow_ms", 50}});
  EXPECT_EQ(state["seed"], 3);
  const int64_t before = server_->received().back().seq;
  int answered = 0;
  for (int i = 0; i < 60; ++i) {
    client_ = NewClient();  // a new connection each time, so refusals come up too
    client_->set_read_timeout(2, 0);
    const auto result = Signed("GET", i % 2 == 0 ? item : "/g_business/v1/payments?limit=20");
    if (result && result->status == 200) ++answered;
  }
  // Refusals come at the handshake, before the path is known: control connections meet them too.
  for (int attempt = 0; attempt < 20; ++attempt) {
    client_ = NewClient();
    const auto stopped = client_->Post("/control/faults/random", R"({"rate":0})", "application/json");
    if (stopped && stopped->status == 200) break;
  }
  const json counts = Control("GET", "/control/faults/random")["counts"];
  int64_t drawn = 0;
  for (const auto& [label, n] : counts.items()) {
    if (label != "refused") drawn += n.get<int64_t>();
  }
  EXPECT_GT(counts["refused"].get<int64_t>(), 0);
  const json recorded = Control("GET", "/control/requests?after=" + std::to_string(before))["requests"];
  EXPECT_EQ(static_cast<int64_t>(recorded.size()), drawn);
  EXPECT_GE(drawn + counts["refused"].get<int64_t>(), 60);
  EXPECT_LT(drawn, 60);
  for (const json& r : recorded) EXPECT_NE(r["fault"], "") << r.dump();
  EXPECT_LT(answered, 60);
  SignedOk("GET", item);
  EXPECT_EQ(client_->Post("/control/faults/random", R"({"rate":2})", "application/json")->status, 400);
}

}  // namespace
}  // namespace qvpa::gbsim
