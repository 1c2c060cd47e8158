/*
 * Runs an HTTPS simulator of the payment service: SimServer sends paths under the service prefix
 * to HandleService and paths under /control/ to HandleControl, on the TLS server's worker threads.
 * A service request is recorded in a bounded history and has its signature and signed date checked
 * unless it registers a key; then a planned fault, or failing that a random one, may replace,
 * delay, break or follow the answer Serve builds from the payment store. Control requests change
 * faults, clock offset, keys, tokens, listing behaviour and stored payments, and read statistics
 * and the history, which stats_mutex_ guards. Stop, also run by the destructor, closes the store
 * before stopping the server.
 */
#include "tools/gbusiness-sim/server.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <stdexcept>

#include <httplib.h>

#include "tools/gbusiness-sim/scenarios.h"
#include "tools/gbusiness-sim/signature.h"
#include "tools/gbusiness-sim/sim_platform.h"
#include "tools/gbusiness-sim/time_text.h"

namespace qvpa::gbsim {

namespace {

// SplitResource cuts exactly this many characters off the path, relying on the route pattern built
// from this prefix to guarantee the path starts with it.
constexpr char kApiPrefix[] = "/g_business/v1/";
constexpr char kNotJsonBody[] = "<html><body><h1>502 Bad Gateway</h1></body></html>";
// A single-payment GET carrying this header is held by the store for the given seconds; Serve
// accepts only one or two digits not above kMaxWaitSeconds.
constexpr char kWaitHeader[] = "x-satispay-response-wait-time";
constexpr int kMaxWaitSeconds = 60;

void Send(httplib::Response& response, const Answer& answer) {
  response.status = answer.status;
  response.set_content(answer.body, answer.content_type.c_str());
}

// Splits "payments/abc" into {"payments", "abc"}; further segments stay in the second part.
std::pair<std::string, std::string> SplitResource(const std::string& path) {
  // sizeof counts the terminating NUL, hence the -1. E.g. "/g_business/v1/payments/abc/x" leaves
  // "payments/abc/x" and splits into {"payments", "abc/x"}; "/g_business/v1/payments" gives
  // {"payments", ""}.
  const std::string rest = path.substr(sizeof(kApiPrefix) - 1);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return {rest, std::string()};
  return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// Ends the TLS connection under the request without an answer.
void DropConnection(const httplib::Request& request) {
  // A request with no SSL object is left untouched, so its connection stays up.
  if (request.ssl != nullptr) platform::ShutdownSocket(SSL_get_fd(request.ssl));
}

// Set by a request whose kept connection is to close once its answer went out; the answer is
// written, and the logger called, on the thread that ran the handler.
thread_local bool t_close_after_answer = false;

// Refuses a new connection at its first TLS message when the server says so: the socket is
// reset (no lingering), the client never gets to send its request.
int RefuseAtHello(SSL* ssl, int* alert, void* arg) {
  // Called for each ClientHello, with this server as arg as registered in the constructor;
  // returning success lets the handshake go on untouched.
  if (!static_cast<SimServer*>(arg)->RefuseNewConnection()) return SSL_CLIENT_HELLO_SUCCESS;
  platform::ResetSocket(SSL_get_fd(ssl));
  *alert = SSL_AD_HANDSHAKE_FAILURE;
  return SSL_CLIENT_HELLO_ERROR;
}

// The key id of a signed request's Authorization header; empty when there is none.
std::string KeyIdOf(const ReceivedRecord& record) {
  // Compiled once and captures the quoted keyId value. Record lowercased every header name, so the
  // exact comparison with "authorization" finds the header however the client spelled it.
  static const std::regex kKeyId("keyId=\"([^\"]*)\"");
  for (const auto& [name, value] : record.headers) {
    std::smatch match;
    if (name == "authorization" && std::regex_search(value, match, kKeyId)) return match[1];
  }
  return {};
}

// {"external_codes": bool, "timestamp": "cursor" | "created_after" | "ignored",
//  "order": "newest_first" | "oldest_first" (absent: newest first)}; nothing when malformed.
std::optional<ListingReading> ParseListingReading(const nlohmann::json& body) {
  // external_codes must be a boolean and timestamp present; a timestamp other than the three
  // strings, including a non-string, gives nothing. E.g. {"external_codes": true, "timestamp":
  // "cursor"} gives codes true, kCursor, newest first.
  if (!body.is_object() || !body.contains("external_codes") || !body["external_codes"].is_boolean() ||
      !body.contains("timestamp"))
    return std::nullopt;
  ListingReading reading;
  reading.codes = body["external_codes"].get<bool>();
  const nlohmann::json& timestamp = body["timestamp"];
  if (timestamp == "cursor") reading.timestamp = TimestampReading::kCursor;
  else if (timestamp == "created_after") reading.timestamp = TimestampReading::kCreatedAfter;
  else if (timestamp == "ignored") reading.timestamp = TimestampReading::kIgnored;
  else return std::nullopt;
  // The default is itself JSON, so a non-string order is not converted but simply fails the
  // comparisons below and is refused as malformed.
  const nlohmann::json order = body.value("order", nlohmann::json("newest_first"));
  if (order != "newest_first" && order != "oldest_first") return std::nullopt;
  reading.oldest_first = order == "oldest_first";
  return reading;
}

}  // namespace

// StoreWithClock runs in the initializer list, before clock_offset_s_ is set in the body; its
// clock reads the offset only when called, so the later assignment still takes effect.
SimServer::SimServer(ServerConfig config)
    : config_(std::move(config)),
      store_(StoreWithClock(config_.store)),
      server_(std::make_unique<httplib::SSLServer>(config_.cert_file.c_str(), config_.key_file.c_str())) {
  // A certificate or key that cannot be loaded stops construction, so no SimServer exists without
  // working TLS.
  if (!server_->is_valid())
    throw std::runtime_error("cannot load the TLS certificate " + config_.cert_file + " and key " +
                             config_.key_file);
  for (const std::string& token : config_.tokens) keys_.AddToken(token);
  for (const auto& [key_id, pem] : config_.keys) {
    // A configured key that AddKey does not accept aborts construction instead of being skipped.
    if (!keys_.AddKey(key_id, pem)) throw std::runtime_error("key " + key_id + " is not an RSA public key");
  }
  random_faults_.Configure(config_.random_faults);
  clock_offset_s_ = config_.clock_offset_s;
  // Connection refusal windows act here, at the first TLS message, before any request is read.
  SSL_CTX_set_client_hello_cb(server_->ssl_context(), RefuseAtHello, this);
  // Sets the library's largest accepted request body to 1 << 20 = 1,048,576 bytes.
  server_->set_payload_max_length(1 << 20);
  // Answers go out at once: without this, small answers wait for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  Route();
}

SimServer::~SimServer() { Stop(); }

int SimServer::Start() {
  platform::IgnoreBrokenConnections();
  // Port 0 lets the library pick a free port and returns it; a fixed port that cannot be bound
  // yields -1 and the throw below.
  port_ = config_.port == 0 ? server_->bind_to_any_port(config_.bind_address)
                            : (server_->bind_to_port(config_.bind_address, config_.port) ? config_.port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot listen on " + config_.bind_address + ":" +
                                           std::to_string(config_.port));
  // Reset before the thread starts so the wait loop below reacts only to this start's outcome.
  listening_done_ = false;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listening_done_ = true;
  });
  // The server offers no ready signal, and a stop() that comes before its loop runs is lost:
  // wait for the loop to start (or to fail) before handing out the port.
  while (!server_->is_running() && !listening_done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void SimServer::Stop() {
  // An unstarted or already stopped server has no joinable thread, so a second Stop, or the
  // destructor after Stop, does nothing.
  if (!thread_.joinable()) return;
  store_.Close();  // held reads answer now
  server_->stop();
  thread_.join();
}

Stats SimServer::stats() const {
  // Returns a copy taken under the lock, so callers never see a half-updated Stats.
  std::lock_guard lock(stats_mutex_);
  return stats_;
}

bool SimServer::RefuseNewConnection() {
  // A planned window goes first and leaves the random draw untouched.
  return faults_.RefusingConnections() || random_faults_.RefuseConnection();
}

std::vector<ReceivedRecord> SimServer::received() const {
  std::lock_guard lock(stats_mutex_);
  // Copies the history under the lock so the caller can walk it without holding the lock.
  return {received_.begin(), received_.end()};
}

// Header names are lowercased before storing. The sequence number is assigned under the lock, so
// numbers rise by one per recorded request across all threads, and only the newest
// kRecordedRequests records are kept, the oldest dropped first.
int64_t SimServer::Record(const httplib::Request& request) {
  ReceivedRecord record{0, request.method, request.target, {}, {}};
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The server library files the connection's addresses among the headers; they were not sent.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    record.headers.emplace_back(std::move(lower), value);
  }
  std::lock_guard lock(stats_mutex_);
  record.seq = next_seq_++;
  received_.push_back(std::move(record));
  if (received_.size() > kRecordedRequests) received_.pop_front();
  return received_.back().seq;
}

// Records hold consecutive numbers, so a record sits at seq minus the front's seq: front 101 and
// seq 104 give index 3. A record already evicted or cleared is skipped.
void SimServer::NoteFault(int64_t seq, const std::string& fault) {
  std::lock_guard lock(stats_mutex_);
  if (received_.empty() || seq < received_.front().seq) return;
  const auto index = static_cast<size_t>(seq - received_.front().seq);
  if (index < received_.size()) received_[index].fault = fault;
}

void SimServer::Route() {
  // Runs before routing for every request, control ones included, and returns Unhandled so normal
  // routing still happens.
  server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response& response) {
    // Every answer carries the simulator's clock, as the service's do: a client can tell how
    // far its own clock is off.
    response.set_header("Date", FormatHttpDate(Now()));
    std::lock_guard lock(stats_mutex_);
    ++stats_.requests;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Called once the answer is written: the moment to close a kept connection behind the client's back.
  server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    // Cleared before dropping so the flag cannot carry over to the next request this thread
    // serves.
    if (t_close_after_answer) {
      t_close_after_answer = false;
      DropConnection(request);
    }
    if (config_.log) config_.log(request.method + " " + request.target + " -> " + std::to_string(response.status));
  });
  // Any exception escaping a handler is answered with the simulator's own 500 error, code 0.
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    Send(response, ErrorAnswer(500, 0, "Internal simulator error"));
  });

  // One regex covers every path under the prefix for all five methods; HandleService and Serve
  // decide what exists and answer 404 code 41 otherwise.
  const std::string service = std::string(kApiPrefix) + ".*";
  auto service_handler = [this](const httplib::Request& q, httplib::Response& r) { HandleService(q, r); };
  server_->Get(service, service_handler);
  server_->Post(service, service_handler);
  server_->Put(service, service_handler);
  server_->Patch(service, service_handler);
  server_->Delete(service, service_handler);

  auto control_handler = [this](const httplib::Request& q, httplib::Response& r) { HandleControl(q, r); };
  server_->Get("/control/.*", control_handler);
  // A request with neither Content-Length nor Transfer-Encoding has no body (HTTP/1.1); the
  // library would wait for the connection to end instead, so that a plain `curl -X POST`
  // hung until the read time-out and got 400. The body is read only when one is announced.
  server_->Post("/control/.*", [this](const httplib::Request& q, httplib::Response& r,
                                      const httplib::ContentReader& read_body) {
    // The content-reader handler receives a const request whose body has not been read yet, so a
    // copy is filled and passed on.
    httplib::Request request = q;
    if (q.has_header("Content-Length") || q.has_header("Transfer-Encoding")) {
      read_body([&request](const char* data, size_t length) {
        request.body.append(data, length);
        return true;
      });
    }
    HandleControl(request, r);
  });
  server_->Delete("/control/.*", control_handler);
}

