/*
 * Tests the device against a local HTTPS server that plays the payment service from a script,
 * checking what goes on the wire and what the till is told. The fixture points the production
 * host, staging host, CA file and log directory at test resources through environment variables
 * before any device opens. A ScriptedService records each request and answers through a
 * replaceable Answer, and it can cut connections off unanswered. Each test opens a device from an
 * XML request, drives it through the Pub_ entry points with further XML documents, and then
 * inspects the recorded requests, the results and the device's log file. A log is read only after
 * its device is destroyed, because only then is it complete.
 */
#include "satispay/payment_satispay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "base/application.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/platform.h"
#include "base/text.h"
#include "io/io_handler_http.h"
#include "request/payment_handler.h"
#include "satispay/base64.h"
#include "satispay/generate_keyid.h"
#include "satispay/key_info.h"
#include "satispay/module_resources.h"
#include "satispay/rsa.h"
#include "satispay/tls_test_server.h"

namespace qvpa {
namespace {

using nlohmann::json;
using testing::TestAuthority;
using testing::TlsTestServer;

// A request as the server received it, copied out under the lock so that tests can read it after
// the handler has returned. Two requests with the same client_port came over the same kept
// connection, which is how the connection tests tell reuse from reconnection.
struct Seen {
  std::string method, target, body;
  httplib::Headers headers;
  int client_port = 0;  // one per connection
  // httplib's Headers compares names without regard to case, so "host" and "Host" find the same
  // entry. An absent header gives an empty string, which lets tests compare against "" instead of
  // checking that the header is present.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

using Answer = std::function<void(const Seen&, httplib::Response&)>;

// A scripted service: records every request and answers through the current script.
class ScriptedService {
 public:
  // Runs on the server's worker threads. The request is recorded and the drop decision is taken
  // under one lock, so DropNext's count is used up by the requests in the order they arrive.
  void Handle(const httplib::Request& req, httplib::Response& res) {
    Seen seen{req.method, req.target, req.body, req.headers, req.remote_port};
    Answer answer;
    bool drop = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
      // The script is copied out and run outside the lock. An answer that sleeps therefore does
      // not hold up the recording of other requests or a SetAnswer from the test thread.
      answer = answer_;
      drop = drops_ > 0;
      if (drop) --drops_;
    }
    // Shutting the socket both ways means the client gets no byte of an answer, so the status set
    // here never reaches it. To the device, this looks like a request that went out and got
    // nothing back.
    if (drop) {
      // The request arrived whole; the connection ends without a byte of answer.
      if (req.ssl != nullptr) shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      res.status = 500;
      return;
    }
    // With no script set, the response is left as httplib fills it.
    if (answer) answer(seen, res);
  }
  // The next `count` requests are read and then cut off unanswered.
  void DropNext(int count) {
    std::lock_guard lock(mutex_);
    drops_ = count;
  }
  void SetAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Returns a copy, so tests can index it while server threads keep appending. Taking its size
  // before and after a call gives the number of requests that call made.
  std::vector<Seen> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> requests_;
  Answer answer_;
  int drops_ = 0;
};

// The status and body are captured by value, so the Answer outlives the caller's strings.
Answer Json(int status, const std::string& body) {
  return [status, body](const Seen&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  };
}

// A view over the string's bytes, for TRSA. It is valid only while that string lives, so callers
// pass named strings that outlast the call.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Rebuilds the signing string from what arrived and checks the signature with the
// built-in public key, as the service does.
::testing::AssertionResult SignatureVerifies(const Seen& seen, const std::string& key_id) {
  // The value must match this exact form: keyId, algorithm and the header list in the order the
  // signing string uses, then the quoted signature.
  const std::string authorization = seen.Header("Authorization");
  const std::string prefix = "Signature keyId=\"" + key_id +
                             "\", algorithm=\"rsa-sha256\", headers=\"(request-target) host date "
                             "digest\", signature=\"";
  if (!authorization.starts_with(prefix) || !authorization.ends_with("\"")) {
    return ::testing::AssertionFailure() << "Authorization: " << authorization;
  }
  // The signature is what lies between the prefix and the closing quote. The length is the total
  // size minus the prefix minus one for that quote.
  const std::string signature =
      authorization.substr(prefix.size(), authorization.size() - prefix.size() - 1);
  // The request-target line carries the method in lower case, so "POST" is signed as "post".
  std::string method = seen.method;
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The signing string is rebuilt from the wire: the target exactly as it arrived
  // (percent-encoding included), then host, date and digest, one per line. A device that signed
  // anything else fails here.
  const std::string text = "(request-target): " + method + " " + seen.target + "\nhost: " +
                           seen.Header("host") + "\ndate: " + seen.Header("date") +
                           "\ndigest: " + seen.Header("digest");
  // The Authorization value carries the signature base64url-encoded, so it is decoded before
  // verification.
  const std::vector<uint8_t> raw = TBase64::URLDecode(TJOSEBytes::FromByteString(signature)).AsBytes();
  const std::string public_key = ToUtf8(LoadResourceText(u"satispay_publickey"));
  // Verifying with the built-in public key shows that the device signed with the private key
  // paired with it.
  if (!TRSA::Verify(Bytes(text), raw, Bytes(public_key), TRSAAlgorithm::RS256)) {
    return ::testing::AssertionFailure() << "signature does not verify over:\n" << text;
  }
  // The signature covers only the digest header. Recomputing the digest from the received body
  // ties that header to the bytes that actually arrived.
  const std::string digest = ToUtf8(BodyDigest(FromUtf8(seen.body)));
  if (seen.Header("digest") != digest) {
    return ::testing::AssertionFailure() << "digest " << seen.Header("digest") << " != " << digest;
  }
  return ::testing::AssertionSuccess();
}

// Reads in binary so that the log's CR LF line ends survive for the searches that expect them. A
// file that cannot be opened gives an empty string, so the searches after it fail instead of
// throwing.
std::string ReadFile(const std::u16string& path) {
  std::ifstream in(ToUtf8(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Member order matters: server_ is built after authority_ and service_, because its routes call
// service_ and it serves with the authority's certificate. app_ is made in the constructor body,
// after the environment is set.
class SatispayDeviceTest : public ::testing::Test {
 protected:
  // The log directory carries the process id, so test processes running side by side write apart.
  // Every GET, POST and PUT on any path goes to the one scripted service.
  SatispayDeviceTest()
      : log_dir_(std::filesystem::temp_directory_path() /
                 ("qvpa-satispay-device-" + std::to_string(getpid()))),
        server_(authority_, [this](httplib::Server& s) {
          const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            service_.Handle(req, res);
          };
          s.Get(".*", handle);
          s.Post(".*", handle);
          s.Put(".*", handle);
        }) {
    // The variables are set before the application scope is created and before any device opens. A
    // device reads the hosts when it opens, which is why later tests can change QVPA_SATISPAY_HOST
    // and then open a fresh device.
    setenv("QVPA_LOG_DIR", log_dir_.c_str(), 1);
    // Production and staging are the same server under two names: host:port as the server gives
    // it, and localhost:port. A request's Host header or the channel's URL therefore shows which
    // host a device chose.
    setenv("QVPA_SATISPAY_HOST", server_.HostPort().c_str(), 1);
    setenv("QVPA_SATISPAY_STAGING_HOST", ("localhost:" + std::to_string(server_.Port())).c_str(), 1);
    // The device is made to trust the test authority, so the TLS handshake with the local server
    // succeeds.
    setenv("QVPA_SATISPAY_CA_FILE", authority_.CertificateFile().c_str(), 1);
    app_ = std::make_unique<tQV_ApplicationScope>(std::vector<std::u16string>{u"satispay_test"});
  }
  // The application scope goes first, and only then is the directory with its logs removed. A
  // failure to remove it is ignored so the destructor never throws.
  ~SatispayDeviceTest() override {
    app_.reset();
    unsetenv("QVPA_SATISPAY_HOST");
    unsetenv("QVPA_SATISPAY_STAGING_HOST");
    unsetenv("QVPA_SATISPAY_CA_FILE");
    std::error_code ignored;
    std::filesystem::remove_all(log_dir_, ignored);
  }

  // The defaults give a device with KeyID key-1 on the HTTP channel, which is the only channel the
  // device accepts. The section argument carries the document's body: a payment, a verification, a
  // closure and so on.
  static std::u16string Xml(const std::string& section, const std::string& parameters = "<KeyID>key-1</KeyID>",
                            const std::string& connection = "<Type>HTTP</Type>") {
    return FromUtf8("<Request><Driver>QVPA_SATISPAY_10</Driver><LogId>T01</LogId><Connection>" +
                    connection + "</Connection><Parameters>" + parameters + "</Parameters>" +
                    section + "</Request>");
  }
  static std::string PaySection(const std::string& fields) { return "<Payment>" + fields + "</Payment>"; }

  // A device opened with these parameters.
  std::unique_ptr<kPayment_SATISPAY> Open(const std::string& parameters = "<KeyID>key-1</KeyID>",
                                          const std::string& connection = "<Type>HTTP</Type>") {
    // The handler reads the document as an Open request. The device's constructor reads its
    // parameters from it and may throw, and that exception reaches the caller, which the creation
    // tests rely on.
    kPaymentHandler handler;
    handler.Deserialize(Xml("", parameters, connection), {qvPaymentHandlerDocumentType::dt_Open});
    return std::make_unique<kPayment_SATISPAY>(handler);
  }

  // Each call builds a fresh Pay document with the default parameters, so a case's fields are all
  // the device sees of it.
  _int_PAY_result Pay(kPayment_SATISPAY& device, const std::string& fields) {
    kPaymentHandler handler;
    handler.Deserialize(Xml(PaySection(fields)), {qvPaymentHandlerDocumentType::dt_Pay});
    return device.Pub_Pay(handler);
  }
  // ReceiptId is the reference that verification looks for as a payment's external_code.
  _int_PAY_result Verify(kPayment_SATISPAY& device, const std::string& receipt_id) {
    kPaymentHandler handler;
    handler.Deserialize(Xml("<VerifyTran><ReceiptId>" + receipt_id + "</ReceiptId></VerifyTran>"),
                        {qvPaymentHandlerDocumentType::dt_VerifyTran});
    return device.Pub_VerifyTran(handler);
  }

  std::filesystem::path log_dir_;
  TestAuthority authority_;
  ScriptedService service_;
  TlsTestServer server_;
  std::unique_ptr<tQV_ApplicationScope> app_;
};

// A creation answer the device takes for a started payment: status PENDING, with amount_unit 1250
// read as 12.50 EUR.
constexpr const char* kPending =
    R"({"id":"p-1","code_identifier":"S6Y-PAY--ABC","type":"TO_BUSINESS","amount_unit":1250,)"
    R"("currency":"EUR","status":"PENDING","receiver":{"id":"shop-9","type":"SHOP"}})";

// Only the word "true", in any letter case, selects staging. "1", "yes" and an absent parameter
// all keep the production host.
TEST_F(SatispayDeviceTest, CreationReadsParametersAndChoosesHost) {
  const struct {
    std::string staging;
    bool expected;
  } cases[] = {{"<Staging>true</Staging>", true}, {"<Staging>TRUE</Staging>", true},
               {"<Staging>True</Staging>", true}, {"<Staging>1</Staging>", false},
               {"<Staging>yes</Staging>", false}, {"", false}};
  const std::u16string production = FromUtf8(server_.HostPort());
  const std::u16string staging = u"localhost:" + IntToStr(server_.Port());
  for (const auto& c : cases) {
    auto device = Open("<KeyID>k</KeyID>" + c.staging);
    EXPECT_EQ(device->Staging(), c.expected) << c.staging;
    EXPECT_EQ(device->GetHost(), c.expected ? staging : production) << c.staging;
    EXPECT_EQ(device->Host(), device->GetHost());
  }
  auto device = Open("<KeyID>k</KeyID>");
  EXPECT_EQ(device->KeyID(), u"k");
  // The API prefix below which every request goes. It ends in "/" so that resources are appended
  // directly.
  EXPECT_EQ(device->ApiVersion(), u"/g_business/v1/");
  EXPECT_EQ(device->ConnectTimeout(), kPayment_SATISPAY::kDefaultConnectTimeout);
  EXPECT_EQ(device->TotalTimeout(), kPayment_SATISPAY::kDefaultTotalTimeout);
  // The base URL is stored on the channel already at creation, built from the chosen host and the
  // API prefix.
  EXPECT_EQ(static_cast<kIOHandler_HTTP&>(device->IOHandler()).URL(),
            u"https://" + production + u"/g_business/v1/");
}

TEST_F(SatispayDeviceTest, CreationRejectsOtherChannelsAndBadTimeouts) {
  // The device refuses a channel other than HTTP with EInvalidCast, not EQVError.
  EXPECT_THROW(Open("", "<Type>Com</Type>"), EInvalidCast);
  // An empty RequestTimeout element is refused like zero, negative or non-numeric values. The
  // error text must name the parameter.
  for (const char* bad : {"0", "-5", "abc", ""}) {
    try {
      Open(std::string("<RequestTimeout>") + bad + "</RequestTimeout>");
      ADD_FAILURE() << "RequestTimeout " << bad << " accepted";
    } catch (const EQVError& e) {
      EXPECT_NE(std::string(e.what()).find("RequestTimeout"), std::string::npos) << e.what();
    }
  }
  // RequestTimeout bounds the whole request, the connection within it.
  const struct {
    std::string parameter;
    std::chrono::milliseconds connect, total;
  } limits[] = {{"", std::chrono::milliseconds(10000), std::chrono::milliseconds(30000)},
                {"<RequestTimeout>2500</RequestTimeout>", std::chrono::milliseconds(2500), std::chrono::milliseconds(2500)},
                {"<RequestTimeout>45000</RequestTimeout>", std::chrono::milliseconds(10000), std::chrono::milliseconds(45000)}};
  // Worked through: with 2500 the total is 2500 and the connection limit is cut down from 10000 to
  // fit inside it. With 45000 the total grows but the connection keeps its default of 10000.
  for (const auto& l : limits) {
    auto device = Open(l.parameter);
    EXPECT_EQ(device->ConnectTimeout(), l.connect) << l.parameter;
    EXPECT_EQ(device->TotalTimeout(), l.total) << l.parameter;
  }
}

// DeviceType takes one of the service's device types, AcceptanceWait 0 to 25 seconds;
// anything else makes the device fail to open, naming the parameter.
TEST_F(SatispayDeviceTest, CreationChecksDeviceTypeAndAcceptanceWait) {
  // A null device_type means opening must throw. ASSERT_NE inside the try turns an unexpected
  // successful open into a failure.
  const struct {
    std::string parameters;
    const char16_t* device_type;  // null: the device does not open
    int wait;
  } cases[] = {
      {"", u"POS", 0},
      {"<DeviceType>CASH REGISTER</DeviceType><AcceptanceWait>25</AcceptanceWait>", u"CASH REGISTER", 25},
      {"<DeviceType>ECOMMERCE_PLUGIN</DeviceType><AcceptanceWait>0</AcceptanceWait>", u"ECOMMERCE_PLUGIN", 0},
      {"<DeviceType>pos</DeviceType>", nullptr, 0},
      {"<DeviceType>KIOSK</DeviceType>", nullptr, 0},
      {"<DeviceType></DeviceType>", nullptr, 0},
      {"<AcceptanceWait>26</AcceptanceWait>", nullptr, 0},
      {"<AcceptanceWait>-1</AcceptanceWait>", nullptr, 0},
      {"<AcceptanceWait>soon</AcceptanceWait>", nullptr, 0},
  };
  for (const auto& c : cases) {
    try {
      auto device = Open(c.parameters);
      ASSERT_NE(c.device_type, nullptr) << c.parameters << " opened";
      EXPECT_EQ(device->Identity().device_type, c.device_type);
      EXPECT_EQ(device->AcceptanceWait(), std::chrono::seconds(c.wait));
    } catch (const EQVError& e) {
      EXPECT_EQ(c.device_type, nullptr) << c.parameters << ": " << e.what();
      // The parameter name is taken from the case's first tag, so "<DeviceType>pos</DeviceType>"
      // yields "DeviceType". The empty case opens, so it never reaches this.
      const std::string name = c.parameters.substr(1, c.parameters.find('>') - 1);
      EXPECT_TRUE(std::string(e.what()).starts_with("Parameter " + name + " must be")) << e.what();
    }
  }
}

// A URL from the request survives creation (with a "/" added) and is replaced by the
// chosen host's base URL at the first request.
TEST_F(SatispayDeviceTest, ConnectionUrlGivesWayToServiceUrl) {
  // A URL given in the connection keeps its path and gets a trailing "/" at creation.
  auto device = Open("<KeyID>k</KeyID>", "<Type>HTTP</Type><URL>https://elsewhere.example/api</URL>");
  auto& channel = static_cast<kIOHandler_HTTP&>(device->IOHandler());
  EXPECT_EQ(channel.URL(), u"https://elsewhere.example/api/");
  service_.SetAnswer(Json(200, kPending));
  // The payment's outcome does not matter here; the request only has to go out, since sending it
  // is what replaces the URL.
  Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount><Currency>EUR</Currency>");
  EXPECT_EQ(channel.URL(), u"https://" + FromUtf8(server_.HostPort()) + u"/g_business/v1/");
}

// The amount 12.50 goes out as amount_unit 1250. A reference with quotes reaches external_code
// JSON-escaped. The members are in a fixed order (flow, amount_unit, currency, external_code),
// which the exact body comparison depends on.
TEST_F(SatispayDeviceTest, BeginCreatesSignedMatchCodePayment) {
  auto device = Open();
  service_.SetAnswer(Json(200, kPending));
  const _int_PAY_result result =
      Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>12.50</Amount>"
                   "<Currency>EUR</Currency><Reference>R1 \"quoted\"</Reference>");

  // The answer's id fills both PaymentNumber and TraceAuditId, code_identifier becomes AuthCode,
  // and the receiver's id becomes DeviceId. RefundReference stays empty for a BEGIN.
  EXPECT_FALSE(result.Error) << ToUtf8(result.ErrorText);
  EXPECT_EQ(result.PaymentNumber, u"p-1");
  EXPECT_EQ(result.TraceAuditId, u"p-1");
  EXPECT_EQ(result.AuthCode, u"S6Y-PAY--ABC");
  EXPECT_EQ(result.DeviceId, u"shop-9");
  EXPECT_EQ(result.PaymentAmount, Currency::FromCents(1250));
  EXPECT_EQ(result.PaymentCurrency, u"EUR");
  EXPECT_EQ(result.RefundReference, u"");
  EXPECT_EQ(result.PaymentNetwork, qvPaymentNetwork::Satispay);
  EXPECT_EQ(result.TransactionType, qvPaymentTransactionType::ptt_Other);

  const std::vector<Seen> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Seen& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/g_business/v1/payments");
  EXPECT_EQ(seen.body,
            R"({"flow":"MATCH_CODE","amount_unit":1250,"currency":"EUR","external_code":"R1 \"quoted\""})");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(seen.Header("User-Agent"), "Brivel MXR Driver");
  EXPECT_EQ(seen.Header("host"), server_.HostPort());
  // The signed date is in UTC, written with a +0000 offset.
  EXPECT_TRUE(seen.Header("date").ends_with(" +0000")) << seen.Header("date");
  EXPECT_TRUE(SignatureVerifies(seen, "key-1"));
}

// What the service's contract asks of clients goes with every request: Accept and the
// device identification; each creation (and only a creation) carries its own
// Idempotency-Key, outside the signature and written into the request's log line.
TEST_F(SatispayDeviceTest, RequestsCarryContractHeadersAndCreationsAnIdempotencyKey) {
  // The order of requests is: two BEGINs, a REFUND and a VOID (the four creations), then the DO
  // read, the ROLLBACK and the verification's listings. The first BEGIN got its answer, so the
  // identical second one is no repeat and takes a key of its own.
  auto device = Open("<KeyID>key-1</KeyID><DeviceType>CASH REGISTER</DeviceType>");
  service_.SetAnswer(Json(200, kPending));
  const std::string refund = "<Amount>1</Amount><Currency>EUR</Currency><RefundReference><PaymentId>p-1"
                             "</PaymentId></RefundReference>";
  const _int_PAY_result begin =
      Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount><Currency>EUR</Currency>");
  Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount><Currency>EUR</Currency>");
  Pay(*device, "<Action>REFUND</Action>" + refund);
  Pay(*device, "<Action>VOID</Action>" + refund);
  Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>p-1</Attributes>");
  Pay(*device, "<Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>p-1</Attributes>");
  // Verification is answered with empty listings, so it only adds reads without a key.
  service_.SetAnswer(Json(200, R"({"has_more":false,"data":[]})"));
  Verify(*device, "R1");

  // A version-4 UUID in lower-case hex, with the variant digit 8, 9, a or b.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> keys;
  const std::vector<Seen> requests = service_.Requests();
  // At least seven requests: ROLLBACK and verification may add reads beyond the first seven.
  ASSERT_GE(requests.size(), 7u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const Seen& seen = requests[i];
    SCOPED_TRACE(seen.method + " " + seen.target);
    EXPECT_EQ(seen.Header("Accept"), "application/json");
    EXPECT_EQ(seen.Header("x-satispay-devicetype"), "CASH REGISTER");
    EXPECT_EQ(seen.Header("x-satispay-deviceinfo"), ToUtf8(platform::HostName()));
    EXPECT_EQ(seen.Header("x-satispay-os"), ToUtf8(platform::OsName()));
    EXPECT_EQ(seen.Header("x-satispay-osv"), ToUtf8(platform::OsVersion()));
    EXPECT_EQ(seen.Header("x-satispay-appn"), "Brivel MXR Driver");
    EXPECT_EQ(seen.Header("x-satispay-appv"), ToUtf8(QVApplication()->Info().Version()));
    EXPECT_FALSE(seen.Header("x-satispay-appv").empty());
    EXPECT_TRUE(SignatureVerifies(seen, "key-1"));
    // The first four requests are the creations, so only they may carry the key.
    const bool creation = i < 4;
    EXPECT_EQ(seen.headers.count("Idempotency-Key"), creation ? 1u : 0u);
    if (creation) {
      EXPECT_TRUE(std::regex_match(seen.Header("Idempotency-Key"), uuid)) << seen.Header("Idempotency-Key");
      keys.insert(seen.Header("Idempotency-Key"));
    }
  }
  EXPECT_EQ(keys.size(), 4u);  // a fresh key for every creation
  // Reading the log waits until the device is gone, as its log is only complete then.
  device.reset();  // its log is complete once the device is gone
  const std::string log = ReadFile(begin.LogFileName);
  // Method and path, the body alone after the colon, then the key, each on its own line.
  EXPECT_NE(log.find("kSATISPAY.Method:POST /g_business/v1/payments\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("kSATISPAY.Request:{\"flow\":\"MATCH_CODE\",\"amount_unit\":100,\"currency\":\"EUR\","
                     "\"external_code\":\"\"}\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("kSATISPAY.IdempotencyKey:" + requests[0].Header("Idempotency-Key") + "\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("kSATISPAY.Method:GET /g_business/v1/payments/"), std::string::npos) << log;
}

// A request that cannot help is never sent: DO and ROLLBACK need the payment's id, and
// verification a reference (an empty one would match payments made without one).
TEST_F(SatispayDeviceTest, MissingIdentifiersFailBeforeAnyRequest) {
  // The scripted answer would match if anything were sent, so any request made despite a missing
  // identifier would show up in the count at the end.
  service_.SetAnswer(Json(200, R"({"has_more":false,"data":[{"id":"p-9","status":"ACCEPTED"}]})"));
  auto device = Open();
  const struct {
    const char* fields;  // empty: a verification without ReceiptId
    const char* error_start;
  } cases[] = {{"<Action>PAY</Action><Phase>DO</Phase>", "Payment identifier missing:"},
               {"<Action>PAY</Action><Phase>DO</Phase><Attributes></Attributes>",
                "Payment identifier missing:"},
               {"<Action>PAY</Action><Phase>ROLLBACK</Phase>", "Payment identifier missing:"},
               {"", "ReceiptId missing:"}};
  for (const auto& c : cases) {
    // An empty fields string stands for the verification case, which is sent with an empty
    // ReceiptId.
    const _int_PAY_result result = *c.fields != 0 ? Pay(*device, c.fields) : Verify(*device, "");
    EXPECT_TRUE(result.Error) << c.fields;
    // Comparing rfind(prefix, 0) with 0 checks that the text starts with the prefix.
    EXPECT_EQ(ToUtf8(result.ErrorText).rfind(c.error_start, 0), 0u) << ToUtf8(result.ErrorText);
  }
  EXPECT_EQ(service_.Requests().size(), 0u);
}

// A refusal keeps its short text for the host, and its body (the service's code and
// message) in the log; a 401 also logs the key id and the host it was sent to.
TEST_F(SatispayDeviceTest, RefusalsLogTheServiceBody) {
  std::u16string log_file;
  {
    auto device = Open();  // its log is complete once the device is gone
    // An amount of 0 is whole cents, so it is sent; the refusal comes from the scripted 400. The
    // host gets the reason phrase, while the service's code and message go only to the log.
    service_.SetAnswer(Json(400, R"({"code":36,"message":"Invalid amount_unit","wlt":"w1"})"));
    const _int_PAY_result refused =
        Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>0</Amount>");
    EXPECT_EQ(refused.ErrorText, u"Bad Request");
    service_.SetAnswer(Json(401, R"({"code":34,"message":"Invalid signature"})"));
    const _int_PAY_result unauthorized =
        Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount>");
    EXPECT_EQ(unauthorized.ErrorText, u"Unauthorized");
    // Both refusals share one log file, and it is read after the device's scope closes.
    log_file = refused.LogFileName;
  }
  const std::string log = ReadFile(log_file);
  EXPECT_NE(log.find(" - ERROR - kSATISPAY.ResponseBody:{\"code\":36,\"message\":\"Invalid amount_unit\""),
            std::string::npos)
      << log;
  // For a 401 the log names the key id and the host, the two things a refused signature most often
  // depends on.
  EXPECT_NE(log.find("kSATISPAY.Unauthorized:KeyID=key-1 Host=" + server_.HostPort()), std::string::npos)
      << log;
}

// Support reads how long the service took from the log: every answer, accepted or refused,
// has its status and the request's milliseconds on a line of its own before it.
TEST_F(SatispayDeviceTest, EveryAnswerLogsItsStatusAndTime) {
  std::u16string log_file;
  {
    auto device = Open();
    // The 150 ms delay gives a lower bound for the milliseconds the log must show.
    service_.SetAnswer([](const Seen&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      res.set_content(kPending, "application/json");
    });
    const _int_PAY_result begun = Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount>");
    EXPECT_FALSE(begun.Error) << ToUtf8(begun.ErrorText);
    service_.SetAnswer(Json(400, R"({"code":36,"message":"Invalid amount_unit"})"));
    Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount>");
    log_file = begun.LogFileName;
  }
  const std::string log = ReadFile(log_file);
  std::smatch accepted;
  // The status line with its time must come directly before the response line, so the two can be
  // read together.
  ASSERT_TRUE(std::regex_search(log, accepted, std::regex(R"(kSATISPAY\.Status:200 OK, (\d+) ms\r\n[^\r]*kSATISPAY\.Response:\{)")))
      << log;
  EXPECT_GE(std::stoi(accepted[1].str()), 150);
  // For a refusal, the response line holds the status and reason rather than the body.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(kSATISPAY\.Status:400 Bad Request, \d+ ms\r\n[^\r]*kSATISPAY\.Response:400 Bad Request)")))
      << log;
}

// Answers dated off the local clock: beyond a minute either way the device log warns with
// the difference in seconds; a 401 says how far off the clock is in any case.
TEST_F(SatispayDeviceTest, AnswersDatedOffTheLocalClockAreLogged) {
  // The Date header is the local clock moved by offset_seconds, in the GMT form HTTP uses. A
  // positive offset makes the service look ahead of the local clock.
  const auto dated = [](int status, const std::string& body, int offset_seconds) -> Answer {
    return [=](const Seen&, httplib::Response& res) {
      const std::time_t at = std::time(nullptr) + offset_seconds;
      std::tm utc{};
      gmtime_r(&at, &utc);
      char date[40];
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
      res.status = status;
      res.set_header("Date", date);
      res.set_content(body, "application/json");
    };
  };
  std::u16string log_file;
  {
    auto device = Open();
    const std::string begin = "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount>";
    // Worked through: the service is 300 s ahead, so the local clock is reported 300 s behind.
    service_.SetAnswer(dated(200, kPending, 300));  // the service's clock 5 minutes later
    log_file = Pay(*device, begin).LogFileName;
    service_.SetAnswer(dated(200, kPending, -30));  // within a minute: no warning
    EXPECT_FALSE(Pay(*device, begin).Error);
    // The service is 90 s behind, so the local clock is 90 s ahead. That is beyond a minute, so it
    // warns, and as a 401 it also notes the offset.
    service_.SetAnswer(dated(401, R"({"code":34,"message":"Invalid signature"})", -90));
    EXPECT_EQ(Pay(*device, begin).ErrorText, u"Unauthorized");
    // At 20 s there is no warning, but the 401 line still states the offset, which gives two
    // Unauthorized lines against two warnings.
    service_.SetAnswer(dated(401, R"({"code":34,"message":"Invalid signature"})", 20));
    EXPECT_EQ(Pay(*device, begin).ErrorText, u"Unauthorized");
  }
  const std::string log = ReadFile(log_file);
  std::vector<std::string> warnings;
  const std::regex warning(
      R"(kSATISPAY\.ClockSkew:WARNING: the local clock is (\d+) s (ahead of|behind) the )"
      R"(service's Date \([^)]+ GMT\); signed requests may be refused)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), warning); it != std::sregex_iterator();
       ++it) {
    warnings.push_back((*it)[2].str() + " " + (*it)[1].str());
  }
  // A second may pass between the answer and its reading.
  ASSERT_EQ(warnings.size(), 2u) << log;
  // The Date header has whole seconds and reading it may cross a second boundary, so each check
  // accepts the neighbouring value.
  EXPECT_TRUE(warnings[0] == "behind 300" || warnings[0] == "behind 299") << warnings[0];
  EXPECT_TRUE(warnings[1] == "ahead of 90" || warnings[1] == "ahead of 91") << warnings[1];
  const std::regex unauthorized(R"(kSATISPAY\.Unauthorized:KeyID=key-1 Host=[^ ]+ \(.*\); the local clock is (\d+) s (ahead of|behind) the service's Date)");
  std::vector<std::string> offsets;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), unauthorized); it != std::sregex_iterator(); ++it) {
    offsets.push_back((*it)[2].str() + " " + (*it)[1].str());
  }
  ASSERT_EQ(offsets.size(), 2u) << log;
  EXPECT_TRUE(offsets[0] == "ahead of 90" || offsets[0] == "ahead of 91") << offsets[0];
  EXPECT_TRUE(offsets[1] == "behind 20" || offsets[1] == "behind 19") << offsets[1];
}

// A creation cut off after it went out is sent once more with the same key (and a new
// signature), so the service can answer with what it stored. A time-out, or any other
// request, is not repeated.
TEST_F(SatispayDeviceTest, DroppedCreationIsRepeatedOnceWithTheSameKey) {
  // The first request is dropped, and the device is opened afterwards, so the drop falls on its
  // first creation.
  service_.SetAnswer(Json(200, kPending));
  service_.DropNext(1);
  auto device = Open();
  const _int_PAY_result begin =
      Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount><Currency>EUR</Currency>");
  EXPECT_FALSE(begin.Error) << ToUtf8(begin.ErrorText);
  EXPECT_EQ(begin.PaymentNumber, u"p-1");
  std::vector<Seen> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The repeat carries the same key and body, so the service can answer with the payment it stored
  // for the first sending.
  EXPECT_EQ(requests[0].Header("Idempotency-Key"), requests[1].Header("Idempotency-Key"));
  EXPECT_EQ(requests[0].body, requests[1].body);
  // Each sending is signed on its own (its date may differ), and both must verify.
  for (const Seen& seen : requests) EXPECT_TRUE(SignatureVerifies(seen, "key-1"));
  const std::string log = ReadFile(begin.LogFileName);
  EXPECT_NE(log.find("kSATISPAY.Retry:Idempotency-Key=" + requests[0].Header("Idempotency-Key")), std::string::npos)
      << log;

  // The driver's own repeat is one: dropped twice, the second failure is the answer. Each
  // case starts on a new device, whose first request opens its connection.
  service_.DropNext(2);
  const size_t before_refund = service_.Requests().size();
  const _int_PAY_result twice =
      Pay(*Open(), "<Action>REFUND</Action><Amount>1</Amount><Currency>EUR</Currency>");
  EXPECT_TRUE(twice.Error);
  EXPECT_EQ(service_.Requests().size() - before_refund, 2u);

  // Reads and cancellations are not repeated by the driver. A cancellation cut off unanswered
  // is followed by a read of the payment, which tells whether it went through: pending here,
  // so the error stays, and so does what the till is told, unknown.
  for (const char* phase : {"DO", "ROLLBACK"}) {
    // DO makes one read and no repeat. ROLLBACK's PUT is dropped and followed by a GET of the
    // payment. That read answers PENDING, so the cancellation is not shown done, the 500 remains
    // in the channel and the outcome stays unknown.
    auto fresh = Open();
    service_.DropNext(1);
    const size_t before = service_.Requests().size();
    const _int_PAY_result once =
        Pay(*fresh, std::string("<Action>PAY</Action><Phase>") + phase + "</Phase><Attributes>p-1</Attributes>");
    EXPECT_TRUE(once.Error) << phase;
    EXPECT_EQ(fresh->IOHandler().ErrorCode(), 500) << phase;
    EXPECT_EQ(once.Outcome, qvOutcome::oc_Unknown) << phase;
    const std::vector<Seen> seen = service_.Requests();
    ASSERT_EQ(seen.size() - before, phase == std::string("DO") ? 1u : 2u) << phase;
    EXPECT_EQ(seen.back().method, "GET") << phase;
  }

  // A kept connection that dies under a request before any answer is taken for one the
  // service had closed: the request goes out once more over a new connection, below the
  // driver, whatever its method.
  service_.DropNext(1);
  const size_t before = service_.Requests().size();
  const _int_PAY_result read = Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>p-1</Attributes>");
  requests = service_.Requests();
  ASSERT_EQ(requests.size() - before, 2u);
  EXPECT_NE(requests[before + 1].client_port, requests[before].client_port);
  EXPECT_EQ(read.PaymentNumber, u"p-1");
}

// Text from the host that would add header lines never reaches the wire.
TEST_F(SatispayDeviceTest, LineBreaksInHeaderSourcesSendNothing) {
  // The XML character references become CR LF or LF in the KeyID. The Authorization header built
  // from it is refused, and the failure is recorded as code 500 with a text naming the header.
  for (const std::string key : {"key&#13;&#10;X-Injected: 1", "key&#10;host: evil.example"}) {
    auto device = Open("<KeyID>" + key + "</KeyID>");
    const _int_PAY_result result =
        Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount><Currency>EUR</Currency>");
    EXPECT_TRUE(result.Error);
    EXPECT_EQ(ToUtf8(result.ErrorText).rfind("HTTP header Authorization is not valid", 0), 0u)
        << ToUtf8(result.ErrorText);
    EXPECT_EQ(device->IOHandler().ErrorCode(), 500);
  }
  // A host name from the environment ends up in the URL and the signed host header.
  setenv("QVPA_SATISPAY_HOST", (server_.HostPort() + "\r\nX-Injected: 1").c_str(), 1);
  // The device is opened after the variable changes, so the CR LF reaches its host. The request is
  // refused before anything reaches the server, as the zero count shows.
  auto device = Open();
  const _int_PAY_result result = Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>p-1</Attributes>");
  EXPECT_TRUE(result.Error);
  EXPECT_TRUE(result.ErrorText.starts_with(u"HTTP header host is not valid")) << ToUtf8(result.ErrorText);
  EXPECT_EQ(service_.Requests().size(), 0u);
}

// Opening connects nothing; each device then keeps its own connection to the service from
// its first request until it is destroyed.
TEST_F(SatispayDeviceTest, EachDeviceKeepsItsOwnConnectionUntilDestroyed) {
  // Two devices are opened and neither connects until its first request.
  service_.SetAnswer(Json(200, kPending));
  auto first = Open();
  auto second = Open();
  EXPECT_EQ(testing::EstablishedConnectionsTo(server_.Port()), 0);
  const std::string begin = "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount><Currency>EUR</Currency>";
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(Pay(*first, begin).Error);
    EXPECT_FALSE(Pay(*second, begin).Error);
  }
  const std::vector<Seen> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // Over two rounds each device reuses its own port, and the two ports differ. Destroying a device
  // closes its connection, one at a time.
  EXPECT_EQ(requests[2].client_port, requests[0].client_port);
  EXPECT_EQ(requests[3].client_port, requests[1].client_port);
  EXPECT_NE(requests[0].client_port, requests[1].client_port);
  for (const Seen& seen : requests) EXPECT_TRUE(SignatureVerifies(seen, "key-1"));
  EXPECT_EQ(testing::EstablishedConnectionsTo(server_.Port()), 2);
  first.reset();
  EXPECT_EQ(testing::EstablishedConnectionsTo(server_.Port()), 1);
  second.reset();
  EXPECT_EQ(testing::EstablishedConnectionsTo(server_.Port()), 0);
}

