/*
 * Keeps the simulated payments in memory behind one mutex and answers the payment API and the
 * control calls with ready HTTP answers. A charge starts PENDING and moves to ACCEPTED or CANCELED
 * through Update, through the control calls Accept and Decline, through read counts in Read, or
 * through expiry. RefreshLocked applies expiry lazily, whenever a payment is looked up or listed.
 * A refund is a separate payment, ACCEPTED at once, whose amount is added to its parent's refunded
 * total. Methods ending in Locked expect mutex_ to be held. Status changes notify changed_, which
 * wakes Read calls that are waiting for a pending payment.
 */
#include "tools/gbusiness-sim/payment_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tools/gbusiness-sim/uuid.h"

namespace qvpa::gbsim {

namespace {

constexpr auto kDefaultExpiry = std::chrono::hours(2);
// The largest amount_unit accepted, counted in hundredths.
constexpr int64_t kMaxAmount = 999'999'999'999;
constexpr int kDefaultLimit = 20;
constexpr int kMaxLimit = 100;
// A refund is allowed while its parent is at most 365 days old.
constexpr auto kRefundPeriod = std::chrono::hours(24 * 365);
constexpr size_t kMaxExternalCode = 50;
constexpr size_t kMaxMetadataPairs = 20;
constexpr size_t kMaxMetadataKey = 45;
constexpr size_t kMaxMetadataValue = 500;

using nlohmann::json;

// Converts through unsigned char because std::toupper requires a non-negative argument.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A positive whole number of hundredths; JSON numbers like 1250.0 count as whole.
std::optional<int64_t> ReadAmount(const json& request) {
  const auto found = request.find("amount_unit");
  if (found == request.end()) return std::nullopt;
  int64_t amount = 0;
  if (found->is_number_integer()) {
    amount = found->get<int64_t>();
  } else if (found->is_number_float()) {
    const double value = found->get<double>();
    if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > kMaxAmount) return std::nullopt;
    amount = static_cast<int64_t>(value);
  } else {
    return std::nullopt;
  }
  // Zero, negatives and values above kMaxAmount are refused, whether they came in as integers or
  // as floats.
  if (amount <= 0 || amount > kMaxAmount) return std::nullopt;
  return amount;
}

// An absent key and a non-string value both give nullopt, so a number sent as currency fails the
// comparison with "EUR".
std::optional<std::string> ReadString(const json& request, const char* name) {
  const auto found = request.find(name);
  if (found == request.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only digits are allowed, so signs, spaces and empty text are refused. At most 18 digits keeps
// std::stoll below the int64_t limit.
std::optional<int64_t> ReadCount(const std::string& text) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return std::nullopt;
  return std::stoll(text);
}

// Returns a pointer into query, or null when the parameter is absent. The pointer is valid only
// while query lives.
const std::string* Param(const QueryParams& query, const char* name) {
  const auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

// Code 36: a malformed flow, payment or body.
Answer InvalidRequest(const std::string& message) { return ErrorAnswer(400, 36, message); }

// The metadata object: at most 20 pairs of a key of up to 45 and a text value of up to 500 characters.
bool ValidMetadata(const json& metadata) {
  if (!metadata.is_object() || metadata.size() > kMaxMetadataPairs) return false;
  for (const auto& [key, value] : metadata.items()) {
    if (key.size() > kMaxMetadataKey || !value.is_string()) return false;
    if (value.get_ref<const std::string&>().size() > kMaxMetadataValue) return false;
  }
  return true;
}

// external_code when present: a text of at most 50 characters. Empty optional when absent.
std::optional<std::optional<std::string>> ReadExternalCode(const json& request) {
  // When the field is absent, the result is an engaged outer optional holding an empty inner one.
  // An empty outer optional means the field is present but invalid, either not a text or over 50
  // characters.
  if (!request.contains("external_code")) return std::optional<std::string>();
  std::optional<std::string> code = ReadString(request, "external_code");
  if (!code || code->size() > kMaxExternalCode) return std::nullopt;
  return code;
}

// Whether a payment inserted at `inserted` is listed after starting_after_timestamp `timestamp`
// (both Unix milliseconds). As a cursor, the payments that follow that instant in the listing's
// order: older ones when newest first, newer ones when oldest first.
bool FollowsTimestamp(const ListingReading& reading, int64_t inserted, int64_t timestamp) {
  // Example, newest first with timestamp T: the cursor reading keeps payments inserted before T,
  // created-after keeps those inserted after T, and ignored keeps them all.
  switch (reading.timestamp) {
    case TimestampReading::kCursor:
      return reading.oldest_first ? inserted > timestamp : inserted < timestamp;
    case TimestampReading::kCreatedAfter:
      return inserted > timestamp;
    case TimestampReading::kIgnored:
      return true;
  }
  return true;
}

Answer NotFound() { return ErrorAnswer(404, 41, "Resource not found"); }
Answer IllegalTransition(const std::string& message) { return ErrorAnswer(403, 44, message); }

// A pre-signed link to the closure's report, valid for ten minutes.
json PdfLink(const std::string& day, const std::string& shop_id, TimePoint now) {
  const std::string key = "daily_closure/" + shop_id + "/" + day + ".pdf";
  // The signature is a new UUID on every call, so two links for the same day differ. The
  // expiration is now plus ten minutes, which matches expires_in_sec of 600.
  return {{"url", "https://reports.invalid/" + key + "?signature=" + NewUuid()},
          {"http_method", "GET"},
          {"expires_in_sec", 600},
          {"expiration", FormatUtcMillis(now + std::chrono::minutes(10))},
          {"key", key},
          {"bucket", "reports"}};
}

}  // namespace

PaymentStore::PaymentStore(StoreOptions options) : options_(std::move(options)) {
  // An empty shop id is replaced by a random UUID once, so every answer from this store names the
  // same shop.
  if (options_.shop_id.empty()) options_.shop_id = NewUuid();
}

TimePoint PaymentStore::Now() const {
  // When an injected clock is set, it drives insert dates, expiry and the refund-period check.
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

json PaymentStore::ToJson(const Payment& p) const {
  json out = {{"id", p.id}};
  // Refunds are never given a code_identifier, so their answers leave this field out.
  if (!p.code_identifier.empty()) out["code_identifier"] = p.code_identifier;
  out["type"] = p.refund ? "REFUND_TO_BUSINESS" : "TO_BUSINESS";
  out["amount_unit"] = p.amount_unit;
  out["currency"] = p.currency;
  out["status"] = p.status;
  out["expired"] = p.expired;
  out["metadata"] = p.metadata;
  if (p.refund) {
    out["sender"] = {{"id", options_.shop_id}, {"type", "SHOP"}};
    out["receiver"] = {{"id", p.consumer_id}, {"type", "CONSUMER"}};
  } else {
    // A charge names its consumer only once it is accepted. Before that, the sender carries only
    // its type.
    out["sender"] = p.status == "ACCEPTED"
                        ? json{{"id", p.consumer_id}, {"type", "CONSUMER"}, {"name", "Simulated Consumer"}}
                        : json{{"type", "CONSUMER"}};
    out["receiver"] = {{"id", options_.shop_id}, {"type", "SHOP"}};
  }
  if (!p.closure_day.empty()) {
    const std::string& d = p.closure_day;
    // closure_day is yyyymmdd text, which is rewritten here as yyyy-mm-ddT00:00:00.000Z.
    out["daily_closure"] = {
        {"id", d}, {"date", d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T00:00:00.000Z"}};
  }
  out["insert_date"] = FormatUtcMillis(p.insert_date);
  out["expire_date"] = FormatUtcMillis(p.expire_date);
  if (p.external_code) out["external_code"] = *p.external_code;
  out["flow"] = "CHARGE";  // deprecated: the service answers CHARGE on every payment, refunds included
  // The contract's payment object names no parent: a refund does not say which payment it
  // gives back. Only the control side shows the link (All()).
  return out;
}

// Every lookup applies expiry first, so callers see an expired payment as CANCELED.
PaymentStore::Payment* PaymentStore::FindLocked(const std::string& id) {
  const auto found = payments_.find(id);
  if (found == payments_.end()) return nullptr;
  RefreshLocked(found->second, Now());
  return &found->second;
}

void PaymentStore::RefreshLocked(Payment& payment, TimePoint now) {
  // Expiry sets expired to true. That sets it apart from a cancel or a decline, which leave
  // expired false.
  if (payment.status == "PENDING" && now >= payment.expire_date) {
    payment.status = "CANCELED";
    payment.expired = true;
  }
}

void PaymentStore::AcceptLocked(Payment& payment, TimePoint when) {
  // The caller holds mutex_, so the woken readers see the new status only after the lock is
  // released.
  changed_.notify_all();
  payment.status = "ACCEPTED";
  // The closure day is the local day of acceptance, which DailyClosure later matches against.
  payment.closure_day = LocalDayText(when);
  // The consumer id is made only once. A refund arrives already carrying its parent's consumer id
  // and keeps it.
  if (payment.consumer_id.empty()) payment.consumer_id = NewUuid();
}

PaymentStore::Payment& PaymentStore::AddLocked(Payment payment) {
  // sequence orders payments whose insert_date is equal. The id is copied first because payment is
  // moved into the map.
  payment.id = NewUuid();
  payment.sequence = next_sequence_++;
  const std::string id = payment.id;
  // Returns a reference into payments_. No payment is ever removed, so later lookups find the same
  // entry.
  return payments_.emplace(id, std::move(payment)).first->second;
}

Answer PaymentStore::Create(const std::string& body, const std::string& idempotency_key) {
  // Parsing without exceptions yields a discarded value for bad JSON, and a discarded value is not
  // an object.
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object()) return InvalidRequest("Request body is not a JSON object");
  std::lock_guard lock(mutex_);
  // A repeated key returns the earlier payment in its current state, before the new body is
  // validated and whatever that body says.
  if (!idempotency_key.empty()) {
    const auto known = idempotent_.find(idempotency_key);
    if (known != idempotent_.end()) {
      if (Payment* earlier = FindLocked(known->second)) return JsonAnswer(ToJson(*earlier));
    }
  }
  const std::string flow = ReadString(request, "flow").value_or("");
  Answer answer;
  if (flow == "MATCH_CODE") answer = CreateChargeLocked(request);
  else if (flow == "REFUND") answer = CreateRefundLocked(request);
  else return InvalidRequest("Unsupported flow \"" + flow + "\"");
  // Only a 200 answer records the key, so a refused attempt can be retried under the same key.
  if (answer.status == 200 && !idempotency_key.empty())
    idempotent_[idempotency_key] = json::parse(answer.body)["id"].get<std::string>();
  return answer;
}

Answer PaymentStore::CreateChargeLocked(const json& request) {
  const std::optional<int64_t> amount = ReadAmount(request);
  if (!amount) return InvalidRequest("amount_unit must be a positive whole number");
  if (ReadString(request, "currency") != "EUR") return InvalidRequest("currency must be EUR");
  Payment payment;
  payment.amount_unit = *amount;
  payment.currency = "EUR";
  const auto external_code = ReadExternalCode(request);
  if (!external_code) return InvalidRequest("external_code must be a text of at most 50 characters");
  payment.external_code = *external_code;
  if (request.contains("metadata")) {
    if (!ValidMetadata(request["metadata"]))
      return InvalidRequest("metadata must be at most 20 texts with keys of up to 45 characters");
    payment.metadata = request["metadata"];
  }
  const TimePoint now = Now();
  payment.insert_date = now;
  payment.expire_date = now + kDefaultExpiry;
  if (request.contains("expiration_date")) {
    // An expiration_date that is not a text becomes "" and is then refused as unparsable.
    const std::optional<TimePoint> expiry = ParseUtcMillis(ReadString(request, "expiration_date").value_or(""));
    if (!expiry) return InvalidRequest("expiration_date is not a UTC date and time");
    payment.expire_date = *expiry;
  }
  payment.status = "PENDING";
  // The decline armed by DeclineNextAfterReads is used once: the next created charge takes it and
  // the store disarms it.
  payment.decline_after_reads = decline_next_after_reads_;
  decline_next_after_reads_ = -1;
  Payment& added = AddLocked(std::move(payment));
  // The code identifier is built from the id, so it can only be set after AddLocked has assigned
  // the id.
  added.code_identifier = "S6Y-PAY--" + Upper(added.id);
  return JsonAnswer(ToJson(added));
}

Answer PaymentStore::CreateRefundLocked(const json& request) {
  // The armed refusal is used once, and it is spent before the request is checked, so even a
  // malformed refund consumes it.
  if (refuse_next_refund_) {
    refuse_next_refund_ = false;
    return ErrorAnswer(400, 131, "Refund not allowed: the payment is too old");
  }
  const std::optional<std::string> parent_id = ReadString(request, "parent_payment_uid");
  if (!parent_id || parent_id->empty()) return InvalidRequest("parent_payment_uid is required");
  const std::optional<int64_t> amount = ReadAmount(request);
  if (!amount) return InvalidRequest("amount_unit must be a positive whole number");
  // The parent is looked up before the currency and metadata checks, so an unknown parent answers
  // 404 first.
  Payment* parent = FindLocked(*parent_id);
  if (parent == nullptr) return NotFound();
  if (ReadString(request, "currency") != "EUR") return InvalidRequest("currency must be EUR");
  const auto external_code = ReadExternalCode(request);
  if (!external_code) return InvalidRequest("external_code must be a text of at most 50 characters");
  if (request.contains("metadata") && !ValidMetadata(request["metadata"]))
    return InvalidRequest("metadata must be at most 20 texts with keys of up to 45 characters");
  return RefundLocked(*parent, *amount, request);
}

Answer PaymentStore::RefundLocked(Payment& parent, int64_t amount, const json& request) {
  if (parent.refund || parent.status != "ACCEPTED")
    return IllegalTransition("Only an accepted payment can be refunded");
  // Example: a charge of 1000 with 400 already refunded leaves 600, so a refund of 700 is refused.
  if (amount > parent.amount_unit - parent.refunded)
    return ErrorAnswer(400, 36, "Refund amount exceeds the refundable amount of the payment");
  // The age is counted from the parent's insert_date.
  if (Now() - parent.insert_date > kRefundPeriod)
    return ErrorAnswer(400, 131, "A payment can be refunded only within 365 days");
  Payment refund;
  refund.refund = true;
  refund.amount_unit = amount;
  refund.currency = parent.currency;
  refund.parent_id = parent.id;
  refund.consumer_id = parent.consumer_id;
  refund.external_code = ReadString(request, "external_code");
  if (request.contains("metadata") && request["metadata"].is_object()) refund.metadata = request["metadata"];
  const TimePoint now = Now();
  refund.insert_date = now;
  refund.expire_date = now;
  // The refund is accepted at once, with an expire_date equal to its insert date. AcceptLocked
  // gives it today's closure day and keeps the consumer id copied from the parent.
  AcceptLocked(refund, now);
  parent.refunded += amount;
  return JsonAnswer(ToJson(AddLocked(std::move(refund))));
}

Answer PaymentStore::Read(const std::string& id, std::chrono::seconds wait) {
  std::unique_lock lock(mutex_);
  Payment* payment = FindLocked(id);
  if (payment == nullptr) return NotFound();
  // An armed decline wins over accept_after_reads. With decline_after_reads N, read N+1 cancels
  // the payment, so with N = 0 the first read does.
  if (payment->status == "PENDING" && payment->decline_after_reads >= 0) {
    if (++payment->reads > payment->decline_after_reads) {
      payment->status = "CANCELED";
      changed_.notify_all();
    }
  } else if (payment->status == "PENDING" && options_.accept_after_reads >= 0 &&
             ++payment->reads > options_.accept_after_reads) {
    AcceptLocked(*payment, Now());
  }
  // Payments stay where they are in the map while it waits (none is ever removed).
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Waits while the payment is pending, until a change is notified, the store is closed or the
  // deadline passes. Expiry sends no notification, so a payment that expires during the wait is
  // only caught by the refresh after the loop.
  while (payment->status == "PENDING" && !closed_ && changed_.wait_until(lock, deadline) != std::cv_status::timeout) {
    RefreshLocked(*payment, Now());
  }
  RefreshLocked(*payment, Now());
  return JsonAnswer(ToJson(*payment));
}

// Sets closed_ and wakes every waiter, so pending long reads return at once instead of running to
// their deadlines.
void PaymentStore::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

Answer PaymentStore::Update(const std::string& id, const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  // The action is checked before locking. A body that is not an object, or any action other than
  // these three, is refused.
  const std::string action = request.is_object() ? ReadString(request, "action").value_or("") : "";
  if (action != "ACCEPT" && action != "CANCEL" && action != "CANCEL_OR_REFUND")
    return InvalidRequest("action must be ACCEPT, CANCEL or CANCEL_OR_REFUND");
  std::lock_guard lock(mutex_);
  Payment* payment = FindLocked(id);
  if (payment == nullptr) return NotFound();
  if (payment->refund) return IllegalTransition("A refund cannot be changed");
  // On a pending payment, ACCEPT accepts it, while CANCEL and CANCEL_OR_REFUND both cancel it.
  if (payment->status == "PENDING") {
    if (action == "ACCEPT") AcceptLocked(*payment, Now());
    else payment->status = "CANCELED";
    changed_.notify_all();
    return JsonAnswer(ToJson(*payment));
  }
  // An accepted payment with money left gives back the rest: 1000 with 300 refunded yields a
  // refund of 700 with no metadata.
  if (action == "CANCEL_OR_REFUND" && payment->status == "ACCEPTED" && payment->refunded < payment->amount_unit)
    return RefundLocked(*payment, payment->amount_unit - payment->refunded, json::object());
  // Everything else answers 403, for example CANCEL on an accepted or canceled payment, or
  // CANCEL_OR_REFUND after a full refund.
  return IllegalTransition("Payment is " + payment->status + ": action " + action + " not allowed");
}

std::vector<PaymentStore::Payment*> PaymentStore::NewestFirstLocked() {
  // A single time point refreshes every payment, so expiry is judged the same way across the whole
  // listing.
  const TimePoint now = Now();
  std::vector<Payment*> all;
  all.reserve(payments_.size());
  for (auto& [id, payment] : payments_) {
    RefreshLocked(payment, now);
    all.push_back(&payment);
  }
  // Orders by newest insert_date first. For equal dates, the payment added later (the higher
  // sequence) comes first.
  std::sort(all.begin(), all.end(), [](const Payment* a, const Payment* b) {
    if (a->insert_date != b->insert_date) return a->insert_date > b->insert_date;
    return a->sequence > b->sequence;
  });
  // The pointers stay valid only while mutex_ is held.
  return all;
}

Answer PaymentStore::List(const QueryParams& query) {
  // The query checks run before locking. limit defaults to 20 and must be from 1 to 100.
  int64_t limit = kDefaultLimit;
  if (const std::string* text = Param(query, "limit")) {
    const std::optional<int64_t> value = ReadCount(*text);
    if (!value || *value < 1 || *value > kMaxLimit) return InvalidRequest("limit must be between 1 and 100");
    limit = *value;
  }
  std::optional<int64_t> timestamp;
  if (const std::string* text = Param(query, "starting_after_timestamp")) {
    timestamp = ReadCount(*text);
    if (!timestamp) return InvalidRequest("starting_after_timestamp must be a number of milliseconds");
  }
  // Without a status parameter, only ACCEPTED payments are listed.
  std::string status = "ACCEPTED";
  if (const std::string* text = Param(query, "status")) {
    if (*text != "PENDING" && *text != "ACCEPTED" && *text != "CANCELED")
      return InvalidRequest("status must be PENDING, ACCEPTED or CANCELED");
    status = *text;
  }
  const std::string* cursor = Param(query, "starting_after");

  std::lock_guard lock(mutex_);
  const ListingReading& reading = options_.listing;
  std::vector<Payment*> all = NewestFirstLocked();
  // Oldest first is the exact reverse of newest first, ties included.
  if (reading.oldest_first) std::reverse(all.begin(), all.end());
  auto position = all.begin();
  if (cursor != nullptr) {
    // The cursor is searched for in the full ordered list, not the filtered one, and the listing
    // resumes just after it. An unknown id is refused.
    position = std::find_if(all.begin(), all.end(), [&](const Payment* p) { return p->id == *cursor; });
    if (position == all.end()) return InvalidRequest("starting_after names no payment");
    ++position;
  }
  json data = json::array();
  bool has_more = false;
  for (; position != all.end(); ++position) {
    const Payment& p = **position;
    if (p.status != status) continue;
    if (timestamp && !FollowsTimestamp(reading, UnixMillis(p.insert_date), *timestamp)) continue;
    // The limit is checked only after a further match is found, so has_more is true only when at
    // least one more item matches. Limit 2 with three matches gives two items and has_more true;
    // with two matches, has_more is false.
    if (static_cast<int64_t>(data.size()) == limit) {
      has_more = true;
      break;
    }
    json item = ToJson(p);
    // Only listing items lose external_code. GET and POST answers keep it.
    if (!reading.codes) item.erase("external_code");
    data.push_back(std::move(item));
  }
  return JsonAnswer({{"has_more", has_more}, {"data", std::move(data)}});
}

// Changes the reading at runtime, and later List calls use it.
void PaymentStore::SetListingReading(const ListingReading& reading) {
  std::lock_guard lock(mutex_);
  options_.listing = reading;
}

Answer PaymentStore::DailyClosure(const std::string& day, bool generate_pdf) {
  // The day is checked before locking, and a bad day gets a plain error answer, not the JSON error
  // form.
  if (!IsValidDayText(day)) return PlainErrorAnswer(400, "Invalid date: expected yyyymmdd");
  std::lock_guard lock(mutex_);
  int64_t total = 0;
  for (const auto& [id, p] : payments_) {
    // Only accepted payments whose closure day matches are counted, and refunds subtract. A charge
    // of 1000 and a refund of 300 on that day give 700.
    if (p.status != "ACCEPTED" || p.closure_day != day) continue;
    total += p.refund ? -p.amount_unit : p.amount_unit;
  }
  return JsonAnswer({{"shop_daily_closure",
                      {{"id", day + "__" + options_.shop_id},
                       {"type", "SHOP"},
                       {"customer_uid", options_.shop_id},
                       {"amount_unit", total},
                       {"currency", "EUR"}}},
                     {"pdf", generate_pdf ? PdfLink(day, options_.shop_id, Now()) : json(nullptr)}});
}

// Control call that accepts a pending charge. A refund or a payment that is no longer pending
// answers 403.
Answer PaymentStore::Accept(const std::string& id) {
  std::lock_guard lock(mutex_);
  Payment* payment = FindLocked(id);
  if (payment == nullptr) return NotFound();
  if (payment->refund || payment->status != "PENDING")
    return IllegalTransition("Payment is " + payment->status + ": it cannot be accepted");
  AcceptLocked(*payment, Now());
  return JsonAnswer(ToJson(*payment));
}

// Arms a decline for the next created charge. A negative count leaves it unarmed, because Read
// acts only on counts of 0 or more.
void PaymentStore::DeclineNextAfterReads(int aReads) {
  std::lock_guard lock(mutex_);
  decline_next_after_reads_ = aReads;
}

// Arms or disarms a one-time 131 refusal of the next refund request.
void PaymentStore::RefuseNextRefund(bool aRefuse) {
  std::lock_guard lock(mutex_);
  refuse_next_refund_ = aRefuse;
}

// Control call that cancels a pending charge, leaving expired false, and wakes any waiting reads.
Answer PaymentStore::Decline(const std::string& id) {
  std::lock_guard lock(mutex_);
  Payment* payment = FindLocked(id);
  if (payment == nullptr) return NotFound();
  if (payment->refund || payment->status != "PENDING")
    return IllegalTransition("Payment is " + payment->status + ": it cannot be declined");
  payment->status = "CANCELED";
  changed_.notify_all();
  return JsonAnswer(ToJson(*payment));
}

// Control call that adds a payment with a chosen status and dates. Currency defaults to EUR and is
// stored as given, without Create's EUR check.
Answer PaymentStore::Seed(const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object()) return InvalidRequest("Request body is not a JSON object");
  const std::optional<int64_t> amount = ReadAmount(request);
  if (!amount) return InvalidRequest("amount_unit must be a positive whole number");
  Payment payment;
  payment.amount_unit = *amount;
  payment.currency = ReadString(request, "currency").value_or("EUR");
  payment.external_code = ReadString(request, "external_code");
  const std::string status = ReadString(request, "status").value_or("PENDING");
  if (status != "PENDING" && status != "ACCEPTED" && status != "CANCELED")
    return InvalidRequest("status must be PENDING, ACCEPTED or CANCELED");
  const TimePoint now = Now();
  payment.insert_date = now;
  if (request.contains("insert_date")) {
    const std::optional<TimePoint> when = ParseUtcMillis(ReadString(request, "insert_date").value_or(""));
    if (!when) return InvalidRequest("insert_date is not a UTC date and time");
    payment.insert_date = *when;
  }
  // The default expiry is two hours after the insert date. A seeded pending payment with an old
  // insert_date therefore shows as an expired CANCELED payment at its next lookup.
  payment.expire_date = payment.insert_date + kDefaultExpiry;
  if (request.contains("expire_date")) {
    const std::optional<TimePoint> when = ParseUtcMillis(ReadString(request, "expire_date").value_or(""));
    if (!when) return InvalidRequest("expire_date is not a UTC date and time");
    payment.expire_date = *when;
  }
  // ACCEPTED is stored as PENDING and then accepted below. That way AcceptLocked sets the closure
  // day from the insert date and creates a consumer id.
  payment.status = status == "ACCEPTED" ? "PENDING" : status;
  std::lock_guard lock(mutex_);
  Payment& added = AddLocked(std::move(payment));
  added.code_identifier = "S6Y-PAY--" + Upper(added.id);
  if (status == "ACCEPTED") AcceptLocked(added, added.insert_date);
  return JsonAnswer(ToJson(added));
}

// Control view of every payment, newest first. Refunds here carry parent_payment_uid, which the
// API answers leave out.
json PaymentStore::All() {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const Payment* p : NewestFirstLocked()) {
    json item = ToJson(*p);
    if (p->refund) item["parent_payment_uid"] = p->parent_id;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qvpa::gbsim