StoreOptions SimServer::StoreWithClock(StoreOptions aOptions) {
  // A clock given by the caller stays; else the payments' dates follow the machine's clock, or
  // the simulator's when POST /control/clock asks for it.
  if (!aOptions.clock) {
    // Captures this; the flag and offset are read on every call, so a POST /control/clock changes
    // payment dates from then on.
    aOptions.clock = [this] { return payments_follow_clock_ ? Now() : std::chrono::system_clock::now(); };
  }
  return aOptions;
}

std::chrono::system_clock::time_point SimServer::Now() const {
  // E.g. an offset of 3600 puts Now() one hour ahead of the machine's clock.
  return std::chrono::system_clock::now() + std::chrono::seconds(clock_offset_s_.load());
}

// A signature whose signed date is too far from the clock is refused, so that a captured
// request cannot be played again later and a till with a wrong clock is told. Only a signed
// date counts: an unsigned one could be changed by anybody.
std::string SimServer::CheckSignedDate(const httplib::Request& request) const {
  // A tolerance of zero or less turns the date check off.
  if (config_.date_tolerance_s <= 0) return {};
  const std::optional<SignatureParams> params = ParseAuthorization(request.get_header_value("Authorization"));
  // A missing or unparseable Authorization, or a signature that does not cover date, passes here;
  // VerifySignedRequest has already judged the signature itself.
  if (!params || !SignsHeader(*params, "date")) return {};
  const std::string text = request.get_header_value("date");
  const std::optional<TimePoint> date = ParseSignedDate(text);
  if (!date) return "the signed date \"" + text + "\" is not an RFC 2822 date";
  // off is positive when the client's date is ahead. E.g. tolerance 300 and a date 400 s behind
  // give off -400, refused as "400 s behind".
  const int64_t off = std::chrono::duration_cast<std::chrono::seconds>(*date - Now()).count();
  if (off > config_.date_tolerance_s || -off > config_.date_tolerance_s) {
    return "the signed date \"" + text + "\" is " + std::to_string(off < 0 ? -off : off) + " s " +
           (off < 0 ? "behind" : "ahead of") + " the service's clock (" + FormatHttpDate(Now()) +
           "); at most " + std::to_string(config_.date_tolerance_s) + " s is accepted";
  }
  return {};
}