// Worked through: 1.2345 becomes 123.45 and 1.005 becomes 100.5, because the conversion keeps
// fractions of a cent exactly. 12.50 becomes 1250 with no trailing ".0", and -3.25 becomes -325.
// Only the payment paths refuse fractions.
TEST_F(SatispayDeviceTest, AmountUnitIsExactHundredthsInShortestForm) {
  const struct {
    const char16_t* amount;
    const char* text;
  } cases[] = {{u"12.50", "1250"}, {u"0.10", "10"}, {u"1.2345", "123.45"}, {u"0", "0"},
               {u"1.005", "100.5"}, {u"-3.25", "-325"}, {u"123456789012.34", "12345678901234"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kPayment_SATISPAY::AmountUnitText(*Currency::Parse(c.amount)), c.text) << c.text;
  }
}

// The service takes whole cents only: a payment, refund or void of an amount in fractions
// of a cent is refused before anything is sent; whole cents, however written, go out.
TEST_F(SatispayDeviceTest, AmountsInFractionsOfACentAreRefusedBeforeSending) {
  // The successful cases are answered with the pending payment, so each of them sends exactly one
  // request.
  service_.SetAnswer(Json(200, kPending));
  const std::string refund = "<Currency>EUR</Currency><RefundReference><PaymentId>p-1</PaymentId></RefundReference>";
  const struct {
    const char* action;  // the fields before Amount
    const char* amount;
    const char* error;   // empty: sent with this amount_unit
    const char* amount_unit;
  } cases[] = {
      {"<Action>PAY</Action><Phase>BEGIN</Phase>", "12.505", "Amount 12.505 invalid: the service takes whole cents, at most two decimals", ""},
      {"<Action>PAY</Action><Phase>BEGIN</Phase>", "0.001", "Amount 0.001 invalid: the service takes whole cents, at most two decimals", ""},
      {"<Action>REFUND</Action>", "1.2345", "Amount 1.2345 invalid: the service takes whole cents, at most two decimals", ""},
      {"<Action>VOID</Action>", "0.005", "Amount 0.005 invalid: the service takes whole cents, at most two decimals", ""},
      {"<Action>PAY</Action><Phase>BEGIN</Phase>", "12.50", "", "1250"},
      {"<Action>PAY</Action><Phase>BEGIN</Phase>", "12.5000", "", "1250"},
      {"<Action>PAY</Action><Phase>BEGIN</Phase>", "1e3", "", "100000"},
      {"<Action>REFUND</Action>", "0.01", "", "1"},
  };
  auto device = Open();
  // A refusal's text is its own even after a request that failed on the same device.
  service_.SetAnswer(Json(500, "{}"));
  EXPECT_EQ(Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>p-1</Attributes>").ErrorText,
            u"Internal Server Error");
  service_.SetAnswer(Json(200, kPending));
  for (const auto& c : cases) {
    const size_t before = service_.Requests().size();
    // A BEGIN needs a currency and a reference. REFUND and VOID get the refund section naming the
    // paid payment.
    const std::string fields = std::string(c.action) + "<Amount>" + c.amount + "</Amount>" +
                               (std::string(c.action).find("BEGIN") != std::string::npos
                                    ? "<Currency>EUR</Currency><Reference>A1</Reference>"
                                    : refund);
    const _int_PAY_result result = Pay(*device, fields);
    const std::vector<Seen> requests = service_.Requests();
    if (*c.error != 0) {
      EXPECT_TRUE(result.Error) << c.amount;
      EXPECT_EQ(ToUtf8(result.ErrorText), c.error);
      EXPECT_EQ(requests.size(), before) << c.amount;
    } else {
      // For whole cents, however written, exactly one request goes out: 12.5000 becomes 1250 and
      // 1e3 becomes 100000.
      ASSERT_EQ(requests.size(), before + 1) << c.amount;
      // The body is parsed and dumped again, so the comparison is of the number's JSON form rather
      // than of incidental spacing.
      EXPECT_EQ(json::parse(requests.back().body)["amount_unit"].dump(), c.amount_unit) << c.amount;
    }
  }
}

