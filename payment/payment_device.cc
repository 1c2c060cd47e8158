/*
 * The base of payment devices. The constructor creates the logging channel under the payment log
 * folder and stamps it with the driver version. Each Pub_ wrapper writes a banner, presets the
 * result's log file name, time and default network and transaction type, and dispatches to the
 * driver's virtual operation. It then copies any channel error into ErrorText. An exception from
 * the operation skips that copy and reaches the caller.
 */
#include "payment/payment_device.h"

#include "base/application.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "base/message_type.h"
#include "base/text_helpers.h"
#include "io/io_handler.h"
#include "request/payment_handler.h"
#include "request/payment_sections.h"

namespace qvpa {
namespace {

// Folder of the device logs: LogFiles/Payment below the log root, ending with a separator.
std::u16string PaymentLogDirectory() {
  return JoinPath(JoinPath(JoinPath(LogRootPath(), u"LogFiles"), u"Payment"), u"");
}

// With 60 and "Pay" the line is sixty hyphens, a space, then "Pay".
void Banner(kIOHandler& aChannel, size_t aHyphens, std::u16string_view aName) {
  std::u16string line(aHyphens, u'-');
  line += u' ';
  line += aName;
  aChannel.Debug(tQV_MessageType::let_info, line);
}

}  // namespace

kPaymentDevice::kPaymentDevice(kPaymentHandler& aHandler)
    : fIOHandler(aHandler.CreateIOHandler(PaymentLogDirectory())) {
  if (!fIOHandler) throw EQVError(u"The device channel could not be created");
  fIOHandler->SetVersion(GetDriverVersion());
  // A non-empty note about the log root is logged once, as an error, on the new channel.
  if (const std::u16string note = LogRootNote(); !note.empty()) fIOHandler->Debug(tQV_MessageType::let_error, note);
}

kPaymentDevice::~kPaymentDevice() = default;

std::u16string kPaymentDevice::GetDriverVersion() {
  const tQV_Application* app = QVApplication();
  // A missing application makes the constructor throw as well, after the channel exists.
  if (app == nullptr) throw EQVError(u"The application object does not exist");
  return u"Version " + app->Info().Version() + u" - " + DateToShortText(app->Info().ReleaseDate());
}

template <class R>
void kPaymentDevice::CopyChannelError(R& aResult) {
  // This overwrites any ErrorText the driver set, but only when the channel reports an error.
  if (fIOHandler->ErrorFound()) aResult.ErrorText = fIOHandler->ErrorMessage();
}

_int_PAY_result kPaymentDevice::Pub_Pay(kPaymentHandler& aHandler) {
  _int_PAY_result result;
  Banner(*fIOHandler, 60, u"Pay");
  result.LogFileName = fIOHandler->GetLogFileName();
  result.PaymentDateTime = Now();
  result.TransactionType = qvPaymentTransactionType::ptt_Other;
  result.PaymentNetwork = qvPaymentNetwork::Other;
  kPaymentReceipt& receipt = aHandler.PaymentReceipt();
  switch (receipt.Action()) {
    case qvPaymentAction::Refund:
      Refund(receipt, result);
      break;
    case qvPaymentAction::Void:
      Void(receipt, result);
      break;
    // Any action other than Refund or Void, Pay included, goes to Pay.
    default:
      Pay(receipt, result);
      break;
  }
  CopyChannelError(result);
  return result;
}

_int_PAY_result kPaymentDevice::Pub_VerifyTran(kPaymentHandler& aHandler) {
  _int_PAY_result result;
  Banner(*fIOHandler, 60, u"VerifyTran");
  result.LogFileName = fIOHandler->GetLogFileName();
  result.PaymentDateTime = Now();
  result.TransactionType = qvPaymentTransactionType::ptt_Other;
  result.PaymentNetwork = qvPaymentNetwork::Other;
  VerifyTran(aHandler.PaymentReceipt(), result);
  CopyChannelError(result);
  return result;
}

_int_REPRINT_result kPaymentDevice::Pub_Reprint(kPaymentHandler& aHandler) {
  _int_REPRINT_result result;
  // Unlike the other wrappers, this writes no banner, log file name or time.
  Reprint(aHandler.PaymentReceipt(), result);
  CopyChannelError(result);
  return result;
}

_int_DAYCLOSE_result kPaymentDevice::Pub_DayClose(kPaymentHandler& aHandler) {
  _int_DAYCLOSE_result result;
  Banner(*fIOHandler, 55, u"DayClose");
  result.LogFileName = fIOHandler->GetLogFileName();
  result.ClosureDateTime = Now();
  DayClose(aHandler.DayClose(), result);
  CopyChannelError(result);
  return result;
}

_int_GETTOTALS_result kPaymentDevice::Pub_GetTotals(kPaymentHandler& aHandler) {
  _int_GETTOTALS_result result;
  Banner(*fIOHandler, 55, u"GetTotals");
  result.LogFileName = fIOHandler->GetLogFileName();
  result.DateTime = Now();
  GetTotals(aHandler.Totals(), result);
  CopyChannelError(result);
  return result;
}

}  // namespace qvpa