bool SimServer::CheckSignature(const httplib::Request& request) {
  // The header callback uses equal_range on the request's header map to return every value sent
  // under that name, not just the first.
  ReceivedRequest received{request.method, request.target, request.body, [&](const std::string& name) {
                             std::vector<std::string> values;
                             const auto range = request.headers.equal_range(name);
                             for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
                             return values;
                           }};
  std::string failure =
      VerifySignedRequest(received, [this](const std::string& key_id) { return keys_.Find(key_id); });
  // The date is checked only once the signature holds, so last_error names the first failure.
  if (failure.empty()) failure = CheckSignedDate(request);
  std::lock_guard lock(stats_mutex_);
  // Counted for every checked request, pass or fail.
  ++stats_.signed_requests;
  if (failure.empty()) return true;
  ++stats_.verification_failures;
  stats_.last_error = request.method + " " + request.target + ": " + failure;
  return false;
}

void SimServer::HandleService(const httplib::Request& request, httplib::Response& response) {
  // Reset on entry so only a kCloseKept fault taken by this request can leave the flag set for the
  // logger.
  t_close_after_answer = false;
  const int64_t seq = Record(request);
  const auto [resource, id] = SplitResource(request.path);
  const std::string& method = request.method;
  // Key registration is the only service request accepted unsigned.
  const bool registration = resource == "authentication_keys" && id.empty();
  if (!registration && !CheckSignature(request)) {
    Send(response, ErrorAnswer(401, 34, "Invalid signature"));
    return;
  }

  const bool listing = resource == "payments" && id.empty() && method == "GET";
  // A planned fault is taken first; a random one is drawn only when none matches. listing marks a
  // payments listing for both.
  std::optional<Fault> fault = faults_.Take(method, request.path, listing);
  if (!fault) fault = random_faults_.Draw(listing);
  // The fault's label, or else the kind FaultToJson gives it, is attached to the recorded request
  // and shown by GET /control/requests.
  if (fault) NoteFault(seq, fault->label.empty() ? FaultToJson(*fault)["kind"].get<std::string>() : fault->label);
  if (fault) {
    // Status, bad JSON and endless paging answer without touching the store; kDelay sleeps and
    // then serves normally; kClose drops before Serve, so nothing is stored; the four kinds that
    // break out act after Serve below.
    switch (fault->kind) {
      case FaultKind::kStatus:
        Send(response, ErrorAnswer(fault->status, fault->code, fault->message));
        return;
      case FaultKind::kDelay:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
        break;
      case FaultKind::kClose:
        RefuseAfterDrop(*fault);
        DropConnection(request);
        // With the connection gone, this status serves the log line.
        response.status = 500;
        return;
      case FaultKind::kCloseAfter:
      case FaultKind::kResetDuring:
      case FaultKind::kSlow:
      case FaultKind::kCloseKept:
        break;
      case FaultKind::kBadJson:
        Send(response, Answer{200, kNotJsonBody, "text/html"});
        return;
      case FaultKind::kEndlessPaging:
        Send(response, JsonAnswer({{"has_more", true}, {"data", nlohmann::json::array()}}));
        return;
    }
  }
  // Reached by every request not answered above, so kCloseAfter, kResetDuring and kSlow still
  // change the store.
  const Answer answer = Serve(request, resource, id);
  if (fault && fault->kind == FaultKind::kCloseAfter) {
    RefuseAfterDrop(*fault);
    DropConnection(request);  // done, but the client never hears of it
    response.status = 500;
    return;
  }
  if (fault && fault->kind == FaultKind::kResetDuring) {
    // The head and half the body go out, then the connection ends.
    const std::string body = answer.body.empty() ? std::string("{}") : answer.body;
    response.status = answer.status;
    // The announced length is the whole body, but the provider writes half of it at offset 0 and
    // returns false, ending the connection. E.g. a 40-byte body sends 20 bytes; an empty answer
    // becomes "{}" and sends one.
    response.set_content_provider(body.size(), answer.content_type,
                                  [this, body, dropped = *fault](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset == 0) sink.write(body.data(), body.size() / 2);
                                    // The refusal window opens after the half body was written and
                                    // before the connection ends.
                                    RefuseAfterDrop(dropped);
                                    return false;
                                  });
    return;
  }
  if (fault && fault->kind == FaultKind::kSlow)
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  // Read by the logger on this same thread once the answer is written.
  if (fault && fault->kind == FaultKind::kCloseKept) t_close_after_answer = true;
  Send(response, answer);
}