TEST_F(SatispayDeviceTest, PhasesReadCancelOrSkipTheService) {
  // With no KeyID the request is still signed, and SignatureVerifies is then called with an empty
  // key id.
  auto device = Open("");  // no KeyID: still a well-formed, signed request
  // The status is "accepted" in lower case, and DO still takes it as paid, as the success below
  // shows.
  service_.SetAnswer(Json(200, R"({"id":"p-1","amount_unit":1250,"currency":"EUR","status":"accepted",)"
                               R"("code_identifier":"C","receiver":{"id":"shop-9"}})"));
  _int_PAY_result done = Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>p-1</Attributes>");
  EXPECT_FALSE(done.Error) << ToUtf8(done.ErrorText);
  // On a successful DO the payment's id becomes RefundReference, and amount_unit 1250 becomes
  // 12.5.
  EXPECT_EQ(done.RefundReference, u"p-1");
  EXPECT_EQ(done.PaymentAmount, *Currency::Parse(u"12.5"));

  service_.SetAnswer(Json(200, kPending));
  // A DO that finds the payment still pending fails with the status as its text. The payment's
  // fields are already filled, as AuthCode shows.
  _int_PAY_result early = Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>p-1</Attributes>");
  EXPECT_TRUE(early.Error);
  EXPECT_EQ(early.ErrorText, u"PENDING");
  EXPECT_EQ(early.AuthCode, u"S6Y-PAY--ABC");  // filled before the check

  // ROLLBACK succeeds on CANCELED. AuthCode is empty because this answer carries no
  // code_identifier.
  service_.SetAnswer(Json(200, R"({"id":"p-1","amount_unit":1250,"currency":"EUR","status":"CANCELED"})"));
  _int_PAY_result rolled =
      Pay(*device, "<Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>p-1</Attributes>");
  EXPECT_FALSE(rolled.Error) << ToUtf8(rolled.ErrorText);
  EXPECT_EQ(rolled.PaymentNumber, u"p-1");
  EXPECT_EQ(rolled.AuthCode, u"");

  const std::vector<Seen> requests = service_.Requests();
  // Three requests: two DO reads (GET) and the cancellation (PUT). Even a read without a body
  // carries a Digest header.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/g_business/v1/payments/p-1");
  EXPECT_EQ(requests[0].Header("digest"), "SHA-256=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].target, "/g_business/v1/payments/p-1");
  // The cancellation body is sent exactly as written, including the space after the colon.
  EXPECT_EQ(requests[2].body, "{\"action\": \"CANCEL_OR_REFUND\"}");
  for (const Seen& seen : requests) EXPECT_TRUE(SignatureVerifies(seen, "")) << seen.target;

  // COMMIT and an invalid phase send nothing.
  _int_PAY_result commit = Pay(*device, "<Action>PAY</Action><Phase>COMMIT</Phase>");
  // COMMIT succeeds without a request, and its result names no payment network.
  EXPECT_FALSE(commit.Error);
  EXPECT_EQ(commit.PaymentNetwork, qvPaymentNetwork::Other);
  _int_PAY_result none = Pay(*device, "<Action>PAY</Action><Amount>1</Amount>");
  EXPECT_TRUE(none.Error);
  EXPECT_EQ(none.ErrorText, u"Phase Invalid. Must be BEGIN or DO or COMMIT or ROLLBACK");
  // The missing phase was refused before sending too: the count is unchanged from the three above.
  EXPECT_EQ(service_.Requests().size(), 3u);
}

// An id from the host stays one path segment: it cannot reach another resource.
TEST_F(SatispayDeviceTest, PaymentIdIsEncodedAsOnePathSegment) {
  // The id is percent-encoded as one path segment: "/" becomes %2F, "?" %3F, "=" %3D and the space
  // %20. A bare ".." becomes %2E%2E, so no path normalisation can turn it into a parent step.
  auto device = Open();
  service_.SetAnswer(Json(200, R"({"status":"ACCEPTED"})"));
  Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>../authentication_keys?x=1 2</Attributes>");
  Pay(*device, "<Action>PAY</Action><Phase>DO</Phase><Attributes>..</Attributes>");
  const std::vector<Seen> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/g_business/v1/payments/..%2Fauthentication_keys%3Fx%3D1%202");
  EXPECT_EQ(requests[1].target, "/g_business/v1/payments/%2E%2E");
  for (const Seen& seen : requests) EXPECT_TRUE(SignatureVerifies(seen, "key-1")) << seen.target;
}

// REFUND and VOID both create a REFUND-flow payment whose parent is the given payment id, and any
// Phase is ignored. The answer must be ACCEPTED.
TEST_F(SatispayDeviceTest, RefundAndVoidIgnorePhaseAndRequireAccepted) {
  auto device = Open();
  service_.SetAnswer(Json(200, R"({"id":"r-1","amount_unit":500,"currency":"EUR","status":"ACCEPTED"})"));
  for (const char* action : {"REFUND", "VOID"}) {
    const _int_PAY_result result =
        Pay(*device, std::string("<Action>") + action +
                         "</Action><Phase>BEGIN</Phase><Amount>5</Amount><Currency>EUR</Currency>"
                         "<RefundReference><PaymentId>p-1</PaymentId></RefundReference>");
    EXPECT_FALSE(result.Error) << action << ToUtf8(result.ErrorText);
    EXPECT_EQ(result.PaymentNumber, u"r-1");
    EXPECT_EQ(result.PaymentAmount, *Currency::Parse(u"5"));
  }
  const std::vector<Seen> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Seen& seen : requests) {
    EXPECT_EQ(seen.target, "/g_business/v1/payments");
    EXPECT_EQ(seen.body, R"({"flow":"REFUND","amount_unit":500,"currency":"EUR","parent_payment_uid":"p-1"})");
  }
  service_.SetAnswer(Json(200, R"({"id":"r-2","status":"PENDING"})"));
  const _int_PAY_result pending = Pay(*device, "<Action>REFUND</Action><Amount>5</Amount>");
  // A pending refund is a failure, but the refund's id is still reported in PaymentNumber.
  EXPECT_TRUE(pending.Error);
  EXPECT_EQ(pending.ErrorText, u"Transaction Status Invalid. Must be ACCEPTED");
  EXPECT_EQ(pending.PaymentNumber, u"r-2");

  service_.SetAnswer(Json(200, R"({"id":"p-2","status":"ACCEPTED"})"));
  const _int_PAY_result begin =
      Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>5</Amount>");
  // A BEGIN answered ACCEPTED fails as well, because a creation must come back PENDING.
  EXPECT_TRUE(begin.Error);
  EXPECT_EQ(begin.ErrorText, u"Transaction Status Invalid. Must be PENDING");
}

