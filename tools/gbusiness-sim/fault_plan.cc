/*
 * Turns control-side JSON into Fault values and back, keeps planned faults in a mutex-guarded
 * queue, and draws faults at random from a seeded engine. FaultPlan::Take hands out one use of the
 * first planned fault whose method, path prefix and listing rule match, removing the fault when
 * its count reaches zero. RefuseConnectionsFor opens a window that RefusingConnections checks
 * against the steady clock. RandomFaults holds settings, the engine and per-label counts under one
 * lock; every RefuseConnection and Draw call advances the engine, so a seed reproduces its faults
 * only when the calls come in the same order.
 */
#include "tools/gbusiness-sim/fault_plan.h"

#include <algorithm>
#include <stdexcept>
#include <strings.h>

namespace qvpa::gbsim {

namespace {

// One table serves both directions: ParseFault maps names to kinds and FaultToJson maps kinds back
// to names.
struct KindName {
  FaultKind kind;
  const char* name;
};
// Each of the nine FaultKind values has a name here, so FaultToJson never writes an empty kind.
constexpr KindName kKindNames[] = {{FaultKind::kStatus, "status"},
                                   {FaultKind::kDelay, "delay"},
                                   {FaultKind::kClose, "close"},
                                   {FaultKind::kCloseAfter, "close_after"},
                                   {FaultKind::kBadJson, "bad_json"},
                                   {FaultKind::kEndlessPaging, "endless_paging"},
                                   {FaultKind::kResetDuring, "reset_during"},
                                   {FaultKind::kSlow, "slow"},
                                   {FaultKind::kCloseKept, "close_kept"}};

// What a random draw can give, besides the refused connection; the last fits listings only.
struct RandomKind {
  // The label keys counts_ and is reported by State and on each drawn Fault.
  const char* label;
  FaultKind kind;
  // 0 means no status of its own; Draw then uses 500.
  int status;
};
constexpr char kRefusedLabel[] = "refused";
// Order matters: empty_page_with_more must stay last, because Draw drops the last entry for
// requests that are not listings.
constexpr RandomKind kRandomKinds[] = {{"reset_before_answer", FaultKind::kClose, 0},
                                       {"reset_during_answer", FaultKind::kResetDuring, 0},
                                       {"status_500", FaultKind::kStatus, 500},
                                       {"status_503", FaultKind::kStatus, 503},
                                       {"slow_answer", FaultKind::kSlow, 0},
                                       {"store_then_close", FaultKind::kCloseAfter, 0},
                                       {"not_json", FaultKind::kBadJson, 0},
                                       {"kept_connection_closed", FaultKind::kCloseKept, 0},
                                       {"empty_page_with_more", FaultKind::kEndlessPaging, 0}};
// Nine kinds; with "refused", Labels gives ten.
constexpr size_t kRandomKindCount = sizeof(kRandomKinds) / sizeof(kRandomKinds[0]);

// The range is checked on the 64-bit value before narrowing to int, so an oversized number is
// refused instead of wrapping. A fractional number fails is_number_integer. An absent member
// returns the fallback unchecked.
int ReadInt(const nlohmann::json& value, const char* name, int fallback, int low, int high) {
  const auto found = value.find(name);
  if (found == value.end()) return fallback;
  if (!found->is_number_integer() || found->get<int64_t>() < low || found->get<int64_t>() > high)
    throw std::invalid_argument(std::string(name) + " must be a whole number from " + std::to_string(low) +
                                " to " + std::to_string(high));
  return found->get<int>();
}

// An absent member reads as "", so a fault without "kind" falls through to "unknown fault kind" in
// ParseFault.
std::string ReadText(const nlohmann::json& value, const char* name) {
  const auto found = value.find(name);
  if (found == value.end()) return {};
  if (!found->is_string()) throw std::invalid_argument(std::string(name) + " must be a text");
  return found->get<std::string>();
}

}  // namespace

Fault ParseFault(const nlohmann::json& value) {
  if (!value.is_object()) throw std::invalid_argument("a fault is a JSON object");
  const std::string kind = ReadText(value, "kind");
  Fault fault;
  bool known = false;
  for (const KindName& k : kKindNames) {
    if (kind == k.name) {
      fault.kind = k.kind;
      known = true;
    }
  }
  if (!known) throw std::invalid_argument("unknown fault kind \"" + kind + "\"");
  // Status is range-checked for every kind, so {"kind": "delay", "status": 99} is refused even
  // though a delay never answers with that status.
  fault.count = ReadInt(value, "count", 1, 1, 1'000'000);
  fault.method = ReadText(value, "method");
  fault.path = ReadText(value, "path");
  fault.status = ReadInt(value, "status", 500, 100, 599);
  fault.code = ReadInt(value, "code", 0, 0, 1'000'000);
  fault.message = ReadText(value, "message");
  // An empty and an absent message both become the default text.
  if (fault.message.empty()) fault.message = "Simulated failure";
  fault.delay_ms = ReadInt(value, "delay_ms", 0, 0, 600'000);
  fault.refuse_ms = ReadInt(value, "refuse_ms", 0, 0, 600'000);
  // Only these three kinds take a refusal window; close_kept also closes a connection, yet
  // refuse_ms with it is refused.
  const bool drops = fault.kind == FaultKind::kClose || fault.kind == FaultKind::kCloseAfter ||
                     fault.kind == FaultKind::kResetDuring;
  if (fault.refuse_ms > 0 && !drops)
    throw std::invalid_argument("refuse_ms goes only with close, close_after and reset_during");
  return fault;
}

// The label is not written, so a round trip through ParseFault keeps every field but the label.
// Every other member is written, so the output always parses back.
nlohmann::json FaultToJson(const Fault& fault) {
  std::string kind;
  for (const KindName& k : kKindNames) {
    if (k.kind == fault.kind) kind = k.name;
  }
  return {{"kind", kind},     {"count", fault.count},   {"method", fault.method},
          {"path", fault.path}, {"status", fault.status}, {"code", fault.code},
          {"message", fault.message}, {"delay_ms", fault.delay_ms}, {"refuse_ms", fault.refuse_ms}};
}

void FaultPlan::Add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultPlan::Clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultPlan::Take(const std::string& method, const std::string& path, bool is_listing) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Method is matched without regard to letter case, so "get" matches "GET"; an empty method or
    // path matches anything.
    if (!it->method.empty() && strcasecmp(it->method.c_str(), method.c_str()) != 0) continue;
    // Path is a plain character prefix: "/g_business/v1/payments/" matches ".../payments/1" but
    // not "/g_business/v1/payments" itself.
    if (!it->path.empty() && path.compare(0, it->path.size(), it->path) != 0) continue;
    // An endless-paging fault is passed over for other requests, so a later fault can still match
    // them.
    if (it->kind == FaultKind::kEndlessPaging && !is_listing) continue;
    // Copied before the decrement, so the caller gets the fault with the count it had before this
    // use. The iterator is not touched after erase because the function returns at once.
    Fault taken = *it;
    if (--it->count == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

nlohmann::json FaultPlan::Pending() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const Fault& fault : faults_) out.push_back(FaultToJson(fault));
  return out;
}

void FaultPlan::RefuseConnectionsFor(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  // std::max keeps the later end, so a shorter window cannot cut a running one short. The default
  // end lies at the clock's epoch, so nothing is refused until a window is set.
  refuse_until_ = std::max(refuse_until_, std::chrono::steady_clock::now() + duration);
}

bool FaultPlan::RefusingConnections() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() < refuse_until_;
}

}  // namespace qvpa::gbsim