// The window opens just before the connection goes, so that a client quick to reconnect
// cannot slip in between.
void SimServer::RefuseAfterDrop(const Fault& fault) {
  if (fault.refuse_ms > 0) faults_.RefuseConnectionsFor(std::chrono::milliseconds(fault.refuse_ms));
}

Answer SimServer::Serve(const httplib::Request& request, const std::string& resource, const std::string& id) {
  const std::string& method = request.method;
  // single means exactly one id segment: "abc" is single, "abc/x" is not and falls through to 404.
  const bool single = !id.empty() && id.find('/') == std::string::npos;
  if (resource == "authentication_keys" && id.empty() && method == "POST") {
    Answer answer = keys_.Register(request.body);
    if (answer.status == 200) {
      std::lock_guard lock(stats_mutex_);
      ++stats_.registrations;
    }
    return answer;
  }
  if (resource == "payments" && id.empty() && method == "POST")
    return store_.Create(request.body, request.get_header_value("Idempotency-Key"));
  if (resource == "payments" && id.empty() && method == "GET")
    return store_.List(QueryParams(request.params.begin(), request.params.end()));
  if (resource == "payments" && single && method == "GET") {
    int wait = 0;
    if (request.has_header(kWaitHeader)) {
      const std::string text = request.get_header_value(kWaitHeader);
      // Only one or two digits pass, so "-1" or "060" are refused before stoi, which therefore
      // cannot throw. E.g. "45" holds the read up to 45 s; "61" gets 400 code 36.
      const bool digits = !text.empty() && text.size() <= 2 &&
                          std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
      if (!digits || std::stoi(text) > kMaxWaitSeconds)
        return ErrorAnswer(400, 36, std::string(kWaitHeader) + " must be a whole number of seconds from 0 to 60");
      wait = std::stoi(text);
    }
    return store_.Read(id, std::chrono::seconds(wait));
  }
  if (resource == "payments" && single && method == "PUT") return store_.Update(id, request.body);
  // The id may be empty here; only a second path segment is refused.
  if (resource == "daily_closure" && method == "GET" && id.find('/') == std::string::npos)
    return store_.DailyClosure(id, request.get_param_value("generate_pdf") == "true");
  return ErrorAnswer(404, 41, "Resource not found");
}