// Whatever goes wrong with the exchange, the result is a failure with a readable text.
TEST_F(SatispayDeviceTest, FailedExchangesNeverSucceed) {
  // Only 200 counts as success, so even 201 fails. The reason phrase becomes both ErrorText and
  // the channel's error message, and no payment number is given.
  const struct {
    Answer answer;
    const char16_t* text;
  } statuses[] = {{Json(201, kPending), u"Created"},
                  {Json(401, R"({"code":34})"), u"Unauthorized"},
                  {Json(404, R"({"code":41})"), u"Not Found"},
                  {Json(500, "oops"), u"Internal Server Error"}};
  auto device = Open();
  for (const auto& s : statuses) {
    service_.SetAnswer(s.answer);
    const _int_PAY_result result =
        Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount>");
    EXPECT_TRUE(result.Error) << ToUtf8(s.text);
    EXPECT_EQ(result.ErrorText, s.text);
    EXPECT_EQ(result.PaymentNumber, u"");
    EXPECT_EQ(device->IOHandler().ErrorMessage(), s.text);
  }
  // The code recorded for a refusal is the service's status, here the last case's 500.
  EXPECT_EQ(device->IOHandler().ErrorCode(), 500);

  // 200 answers the driver cannot read are errors, not successes.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& body : {std::string("<html>not json</html>"), std::string("[1,2]"), deep}) {
    service_.SetAnswer(Json(200, body));
    for (const char* phase : {"BEGIN", "DO", "ROLLBACK"}) {
      EXPECT_THROW(Pay(*device, std::string("<Action>PAY</Action><Phase>") + phase +
                                    "</Phase><Attributes>p</Attributes>"),
                   EQVError)
          << phase << " " << body.substr(0, 20);
    }
  }
}

