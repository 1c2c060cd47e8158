/*
 * Maps each named certification scenario onto settings of a SimServer: its fault plan, its clock
 * offset, or its store's waiting decline and refund refusal. Scenarios() holds the fixed table of
 * names, body parameters and expected till outcomes, which ScenariosToJson serves and the
 * scenarios test compares row by row with the guide. StartScenario reads the optional body, checks
 * each whole-number parameter against its range and applies one scenario. Each call changes only
 * the settings its scenario names and leaves the others as they were, so scenarios pile up until
 * "none" resets all of them.
 */
#include "tools/gbusiness-sim/scenarios.h"

#include <stdexcept>

#include "tools/gbusiness-sim/server.h"

namespace qvpa::gbsim {

namespace {

// Enough uses of a fault to cover every resend of one operation.
constexpr int kEveryResend = 10;
// A fault meant to last until the scenario ends.
constexpr int kUntilEnded = 1'000'000;

// Returns fallback when body is not an object (null for an empty request body) or lacks the key. A
// present value must be an integer within [low, high], both ends included, and is compared as
// 64-bit before being narrowed to int. E.g. {} gives 2 for reads, {"reads": 5} gives 5, and
// {"reads": 1001} or {"reads": 2.5} throws std::invalid_argument, which the control handler turns
// into a 400 answer.
int IntParameter(const nlohmann::json& body, const char* name, int fallback, int low, int high) {
  if (!body.is_object() || !body.contains(name)) return fallback;
  const nlohmann::json& value = body[name];
  if (!value.is_number_integer() || value.get<int64_t>() < low || value.get<int64_t>() > high) {
    throw std::invalid_argument(std::string(name) + " must be a whole number from " + std::to_string(low) +
                                " to " + std::to_string(high));
  }
  return value.get<int>();
}

// Sets only kind, count, method and path; every other field keeps Fault's defaults, so callers set
// status, code, message or delay_ms on the result afterwards.
Fault MakeFault(FaultKind kind, int count, const std::string& method, const std::string& path) {
  Fault fault;
  fault.kind = kind;
  fault.count = count;
  fault.method = method;
  fault.path = path;
  return fault;
}

// The payment-creation path; the four creation scenarios aim their faults at POSTs to it only.
const std::string kPayments = "/g_business/v1/payments";

}  // namespace

const std::vector<Scenario>& Scenarios() {
  // Built once, on first call, and returned by reference. The scenarios test requires the guide's
  // table to list these rows in this order with this exact text, so adding, moving or rewording a
  // row means editing the guide to match.
  static const std::vector<Scenario> scenarios = {
      {"decline-after-reads", "{\"reads\": N} (default 2)",
       "The next payment created is declined by its customer once it was read more than N times.",
       "BEGIN 0; the first N DOs -1 PENDING (Outcome pending); the next DO -1 CANCELED (Outcome declined)."},
      {"never-answered", "",
       "Every service request's connection is closed without an answer, until the scenario ends.",
       "BEGIN -1, Outcome unknown: VERIFYTRAN once the service answers again (it may still be -1, unknown)."},
      {"drop-before-store", "",
       "The next payment creations (a BEGIN and its resends) are dropped before anything is stored.",
       "BEGIN -1, Outcome unknown; VERIFYTRAN -1 \"Verification incomplete\" (Outcome unknown) for "
       "RequestTimeout + 10 s after the BEGIN, then -1 not found (Outcome refused): nothing was made."},
      {"drop-after-store", "",
       "The next payment creations are stored, then their connections are closed without an answer.",
       "BEGIN -1, Outcome unknown; VERIFYTRAN -1 PENDING (Outcome pending): the payment exists and waits for its customer."},
      {"reset-during-answer", "",
       "The next payment creations are stored, then their answers break off halfway.",
       "BEGIN -1, Outcome unknown; VERIFYTRAN -1 PENDING (Outcome pending): the payment exists."},
      {"time-out", "{\"delay_ms\": N} (default 35000)",
       "The next payment creations are stored and answered after N ms, beyond the till's time limit.",
       "BEGIN -1 after RequestTimeout, Outcome unknown; VERIFYTRAN -1 PENDING (Outcome pending)."},
      {"refused-key", "",
       "Every signed request is refused with 401 code 34 (the key is not registered), until the scenario ends.",
       "-1 \"Unauthorized\", Outcome refused: nothing changed; the device log names the key id."},
      {"wrong-clock", "{\"offset_s\": N} (default 3600)",
       "The service's clock runs N seconds ahead of the machine's: signed dates are refused with 401 code 34.",
       "-1 \"Unauthorized\", Outcome refused; the device log says how far the till's clock is off."},
      {"refund-refused", "",
       "The next refund asked for is refused with 400 code 131: too late to refund (payments are not touched).",
       "REFUND -1 \"Bad Request\", Outcome refused: nothing was given back."},
      {"none", "", "Ends every scenario: planned faults cleared, the clock back, no decline waiting.",
       "Normal answers again."},
  };
  return scenarios;
}

void StartScenario(SimServer& server, const std::string& name, const nlohmann::json& body) {
  FaultPlan& faults = server.faults();
  // Undoes every other scenario at once; -1 is the value this code uses to call off a waiting
  // decline, outside the 0 to 1000 range that decline-after-reads accepts.
  if (name == "none") {
    faults.Clear();
    server.SetClockOffset(0);
    server.store().DeclineNextAfterReads(-1);
    server.store().RefuseNextRefund(false);
  } else if (name == "decline-after-reads") {
    // 0 is accepted: by the table row, the payment is then declined at its first read.
    server.store().DeclineNextAfterReads(IntParameter(body, "reads", 2, 0, 1000));
  } else if (name == "never-answered") {
    // Given no method and the bare service prefix as its path so that, as the table row says,
    // every service request is closed; kUntilEnded keeps it pending until "none" clears the plan.
    faults.Add(MakeFault(FaultKind::kClose, kUntilEnded, "", "/g_business/v1/"));
  } else if (name == "drop-before-store") {
    // kClose drops the request in HandleService before Serve runs, so nothing is stored;
    // kEveryResend uses cover the BEGIN and its resends.
    faults.Add(MakeFault(FaultKind::kClose, kEveryResend, "POST", kPayments));
  } else if (name == "drop-after-store") {
    // kCloseAfter lets Serve store the payment and only then drops the connection.
    faults.Add(MakeFault(FaultKind::kCloseAfter, kEveryResend, "POST", kPayments));
  } else if (name == "reset-during-answer") {
    faults.Add(MakeFault(FaultKind::kResetDuring, kEveryResend, "POST", kPayments));
  } else if (name == "time-out") {
    // kSlow sleeps after Serve has stored the payment; the 35,000 ms default is meant to exceed
    // the till's request time limit, and the cap is 600,000 ms, ten minutes.
    Fault slow = MakeFault(FaultKind::kSlow, kEveryResend, "POST", kPayments);
    slow.delay_ms = IntParameter(body, "delay_ms", 35'000, 0, 600'000);
    faults.Add(slow);
  } else if (name == "refused-key") {
    // Answers every service request with this error until "none"; HandleService sends it before
    // touching the store.
    Fault refused = MakeFault(FaultKind::kStatus, kUntilEnded, "", "/g_business/v1/");
    refused.status = 401;
    refused.code = 34;
    refused.message = "Invalid signature";
    faults.Add(refused);
  } else if (name == "wrong-clock") {
    // The range is plus or minus ten 366-day years, 316,224,000 s, which fits in an int.
    server.SetClockOffset(IntParameter(body, "offset_s", 3600, -10 * 366 * 86'400, 10 * 366 * 86'400));
  } else if (name == "refund-refused") {
    server.store().RefuseNextRefund(true);
  } else {
    // Names the listing route in the message so the 400 answer tells the caller where to find
    // valid names.
    throw std::invalid_argument("unknown scenario \"" + name + "\" (GET /control/scenarios lists them)");
  }
}

// Serves GET /control/scenarios: one object per table row, in the table's order, with the struct's
// field names as keys.
nlohmann::json ScenariosToJson() {
  nlohmann::json list = nlohmann::json::array();
  for (const Scenario& s : Scenarios()) {
    list.push_back({{"name", s.name}, {"parameters", s.parameters}, {"plays", s.plays}, {"till_sees", s.till_sees}});
  }
  return list;
}

}  // namespace qvpa::gbsim
