// The payment vocabulary shared by requests, result records and drivers.
#ifndef QVPA_PAYMENT_PAYMENT_DEFS_H_
#define QVPA_PAYMENT_PAYMENT_DEFS_H_

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/date_time.h"

namespace qvpa {

enum class qvPaymentNetwork : uint8_t {
  Bank, Cheque, Visa, Amex, Mastercard, JCB, CUP, Diners, Maestro, NHS, Edenred, Day, Sodexo,
  Pellegrini, BluTicket, Jakala, MIGLunch, AliPay, Discover, Doku, DragonPay, MolPay, VPay,
  AmazonPay, ApplePay, SamsungPay, Paypal, Yandex, QuiTicket, Repas, Ristomat, Agape, LunchTime,
  QuiWelfare, EP, CIR, Gemeaz, Satispay, Jiffy, Bitcoin, Tinaba, Scalapay, Nexi, Other
};

// How the card or means of payment was read.
enum class qvPaymentTransactionType : uint8_t {
  ptt_Chip, ptt_MagStripe, ptt_Manual, ptt_Cless, ptt_ClessMagStripe, ptt_ClessChip, ptt_RFID,
  ptt_Other
};

enum class QvPaymentChannel : uint8_t { pc_Standard, pc_MealVoucherProvider, pc_NationalHealthService };
enum class qvPaymentAction : uint8_t { Pay, Refund, Void };
enum class qvPaymentPhase : uint8_t { None, Begin, Do, Commit, Rollback };
enum class QvPrintLocation : uint8_t { pl_ECR, pl_EFT };

// What an operation's result means for the till, whatever the error text says: what happened at
// the service, never what the last attempt saw. Done; declined (the payment is CANCELED or
// REFUNDED); pending (the payment waits for its customer: ask again); not sent (refused here,
// or nothing went out: fix the request); refused (the service answered no about this very
// request, or a completed search found no such payment: nothing changed); unknown (the service
// may have acted and the driver cannot tell: VERIFYTRAN before anything else).
// oc_Unset: the driver left it to the exchange it made (see kPaymentDevice::LastExchange).
enum class qvOutcome : uint8_t { oc_Unset, oc_Done, oc_Declined, oc_NotSent, oc_Refused, oc_Unknown, oc_Pending };

enum class qvPaymentHandlerDocumentType : uint8_t {
  dt_Open, dt_Pay, dt_PayReprint, dt_DayClose, dt_GetTotals, dt_VerifyTran
};

// A set of request document types (bit n for ordinal n).
class qvPaymentHandlerDocumentTypes {
 public:
  constexpr qvPaymentHandlerDocumentTypes() = default;
  constexpr qvPaymentHandlerDocumentTypes(std::initializer_list<qvPaymentHandlerDocumentType> types) {
    for (auto t : types) bits_ = static_cast<uint8_t>(bits_ | Bit(t));
  }
  constexpr bool Contains(qvPaymentHandlerDocumentType t) const { return (bits_ & Bit(t)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }

 private:
  static constexpr uint8_t Bit(qvPaymentHandlerDocumentType t) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(t));
  }
  uint8_t bits_ = 0;
};

// The payment to be refunded, as the host quotes it.
struct qvPaymentRefundReference {
  TDateTime PaymentDateTime = 0;
  std::u16string PaymentNumber;
};

// Result-document texts; values outside the enumeration give "unrecognized" and "".
std::u16string EncodePaymentNetwork(qvPaymentNetwork value);
std::u16string EncodeTransactionType(qvPaymentTransactionType value);

}  // namespace qvpa

#endif  // QVPA_PAYMENT_PAYMENT_DEFS_H_