TEST_F(SatispayDeviceTest, TransportFailureIsLoggedAndRecordedAs500) {
  // Nothing listens on the unused loopback port, so the connection is refused and the failure is
  // recorded as 500.
  setenv("QVPA_SATISPAY_HOST", ("127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort())).c_str(), 1);
  std::u16string log_file;
  {
    auto device = Open();
    const _int_PAY_result result =
        Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount>");
    EXPECT_TRUE(result.Error);
    EXPECT_FALSE(result.ErrorText.empty());
    EXPECT_EQ(device->IOHandler().ErrorCode(), 500);
    log_file = result.LogFileName;
  }
  const std::string log = ReadFile(log_file);
  // The error line must come before the logged 500 response, and the request body is logged even
  // though it was never delivered.
  const size_t error_line = log.find(" - ERROR - kSATISPAY.ExecuteRequest:");
  const size_t response_line = log.find("kSATISPAY.Response:500 ");
  EXPECT_NE(error_line, std::string::npos) << log;
  EXPECT_NE(response_line, std::string::npos) << log;
  EXPECT_LT(error_line, response_line);
  EXPECT_NE(log.find("kSATISPAY.Request:{\"flow\":\"MATCH_CODE\""), std::string::npos) << log;
}

// The service answers after 1500 ms against a limit of 300 ms. The text is matched on "imed out"
// so that either case of its first letter passes.
TEST_F(SatispayDeviceTest, DelayedAnswerBeyondRequestTimeoutFails) {
  service_.SetAnswer([](const Seen&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content(kPending, "application/json");
  });
  auto device = Open("<KeyID>k</KeyID><RequestTimeout>300</RequestTimeout>");
  const _int_PAY_result result = Pay(*device, "<Action>PAY</Action><Phase>BEGIN</Phase><Amount>1</Amount>");
  EXPECT_TRUE(result.Error);
  EXPECT_EQ(device->IOHandler().ErrorCode(), 500);
  EXPECT_NE(ToUtf8(result.ErrorText).find("imed out"), std::string::npos) << ToUtf8(result.ErrorText);
  EXPECT_EQ(service_.Requests().size(), 1u);  // the host decides about a creation that timed out
}

// AcceptanceWait asks the service to hold DO's answer, and gives that request the time.
TEST_F(SatispayDeviceTest, AcceptanceWaitLongPollsDo) {
  // The server sleeps 1000 ms only when the wait header is present. With RequestTimeout 300, DO
  // can succeed only because the header's 4 s are added to its limit, giving 4300 ms.
  service_.SetAnswer([](const Seen& seen, httplib::Response& res) {
    if (!seen.Header("x-satispay-response-wait-time").empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    res.set_content(R"({"id":"p-1","status":"ACCEPTED"})", "application/json");
  });
  auto device = Open("<KeyID>k</KeyID><RequestTimeout>300</RequestTimeout><AcceptanceWait>4</AcceptanceWait>");
  const std::string do_fields = "<Action>PAY</Action><Phase>DO</Phase><Attributes>p-1</Attributes>";
  const _int_PAY_result done = Pay(*device, do_fields);
  EXPECT_FALSE(done.Error) << ToUtf8(done.ErrorText);
  // A device with AcceptanceWait 0 sends no wait header, so its DO gets an immediate answer.
  auto plain = Open("<KeyID>k</KeyID>");
  Pay(*plain, do_fields);
  Pay(*device, "<Action>PAY</Action><Phase>ROLLBACK</Phase><Attributes>p-1</Attributes>");

  const std::vector<Seen> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("x-satispay-response-wait-time"), "4");
  EXPECT_TRUE(SignatureVerifies(requests[0], "k"));
  EXPECT_EQ(requests[1].headers.count("x-satispay-response-wait-time"), 0u);  // AcceptanceWait 0
  EXPECT_EQ(requests[2].headers.count("x-satispay-response-wait-time"), 0u);  // DO only
}

// ---- Verification ----

std::string PaymentJson(const std::string& id, const std::string& code, const std::string& inserted,
                        const std::string& status = "ACCEPTED") {
  // A listing item with external_code and insert_date; amount_unit 990 reads as 9.90 EUR.
  return R"({"id":")" + id + R"(","external_code":")" + code + R"(","insert_date":")" + inserted +
         R"(","status":")" + status + R"(","amount_unit":990,"currency":"EUR","receiver":{"id":"shop-9"}})";
}

