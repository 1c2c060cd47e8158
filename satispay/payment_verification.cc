// kPayment_SATISPAY's verification (VERIFYTRAN), and the listing walk it shares between the
// search for a payment and the lookup of its refunds.
#include "satispay/payment_verification.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/text.h"
#include "base/text_helpers.h"
#include "request/payment_sections.h"
#include "satispay/json_utils.h"
#include "satispay/payment_journal.h"
#include "satispay/payment_satispay.h"
#include "satispay/service_api.h"

namespace qvpa {
namespace {

using nlohmann::json;

constexpr double kMillisecondsPerDay = 86400000.0;
constexpr double kUnixEpochDays = 25569.0;  // 1 January 1970 as a TDateTime
// How long after its time limit an unanswered BEGIN is still taken as possibly in flight:
// the margin within which a payment it made shows in the listing.
constexpr int64_t kUnansweredBeginGraceMs = 10000;

// "insert_date" of a payment as UTC date-time: yyyy-mm-ddThh:nn:ss[.fff][Z|+hh:mm|-hh:mm].
TDateTime IsoToUtc(const std::u16string& aText) {
  TDateTime value = ISOToDateTime(aText);
  size_t i = 19;
  if (i < aText.size() && aText[i] == u'.') {
    ++i;
    while (i < aText.size() && aText[i] >= u'0' && aText[i] <= u'9') ++i;
  }
  if (i < aText.size() && (aText[i] == u'+' || aText[i] == u'-')) {
    const std::u16string zone = aText.substr(i + 1);
    int32_t hours = 0;
    int32_t minutes = 0;
    const bool read = zone.size() >= 2 && TryStrToInt(zone.substr(0, 2), hours) &&
                      (zone.size() == 2 ||
                       TryStrToInt(zone.substr(zone[2] == u':' ? 3 : 2, 2), minutes));
    if (!read || hours > 23 || minutes > 59 || hours < 0 || minutes < 0) {
      throw EQVError(u"DateTime Format invalid: [" + aText + u"]");
    }
    const double offset = (hours * 60.0 + minutes) / 1440.0;
    value += aText[i] == u'+' ? -offset : offset;
  }
  return value;
}

}  // namespace

ListingWalkEnd WalkListing(const std::u16string& aFirstQuery, std::u16string_view aFilter,
                           int aPageBudget, const ListingReader& aRead, const ListingVisitor& aVisit) {
  bool more = true;
  std::u16string last_id;
  for (int page = 0; more; ++page) {
    if (page == aPageBudget) return ListingWalkEnd::kPageBudgetSpent;
    std::u16string query = page > 0 ? u"?starting_after=" + EncodeUrlPart(last_id) + u"&limit=20" : aFirstQuery;
    query += aFilter;
    const std::optional<json> listed = aRead(query);
    if (!listed) return ListingWalkEnd::kUnreadable;
    const auto has_more = listed->find("has_more");
    if (has_more != listed->end() && has_more->is_boolean()) more = has_more->get<bool>();
    const json* data = kJSONUtils::GetArray(&*listed, u"data");
    if (data->empty()) return more ? ListingWalkEnd::kEmptyPageWithMore : ListingWalkEnd::kLastPage;
    for (const json& item : *data) {
      last_id = kJSONUtils::GetString(&item, u"id");
      if (!aVisit(item, last_id)) return ListingWalkEnd::kStopped;
    }
  }
  return ListingWalkEnd::kLastPage;
}

bool ListingOrder::PassedWindow(TDateTime aInserted, bool aBeforeWindow, bool aFirstMayEnd) {
  if (have_previous_ && aInserted > previous_) oldest_first_ = true;
  const bool passed = aBeforeWindow && !oldest_first_ && (have_previous_ || aFirstMayEnd);
  previous_ = aInserted;
  have_previous_ = true;
  return passed;
}

std::optional<JournalEntry> kPayment_SATISPAY::LastBegin(const std::u16string& aReference, bool& aFromJournalOnly) {
  aFromJournalOnly = false;
  std::optional<JournalEntry> row;
  UseJournal(u"read", [&](PaymentJournal& aJournal) { row = aJournal.Latest(aReference, fLogId); });
  const auto own = fBegun.find(aReference);
  if (own != fBegun.end()) {
    JournalEntry entry = own->second;
    // Another process of this device may have learnt its id since.
    if (row && row->idempotency_key == entry.idempotency_key && entry.payment_id.empty()) {
      entry.payment_id = row->payment_id;
      if (!row->status.empty()) entry.status = row->status;
    }
    return entry;
  }
  const PaymentJournal* journal = fJournal.get();
  aFromJournalOnly = row.has_value() && (journal == nullptr || !journal->Writable() || fJournalWriteFailed);
  return row;
}

bool kPayment_SATISPAY::FitsBegin(const JournalEntry& aBegun, int64_t aInsertedMs, int64_t aAmountRaw) const {
  if (aAmountRaw != aBegun.amount_raw) return false;
  // The BEGIN's time on the service's clock: the till's may be off.
  const int64_t begun = aBegun.begun_ms - fClockAheadMs;
  return aInsertedMs >= begun - kUnansweredBeginGraceMs &&
         aInsertedMs <= begun + aBegun.time_limit_ms + kUnansweredBeginGraceMs;
}

bool kPayment_SATISPAY::OwnedElsewhere(const std::u16string& aId, const JournalEntry* aBegun) {
  std::optional<JournalEntry> owner;
  UseJournal(u"read", [&](PaymentJournal& aJournal) { owner = aJournal.ByPaymentId(aId); });
  return owner && (aBegun == nullptr || owner->idempotency_key != aBegun->idempotency_key);
}

bool kPayment_SATISPAY::VerifyTran(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  const bool ok = VerifyPayment(aReceipt, aResult);
  // Only a completed search says "not found"; a failed read tells nothing about the payment.
  if (!ok && aResult.Outcome == qvOutcome::oc_Unset && LastExchange() != Exchange::kNone &&
      LastExchange() != Exchange::kNotSent) {
    aResult.Outcome = qvOutcome::oc_Unknown;
  }
  return ok;
}

bool kPayment_SATISPAY::VerifyPayment(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  Log(tQV_MessageType::let_info, u"kSATISPAY.VerifyTran", u"ReceiptId=" + aReceipt.ReceiptId());
  // An empty code would match payments made without one: no search, a clear refusal.
  if (aReceipt.ReceiptId().empty()) {
    aResult.Error = true;
    aResult.ErrorText = u"ReceiptId missing: VERIFYTRAN needs the reference of the payment"
                        u" (the Reference sent with BEGIN) in <ReceiptId>";
    return false;
  }
  bool maybe_stale = false;
  const std::optional<JournalEntry> begun = LastBegin(aReceipt.ReceiptId(), maybe_stale);
  // The journal could not record this process's BEGINs: its row may be an earlier sale's.
  const auto stale_match = [&]() {
    aResult.Error = true;
    aResult.Outcome = qvOutcome::oc_Unknown;
    aResult.ErrorText = u"Verification incomplete: the payment journal cannot be written, so payment " +
                        aResult.PaymentNumber + u" of " + aResult.PaymentAmount.ToText() +
                        u" may be an earlier payment with this reference; check the shop's records";
    return false;
  };
  if (begun && !begun->payment_id.empty()) {
    // The id is known: one read answers, whatever the listing gives.
    Log(tQV_MessageType::let_info, u"kSATISPAY.VerifyTran",
        u"payment " + begun->payment_id + u" from the journal (" + begun->device + u")");
    fJSONRequest.clear();
    if (!ExecuteRequest(kPayments, kGet, nullptr, u"", begun->payment_id)) {
      aResult.Error = true;
      return false;
    }
    JournalAnswer(u"");
    if (!ReadPaymentResponse(aReceipt, aResult)) return false;
    if (maybe_stale) return stale_match();
    return ReportRefunds(aResult);
  }
  if (begun) {
    Log(tQV_MessageType::let_info, u"kSATISPAY.VerifyTran",
        u"begun by " + begun->device + u" without an answer: searching the listings for its amount and time");
  }
  if (GetTransactionsByRange(aReceipt.ReceiptId(), std::floor(Now()), begun ? &*begun : nullptr)) {
    if (begun) JournalAnswer(begun->idempotency_key);
    if (!ReadPaymentResponse(aReceipt, aResult)) return false;
    if (maybe_stale) return stale_match();
    return ReportRefunds(aResult);
  }
  if (fSearchFailed) {
    // A listing request failed: the channel holds its error. Nothing is known.
    aResult.Error = true;
    aResult.Outcome = qvOutcome::oc_Unknown;
    return false;
  }
  // A BEGIN that got no answer may still be stored by the service for a while after the
  // device gave up: "not found" then would have the till charge the customer twice.
  if (begun && begun->payment_id.empty() && begun->status != kNotMade) {
    const int64_t since = PaymentJournal::NowMs() - begun->begun_ms;
    if (since < begun->time_limit_ms + kUnansweredBeginGraceMs) {
      aResult.Error = true;
      aResult.Outcome = qvOutcome::oc_Unknown;
      aResult.ErrorText = u"Verification incomplete: the BEGIN with this reference " + IntToStr(since / 1000) +
                          u" s ago got no answer and the service may still store it; ask again in a few seconds";
      return false;
    }
  }
  aResult.Error = true;
  aResult.ErrorText = u"Transaction with external_code " + aReceipt.ReceiptId() + u" not found";
  aResult.Outcome = qvOutcome::oc_Refused;  // the service has no such payment: nothing was made
  return false;
}

nlohmann::json kPayment_SATISPAY::ReadListingPage() {
  json page;
  try {
    page = ParseAnswerObject(fJSONResponse);
  } catch (...) {
    fJSONResponse.clear();
    throw;
  }
  if (kJSONUtils::GetArray(&page, u"data") == nullptr) {
    fJSONResponse.clear();
    throw EQVError(u"Invalid JSON: the listing has no \"data\" array");
  }
  return page;
}

bool kPayment_SATISPAY::GetTransactionsByRange(const std::u16string& aCode, TDateTime aDay,
                                               const JournalEntry* aBegun) {
  const TDateTime start = std::floor(aDay) - 1;
  fJSONResponse.clear();
  fSearchFailed = false;
  ListingSearch search = SearchListings(aCode, start, true, aBegun);
  int64_t searched = search.searched;
  if (search.found) {
    Log(tQV_MessageType::let_info, u"kSATISPAY.GetTransactionsByRange",
        u"found in the listing from starting_after_timestamp");
    return true;
  }
  if (search.failed) {
    fSearchFailed = true;
    return false;
  }
  if (search.first_pages_empty) {
    // Nothing at all from the timestamp: the service may read it as "created after" (in Unix
    // milliseconds) rather than as a place in the list. The listings from their top decide.
    Log(tQV_MessageType::let_info, u"kSATISPAY.GetTransactionsByRange",
        u"every listing empty from starting_after_timestamp: searching without it");
    search = SearchListings(aCode, start, false, aBegun);
    searched += search.searched;
    if (search.found) {
      Log(tQV_MessageType::let_info, u"kSATISPAY.GetTransactionsByRange",
          u"found in the listing without starting_after_timestamp");
      return true;
    }
    if (search.failed) {
      fSearchFailed = true;
      return false;
    }
  }
  fJSONResponse.clear();
  if (search.incomplete) {
    throw EQVError(u"Verification incomplete: " + IntToStr(searched) +
                   u" payments searched, window not exhausted");
  }
  // Items without external_code could be the payment: "not found" would be a guess.
  if (search.without_code > 0) {
    throw EQVError(u"Verification incomplete: the service's listing gives no external codes (" +
                   IntToStr(search.without_code) + u" of " + IntToStr(searched) +
                   u" payments searched carry none)");
  }
  return false;
}

kPayment_SATISPAY::ListingSearch kPayment_SATISPAY::SearchListings(const std::u16string& aCode,
                                                                   TDateTime aStart,
                                                                   bool aFromTimestamp,
                                                                   const JournalEntry* aBegun) {
  const auto start_value = static_cast<int64_t>(std::llround(aStart * kMillisecondsPerDay));
  // The service lists ACCEPTED payments when no status is asked for. PENDING goes first:
  // a payment leaves it only for ACCEPTED or CANCELED, which are listed after it, so a
  // payment that changes status while the search runs is still seen once.
  static constexpr const char16_t* kStatusQueries[] = {u"&status=PENDING", u"", u"&status=CANCELED"};
  const std::u16string first_query =
      aFromTimestamp ? u"?starting_after_timestamp=" + IntToStr(start_value) + u"&limit=20" : u"?limit=20";
  const ListingReader read = [this](const std::u16string& aQuery) {
    fJSONRequest.clear();
    Log(tQV_MessageType::let_info, u"kSATISPAY.GetTransactionsByRange", u"");
    return ReadListing(aQuery);
  };
  ListingSearch search;
  for (const char16_t* status_query : kStatusQueries) {
    // Each listing ends at a match, at a payment older than the window (once the listing
    // shows itself newest first), when the service has no more pages, on a failed request,
    // or when its page budget is spent.
    ListingOrder order;
    const ListingWalkEnd end = WalkListing(first_query, status_query, kVerifyPagesPerStatus, read,
                                           [&](const json& payment, const std::u16string& aId) {
      search.first_pages_empty = false;
      ++search.searched;
      const auto code_member = payment.is_object() ? payment.find("external_code") : payment.end();
      const bool has_code = payment.is_object() && code_member != payment.end() && code_member->is_string();
      const std::u16string code = kJSONUtils::GetString(&payment, u"external_code");
      TDateTime inserted = 0;
      Currency amount;
      try {
        inserted = IsoToUtc(kJSONUtils::GetString(&payment, u"insert_date"));
        if (aBegun != nullptr) amount = kJSONUtils::GetCurrency(&payment, u"amount_unit");
      } catch (...) {
        fJSONResponse.clear();
        throw;
      }
      // A refund carries no code of its own and is never the payment asked for.
      const bool refund = kJSONUtils::GetString(&payment, u"type") == u"REFUND_TO_BUSINESS" ||
                          kJSONUtils::GetString(&payment, u"flow") == u"REFUND";
      const int64_t inserted_ms = std::llround((inserted - kUnixEpochDays) * kMillisecondsPerDay);
      // With the BEGIN known, only a payment of its amount made while it ran can be it: a
      // reference repeats from day to day and from till to till.
      const bool fits = aBegun == nullptr || (!refund && FitsBegin(*aBegun, inserted_ms, amount.Raw()));
      if (!has_code && !refund && aBegun == nullptr) ++search.without_code;
      // Without a code, an item of the BEGIN's amount made while it ran may be it: read by id.
      if (!has_code && !refund && aBegun != nullptr && !aId.empty() && fits && !OwnedElsewhere(aId, aBegun)) {
        ++search.candidates_read;
        const int candidate = ReadCandidate(aId, aCode);
        if (candidate < 0) search.failed = true;
        if (candidate > 0) search.found = true;
        if (candidate != 0) return false;
      }
      if (!code.empty() && code == aCode && fits && !OwnedElsewhere(aId, aBegun)) {
        fJSONResponse = FromUtf8(payment.dump(-1, ' ', false, json::error_handler_t::replace));
        search.found = true;
        return false;
      }
      // A listing's first item alone does not show its order: one that runs oldest first
      // begins with the oldest payments, whatever starting_after_timestamp asked for.
      return !order.PassedWindow(inserted, std::floor(inserted) < aStart, false);
    });
    if (search.found || search.failed) return search;
    if (end == ListingWalkEnd::kUnreadable) {
      search.failed = true;
      return search;
    }
    if (end == ListingWalkEnd::kPageBudgetSpent || end == ListingWalkEnd::kEmptyPageWithMore) {
      search.incomplete = true;
    }
  }
  return search;
}

std::optional<nlohmann::json> kPayment_SATISPAY::ReadListing(const std::u16string& aQuery) {
  // A listing page is only read: one that failed, was not JSON, or announced more with
  // nothing on it is asked for again. A whole day's search reads many pages, and one
  // failed page would otherwise fail the search.
  json answer;
  for (int attempt = 1;; ++attempt) {
    fJSONResponse.clear();  // a failed request leaves it so
    if (!ExecuteRequest(kPayments, kGet, nullptr, aQuery, u"")) {
      if (attempt < kListingPageTries) continue;
      return std::nullopt;
    }
    try {
      answer = ReadListingPage();
    } catch (const EQVError&) {
      if (attempt < kListingPageTries) continue;
      throw;
    }
    const json* items = kJSONUtils::GetArray(&answer, u"data");
    const auto announced = answer.find("has_more");
    const bool empty_with_more =
        items->empty() && announced != answer.end() && announced->is_boolean() && announced->get<bool>();
    if (!empty_with_more || attempt == kListingPageTries) return answer;
  }
}

int kPayment_SATISPAY::ReadCandidate(const std::u16string& aId, const std::u16string& aCode) {
  fJSONRequest.clear();
  Log(tQV_MessageType::let_info, u"kSATISPAY.GetTransactionsByRange", u"candidate " + aId);
  if (!ExecuteRequest(kPayments, kGet, nullptr, u"", aId)) {
    fJSONResponse.clear();
    return -1;
  }
  json read;
  try {
    read = ParseAnswerObject(fJSONResponse);
  } catch (...) {
    fJSONResponse.clear();
    throw;
  }
  if (kJSONUtils::GetString(&read, u"external_code") == aCode) return 1;
  fJSONResponse.clear();
  return 0;
}

// ---- Refunds of a verified payment ----

bool kPayment_SATISPAY::ReportRefunds(_int_PAY_result& aResult) {
  const std::u16string found = fJSONResponse;
  const json payment = ParseAnswerObject(found);
  const std::u16string id = kJSONUtils::GetString(&payment, u"id");
  const Currency amount = kJSONUtils::GetCurrency(&payment, u"amount_unit");
  const std::u16string currency = kJSONUtils::GetString(&payment, u"currency");
  const std::u16string customer = kJSONUtils::GetString(kJSONUtils::GetObject(&payment, u"sender"), u"id");
  const std::u16string paid_text = kJSONUtils::GetString(&payment, u"insert_date");
  const TDateTime paid_at = paid_text.empty() ? 0 : IsoToUtc(paid_text);

  int64_t linked = 0;
  std::vector<RefundRequest> open;
  UseJournal(u"read the refunds", [&](PaymentJournal& aJournal) {
    linked = aJournal.RefundedRaw(id);
    open = aJournal.OpenRefundRequests(id);
  });
  // Without the journal, this process's own requests still count.
  if (Journal() == nullptr) {
    for (const RefundRequest& request : fRefundRequests) {
      if (request.payment_id == id && request.refund_id.empty() && request.status != kNotMade) open.push_back(request);
    }
  }
  aResult.RefundedAmount = Currency::FromRaw(linked);
  if (amount.Raw() > 0 && linked >= amount.Raw() && open.empty()) {
    Log(tQV_MessageType::let_info, u"kSATISPAY.VerifyTran",
        u"refunded " + aResult.RefundedAmount.ToText() + u" of " + amount.ToText() + u" by this till's journal");
    aResult.Error = true;
    aResult.ErrorText = u"REFUNDED";
    aResult.Outcome = qvOutcome::oc_Declined;
    return false;
  }
  // Refunds made elsewhere, or not journalled here: the service's answers name no payment
  // they give back, only the customer they go to. A refund this till asked for without an
  // answer is looked for among them.
  const size_t asked = open.size();
  const std::optional<int64_t> unlinked = UnlinkedRefunds(customer, paid_at, id, open);
  fJSONResponse = found;
  if (!unlinked) {
    aResult.Error = true;
    return false;
  }
  if (open.size() != asked) {
    UseJournal(u"read the refunds", [&](PaymentJournal& aJournal) { linked = aJournal.RefundedRaw(id); });
    if (Journal() == nullptr) {
      for (const RefundRequest& request : fRefundRequests) {
        if (request.payment_id == id && !request.refund_id.empty() && request.status == u"FOUND") {
          linked += request.amount_raw;
        }
      }
    }
    aResult.RefundedAmount = Currency::FromRaw(linked);
  }
  // A refund asked for without an answer and not listed may still be made for a while.
  for (const RefundRequest& request : open) {
    const int64_t since = PaymentJournal::NowMs() - request.begun_ms;  // both on the till's clock
    if (since < request.time_limit_ms + kUnansweredBeginGraceMs) {
      aResult.Error = true;
      aResult.Outcome = qvOutcome::oc_Unknown;
      aResult.ErrorText = u"Verification incomplete: the " + request.action + u" of this payment " +
                          IntToStr(since / 1000) + u" s ago got no answer and the service may still make it;"
                          u" ask again in a few seconds";
      return false;
    }
    AnswerRefundRequest(request, u"", kNotMade);  // not listed once its time ran out: not made
  }
  if (amount.Raw() > 0 && linked >= amount.Raw()) {
    aResult.Error = true;
    aResult.ErrorText = u"REFUNDED";
    aResult.Outcome = qvOutcome::oc_Declined;
    return false;
  }
  aResult.UnlinkedRefundAmount = Currency::FromRaw(*unlinked);
  Log(tQV_MessageType::let_info, u"kSATISPAY.VerifyTran",
      u"refunded " + aResult.RefundedAmount.ToText() + u" by this till's journal, " +
          aResult.UnlinkedRefundAmount.ToText() + u" to its customer not linked to a payment");
  if (*unlinked > 0 && linked + *unlinked >= amount.Raw()) {
    aResult.Error = true;
    aResult.Outcome = qvOutcome::oc_Unknown;
    aResult.ErrorText = u"Refund not linked: refunds of " + aResult.UnlinkedRefundAmount.ToText() + u" " +
                        currency + u" went to this payment's customer after it was paid, and the service does"
                        u" not say which payment a refund gives back; this payment of " + amount.ToText() +
                        u" " + currency + u" may have been refunded in full. Check the shop's records before"
                        u" booking it";
    return false;
  }
  return true;
}

std::optional<int64_t> kPayment_SATISPAY::UnlinkedRefunds(const std::u16string& aCustomer, TDateTime aSince,
                                                          const std::u16string& aPaymentId,
                                                          std::vector<RefundRequest>& aOpen) {
  // The service lists ACCEPTED payments, refunds among them, when no status is asked for.
  const ListingReader read = [this](const std::u16string& aQuery) {
    fJSONRequest.clear();
    Log(tQV_MessageType::let_info, u"kSATISPAY.Refunds", u"");
    return ReadListing(aQuery);
  };
  int64_t total = 0;
  ListingOrder order;
  const ListingWalkEnd end = WalkListing(u"?limit=20", u"", kVerifyPagesPerStatus, read,
                                         [&](const json& item, const std::u16string& aId) {
    const TDateTime inserted = IsoToUtc(kJSONUtils::GetString(&item, u"insert_date"));
    const std::u16string receiver = kJSONUtils::GetString(kJSONUtils::GetObject(&item, u"receiver"), u"id");
    const bool refund = kJSONUtils::GetString(&item, u"type") == u"REFUND_TO_BUSINESS";
    // Without a customer on either side, any refund could be of this payment.
    const bool to_customer = aCustomer.empty() || receiver.empty() || receiver == aCustomer;
    if (refund && to_customer && inserted >= aSince) {
      bool known = false;
      UseJournal(u"read the refunds", [&](PaymentJournal& aJournal) { known = aJournal.IsKnownRefund(aId); });
      const int64_t amount = kJSONUtils::GetCurrency(&item, u"amount_unit").Raw();
      const int64_t inserted_ms = std::llround((inserted - kUnixEpochDays) * kMillisecondsPerDay);
      // A refund this till asked for without an answer: its amount (any, for a ROLLBACK's
      // rest), made while the request ran, by the service's clock.
      const auto asked = std::find_if(aOpen.begin(), aOpen.end(), [&](const RefundRequest& r) {
        const int64_t begun = r.begun_ms - fClockAheadMs;
        return (r.amount_raw == 0 || r.amount_raw == amount) && inserted_ms >= begun - kUnansweredBeginGraceMs &&
               inserted_ms <= begun + r.time_limit_ms + kUnansweredBeginGraceMs;
      });
      if (!known && asked != aOpen.end()) {
        Log(tQV_MessageType::let_info, u"kSATISPAY.Refunds",
            asked->action + u" without an answer found: refund " + aId + u" of " + Currency::FromRaw(amount).ToText());
        UseJournal(u"record the refund", [&](PaymentJournal& aJournal) {
          aJournal.RecordRefund(aId, aPaymentId, amount, asked->device);
        });
        RefundRequest linked = *asked;
        linked.amount_raw = amount;
        AnswerRefundRequest(linked, aId, u"FOUND");
        for (RefundRequest& own : fRefundRequests) {
          if (own.idempotency_key == linked.idempotency_key) own.amount_raw = amount;
        }
        aOpen.erase(asked);
      } else if (!known) {
        total += amount;
      }
    }
    return !order.PassedWindow(inserted, inserted < aSince, false);
  });
  if (end == ListingWalkEnd::kUnreadable) return std::nullopt;
  if (end == ListingWalkEnd::kPageBudgetSpent || end == ListingWalkEnd::kEmptyPageWithMore) {
    throw EQVError(u"Verification incomplete: the refunds since the payment could not be listed to its day");
  }
  return total;
}

}  // namespace qvpa