void SimServer::HandleControl(const httplib::Request& request, httplib::Response& response) {
  static const std::regex kPaymentAction("/control/payments/([^/]+)/(accept|decline)");
  const std::string& path = request.path;
  const std::string& method = request.method;
  // Parsed without throwing: an empty or malformed body becomes a discarded value, which fails
  // every is_object and is_array check below.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  std::smatch match;

  if (path == "/control/stats" && method == "GET") {
    const Stats s = stats();
    Send(response, JsonAnswer({{"requests", s.requests},
                               {"signed_requests", s.signed_requests},
                               {"verification_failures", s.verification_failures},
                               {"registrations", s.registrations},
                               {"last_error", s.last_error}}));
  } else if (path == "/control/stats/reset" && method == "POST") {
    std::lock_guard lock(stats_mutex_);
    stats_ = Stats{};
    Send(response, JsonAnswer(nlohmann::json::object()));
  } else if (path == "/control/scenarios" && method == "GET") {
    Send(response, JsonAnswer(ScenariosToJson()));
  } else if (path.rfind("/control/scenarios/", 0) == 0 && method == "POST") {
    try {
      // An empty body is passed as null; a non-empty body that is not JSON arrives discarded, is
      // not an object either, and so also gets the defaults.
      StartScenario(*this, path.substr(std::string("/control/scenarios/").size()),
                    request.body.empty() ? nlohmann::json() : body);
    } catch (const std::invalid_argument& error) {
      Send(response, ErrorAnswer(400, 36, error.what()));
      return;
    }
    Send(response, JsonAnswer({{"scenario", path.substr(std::string("/control/scenarios/").size())}}));
  } else if (path == "/control/clock" && (method == "GET" || method == "POST")) {
    if (method == "POST") {
      if (!body.is_object() || !body.contains("offset_s") || !body["offset_s"].is_number_integer() ||
          (body.contains("payments") && !body["payments"].is_boolean())) {
        Send(response, ErrorAnswer(400, 36, "expected {\"offset_s\": whole seconds, \"payments\": bool (optional)}"));
        return;
      }
      // payments defaults to false when absent, so each POST must restate whether payment dates
      // follow the offset.
      SetClockOffset(body["offset_s"].get<int64_t>());
      payments_follow_clock_ = body.value("payments", false);
    }
    Send(response, JsonAnswer({{"offset_s", clock_offset()},
                               {"now", FormatHttpDate(Now())},
                               {"payments", payments_follow_clock_.load()},
                               {"date_tolerance_s", config_.date_tolerance_s}}));
  } else if (path == "/control/tokens" && method == "POST") {
    if (!body.is_object() || !body.contains("token") || !body["token"].is_string()) {
      Send(response, ErrorAnswer(400, 27, "expected {\"token\": text}"));
      return;
    }
    keys_.AddToken(body["token"]);
    Send(response, JsonAnswer(nlohmann::json::object()));
  } else if (path == "/control/keys" && method == "POST") {
    const bool shaped = body.is_object() && body.contains("key_id") && body["key_id"].is_string() &&
                        body.contains("public_key") && body["public_key"].is_string();
    // AddKey refusing the PEM gives the same 400 as a badly shaped body.
    if (!shaped || !keys_.AddKey(body["key_id"], body["public_key"])) {
      Send(response, ErrorAnswer(400, 34, "expected {\"key_id\": text, \"public_key\": PEM RSA public key}"));
      return;
    }
    Send(response, JsonAnswer(nlohmann::json::object()));
  } else if (path == "/control/listing" && method == "POST") {
    const std::optional<ListingReading> reading = ParseListingReading(body);
    if (!reading) {
      Send(response, ErrorAnswer(400, 27,
                                 "expected {\"external_codes\": bool, \"timestamp\": \"cursor\" | \"created_after\" | "
                                 "\"ignored\", \"order\": \"newest_first\" | \"oldest_first\" (optional)}"));
      return;
    }
    store_.SetListingReading(*reading);
    Send(response, JsonAnswer(nlohmann::json::object()));
  } else if (path == "/control/payments" && method == "GET") {
    // Optional filters, each an exact match: id, external_code, parent_payment_uid.
    nlohmann::json all = store_.All();
    nlohmann::json chosen = nlohmann::json::array();
    // all is a fresh value, so payments are moved into chosen; a payment lacking a filtered field
    // compares as an empty string.
    for (nlohmann::json& payment : all) {
      bool keep = true;
      for (const char* field : {"id", "external_code", "parent_payment_uid"}) {
        if (request.has_param(field) && payment.value(field, std::string()) != request.get_param_value(field))
          keep = false;
      }
      if (keep) chosen.push_back(std::move(payment));
    }
    Send(response, JsonAnswer({{"data", chosen}}));
  } else if (path == "/control/payments" && method == "POST" && body.is_array()) {
    nlohmann::json added = nlohmann::json::array();
    // Items are seeded one at a time; the first refusal is returned as is, and items seeded before
    // it stay stored.
    for (const nlohmann::json& item : body) {
      const Answer answer = store_.Seed(item.dump());
      if (answer.status != 200) {
        Send(response, answer);
        return;
      }
      added.push_back(nlohmann::json::parse(answer.body));
    }
    Send(response, JsonAnswer({{"data", added}}));
  } else if (path == "/control/payments" && method == "POST") {
    Send(response, store_.Seed(request.body));
  } else if (std::regex_match(path, match, kPaymentAction) && method == "POST") {
    Send(response, match[2] == "accept" ? store_.Accept(match[1]) : store_.Decline(match[1]));
  } else if (path == "/control/faults" && method == "POST") {
    try {
      // Every item is parsed before any is added, so one malformed item leaves the plan unchanged.
      std::vector<Fault> added;
      if (body.is_array()) {
        for (const nlohmann::json& item : body) added.push_back(ParseFault(item));
      } else {
        added.push_back(ParseFault(body));
      }
      for (Fault& fault : added) faults_.Add(std::move(fault));
      Send(response, JsonAnswer({{"faults", faults_.Pending()}}));
    } catch (const std::invalid_argument& error) {
      Send(response, ErrorAnswer(400, 27, error.what()));
    }
  } else if (path == "/control/faults/random" && method == "POST") {
    // {"rate": 0..1, "seed": whole number, "slow_ms": whole number}; a seed restarts the draw and its counts
    const bool shaped = body.is_object() && body.contains("rate") && body["rate"].is_number() &&
                        body["rate"].get<double>() >= 0 && body["rate"].get<double>() <= 1 &&
                        (!body.contains("seed") || body["seed"].is_number_unsigned()) &&
                        (!body.contains("slow_ms") || (body["slow_ms"].is_number_unsigned() &&
                                                       body["slow_ms"].get<uint64_t>() <= 600'000));
    if (!shaped) {
      Send(response, ErrorAnswer(400, 27, "expected {\"rate\": 0 to 1, \"seed\": n, \"slow_ms\": 0 to 600000}"));
      return;
    }
    RandomFaultSettings settings = random_faults_.settings();
    settings.rate = body["rate"].get<double>();
    settings.seed = body.value("seed", settings.seed);
    settings.slow_ms = body.value("slow_ms", settings.slow_ms);
    // Absent seed and slow_ms keep their current values; the draw restarts only when a seed was
    // sent.
    random_faults_.Configure(settings, body.contains("seed"));
    Send(response, JsonAnswer(random_faults_.State()));
  } else if (path == "/control/faults/random" && method == "GET") {
    Send(response, JsonAnswer(random_faults_.State()));
  } else if (path == "/control/requests" && method == "GET") {
    // after=N: only those that arrived after request N; key_id=K: only those signed with key K
    int64_t after = 0;
    try {
      if (request.has_param("after")) after = std::stoll(request.get_param_value("after"));
    } catch (const std::exception&) {
      Send(response, ErrorAnswer(400, 27, "after must be a whole number"));
      return;
    }
    const std::string key_id = request.get_param_value("key_id");
    nlohmann::json list = nlohmann::json::array();
    for (const ReceivedRecord& record : received()) {
      // Records at or before after are skipped; with a key_id, unsigned requests never match.
      if (record.seq <= after || (!key_id.empty() && KeyIdOf(record) != key_id)) continue;
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : record.headers) headers[name].push_back(value);
      list.push_back({{"seq", record.seq}, {"method", record.method}, {"target", record.target},
                      {"headers", headers}, {"fault", record.fault}});
    }
    Send(response, JsonAnswer({{"requests", list}}));
  } else if (path == "/control/requests" && method == "DELETE") {
    std::lock_guard lock(stats_mutex_);
    // next_seq_ is left as it is, so numbers keep rising after a clear and an after value from
    // before it still works.
    received_.clear();
    Send(response, JsonAnswer({{"requests", nlohmann::json::array()}}));
  } else if (path == "/control/faults" && method == "GET") {
    Send(response, JsonAnswer({{"faults", faults_.Pending()}}));
  } else if (path == "/control/faults" && method == "DELETE") {
    faults_.Clear();
    Send(response, JsonAnswer({{"faults", nlohmann::json::array()}}));
  } else if (path == "/control/shutdown" && method == "POST") {
    // The empty answer is set before the shutdown callback is invoked.
    Send(response, JsonAnswer(nlohmann::json::object()));
    if (config_.on_shutdown_request) config_.on_shutdown_request();
  } else {
    Send(response, ErrorAnswer(404, 41, "Resource not found"));
  }
}

}  // namespace qvpa::gbsim