// floor(Now()) is today's date in the date type's day count. Subtracting days and adding half a
// day lands on noon of the wanted day, whose date is written with a fixed 12:00:00.000Z. For
// example, IsoDaysAgo(2) is the date two days back at noon.
std::string IsoDaysAgo(int days) {
  const DateTimeParts p = DecodeDateTime(std::floor(Now()) - days + 0.5);
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT12:00:00.000Z", p.year, p.month, p.day);
  return text;
}

TEST_F(SatispayDeviceTest, VerifyPagesUntilTheReferenceIsFound) {
  const std::string today = IsoDaysAgo(0);
  // Status listings (PENDING, CANCELED) are empty. The accepted listing's first page, asked from
  // the timestamp, holds "r1" and an empty code: neither matches "R1", since case counts. The next
  // page, after "b", holds the match "c".
  service_.SetAnswer([&](const Seen& seen, httplib::Response& res) {
    std::string page;
    if (seen.target.find("status=") != std::string::npos) {
      page = R"({"has_more":false,"data":[]})";
    } else if (seen.target.find("starting_after_timestamp=") != std::string::npos) {
      page = R"({"has_more":true,"data":[)" + PaymentJson("a", "r1", today) + "," +
             PaymentJson("b", "", today) + "]}";
    } else {
      page = R"({"has_more":false,"data":[)" + PaymentJson("c", "R1", today) + "]}";
    }
    res.set_content(page, "application/json");
  });
  auto device = Open();
  const _int_PAY_result result = Verify(*device, "R1");
  EXPECT_FALSE(result.Error) << ToUtf8(result.ErrorText);
  EXPECT_EQ(result.PaymentNumber, u"c");
  EXPECT_EQ(result.RefundReference, u"c");
  EXPECT_EQ(result.PaymentAmount, *Currency::Parse(u"9.9"));
  EXPECT_EQ(json::parse(ToUtf8(device->JSONResponse()))["id"], "c");

  // Pending payments first, then the accepted ones (the service's default listing); the
  // payment found paid, the accepted ones once more from the top for refunds since.
  const std::vector<Seen> requests = service_.Requests();
  // Four requests: the pending first page, the accepted first page, the accepted page after "b"
  // where "c" is found, and the accepted listing read again from the top for refunds. CANCELED is
  // never asked because the search stops at the match.
  ASSERT_EQ(requests.size(), 4u);
  // The window starts one day before today's date. Worked through: if floor(Now()) were 45300, the
  // timestamp would be 45299 × 86,400,000 = 3,913,833,600,000.
  const auto start = static_cast<int64_t>(std::llround((std::floor(Now()) - 1) * 86400000.0));
  const std::string first_page = "/g_business/v1/payments?starting_after_timestamp=" + std::to_string(start) + "&limit=20";
  EXPECT_EQ(requests[0].target, first_page + "&status=PENDING");
  EXPECT_EQ(requests[1].target, first_page);
  EXPECT_EQ(requests[2].target, "/g_business/v1/payments?starting_after=b&limit=20");
  EXPECT_EQ(requests[3].target, "/g_business/v1/payments?limit=20");
  for (const Seen& seen : requests) EXPECT_TRUE(SignatureVerifies(seen, "key-1")) << seen.target;
}