namespace qvpa::gbsim {

const std::vector<std::string>& RandomFaults::Labels() {
  // Built once on first call, with "refused" first and then the random kinds in table order.
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> all{kRefusedLabel};
    for (const RandomKind& k : kRandomKinds) all.emplace_back(k.label);
    return all;
  }();
  return labels;
}

void RandomFaults::Configure(const RandomFaultSettings& settings, bool aRestart) {
  std::lock_guard lock(mutex_);
  // Without a restart the engine, counts and stored seed are kept, so State still reports the old
  // seed even if the settings carry a new one.
  if (!aRestart) {
    settings_.rate = settings.rate;
    settings_.slow_ms = settings.slow_ms;
    return;
  }
  settings_ = settings;
  engine_.seed(settings.seed);
  counts_.clear();
}

RandomFaultSettings RandomFaults::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool RandomFaults::RefuseConnection() {
  std::lock_guard lock(mutex_);
  if (settings_.rate <= 0) return false;
  // The chance is rate over ten, e.g. rate 0.2 refuses about 2 in 100 new connections, as likely
  // as any one of the other kinds on a listing.
  const double chance = settings_.rate / static_cast<double>(kRandomKindCount + 1);
  if (std::uniform_real_distribution<double>(0, 1)(engine_) >= chance) return false;
  ++counts_[kRefusedLabel];
  return true;
}

std::optional<Fault> RandomFaults::Draw(bool is_listing) {
  std::lock_guard lock(mutex_);
  if (settings_.rate <= 0) return std::nullopt;
  // One real draw decides whether a fault comes at all; a rate of 1 or more always faults.
  if (std::uniform_real_distribution<double>(0, 1)(engine_) >= settings_.rate) return std::nullopt;
  const size_t kinds = is_listing ? kRandomKindCount : kRandomKindCount - 1;
  // Evenly among the fitting kinds: rate 0.2 on a listing gives each of the nine kinds about 0.2/9
  // of requests.
  const RandomKind& drawn = kRandomKinds[std::uniform_int_distribution<size_t>(0, kinds - 1)(engine_)];
  Fault fault;
  fault.kind = drawn.kind;
  // status_500 and status_503 keep their own status; the other kinds carry 500 and the default
  // message.
  fault.status = drawn.status == 0 ? 500 : drawn.status;
  fault.message = "Simulated failure";
  // Every drawn fault carries slow_ms as its delay, whatever its kind.
  fault.delay_ms = settings_.slow_ms;
  fault.label = drawn.label;
  ++counts_[fault.label];
  return fault;
}

nlohmann::json RandomFaults::State() const {
  std::lock_guard lock(mutex_);
  nlohmann::json counts = nlohmann::json::object();
  // Every label appears in the counts, with 0 when that kind was never drawn.
  for (const std::string& label : Labels()) {
    const auto found = counts_.find(label);
    counts[label] = found == counts_.end() ? 0 : found->second;
  }
  return {{"rate", settings_.rate}, {"seed", settings_.seed}, {"slow_ms", settings_.slow_ms}, {"counts", counts}};
}

}  // namespace qvpa::gbsim
