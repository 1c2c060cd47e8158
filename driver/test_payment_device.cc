/*
 * A scripted payment device: each operation fills its result record from the request section and
 * returns true, so failures come only from Steer. Pay, Refund, Void and VerifyTran share Payment,
 * which names the slot in DeviceId, copies reference, amount and currency, then steers. Reprint
 * copies the reference and steers. DayClose and GetTotals fill fixed or echoed values and never
 * read Attributes.
 */
#include "driver/test_payment_device.h"

#include <string_view>

#include "base/application.h"
#include "base/error.h"
#include "io/io_handler.h"
#include "request/payment_handler.h"
#include "request/payment_sections.h"

namespace qvpa {
namespace {

// Matches aCommand as a prefix of aText and hands back the rest. substr clamps a short text, so
// "fai" against "fail:" is false and aValue is left untouched; "wait:" alone gives an empty value.
bool TakeCommand(std::u16string_view aText, std::u16string_view aCommand,
                 std::u16string& aValue) {
  if (aText.substr(0, aCommand.size()) != aCommand) return false;
  aValue = aText.substr(aCommand.size());
  return true;
}

}  // namespace

TestPaymentDevice::TestPaymentDevice(kPaymentHandler& aHandler) : kPaymentDevice(aHandler) {
  // The base constructor has already created the channel here, so this throw unwinds it again.
  if (aHandler.ParameterExists(u"FailCreate")) throw EQVError(aHandler.GetParameter(u"FailCreate"));
}

template <class R>
void TestPaymentDevice::Steer(const std::u16string& aAttributes, R& aResult) {
  std::u16string value;
  // No two prefixes can match the same text, so at most one command applies per Attributes text.
  if (TakeCommand(aAttributes, u"fail:", value)) throw EQVError(value);
  if (TakeCommand(aAttributes, u"error:", value)) {
    aResult.Error = true;
    aResult.ErrorText = value;
  } else if (TakeCommand(aAttributes, u"channel-error:", value)) {
    // The Pub_ wrapper reads the channel's error state after this operation returns and copies it
    // into ErrorText.
    IOHandler().SetCustomError(7, value);
  } else if (TakeCommand(aAttributes, u"receipt:", value)) {
    aResult.ReceiptText = value;
  } else if (TakeCommand(aAttributes, u"wait:", value)) {
    // Without an application object nothing is shown and no error is raised.
    if (tQV_Application* application = QVApplication()) application->Wait().Start(value);
  }
}

bool TestPaymentDevice::Payment(const char16_t* aSlot, kPaymentReceipt& aReceipt,
                                _int_PAY_result& aResult) {
  aResult.DeviceId = aSlot;
  aResult.PaymentNumber = aReceipt.Reference();
  aResult.PaymentAmount = aReceipt.Amount();
  aResult.PaymentCurrency = aReceipt.Currency();
  // Replaces the Other network that the Pub_ wrapper preset.
  aResult.PaymentNetwork = qvPaymentNetwork::Satispay;
  Steer(aReceipt.Attributes(), aResult);
  return true;
}

bool TestPaymentDevice::Pay(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return Payment(u"Pay", aReceipt, aResult);
}

bool TestPaymentDevice::Refund(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return Payment(u"Refund", aReceipt, aResult);
}

bool TestPaymentDevice::Void(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return Payment(u"Void", aReceipt, aResult);
}

bool TestPaymentDevice::VerifyTran(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return Payment(u"VerifyTran", aReceipt, aResult);
}

bool TestPaymentDevice::Reprint(kPaymentReceipt& aReceipt, _int_REPRINT_result& aResult) {
  aResult.CashierReceiptText = aReceipt.Reference();
  Steer(aReceipt.Attributes(), aResult);
  return true;
}

bool TestPaymentDevice::DayClose(kPaymentDayClose& aDayClose, _int_DAYCLOSE_result& aResult) {
  aResult.DeviceId = u"DayClose";
  aResult.ClosureNumber = aDayClose.Reference();
  // A fixed total of 123450 cents, that is 1234.50.
  aResult.TotalAmount = qvpa::Currency::FromCents(123450);
  return true;
}

bool TestPaymentDevice::GetTotals(kPaymentTotals& aTotals, _int_GETTOTALS_result& aResult) {
  aResult.DeviceId = u"GetTotals";
  aResult.ReceiptText = aTotals.Reference();
  return true;
}

void RegisterTestDrivers(DriverRegistry& aRegistry) {
  aRegistry.Register(kTestDriverName, &CreatePaymentDevice<TestPaymentDevice>);
}

}  // namespace qvpa