// Each status's listing is searched through to the end of the window before the driver
// says a payment does not exist; every search ends one way or another.
TEST_F(SatispayDeviceTest, VerifyEndsAsNotFoundOnlyWhenTheWindowWasSearched) {
  // The same page is answered to every listing. Each case also fixes how many requests the
  // verification makes before it ends.
  const std::string not_found = "Transaction with external_code R1 not found";
  const std::string today = IsoDaysAgo(0);
  const struct {
    const char* name;
    std::string page;  // answered to every listing request
    size_t requests;
    std::string error;  // the text, or the start of the text when it ends in "..."
  } cases[] = {
      {"older than the window",
       R"({"has_more":true,"data":[)" + PaymentJson("a", "x", today) + "," + PaymentJson("b", "y", IsoDaysAgo(2)) +
           "," + PaymentJson("c", "R1", today) + "]}",
       3, not_found},
      {"no more pages", R"({"has_more":false,"data":[)" + PaymentJson("a", "x", today) + "]}", 3, not_found},
      // Every first page empty: searched once more without starting_after_timestamp.
      {"last page empty", R"({"has_more":false,"data":[]})", 6, not_found},
      // A page that is empty with more announced, or not read at all, is asked for again.
      {"more pages announced, none given", R"({"has_more":true,"data":[]})",
       6 * kPayment_SATISPAY::kListingPageTries, "Verification incomplete: 0 payments searched, window not exhausted"},
      {"not an object", R"([1,2,3])", kPayment_SATISPAY::kListingPageTries, "Invalid JSON: ..."},
      {"not JSON", "<html>", kPayment_SATISPAY::kListingPageTries, "Invalid JSON: ..."},
      {"no data array", R"({"has_more":true,"data":{}})", kPayment_SATISPAY::kListingPageTries, "Invalid JSON: ..."},
  };
  // A failure may come back as the result's text or be thrown. Both are collected into one string,
  // so every case is checked the same way.
  for (const auto& c : cases) {
    service_.SetAnswer(Json(200, c.page));
    const size_t before = service_.Requests().size();
    auto device = Open();
    std::string error;
    try {
      const _int_PAY_result result = Verify(*device, "R1");
      EXPECT_TRUE(result.Error) << c.name;
      error = ToUtf8(result.ErrorText);
    } catch (const EQVError& e) {
      error = e.what();
    }
    // An expected text ending in "..." is checked as a prefix only.
    if (c.error.ends_with("...")) {
      EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    // However the search ends without a match, fJSONResponse is left empty.
    EXPECT_EQ(device->JSONResponse(), u"") << c.name;
    // Worked through: "older than the window" stops each of the three listings at the two-day-old
    // "b", before "R1" is reached, so 3 requests. "last page empty" has every first page empty and
    // searches again without the timestamp, so 6. "more pages announced, none given" tries each of
    // those 6 reads kListingPageTries times. "not an object" throws after the first listing's
    // tries.
    EXPECT_EQ(service_.Requests().size() - before, c.requests) << c.name;
  }
}

// The contract leaves open how starting_after_timestamp is read and whether listing items
// carry external_code. Under every reading a payment that exists is found, or the answer
// says the search could not tell; never "not found".
TEST_F(SatispayDeviceTest, VerifyHoldsUnderEveryReadingOfTheListing) {
  // Each case sets whether the timestamp is read as "created after", whether items carry
  // external_code, and the order of the items.
  const std::string today = IsoDaysAgo(0);
  const struct {
    const char* name;
    bool created_after;  // the timestamp read as "created after" (nothing is that new)
    bool codes;          // listing items carry external_code
    bool oldest_first;
    const char* wanted;
    std::string expected;  // "found", or the start of the error text
  } cases[] = {
      {"cursor, codes", false, true, false, "R1", "found"},
      {"created after, codes", true, true, false, "R1", "found"},
      {"created after, codes, oldest first", true, true, true, "R1", "found"},
      {"cursor, no codes", false, false, false, "R1", "Verification incomplete: the service's listing"},
      {"created after, no codes", true, false, false, "R1",
       "Verification incomplete: the service's listing"},
      // A refund carries no code, yet cannot be the payment: "not found" stays possible.
      {"cursor, codes, absent", false, true, false, "R9", "Transaction with external_code R9 not found"},
      {"created after, codes, absent", true, true, false, "R9",
       "Transaction with external_code R9 not found"},
  };
  for (const auto& c : cases) {
    // The listing holds a newer payment, the wanted one, a refund without external_code and a
    // payment three days old.
    std::vector<std::string> items = {PaymentJson("new", "R2", today), PaymentJson("mine", "R1", today),
                                      R"({"id":"refund","type":"REFUND_TO_BUSINESS","amount_unit":100,)"
                                      R"("currency":"EUR","status":"ACCEPTED","insert_date":")" + today + R"("})",
                                      PaymentJson("old", "R0", IsoDaysAgo(3))};
    if (c.oldest_first) std::reverse(items.begin(), items.end());
    if (!c.codes) {
      // For the "no codes" cases, external_code is stripped from every item, so no item can be
      // matched by its code.
      for (std::string& item : items) item = std::regex_replace(item, std::regex(R"("external_code":"[^"]*",)"), "");
    }
    service_.SetAnswer([&](const Seen& seen, httplib::Response& res) {
      std::string body = R"({"has_more":false,"data":[]})";
      const bool accepted = seen.target.find("status=") == std::string::npos;
      const bool from_timestamp = seen.target.find("starting_after_timestamp=") != std::string::npos;
      // Under the "created after" reading, the accepted listing asked from the timestamp is empty,
      // like every status listing. That leaves every first page empty and forces the second pass
      // from the top, where the items appear.
      if (accepted && !(from_timestamp && c.created_after)) {
        body = R"({"has_more":false,"data":[)" + items[0] + "," + items[1] + "," + items[2] + "," + items[3] + "]}";
      }
      res.status = 200;
      res.set_content(body, "application/json");
    });
    auto device = Open();
    std::string error;  // a failure raised reaches the host as its ErrorText
    try {
      const _int_PAY_result result = Verify(*device, c.wanted);
      if (result.Error) error = ToUtf8(result.ErrorText);
      if (!result.Error) {
        // A success must have found "mine", not the newer payment or the refund next to it.
        EXPECT_EQ(result.RefundReference, u"mine") << c.name;
      }
    } catch (const EQVError& e) {
      error = e.what();
    }
    if (c.expected == "found") {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.name << ": " << error;
    }
  }
}

// A payment found paid: the accepted listing, read from its top back to the payment's time,
// shows the refunds to its customer since, whatever the listing's order; refunds to others
// or from before it do not count, and a listing that fails leaves no verdict.
TEST_F(SatispayDeviceTest, VerifyCountsRefundsToTheCustomerSincePaid) {
  // On the same date as the payment, "later" is 13:00 and "earlier" is 11:00, so refunds fall
  // after or before it.
  const std::string paid_at = IsoDaysAgo(0);
  const std::string later = paid_at.substr(0, 11) + "13:00:00.000Z";
  const std::string earlier = paid_at.substr(0, 11) + "11:00:00.000Z";
  const std::string payment = R"({"id":"mine","external_code":"R1","insert_date":")" + paid_at +
                              R"(","status":"ACCEPTED","amount_unit":2000,"currency":"EUR",)"
                              R"("sender":{"id":"cust-1","type":"CONSUMER"},"receiver":{"id":"shop-9"}})";
  // A REFUND_TO_BUSINESS item from the shop to the given customer. These refunds were not made
  // through this device, so the journal does not know them.
  const auto refund = [](const std::string& id, int amount, const std::string& customer, const std::string& when) {
    return R"({"id":")" + id + R"(","type":"REFUND_TO_BUSINESS","status":"ACCEPTED","amount_unit":)" +
           std::to_string(amount) + R"(,"currency":"EUR","insert_date":")" + when +
           R"(","sender":{"type":"SHOP"},"receiver":{"id":")" + customer + R"(","type":"CONSUMER"}})";
  };
  const struct {
    const char* name;
    std::vector<std::string> listed;  // newest first
    bool oldest_first;
    bool refund_listing_fails;
    bool error;
    std::string error_text;  // its start
    // Worked through: a 500-unit refund to the payment's customer after it gives an unlinked 5
    // with no error. Refunds of 1500 and 500 add up to the payment's 2000, so it may have been
    // refunded in full and an error is raised with 20 unlinked. Refunds to another customer or
    // from before the payment count 0.
    const char* unlinked;
  } cases[] = {
      {"none", {payment}, false, false, false, "", "0"},
      {"part to the customer", {refund("r1", 500, "cust-1", later), payment}, false, false, false, "", "5"},
      {"to another customer", {refund("r1", 2000, "cust-2", later), payment}, false, false, false, "", "0"},
      {"before the payment", {payment, refund("r0", 2000, "cust-1", earlier)}, false, false, false, "", "0"},
      {"all to the customer", {refund("r2", 1500, "cust-1", later), refund("r1", 500, "cust-1", later), payment},
       false, false, true, "Refund not linked: refunds of 20 EUR went to this payment's customer", "20"},
      {"all, oldest first", {refund("r2", 1500, "cust-1", later), refund("r1", 500, "cust-1", later), payment},
       true, false, true, "Refund not linked: ", "20"},
      {"listing fails", {payment}, false, true, true, "Internal Server Error", "0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items = c.listed;
    if (c.oldest_first) std::reverse(items.begin(), items.end());
    std::string page = R"({"has_more":false,"data":[)";
    for (size_t i = 0; i < items.size(); ++i) page += (i > 0 ? "," : "") + items[i];
    page += "]}";
    service_.SetAnswer([&](const Seen& seen, httplib::Response& res) {
      // The refund listing is the accepted listing read from the top, the only request with
      // exactly this target. The search's own first page carries the timestamp instead.
      const bool refund_listing = seen.target == "/g_business/v1/payments?limit=20";
      if (refund_listing && c.refund_listing_fails) {
        res.status = 500;
        res.set_content("{}", "application/json");
        return;
      }
      const bool accepted = seen.target.find("status=") == std::string::npos;
      res.set_content(accepted ? page : R"({"has_more":false,"data":[]})", "application/json");
    });
    auto device = Open();
    const _int_PAY_result result = Verify(*device, "R1");
    // RefundedAmount stays 0 in every case because the journal holds no refunds made by this
    // device.
    EXPECT_EQ(result.Error, c.error) << c.name << ": " << ToUtf8(result.ErrorText);
    EXPECT_EQ(ToUtf8(result.ErrorText).rfind(c.error_text, 0), 0u) << c.name << ": " << ToUtf8(result.ErrorText);
    EXPECT_EQ(result.PaymentNumber, u"mine") << c.name;
    EXPECT_EQ(result.RefundedAmount.ToText(), u"0") << c.name;
    EXPECT_EQ(ToUtf8(result.UnlinkedRefundAmount.ToText()), c.unlinked) << c.name;
    // Parsing without exceptions returns a discarded value on bad input, so value() gives ""
    // instead of throwing. Even on error the payment stays in fJSONResponse.
    EXPECT_EQ(json::parse(ToUtf8(device->JSONResponse()), nullptr, false).value("id", ""), "mine") << c.name;
  }

  // A refunds listing that announces more and gives nothing cannot be followed back to the
  // payment: no verdict either way.
  const std::string found_page = R"({"has_more":false,"data":[)" + payment + "]}";
  // The refund listing announces more pages and gives none, so after its retries it cannot reach
  // back to the payment's time. The verification then throws instead of giving a verdict.
  service_.SetAnswer([&](const Seen& seen, httplib::Response& res) {
    const bool refund_listing = seen.target == "/g_business/v1/payments?limit=20";
    const bool accepted = seen.target.find("status=") == std::string::npos;
    res.set_content(refund_listing ? R"({"has_more":true,"data":[]})"
                                   : accepted ? found_page : R"({"has_more":false,"data":[]})",
                    "application/json");
  });
  auto device = Open();
  try {
    Verify(*device, "R1");
    ADD_FAILURE() << "a refunds listing that could not be followed ended as a verdict";
  } catch (const EQVError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Verification incomplete: the refunds since the payment could not be listed to its day");
  }
}

