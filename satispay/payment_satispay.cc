#include "satispay/payment_satispay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/application.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/text_helpers.h"
#include "io/io_handler_http.h"
#include "request/payment_handler.h"
#include "request/payment_sections.h"
#include "satispay/clock_skew.h"
#include "satispay/customer_masking.h"
#include "satispay/https_client.h"
#include "satispay/json_utils.h"
#include "satispay/key_info.h"
#include "satispay/module_resources.h"
#include "satispay/service_api.h"
#include "satispay/signing_key.h"

namespace qvpa {
namespace {

using nlohmann::json;

constexpr int kReportWidth = 60;
constexpr const char16_t* kUserAgent = u"Brivel MXR Driver";
constexpr const char16_t* kRollbackBody = u"{\"action\": \"CANCEL_OR_REFUND\"}";
constexpr const char16_t* kMissingPaymentId =
    u"Payment identifier missing: DO and ROLLBACK need the PaymentNumber answered by BEGIN in"
    u" <Attributes>";

constexpr const char16_t* kWaitHeader = u"x-satispay-response-wait-time";
// How long after an unanswered BEGIN a BEGIN of the same reference and amount is taken as its
// repeat. Receipt numbers repeat from day to day: a later sale must not get an earlier one's
// payment.
constexpr int64_t kRepeatWindowMs = 3600000;

std::string JsonString(std::u16string_view aText) { return json(ToUtf8(aText)).dump(); }

// "#,##0.00" with the regional separators.
std::u16string FormatAmount(Currency aAmount, const FormatSettings& aSettings) {
  const int64_t cents = aAmount.ToCents();
  const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const std::u16string digits = IntToStr(static_cast<int64_t>(magnitude / 100));
  std::u16string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(aSettings.ThousandSeparator);
    grouped.push_back(digits[i]);
  }
  const auto fraction = static_cast<int64_t>(magnitude % 100);
  std::u16string text = cents < 0 ? u"-" : u"";
  text += grouped;
  text.push_back(aSettings.DecimalSeparator);
  if (fraction < 10) text.push_back(u'0');
  text += IntToStr(fraction);
  return text;
}

std::chrono::milliseconds ParseRequestTimeout(const std::u16string& aText) {
  int32_t value = 0;
  if (!TryStrToInt(aText, value) || value <= 0) {
    throw EQVError(u"Parameter RequestTimeout must be a positive number of milliseconds: [" +
                   aText + u"]");
  }
  return std::chrono::milliseconds(value);
}

std::chrono::seconds ParseAcceptanceWait(const std::u16string& aText) {
  int32_t value = 0;
  if (!TryStrToInt(aText, value) || value < 0 || value > kPayment_SATISPAY::kMaxAcceptanceWait) {
    throw EQVError(u"Parameter AcceptanceWait must be a number of seconds from 0 to " +
                   IntToStr(kPayment_SATISPAY::kMaxAcceptanceWait) + u": [" + aText + u"]");
  }
  return std::chrono::seconds(value);
}

// Who this driver is, for the service's device identification headers.
DeviceIdentity ReadIdentity(const kPaymentHandler& aHandler) {
  DeviceIdentity identity;
  if (aHandler.ParameterExists(u"DeviceType")) {
    const std::u16string type = aHandler.GetParameter(u"DeviceType");
    if (!IsDeviceType(type)) {
      throw EQVError(u"Parameter DeviceType must be one of " + DeviceTypeList() + u": [" + type + u"]");
    }
    identity.device_type = type;
  }
  identity.device_info = platform::HostName();
  identity.os = platform::OsName();
  identity.os_version = platform::OsVersion();
  identity.app_name = kUserAgent;
  if (const tQV_Application* app = QVApplication()) identity.app_version = app->Info().Version();
  return identity;
}

// The seconds an x-satispay-response-wait-time header asks the service to hold its answer.
std::chrono::seconds RequestedWait(const std::string& aName, const std::string& aValue) {
  int32_t seconds = 0;
  if (!SameText(FromUtf8(aName), kWaitHeader) || !TryStrToInt(FromUtf8(aValue), seconds) ||
      seconds <= 0 || seconds > 60) {
    return std::chrono::seconds(0);
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

kPayment_SATISPAY::kPayment_SATISPAY(kPaymentHandler& aHandler) : kPaymentDevice(aHandler) {
  fKeyID = aHandler.GetParameter(u"KeyID");
  fStaging = LowerCase(aHandler.GetParameter(u"Staging")) == u"true";
  fProductionHost = ProductionHost();
  fStagingHost = StagingHost();
  fHost = fStaging ? fStagingHost : fProductionHost;
  fIOHandlerHTTP = dynamic_cast<kIOHandler_HTTP*>(&IOHandler());
  if (fIOHandlerHTTP == nullptr) throw EInvalidCast();
  fApiVersion = u"/g_business/v1/";
  if (fIOHandlerHTTP->URL().empty()) fIOHandlerHTTP->SetURL(u"https://" + fHost + fApiVersion);
  if (!fIOHandlerHTTP->URL().ends_with(u'/')) fIOHandlerHTTP->SetURL(fIOHandlerHTTP->URL() + u"/");
  // A parameter out of its range fails OPEN: the device's log, already started, says why.
  try {
    if (aHandler.ParameterExists(u"RequestTimeout")) {
      fTotalTimeout = ParseRequestTimeout(aHandler.GetParameter(u"RequestTimeout"));
      fConnectTimeout = std::min(kDefaultConnectTimeout, fTotalTimeout);
    }
    if (aHandler.ParameterExists(u"AcceptanceWait")) {
      fAcceptanceWait = ParseAcceptanceWait(aHandler.GetParameter(u"AcceptanceWait"));
    }
    fIdentity = ReadIdentity(aHandler);
  } catch (const EQVError& failure) {
    Log(tQV_MessageType::let_error, u"kSATISPAY.Open", failure.Message());
    throw;
  }
  fLogId = aHandler.LogId();
}

kPayment_SATISPAY::~kPayment_SATISPAY() = default;

void kPayment_SATISPAY::Log(tQV_MessageType aType, const std::u16string& aTitle,
                            const std::u16string& aMessage) {
  fIOHandlerHTTP->WriteLog(aType, aTitle, aMessage);
}

std::u16string kPayment_SATISPAY::GetHost() const { return fStaging ? fStagingHost : fProductionHost; }

std::u16string kPayment_SATISPAY::GetBaseURL() {
  std::u16string url = u"https://" + GetHost() + fApiVersion;
  if (!url.ends_with(u'/')) url += u'/';
  fIOHandlerHTTP->SetURL(url);
  return url;
}

std::unique_ptr<HttpsClient> kPayment_SATISPAY::NewClient() { return NewHttpsClient(); }

std::u16string kPayment_SATISPAY::LoadResourceText(std::u16string_view aName) {
  return qvpa::LoadResourceText(aName);
}

std::u16string kPayment_SATISPAY::SignString(std::u16string_view aText) {
  // The built-in key never changes: it is parsed on the first signature of the process and
  // kept until the library is unloaded. A failed parse is not kept; the next call tries again.
  // The first use is initialised once for all threads; signing with it is safe from any.
  static const TRSAPrivateKey key = [] {
    const std::string pem = ToUtf8(LoadResourceText(u"satispay_privatekey"));
    return TRSAPrivateKey(std::span(reinterpret_cast<const uint8_t*>(pem.data()), pem.size()));
  }();
  return SignText(aText, key);
}

bool kPayment_SATISPAY::ExecuteRequest(const std::u16string& aResource, int32_t aMethod,
                                       const std::vector<std::u16string>* aHeaders,
                                       const std::u16string& aQuery, const std::u16string& aId) {
  fIOHandlerHTTP->ResetCustomError();
  fLastRequestMayHaveActed = false;

  HttpsRequest request;
  request.connect_timeout = fConnectTimeout;
  request.total_timeout = fTotalTimeout;
  request.extra_ca_file = ExtraCaFile();
  request.user_agent = ToUtf8(kUserAgent);
  request.content_type = "application/json";
  const std::u16string method = GetMethodText(aMethod);
  request.method = ToUtf8(method);

  // URL and signed path carry the same id segment and query.
  std::u16string url = GetBaseURL() + aResource;
  std::u16string path = fApiVersion + aResource;
  if (!aId.empty()) {
    const std::u16string segment = u"/" + EncodeUrlPart(aId);
    url += segment;
    path += segment;
  }
  url += aQuery;
  path += aQuery;
  request.url = ToUtf8(url);

  // After the signed headers: what the service asks of every client, the creation's
  // Idempotency-Key (not signed, so a repeat may carry a new date), the caller's lines.
  std::vector<std::pair<std::string, std::string>> unsigned_headers = ContractHeaders(fIdentity);
  const bool creation = method == u"POST" && LowerCase(aResource) == kPayments && aId.empty();
  std::u16string idempotency_key;
  if (creation) idempotency_key = fNextIdempotencyKey.empty() ? NewIdempotencyKey() : fNextIdempotencyKey;
  fNextIdempotencyKey.clear();
  if (creation) unsigned_headers.emplace_back("Idempotency-Key", ToUtf8(idempotency_key));
  if (aHeaders != nullptr) {
    for (const std::u16string& line : *aHeaders) {
      const size_t equals = line.find(u'=');
      unsigned_headers.emplace_back(ToUtf8(line.substr(0, equals)),
                                    equals == std::u16string::npos ? std::string()
                                                                   : ToUtf8(line.substr(equals + 1)));
      request.total_timeout += RequestedWait(unsigned_headers.back().first, unsigned_headers.back().second);
    }
  }
  if (aMethod != kGet) request.body = ToUtf8(fJSONRequest);
  const bool is_signed = LowerCase(aResource) != u"authentication_keys";

  // The method and path on a line of their own; the request line holds the body alone (a
  // secret in it masked), so that a reader of the log finds JSON after the colon.
  Log(tQV_MessageType::let_info, u"kSATISPAY.Method", method + u" " + path);
  Log(tQV_MessageType::let_info, u"kSATISPAY.Request",
      fLoggedRequest.empty() ? fJSONRequest : fLoggedRequest);
  fLoggedRequest.clear();
  if (creation) Log(tQV_MessageType::let_info, u"kSATISPAY.IdempotencyKey", idempotency_key);

  int32_t status = 0;
  std::u16string status_text;
  std::string body;
  std::optional<Exchange> transport_exchange;  // set when no answer came
  std::string answer_date;  // the answer's Date header
  // A repeat shares the request's time limit with the first attempt.
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + request.total_timeout;
  // One client for the device's life, made at its first request; it connects then.
  if (!fHttpsClient) fHttpsClient = NewClient();
  for (int attempt = 1;; ++attempt) {
    request.headers.clear();
    if (is_signed) {
      const std::u16string digest = GetDigest(fJSONRequest);
      const std::u16string date = CurrentSignatureDate();
      const std::u16string host = GetHost();
      const std::u16string signature =
          SignText(GetSigningString(host, digest, date, LowerCase(method), path), *SigningKeyFor(fKeyID).key);
      request.headers = {{"Content-Type", "application/json"},
                         {"host", ToUtf8(host)},
                         {"date", ToUtf8(date)},
                         {"digest", ToUtf8(digest)},
                         {"Authorization", ToUtf8(GetAuthorization(signature))}};
    }
    request.headers.insert(request.headers.end(), unsigned_headers.begin(), unsigned_headers.end());
    try {
      HttpsResponse response = fHttpsClient->Execute(request);
      LogResends(response.sends);
      // An answer to a sending after one that got none speaks of the repeat only.
      if (response.sends > 1) fLastRequestMayHaveActed = true;
      status = response.status;
      status_text = FromUtf8(response.status_text);
      body = std::move(response.body);
      answer_date = std::move(response.date);
      break;
    } catch (const std::exception& failure) {
      const EQVError* own = dynamic_cast<const EQVError*>(&failure);
      const std::u16string message = own != nullptr ? own->Message() : FromUtf8(failure.what());
      const auto* transport = dynamic_cast<const EHttpsFailure*>(&failure);
      if (transport != nullptr) LogResends(transport->Sends());
      Log(tQV_MessageType::let_error, u"kSATISPAY.ExecuteRequest", message);
      // Only a request that never left leaves no doubt about what the service did: a refused
      // connection after the transport had sent the request once on a kept one does not.
      if (transport == nullptr || transport->Sends() > 0 ||
          (transport->Kind() != HttpsFailureKind::kRefused && transport->Kind() != HttpsFailureKind::kConnect)) {
        fLastRequestMayHaveActed = true;
      }
      // A creation that went out and was cut off unanswered may have been stored: the same
      // key makes the service answer with that payment instead of making a second one.
      // After a time-out the host decides.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (creation && attempt == 1 && transport != nullptr &&
          transport->Kind() == HttpsFailureKind::kDropped && left.count() > 0) {
        request.total_timeout = left;
        Log(tQV_MessageType::let_info, u"kSATISPAY.Retry", u"Idempotency-Key=" + idempotency_key);
        continue;
      }
      status = 500;
      status_text = message;
      // Once any sending may have reached the service, the whole request may have.
      transport_exchange = fLastRequestMayHaveActed ? Exchange::kUnknown : Exchange::kNotSent;
      break;
    }
  }
  if (transport_exchange) {
    SetExchange(*transport_exchange);
  } else if (status >= 200 && status < 300) {
    SetExchange(Exchange::kAnswered);
  } else if (status >= 400 && status < 500) {
    // A refusal of a repeat, after a sending that may have been carried out, says nothing
    // about that sending: the service may refuse the repeat because the first one was done.
    SetExchange(fLastRequestMayHaveActed ? Exchange::kUnknown : Exchange::kRefused);
  } else {
    SetExchange(Exchange::kUnknown);  // a 5xx may come after the service acted
  }

  // A local clock far from the service's gets signed requests refused: said in the log.
  const std::optional<int64_t> clock_ahead =
      LocalClockAhead(answer_date, std::chrono::system_clock::now());
  if (clock_ahead) fClockAheadMs = *clock_ahead * 1000;
  if (clock_ahead && std::abs(*clock_ahead) > kClockSkewWarningSeconds) {
    Log(tQV_MessageType::let_info, u"kSATISPAY.ClockSkew",
        u"WARNING: " + ClockOffsetText(*clock_ahead, answer_date) +
            u"; signed requests may be refused");
  }
  // Every answer's status and how long the request took (resends included), on a line of
  // its own so that the answer line keeps its JSON alone.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // A status line without a reason phrase still leaves a readable error text.
  if (status != 200 && status_text.empty()) status_text = fIOHandlerHTTP->DecodeError(status);
  Log(tQV_MessageType::let_info, u"kSATISPAY.Status",
      IntToStr(status) + (status_text.empty() ? u"" : u" " + status_text) + u", " +
          IntToStr(static_cast<int32_t>(took.count())) + u" ms");
  if (status == 200) {
    fJSONResponse = FromUtf8(body);
    Log(tQV_MessageType::let_info, u"kSATISPAY.Response", MaskCustomers(fJSONResponse));
    return true;
  }
  if (status >= 500) fLastRequestMayHaveActed = true;  // the service may have failed after acting
  Log(tQV_MessageType::let_info, u"kSATISPAY.Response", IntToStr(status) + u" " + status_text);
  // A refusal's body says what was wrong (its code and message): kept for support.
  if (!body.empty()) Log(tQV_MessageType::let_error, u"kSATISPAY.ResponseBody", FromUtf8(body));
  if (status == 401) {
    Log(tQV_MessageType::let_error, u"kSATISPAY.Unauthorized",
        u"KeyID=" + fKeyID + u" Host=" + GetHost() +
            u" (key not registered, a staging key against production or the reverse, or the"
            u" local clock off); " +
            (clock_ahead ? ClockOffsetText(*clock_ahead, answer_date) : u"the answer has no Date"));
    if (const std::u16string hint = NoOwnKeyHint(fKeyID); !hint.empty()) {
      Log(tQV_MessageType::let_error, u"kSATISPAY.KeyHint", hint);
    }
  }
  fIOHandlerHTTP->SetCustomError(status, status_text);
  return false;
}

// Every sending shows in the log: the transport sends a request once more by itself when a
// kept connection died before any answer.
void kPayment_SATISPAY::LogResends(int aSends) {
  for (int extra = 1; extra < aSends; ++extra) {
    Log(tQV_MessageType::let_info, u"kSATISPAY.Resent",
        u"sent once more over a new connection: the kept one closed without an answer");
  }
}

// ---- Payment flow ----

std::string kPayment_SATISPAY::AmountUnitText(qvpa::Currency aAmount) {
  // raw = amount x 10000, so hundredths = raw / 100 with two further decimals.
  const int64_t raw = aAmount.Raw();
  const uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string text = raw < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  const uint64_t fraction = magnitude % 100;
  if (fraction != 0) {
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

void kPayment_SATISPAY::BuildPaymentJSON(const kPaymentReceipt& aReceipt) {
  const std::string body = "{\"flow\":\"MATCH_CODE\",\"amount_unit\":" + AmountUnitText(aReceipt.Amount()) +
                           ",\"currency\":" + JsonString(aReceipt.Currency()) +
                           ",\"external_code\":" + JsonString(aReceipt.Reference()) + "}";
  fJSONRequest = FromUtf8(body);
}

void kPayment_SATISPAY::BuildRefundJSON(const kPaymentReceipt& aReceipt) {
  const std::string body = "{\"flow\":\"REFUND\",\"amount_unit\":" + AmountUnitText(aReceipt.Amount()) +
                           ",\"currency\":" + JsonString(aReceipt.Currency()) +
                           ",\"parent_payment_uid\":" +
                           JsonString(aReceipt.RefundReference().PaymentNumber) + "}";
  fJSONRequest = FromUtf8(body);
}

namespace {

enum class PaymentAnswer { Created, Read, Rolledback, Refunded };

// Fills the result fields every reading routine sets and returns the answer's status.
std::u16string FillPaymentResult(const json& aAnswer, PaymentAnswer aKind, _int_PAY_result& aResult) {
  const json* answer = &aAnswer;
  if (aKind == PaymentAnswer::Created || aKind == PaymentAnswer::Read) {
    aResult.DeviceId = kJSONUtils::GetString(kJSONUtils::GetObject(answer, u"receiver"), u"id");
  }
  const std::u16string id = kJSONUtils::GetString(answer, u"id");
  aResult.PaymentDateTime = Now();
  aResult.PaymentNumber = id;
  aResult.PaymentAmount = kJSONUtils::GetCurrency(answer, u"amount_unit");
  aResult.PaymentCurrency = kJSONUtils::GetString(answer, u"currency");
  aResult.AuthCode = aKind == PaymentAnswer::Created || aKind == PaymentAnswer::Read
                         ? kJSONUtils::GetString(answer, u"code_identifier")
                         : std::u16string();
  aResult.TraceAuditId = id;
  aResult.RefundReference = aKind == PaymentAnswer::Read ? id : std::u16string();
  aResult.PaymentNetwork = qvPaymentNetwork::Satispay;
  aResult.TransactionType = qvPaymentTransactionType::ptt_Other;
  aResult.MaskedPAN.clear();
  aResult.PaymentCurrencyCurrency.clear();
  aResult.ExchangeRate = Currency();
  aResult.PaymentAmountCurrency = Currency();
  aResult.TippedAmount = Currency();
  aResult.RemainingBalance = Currency();
  return kJSONUtils::GetString(answer, u"status");
}

}  // namespace

bool kPayment_SATISPAY::ReadPayBeginResponse(const kPaymentReceipt&, _int_PAY_result& aResult) {
  const std::u16string status =
      UpperCase(FillPaymentResult(ParseAnswerObject(fJSONResponse), PaymentAnswer::Created, aResult));
  // A repeated BEGIN carries the first one's Idempotency-Key: the service answers the payment
  // that one made, which the customer may have approved already (DO then tells it).
  if (status == u"PENDING" || (status == u"ACCEPTED" && fBeginRepeated)) return true;
  aResult.Error = true;
  aResult.ErrorText = u"Transaction Status Invalid. Must be PENDING";
  if (status == u"CANCELED") aResult.Outcome = qvOutcome::oc_Declined;
  return false;
}

bool kPayment_SATISPAY::ReadPaymentResponse(const kPaymentReceipt&, _int_PAY_result& aResult) {
  const std::u16string status =
      FillPaymentResult(ParseAnswerObject(fJSONResponse), PaymentAnswer::Read, aResult);
  if (UpperCase(status) != u"ACCEPTED") {
    aResult.Error = true;
    aResult.ErrorText = status;
    // PENDING may still be approved: ask again. CANCELED never will.
    aResult.Outcome = UpperCase(status) == u"PENDING" ? qvOutcome::oc_Pending : qvOutcome::oc_Declined;
    return false;
  }
  return true;
}

bool kPayment_SATISPAY::ReadRollbackResponse(const kPaymentReceipt&, _int_PAY_result& aResult) {
  FillPaymentResult(ParseAnswerObject(fJSONResponse), PaymentAnswer::Rolledback, aResult);
  return true;
}

bool kPayment_SATISPAY::ReadRefundResponse(const kPaymentReceipt&, _int_PAY_result& aResult) {
  const std::u16string status =
      FillPaymentResult(ParseAnswerObject(fJSONResponse), PaymentAnswer::Refunded, aResult);
  if (UpperCase(status) != u"ACCEPTED") {
    aResult.Error = true;
    aResult.ErrorText = u"Transaction Status Invalid. Must be ACCEPTED";
    return false;
  }
  return true;
}

namespace {

// The service takes amount_unit as a whole number of hundredths: an amount in fractions of
// a cent is refused here, before anything is sent or journalled. The channel's error, left by
// an earlier request, is cleared so that its text does not replace this one.
bool WholeCents(const kPaymentReceipt& aReceipt, _int_PAY_result& aResult, kIOHandler& aChannel) {
  if (aReceipt.Amount().Raw() % 100 == 0) return true;
  aChannel.ResetCustomError();
  aResult.ErrorText = u"Amount " + aReceipt.Amount().ToText() +
                      u" invalid: the service takes whole cents, at most two decimals";
  return false;
}

}  // namespace

bool kPayment_SATISPAY::Pay(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  bool ok = false;
  bool read = false;  // the operation only reads: a failure of it changed nothing
  switch (aReceipt.Action()) {
    case qvPaymentAction::Pay:
      switch (aReceipt.Phase()) {
        case qvPaymentPhase::Begin: {
          if (!WholeCents(aReceipt, aResult, *fIOHandlerHTTP)) break;
          BuildPaymentJSON(aReceipt);
          Log(tQV_MessageType::let_info, u"kSATISPAY.PayBegin", u"");
          // On disk before the request leaves: a verification after a lost answer or a
          // restart of the host knows what was sent.
          const JournalEntry entry = BeginEntry(aReceipt);
          fNextIdempotencyKey = entry.idempotency_key;
          ok = ExecuteRequest(kPayments, kPost, nullptr, u"", u"");
          if (ok) {
            JournalAnswer(entry.idempotency_key);
          } else if (!fLastRequestMayHaveActed) {
            // Refused, or never sent: no payment came of it.
            fBegun[entry.reference].status = kNotMade;
            UseJournal(u"record the refusal", [&](PaymentJournal& aJournal) {
              aJournal.RecordAnswer(entry.idempotency_key, u"", kNotMade);
            });
          }
          ok = ok && ReadPayBeginResponse(aReceipt, aResult);
          break;
        }
        case qvPaymentPhase::Do:
          fJSONRequest.clear();
          if (aReceipt.Attributes().empty()) {
            aResult.ErrorText = kMissingPaymentId;
            break;
          }
          Log(tQV_MessageType::let_info, u"kSATISPAY.PayDo", u"");
          read = true;
          ok = ReadPaymentForDo(aReceipt.Attributes());
          if (ok) JournalAnswer(u"");
          ok = ok && ReadPaymentResponse(aReceipt, aResult);
          break;
        case qvPaymentPhase::Commit:
          ok = true;
          break;
        case qvPaymentPhase::Rollback: {
          fJSONRequest = kRollbackBody;
          if (aReceipt.Attributes().empty()) {
            aResult.ErrorText = kMissingPaymentId;
            break;
          }
          Log(tQV_MessageType::let_info, u"kSATISPAY.PayRollback", u"");
          // Of an accepted payment it makes a refund: recorded before it is sent.
          const RefundRequest request = RefundRequestFor(aReceipt.Attributes(), 0, u"ROLLBACK");
          ok = ExecuteRequest(kPayments, kPut, nullptr, u"", aReceipt.Attributes());
          if (ok) {
            JournalAnswer(u"");
            const std::u16string refund = JournalRefund(aReceipt.Attributes());
            AnswerRefundRequest(request, refund, refund.empty() ? std::u16string(kNotMade) : u"ACCEPTED");
            ok = ReadRollbackResponse(aReceipt, aResult);
          } else if (!fLastRequestMayHaveActed) {
            AnswerRefundRequest(request, u"", kNotMade);
          } else {
            ok = RollbackSeenDone(aReceipt.Attributes(), aResult);
          }
          break;
        }
        default:
          aResult.ErrorText = u"Phase Invalid. Must be BEGIN or DO or COMMIT or ROLLBACK";
          break;
      }
      break;
    case qvPaymentAction::Refund:
    case qvPaymentAction::Void: {
      if (!WholeCents(aReceipt, aResult, *fIOHandlerHTTP)) break;
      BuildRefundJSON(aReceipt);
      Log(tQV_MessageType::let_info, u"kSATISPAY.Refund", u"");
      const std::u16string parent = aReceipt.RefundReference().PaymentNumber;
      const RefundRequest request = RefundRequestFor(
          parent, aReceipt.Amount().Raw(), aReceipt.Action() == qvPaymentAction::Void ? u"VOID" : u"REFUND");
      fNextIdempotencyKey = request.idempotency_key;
      ok = ExecuteRequest(kPayments, kPost, nullptr, u"", u"");
      if (ok) {
        const json answer = json::parse(ToUtf8(fJSONResponse), nullptr, false);
        const std::u16string id = answer.is_object() ? kJSONUtils::GetString(&answer, u"id") : u"";
        const std::u16string status = answer.is_object() ? kJSONUtils::GetString(&answer, u"status") : u"";
        if (!id.empty()) AnswerRefundRequest(request, id, status);
        ok = ReadRefundResponse(aReceipt, aResult);
        if (ok) JournalRefund(parent);
      } else if (!fLastRequestMayHaveActed) {
        AnswerRefundRequest(request, u"", kNotMade);
      }
      break;
    }
    default:
      aResult.ErrorText = u"Action Invalid. Must be PAY, REFUND or VOID";
      break;
  }
  aResult.Error = !ok;
  // A read that failed once it was sent tells nothing about the payment.
  if (!ok && read && aResult.Outcome == qvOutcome::oc_Unset && LastExchange() != Exchange::kNone &&
      LastExchange() != Exchange::kNotSent) {
    aResult.Outcome = qvOutcome::oc_Unknown;
  }
  return ok;
}

JournalEntry kPayment_SATISPAY::BeginEntry(const kPaymentReceipt& aReceipt) {
  const int64_t now = PaymentJournal::NowMs();
  fBeginRepeated = false;
  bool stale = false;  // a repeat is safe whatever the journal's row is: its key is the service's
  std::optional<JournalEntry> last = LastBegin(aReceipt.Reference(), stale);
  if (last && now - last->begun_ms < kRepeatWindowMs && last->payment_id.empty() && last->status != kNotMade &&
      last->amount_raw == aReceipt.Amount().Raw() &&
      last->currency == aReceipt.Currency() && !last->idempotency_key.empty()) {
    // The same sale asked again after an unknown outcome: the service answers with what the
    // first sending stored, if it did, instead of making a second payment.
    fBeginRepeated = true;
    JournalEntry entry = *last;
    entry.time_limit_ms = std::max(entry.time_limit_ms, now + fTotalTimeout.count() - entry.begun_ms);
    Log(tQV_MessageType::let_info, u"kSATISPAY.Repeat",
        u"BEGIN of " + entry.reference + u" repeated after an unknown outcome: same Idempotency-Key as " +
            IntToStr(static_cast<int32_t>((now - entry.begun_ms) / 1000)) + u" s ago");
    fBegun[entry.reference] = entry;
    UseJournal(u"record the repeat", [&](PaymentJournal& aJournal) {
      aJournal.RecordBegin(entry);
    });
    return entry;
  }
  JournalEntry entry;
  entry.reference = aReceipt.Reference();
  entry.amount_raw = aReceipt.Amount().Raw();
  entry.currency = aReceipt.Currency();
  entry.idempotency_key = NewIdempotencyKey();
  entry.begun_ms = now;
  entry.time_limit_ms = fTotalTimeout.count();
  entry.device = fLogId + u"#" + IntToStr(Handle());
  fBegun[entry.reference] = entry;
  UseJournal(u"record the payment", [&](PaymentJournal& aJournal) { aJournal.RecordBegin(entry); });
  return entry;
}

RefundRequest kPayment_SATISPAY::RefundRequestFor(const std::u16string& aPaymentId, int64_t aAmountRaw,
                                                  const std::u16string& aAction) {
  const int64_t now = PaymentJournal::NowMs();
  std::optional<RefundRequest> last;
  for (auto it = fRefundRequests.rbegin(); it != fRefundRequests.rend(); ++it) {
    if (it->payment_id == aPaymentId && it->amount_raw == aAmountRaw && it->action == aAction) {
      last = *it;
      break;
    }
  }
  if (!last) {
    UseJournal(u"read the refund requests", [&](PaymentJournal& aJournal) {
      last = aJournal.LatestRefundRequest(aPaymentId, aAmountRaw, aAction, fLogId);
    });
  }
  RefundRequest request;
  if (last && last->refund_id.empty() && last->status != kNotMade) {
    // Asked again after an unknown outcome: the same Idempotency-Key makes the service answer
    // the refund the first sending made, if it did, instead of making a second one.
    request = *last;
    request.time_limit_ms = std::max(request.time_limit_ms, now + fTotalTimeout.count() - request.begun_ms);
    Log(tQV_MessageType::let_info, u"kSATISPAY.Repeat",
        aAction + u" of " + aPaymentId + u" repeated after an unknown outcome: same Idempotency-Key as " +
            IntToStr(static_cast<int32_t>((now - request.begun_ms) / 1000)) + u" s ago");
  } else {
    request.idempotency_key = NewIdempotencyKey();
    request.payment_id = aPaymentId;
    request.amount_raw = aAmountRaw;
    request.action = aAction;
    request.begun_ms = now;
    request.time_limit_ms = fTotalTimeout.count();
    request.device = fLogId + u"#" + IntToStr(Handle());
  }
  std::erase_if(fRefundRequests, [&](const RefundRequest& r) { return r.idempotency_key == request.idempotency_key; });
  fRefundRequests.push_back(request);
  UseJournal(u"record the refund request", [&](PaymentJournal& aJournal) { aJournal.RecordRefundRequest(request); });
  return request;
}

void kPayment_SATISPAY::AnswerRefundRequest(const RefundRequest& aRequest, const std::u16string& aRefundId,
                                            const std::u16string& aStatus) {
  for (RefundRequest& known : fRefundRequests) {
    if (known.idempotency_key != aRequest.idempotency_key) continue;
    known.refund_id = aRefundId;
    known.status = aStatus;
  }
  UseJournal(u"record the refund's answer", [&](PaymentJournal& aJournal) {
    aJournal.RecordRefundAnswer(aRequest.idempotency_key, aRefundId, aStatus);
  });
}

bool kPayment_SATISPAY::RollbackSeenDone(const std::u16string& aId, _int_PAY_result& aResult) {
  // The error of the ROLLBACK stays the answer unless the payment shows it done.
  const int32_t code = fIOHandlerHTTP->ErrorCode();
  const std::u16string message = fIOHandlerHTTP->ErrorMessage();
  aResult.Outcome = qvOutcome::oc_Unknown;
  fJSONRequest.clear();
  Log(tQV_MessageType::let_info, u"kSATISPAY.PayRollback", u"no usable answer: reading the payment");
  bool cancelled = false;
  if (ExecuteRequest(kPayments, kGet, nullptr, u"", aId)) {
    const json answer = json::parse(ToUtf8(fJSONResponse), nullptr, false);
    cancelled = answer.is_object() && UpperCase(kJSONUtils::GetString(&answer, u"status")) == u"CANCELED";
    if (cancelled) {
      JournalAnswer(u"");
      FillPaymentResult(answer, PaymentAnswer::Rolledback, aResult);
      aResult.Outcome = qvOutcome::oc_Unset;
      Log(tQV_MessageType::let_info, u"kSATISPAY.PayRollback", u"the payment is CANCELED");
      return true;
    }
  }
  // Accepted: a refund may have been made, which the payment does not show. VERIFYTRAN does.
  fIOHandlerHTTP->SetCustomError(code, message);
  SetExchange(Exchange::kUnknown);
  return false;
}

bool kPayment_SATISPAY::ReadPaymentForDo(const std::u16string& aId) {
  if (fAcceptanceWait.count() == 0) return ExecuteRequest(kPayments, kGet, nullptr, u"", aId);
  // The service holds the answer until the customer acts or the wait ends.
  const std::vector<std::u16string> wait = {std::u16string(kWaitHeader) + u"=" +
                                            IntToStr(fAcceptanceWait.count())};
  return ExecuteRequest(kPayments, kGet, &wait, u"", aId);
}

bool kPayment_SATISPAY::Refund(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return Pay(aReceipt, aResult);
}

bool kPayment_SATISPAY::Void(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return Refund(aReceipt, aResult);
}

bool kPayment_SATISPAY::Reprint(kPaymentReceipt&, _int_REPRINT_result&) { return false; }

bool kPayment_SATISPAY::GetStatus() { return false; }

std::u16string kPayment_SATISPAY::JournalRefund(const std::u16string& aPaymentId) {
  const json answer = json::parse(ToUtf8(fJSONResponse), nullptr, false);
  if (!answer.is_object()) return u"";
  const std::u16string id = kJSONUtils::GetString(&answer, u"id");
  // CANCEL_OR_REFUND answers the payment itself when it cancelled it, a new one when it refunded.
  const bool refund = kJSONUtils::GetString(&answer, u"type") == u"REFUND_TO_BUSINESS" || id != aPaymentId;
  if (id.empty() || aPaymentId.empty() || !refund ||
      UpperCase(kJSONUtils::GetString(&answer, u"status")) != u"ACCEPTED") {
    return u"";
  }
  const int64_t amount = kJSONUtils::GetCurrency(&answer, u"amount_unit").Raw();
  UseJournal(u"record the refund", [&](PaymentJournal& aJournal) {
    aJournal.RecordRefund(id, aPaymentId, amount, fLogId + u"#" + IntToStr(Handle()));
  });
  return id;
}

// ---- Payment journal ----

PaymentJournal* kPayment_SATISPAY::Journal() {
  if (fJournalTried) return fJournal.get();
  fJournalTried = true;
  const std::u16string folder = JoinPath(JoinPath(JoinPath(LogRootPath(), u"LogFiles"), u"Payment"), u"");
  const std::u16string file = PaymentJournal::FileFor(folder, fKeyID);
  try {
    platform::CreateDirectories(folder);
    fJournal = PaymentJournal::Open(file);
    Log(tQV_MessageType::let_info, u"kSATISPAY.Journal",
        file + u" (journal mode " + fJournal->Mode() +
            (fJournal->RemoteFolder() ? u": a folder on another machine, where a write-ahead log is not safe)" : u")"));
  } catch (const std::exception& failure) {
    const auto* own = dynamic_cast<const EQVError*>(&failure);
    Log(tQV_MessageType::let_error, u"kSATISPAY.Journal",
        (own != nullptr ? own->Message() : FromUtf8(failure.what())) +
            u" (payments go on without the journal; verification searches the listings)");
  }
  return fJournal.get();
}

void kPayment_SATISPAY::UseJournal(const char16_t* aWhat, const std::function<void(PaymentJournal&)>& aWrite) {
  PaymentJournal* journal = Journal();
  if (journal == nullptr) return;
  try {
    aWrite(*journal);
  } catch (const std::exception& failure) {
    fJournalWriteFailed = true;  // what this process does may now be missing from it
    const auto* own = dynamic_cast<const EQVError*>(&failure);
    Log(tQV_MessageType::let_error, u"kSATISPAY.Journal",
        std::u16string(u"could not ") + aWhat + u": " + (own != nullptr ? own->Message() : FromUtf8(failure.what())));
  }
}

void kPayment_SATISPAY::JournalAnswer(const std::u16string& aIdempotencyKey) {
  const json answer = json::parse(ToUtf8(fJSONResponse), nullptr, false);
  if (!answer.is_object()) return;
  const std::u16string id = kJSONUtils::GetString(&answer, u"id");
  const std::u16string status = kJSONUtils::GetString(&answer, u"status");
  if (id.empty()) return;
  for (auto& [reference, begun] : fBegun) {
    if ((!aIdempotencyKey.empty() && begun.idempotency_key == aIdempotencyKey) ||
        (aIdempotencyKey.empty() && !id.empty() && begun.payment_id == id)) {
      begun.payment_id = id;
      begun.status = status;
    }
  }
  UseJournal(u"record the answer", [&](PaymentJournal& aJournal) {
    if (aIdempotencyKey.empty()) {
      aJournal.RecordStatus(id, status);
    } else {
      aJournal.RecordAnswer(aIdempotencyKey, id, status);
    }
  });
}

// ---- Daily closure and totals ----

bool kPayment_SATISPAY::ReadDailyClosure(const char16_t* aTitle) {
  const std::u16string day = FormatDateTime(u"yyyymmdd", Now());
  fJSONRequest.clear();
  Log(tQV_MessageType::let_info, aTitle, u"");
  return ExecuteRequest(u"daily_closure", kGet, nullptr, u"", day);
}

bool kPayment_SATISPAY::DayClose(kPaymentDayClose& aDayClose, _int_DAYCLOSE_result& aResult) {
  if (!ReadDailyClosure(u"kSATISPAY.DayClose")) {
    aResult.Error = true;
    return false;
  }
  return BuildDayCloseReport(aDayClose, aResult);
}

bool kPayment_SATISPAY::GetTotals(kPaymentTotals& aTotals, _int_GETTOTALS_result& aResult) {
  if (!ReadDailyClosure(u"kSATISPAY.DayClose")) {
    aResult.Error = true;
    return false;
  }
  return BuildTotalsReport(aTotals, aResult);
}

void kPayment_SATISPAY::AddReportLine(std::vector<std::u16string>& aLines, std::u16string_view aLabel,
                                      std::u16string_view aCentred, std::u16string_view aRight) {
  std::u16string line(aLabel);
  const auto fit = [&line](size_t width) { line.resize(width, u' '); };
  if (!aCentred.empty()) {
    const int position = (kReportWidth - static_cast<int>(aCentred.size())) / 2;
    fit(static_cast<size_t>(std::max(position, 0)));
    line += aCentred;
  }
  if (!aRight.empty()) {
    const int position = kReportWidth - static_cast<int>(aRight.size());
    fit(static_cast<size_t>(std::max(position, 0)));
    line += aRight;
  }
  if (line.size() > static_cast<size_t>(kReportWidth)) line.resize(kReportWidth);
  aLines.push_back(std::move(line));
}

namespace {

struct ClosureReport {
  std::u16string id, customer_uid, currency;
  Currency amount;
  std::u16string text;
};

ClosureReport BuildClosureReport(const std::u16string& aAnswer, const char16_t* aTitle) {
  const json answer = ParseAnswerObject(aAnswer);
  const json* closure = kJSONUtils::GetObject(&answer, u"shop_daily_closure");
  ClosureReport report;
  report.id = kJSONUtils::GetString(closure, u"id");
  report.amount = kJSONUtils::GetCurrency(closure, u"amount_unit");
  report.currency = kJSONUtils::GetString(closure, u"currency");
  report.customer_uid = kJSONUtils::GetString(closure, u"customer_uid");
  const std::u16string type = kJSONUtils::GetString(closure, u"type");

  const FormatSettings& settings = DefaultFormatSettings();
  const TDateTime now = Now();
  std::vector<std::u16string> lines;
  kPayment_SATISPAY::AddReportLine(lines, u"", aTitle, u"");
  kPayment_SATISPAY::AddReportLine(lines, u"", u"", u"");
  kPayment_SATISPAY::AddReportLine(lines, u"Date ", u"", DateToShortText(now, settings));
  kPayment_SATISPAY::AddReportLine(lines, u"Time ", u"",
                                   FormatDateTime(settings.LongTimeFormat, now, settings));
  kPayment_SATISPAY::AddReportLine(lines, u"", u"", u"");
  kPayment_SATISPAY::AddReportLine(lines, u"Terminal:", u"", report.customer_uid);
  kPayment_SATISPAY::AddReportLine(lines, u"", u"", u"");
  kPayment_SATISPAY::AddReportLine(lines, u"ID:", u"", report.id);
  kPayment_SATISPAY::AddReportLine(lines, u"", u"", u"");
  kPayment_SATISPAY::AddReportLine(lines, u"Transactions Type", u"", type);
  kPayment_SATISPAY::AddReportLine(lines, u"", u"", u"");
  kPayment_SATISPAY::AddReportLine(lines, u"Amount", u"",
                                   report.currency + u" " + FormatAmount(report.amount, settings));
  for (const std::u16string& line : lines) report.text += line + u"\r\n";
  return report;
}

}  // namespace

bool kPayment_SATISPAY::BuildDayCloseReport(const kPaymentDayClose&, _int_DAYCLOSE_result& aResult) {
  aResult.TotalAmount = Currency();
  aResult.TransactionsCount = 0;
  aResult.ReceiptText.clear();
  const ClosureReport report = BuildClosureReport(fJSONResponse, u"EFT RECONCILIATION REPORT");
  aResult.DeviceId = report.customer_uid;
  aResult.ClosureNumber = report.id;
  aResult.ClosureDateTime = std::floor(Now());
  aResult.TotalAmount = report.amount;
  aResult.Currency = report.currency;
  aResult.ReceiptText = report.text;
  aResult.Error = false;
  return true;
}

bool kPayment_SATISPAY::BuildTotalsReport(const kPaymentTotals&, _int_GETTOTALS_result& aResult) {
  aResult.TotalAmount = Currency();
  aResult.TransactionsCount = 0;
  aResult.ReceiptText.clear();
  const ClosureReport report = BuildClosureReport(fJSONResponse, u"EFT TOTAL REPORT");
  aResult.DeviceId = report.customer_uid;
  aResult.TotalAmount = report.amount;
  aResult.Currency = report.currency;
  aResult.ReceiptText = report.text;
  aResult.Error = false;
  return true;
}

// ---- Key registration ----

bool kPayment_SATISPAY::AuthenticationKeys(const std::u16string& aToken, std::u16string& aKeyId,
                                           const std::u16string& aPublicKey, const std::u16string& aDescription) {
  aKeyId.clear();
  const std::u16string public_key = aPublicKey.empty() ? LoadResourceText(u"satispay_publickey") : aPublicKey;
  fJSONRequest = FromUtf8("{\"public_key\":" + JsonString(public_key) + ",\"token\":" + JsonString(aToken) + "}");
  fLoggedRequest = FromUtf8("{\"public_key\":" + JsonString(public_key) + ",\"token\":" +
                            JsonString(MaskSecret(aToken)) + "}");
  // The key id is registered against this public key: the log says which key it is, so that a
  // shop registered by a development build is told apart from one registered by a release.
  const std::optional<KeyInfo> key =
      aPublicKey.empty() ? FindKeyInfo(ToUtf8(LoadResourceText(u"satispay_keyinfo"))) : std::nullopt;
  Log(tQV_MessageType::let_info, u"kSATISPAY.AuthenticationKeys",
      !aDescription.empty() ? aDescription
      : key                 ? FromUtf8(DescribeKey(*key))
                            : u"built-in key not named by its build");
  if (!ExecuteRequest(u"authentication_keys", kPost, nullptr, u"", u"")) {
    throw EQVError(IntToStr(fIOHandlerHTTP->ErrorCode()) + u" " + fIOHandlerHTTP->ErrorMessage());
  }
  const json answer = ParseAnswerObject(fJSONResponse);
  aKeyId = kJSONUtils::GetString(&answer, u"key_id");
  return true;
}

}  // namespace qvpa