// A listing that never ends spends the page budget and says so; the other statuses are
// still searched, and a match there is still found.
TEST_F(SatispayDeviceTest, VerifyPageBudgetEndsAsIncomplete) {
  // The accepted listing never ends: each page announces more and holds a new payment of today, so
  // every page stays inside the window.
  const std::string today = IsoDaysAgo(0);
  std::string found_in_canceled;
  int served = 0;
  service_.SetAnswer([&](const Seen& seen, httplib::Response& res) {
    std::string page = R"({"has_more":false,"data":[]})";
    if (seen.target.find("status=CANCELED") != std::string::npos && !found_in_canceled.empty()) {
      page = R"({"has_more":false,"data":[)" + found_in_canceled + "]}";
    } else if (seen.target.find("status=") == std::string::npos) {
      // served makes each page's id distinct, so no page looks like the one before it.
      page = R"({"has_more":true,"data":[)" + PaymentJson("n" + std::to_string(served++), "x", today) + "]}";
    }
    res.set_content(page, "application/json");
  });
  auto device = Open();
  try {
    Verify(*device, "R1");
    ADD_FAILURE() << "an endless listing ended as a verdict";
  } catch (const EQVError& e) {
    const std::string expected = "Verification incomplete: " + std::to_string(kPayment_SATISPAY::kVerifyPagesPerStatus) +
                                 " payments searched, window not exhausted";
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // Worked through: 1 pending page, then kVerifyPagesPerStatus accepted pages, then 1 canceled
  // page. CANCELED is still asked, and is the last request.
  EXPECT_EQ(service_.Requests().size(), static_cast<size_t>(kPayment_SATISPAY::kVerifyPagesPerStatus) + 2);
  EXPECT_EQ(service_.Requests().back().target.find("status=CANCELED") != std::string::npos, true);

  // Now CANCELED holds the match. The same endless accepted listing is spent again, yet the match
  // found afterwards decides the answer.
  found_in_canceled = PaymentJson("z", "R1", today, "CANCELED");
  const _int_PAY_result canceled = Verify(*device, "R1");
  EXPECT_TRUE(canceled.Error);
  EXPECT_EQ(canceled.ErrorText, u"CANCELED");
  EXPECT_EQ(canceled.PaymentNumber, u"z");
}

// A payment found pending is reported as a failure with its status as text.
TEST_F(SatispayDeviceTest, VerifyReportsStatusFailureAndBadDates) {
  auto device = Open();
  service_.SetAnswer(Json(200, R"({"has_more":false,"data":[)" +
                                   PaymentJson("a", "R1", IsoDaysAgo(0), "PENDING") + "]}"));
  const _int_PAY_result pending = Verify(*device, "R1");
  EXPECT_TRUE(pending.Error);
  EXPECT_EQ(pending.ErrorText, u"PENDING");
  EXPECT_EQ(pending.PaymentNumber, u"a");

  // A failed listing request ends the verification with the reason phrase.
  service_.SetAnswer(Json(500, "{}"));
  const _int_PAY_result failed = Verify(*device, "R1");
  EXPECT_TRUE(failed.Error);
  EXPECT_EQ(failed.ErrorText, u"Internal Server Error");

  // The item's insert_date cannot be read as a date, so its place in the window cannot be judged,
  // and the verification throws.
  service_.SetAnswer(Json(200, R"({"has_more":false,"data":[)" + PaymentJson("a", "x", "yesterday") + "]}"));
  EXPECT_THROW(Verify(*device, "R1"), EQVError);
}

// ---- Daily closure and totals ----

TEST_F(SatispayDeviceTest, ClosureReportsFromTheDailyClosure) {
  // The closure's amount_unit 123456 reads as 1234.56 EUR. Both DayClose and GetTotals read this
  // same answer.
  service_.SetAnswer(Json(200, R"({"shop_daily_closure":{"id":"20240110__shop","type":"SHOP",)"
                               R"("customer_uid":"shop-9","amount_unit":123456,"currency":"EUR"},"pdf":null})"));
  auto device = Open();
  kPaymentHandler day_close;
  day_close.Deserialize(Xml("<DayClose/>"), {qvPaymentHandlerDocumentType::dt_DayClose});
  const _int_DAYCLOSE_result closure = device->Pub_DayClose(day_close);
  kPaymentHandler totals_request;
  totals_request.Deserialize(Xml("<GetTotals/>"), {qvPaymentHandlerDocumentType::dt_GetTotals});
  const _int_GETTOTALS_result totals = device->Pub_GetTotals(totals_request);

  EXPECT_FALSE(closure.Error) << ToUtf8(closure.ErrorText);
  EXPECT_EQ(closure.DeviceId, u"shop-9");
  EXPECT_EQ(closure.ClosureNumber, u"20240110__shop");
  EXPECT_EQ(closure.TotalAmount, *Currency::Parse(u"1234.56"));
  EXPECT_EQ(closure.Currency, u"EUR");
  EXPECT_EQ(closure.TransactionsCount, 0);
  // The closure is dated today at midnight, while the totals carry the current time, which is
  // later than midnight.
  EXPECT_EQ(closure.ClosureDateTime, std::floor(Now()));
  EXPECT_FALSE(totals.Error);
  EXPECT_GT(totals.DateTime, std::floor(Now()));

  const FormatSettings& settings = DefaultFormatSettings();
  const std::u16string date = DateToShortText(Now(), settings);
  // The expected amount is built from the default format settings' separators, so the check holds
  // under any locale those settings take.
  const std::u16string amount = u"EUR 1" + std::u16string(1, settings.ThousandSeparator) + u"234" +
                                std::u16string(1, settings.DecimalSeparator) + u"56";
  // Pads a label and a right-hand text to 60 columns, as AddReportLine does when nothing needs
  // cutting.
  const auto line = [](std::u16string left, const std::u16string& right) {
    return left + std::u16string(60 - left.size() - right.size(), u' ') + right;
  };
  std::vector<std::u16string> lines;
  std::u16string text = closure.ReceiptText;
  // Each CR LF ends a line. The text left over must be empty, which shows the last line is closed
  // too.
  for (size_t end; (end = text.find(u"\r\n")) != std::u16string::npos; text.erase(0, end + 2)) {
    lines.push_back(text.substr(0, end));
  }
  EXPECT_EQ(text, u"");  // the last line ends with CR LF too
  ASSERT_EQ(lines.size(), 12u) << ToUtf8(closure.ReceiptText);
  // Worked through: the title has 25 characters, and (60 - 25) / 2 rounds down to 17 leading
  // spaces. For the 16-character totals title it is 22.
  EXPECT_EQ(lines[0], std::u16string(17, u' ') + u"EFT RECONCILIATION REPORT");
  EXPECT_EQ(lines[1], u"");
  EXPECT_EQ(lines[2], line(u"Date ", date));
  EXPECT_EQ(lines[3].substr(0, 5), u"Time ");
  EXPECT_EQ(lines[5], line(u"Terminal:", u"shop-9"));
  EXPECT_EQ(lines[7], line(u"ID:", u"20240110__shop"));
  EXPECT_EQ(lines[9], line(u"Transactions Type", u"SHOP"));
  EXPECT_EQ(lines[11], line(u"Amount", amount));
  EXPECT_TRUE(totals.ReceiptText.starts_with(std::u16string(22, u' ') + u"EFT TOTAL REPORT\r\n"));

  const std::string day = ToUtf8(FormatDateTime(u"yyyymmdd", Now()));
  for (const Seen& seen : service_.Requests()) {
    // Both requests read today's daily closure, named by the date as yyyymmdd.
    EXPECT_EQ(seen.target, "/g_business/v1/daily_closure/" + day);
    EXPECT_TRUE(SignatureVerifies(seen, "key-1"));
  }

  // An answer with none of the expected members still gives a report, ending in an amount of 0.00.
  service_.SetAnswer(Json(200, "{}"));  // members missing: still a report
  const _int_DAYCLOSE_result bare = device->Pub_DayClose(day_close);
  EXPECT_FALSE(bare.Error);
  EXPECT_TRUE(bare.ReceiptText.ends_with(
      u" " + std::u16string(1, u'0') + std::u16string(1, settings.DecimalSeparator) + u"00\r\n"));

  // A missing closure fails with the reason phrase and gives no report text.
  service_.SetAnswer(Json(404, "no closure"));
  const _int_GETTOTALS_result missing = device->Pub_GetTotals(totals_request);
  EXPECT_TRUE(missing.Error);
  EXPECT_EQ(missing.ErrorText, u"Not Found");
  EXPECT_EQ(missing.ReceiptText, u"");
}

// Worked through: a 70-character right text or label is cut to 60 columns. A 40-character label
// and "right" leave 15 spaces between them. A 58-character label is cut to 55, so "right" still
// ends in column 60. An empty line stays empty, with no padding.
TEST(SatispayReportLineTest, LinesAreSixtyColumns) {
  const struct {
    std::u16string label, centred, right, expected;
  } cases[] = {
      {u"", u"", u"", u""},
      {u"", u"EFT TOTAL REPORT", u"", std::u16string(22, u' ') + u"EFT TOTAL REPORT"},
      {u"Date ", u"", u"10/01/2024", u"Date " + std::u16string(45, u' ') + u"10/01/2024"},
      {u"Label", u"", std::u16string(70, u'x'), std::u16string(60, u'x')},
      {std::u16string(70, u'L'), u"", u"", std::u16string(60, u'L')},
      {std::u16string(40, u'L'), u"", u"right", std::u16string(40, u'L') + std::u16string(15, u' ') + u"right"},
      {std::u16string(58, u'L'), u"", u"right", std::u16string(55, u'L') + u"right"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> lines;
    kPayment_SATISPAY::AddReportLine(lines, c.label, c.centred, c.right);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected) << ToUtf8(c.label) << "|" << ToUtf8(c.right);
  }
}

// ---- Key registration ----

TEST_F(SatispayDeviceTest, KeyRegistrationIsUnsignedAndPicksHostByExactFlag) {
  // GenerateKeyId takes "name=value" parts joined by "|". As the cases show, only the exact "true"
  // selects staging here, unlike the device's Staging parameter. With "AB=C|D", the token ends at
  // the second "=" and the later staging=true is not taken.
  service_.SetAnswer(Json(200, R"({"key_id":"kid-77"})"));
  const struct {
    const char16_t* parameters;
    const char* token;
    bool staging;
  } cases[] = {{u"token=ABC123|staging=true", "ABC123", true},
               {u"token=ABC123|staging=True", "ABC123", false},
               {u"token=AB=C|D|staging=true", "AB", false},
               {u"token=XYZ", "XYZ", false},
               {u"", "", false}};
  const std::string staging_host = "localhost:" + std::to_string(server_.Port());
  for (const auto& c : cases) {
    std::u16string key_id, error;
    EXPECT_TRUE(GenerateKeyId(c.parameters, key_id, error)) << ToUtf8(error);
    EXPECT_EQ(key_id, u"kid-77");
    const Seen seen = service_.Requests().back();
    EXPECT_EQ(seen.target, "/g_business/v1/authentication_keys");
    EXPECT_EQ(seen.Header("Host"), c.staging ? staging_host : server_.HostPort()) << ToUtf8(c.parameters);
    // Registration is sent unsigned, with no Authorization, date or digest header.
    for (const char* absent : {"Authorization", "date", "digest"}) EXPECT_FALSE(seen.headers.count(absent)) << absent;
    EXPECT_EQ(seen.Header("Content-Type"), "application/json");
    const json body = json::parse(seen.body);
    // The body has exactly two members, and public_key comes first.
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(seen.body.find("{\"public_key\":"), 0u);
    EXPECT_EQ(body["public_key"], ToUtf8(LoadResourceText(u"satispay_publickey")));
    EXPECT_EQ(body["token"], c.token);
  }

  // The activation token is masked in the log, which has a name of its own.
  const std::filesystem::path log_file =
      log_dir_ / "LogFiles" / "Payment" /
      ("QVPA_SATISPAY_10_GenerateKeyID_" + ToUtf8(FormatDateTime(u"yyyymmdd", Now())) + ".log");
  const std::string log = ReadFile(log_file.u16string());
  // The token appears in the log only as four asterisks and its last two characters: "ABC123" is
  // logged as "****23".
  EXPECT_NE(log.find("\"token\":\"****23\"}"), std::string::npos) << log;
  EXPECT_EQ(log.find("ABC123"), std::string::npos) << log;
  // It names the key the id is registered against: its kind and its public key's fingerprint.
  const std::optional<KeyInfo> key = FindKeyInfo(ToUtf8(LoadResourceText(u"satispay_keyinfo")));
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(log.find("kSATISPAY.AuthenticationKeys"), std::string::npos) << log;
  EXPECT_NE(log.find(key->kind + " key"), std::string::npos) << log;
  EXPECT_NE(log.find("SHA-256 " + key->fingerprint), std::string::npos) << log;

  // A refusal returns false, clears the key id that held "stale" and reports the status with its
  // reason.
  service_.SetAnswer(Json(403, R"({"code":45})"));
  std::u16string key_id = u"stale", error;
  EXPECT_FALSE(GenerateKeyId(u"token=ABC123|staging=false", key_id, error));
  EXPECT_EQ(key_id, u"");
  EXPECT_EQ(error, u"403 Forbidden");

  // A 200 answer without key_id still counts as success, with an empty key id.
  service_.SetAnswer(Json(200, R"({"other":1})"));
  EXPECT_TRUE(GenerateKeyId(u"token=A", key_id, error));
  EXPECT_EQ(key_id, u"");

  // A body that is not JSON fails with an error mentioning Invalid JSON.
  service_.SetAnswer(Json(200, "not json"));
  EXPECT_FALSE(GenerateKeyId(u"token=A", key_id, error));
  EXPECT_NE(ToUtf8(error).find("Invalid JSON"), std::string::npos) << ToUtf8(error);

  // With nothing listening on the host, the transport failure is reported as code 500 followed by
  // its text.
  setenv("QVPA_SATISPAY_HOST", ("127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort())).c_str(), 1);
  EXPECT_FALSE(GenerateKeyId(u"token=A", key_id, error));
  EXPECT_TRUE(error.starts_with(u"500 ")) << ToUtf8(error);
}

}  // namespace
}  // namespace qvpa
