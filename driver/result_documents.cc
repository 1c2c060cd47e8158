/*
 * Renders each operation's result record as a flat XML document and provides the XML escaping used
 * for its text values. Each RenderResult overload creates a DocumentBuilder, chains its record's
 * own elements in a fixed order, and ends with Finish. Finish appends the four fields every record
 * shares and moves the accumulated text into a RenderedResult. Text values are escaped as they are
 * appended; integers, amounts, booleans and dates are formatted and appended as they are. Finish
 * must be the last call on a builder, because it moves the text out.
 */
#include "driver/result_documents.h"

#include "base/text.h"
#include "base/text_helpers.h"

namespace qvpa {
namespace {

// The Outcome element: "done" without an error; an error whose kind nobody decided is
// "unknown", the one that sends the till to VERIFYTRAN.
std::u16string_view OutcomeText(bool aError, qvOutcome aOutcome) {
  // When Error is false the recorded outcome is ignored, so a record with oc_Refused but no error
  // still renders "done".
  if (!aError) return u"done";
  switch (aOutcome) {
    case qvOutcome::oc_Declined:
      return u"declined";
    case qvOutcome::oc_Pending:
      return u"pending";
    case qvOutcome::oc_NotSent:
      return u"not-sent";
    case qvOutcome::oc_Refused:
      return u"refused";
    case qvOutcome::oc_Done:  // an error is never done
    case qvOutcome::oc_Unset:
    case qvOutcome::oc_Unknown:
      break;
  }
  // Falling out of the switch, which also covers any value outside the listed enumerators, gives
  // "unknown".
  return u"unknown";
}

// Collects the elements of one document, rendering each value by its type.
class DocumentBuilder {
 public:
  // A PAY document with its log file name is about 1,300 units: one allocation serves
  // most documents.
  DocumentBuilder() { text_.reserve(2048); }

  // Escaped straight into the document, without a copy of the value.
  DocumentBuilder& Text(std::u16string_view aName, std::u16string_view aValue) {
    // Open writes the separator and the start tag, the value is escaped into the same string, and
    // Close adds the end tag.
    Open(aName);
    AppendEscapedXmlText(text_, aValue);
    return Close(aName);
  }
  DocumentBuilder& Integer(std::u16string_view aName, int32_t aValue) {
    // Formatted values go through Element, which appends them unescaped; the tests expect -7 to
    // render as "-7".
    return Element(aName, IntToStr(aValue));
  }
  DocumentBuilder& Amount(std::u16string_view aName, qvpa::Currency aValue) {
    return Element(aName, aValue.ToText());
  }
  DocumentBuilder& Boolean(std::u16string_view aName, bool aValue) {
    // The tests check these capitalised words, not "true" or "false".
    return Element(aName, aValue ? u"True" : u"False");
  }
  DocumentBuilder& Date(std::u16string_view aName, TDateTime aValue) {
    // The tests expect a reset date to render as 1899-12-30T00:00:00, and 14:05:09.600 to render
    // as 14:05:09, with no fraction of a second.
    return Element(aName, DateTimeToISO(aValue, false));
  }

  // Closes the document with the fields every record ends with.
  template <class R>
  RenderedResult Finish(const R& aResult) {
    // The shared fields always come after the record's own elements, in the order Error,
    // ErrorText, LogFileName, Outcome.
    Boolean(u"Error", aResult.Error);
    Text(u"ErrorText", aResult.ErrorText);
    Text(u"LogFileName", aResult.LogFileName);
    Element(u"Outcome", OutcomeText(aResult.Error, aResult.Outcome));
    // ErrorMessage takes the unescaped ErrorText, while the document holds the escaped copy. text_
    // is left moved-from, so finishing the same builder again would not reproduce the document.
    return RenderedResult{std::move(text_), aResult.ErrorText,
                          static_cast<int16_t>(aResult.Error ? -1 : 0)};
  }

 private:
  // The text is appended without escaping, so only values that cannot contain & < > " ' may come
  // through here.
  DocumentBuilder& Element(std::u16string_view aName, std::u16string_view aRendered) {
    Open(aName);
    text_ += aRendered;
    return Close(aName);
  }
  void Open(std::u16string_view aName) {
    // The separator goes only between elements, so the document has no leading or trailing CR LF.
    if (!text_.empty()) text_ += u"\r\n";
    text_ += u'<';
    text_ += aName;
    text_ += u'>';
  }
  DocumentBuilder& Close(std::u16string_view aName) {
    text_ += u"</";
    text_ += aName;
    text_ += u'>';
    return *this;
  }

  std::u16string text_;
};

}  // namespace

std::u16string EscapeXmlText(std::u16string_view aText) {
  std::u16string result;
  // Escaping only lengthens text, so the input size is a lower bound for the reservation.
  result.reserve(aText.size());
  AppendEscapedXmlText(result, aText);
  return result;
}

void AppendEscapedXmlText(std::u16string& aOutput, std::u16string_view aText) {
  // One pass: the text between special characters is copied as it is.
  size_t from = 0;
  while (true) {
    // For example, with "it's": at is 2, so "it" is copied and "&apos;" appended. from then
    // becomes 3, no further special is found, and "s" is copied before returning.
    const size_t at = aText.find_first_of(u"&<>\"'", from);
    if (at == std::u16string_view::npos) {
      aOutput.append(aText.substr(from));
      return;
    }
    aOutput.append(aText.substr(from, at - from));
    switch (aText[at]) {
      case u'&': aOutput += u"&amp;"; break;
      case u'<': aOutput += u"&lt;"; break;
      case u'>': aOutput += u"&gt;"; break;
      case u'"': aOutput += u"&quot;"; break;
      // find_first_of only stops on the five listed characters, so the default branch is the
      // apostrophe.
      default: aOutput += u"&apos;"; break;
    }
    from = at + 1;
  }
}

RenderedResult RenderResult(const _int_OPEN_result& aResult) {
  // Handle is the only element OPEN adds before the shared fields.
  return DocumentBuilder().Integer(u"Handle", aResult.Handle).Finish(aResult);
}

RenderedResult RenderResult(const _int_CLOSE_result& aResult) {
  // Only the four shared fields, joined by three CR LFs.
  return DocumentBuilder().Finish(aResult);
}

// The element order is fixed by the tests. Network and transaction type go through their encoders:
// the tests expect Nexi to render as "unrecognized" and RFID as an empty element. RawResponse is
// never written.
RenderedResult RenderResult(const _int_PAY_result& r) {
  DocumentBuilder doc;
  doc.Text(u"DeviceId", r.DeviceId)
      .Date(u"PaymentDateTime", r.PaymentDateTime)
      .Text(u"PaymentNumber", r.PaymentNumber)
      .Amount(u"PaymentAmount", r.PaymentAmount)
      .Text(u"PaymentCurrency", r.PaymentCurrency)
      .Amount(u"ExchangeRate", r.ExchangeRate)
      .Amount(u"PaymentAmountCurrency", r.PaymentAmountCurrency)
      .Text(u"PaymentCurrencyCurrency", r.PaymentCurrencyCurrency)
      .Amount(u"TippedAmount", r.TippedAmount)
      .Amount(u"RemainingBalance", r.RemainingBalance)
      .Text(u"MaskedPAN", r.MaskedPAN)
      .Text(u"SerialNumber", r.SerialNumber)
      .Text(u"PaymentNetwork", EncodePaymentNetwork(r.PaymentNetwork))
      .Text(u"TransactionType", EncodeTransactionType(r.TransactionType))
      .Text(u"AuthCode", r.AuthCode)
      .Text(u"TraceAuditId", r.TraceAuditId)
      .Integer(u"NumberOfItems", r.NumberOfItems)
      .Amount(u"SingleItemAmount", r.SingleItemAmount)
      .Boolean(u"SignatureRequested", r.SignatureRequested)
      .Text(u"CustomerCountryCode", r.CustomerCountryCode)
      .Text(u"CardToken", r.CardToken)
      .Text(u"RefundReference", r.RefundReference)
      .Text(u"ReceiptText", r.ReceiptText)
      .Text(u"CashierReceiptText", r.CashierReceiptText)
      .Amount(u"RefundedAmount", r.RefundedAmount)
      .Amount(u"UnlinkedRefundAmount", r.UnlinkedRefundAmount);
  return doc.Finish(r);
}

RenderedResult RenderResult(const _int_REPRINT_result& r) {
  DocumentBuilder doc;
  // Receipt texts may contain CR LF; they are escaped but keep their line breaks.
  doc.Text(u"ReceiptText", r.ReceiptText).Text(u"CashierReceiptText", r.CashierReceiptText);
  return doc.Finish(r);
}

RenderedResult RenderResult(const _int_GETSTATUS_result& r) {
  DocumentBuilder doc;
  // The tests expect the flags of a reset record to read False and its text fields to be empty.
  doc.Boolean(u"DayOpened", r.DayOpened)
      .Date(u"DateTime", r.DateTime)
      .Boolean(u"PaperEnd", r.PaperEnd)
      .Boolean(u"PaperNearEnd", r.PaperNearEnd)
      .Boolean(u"CoverOpen", r.CoverOpen)
      .Boolean(u"FiscalReceiptOpen", r.FiscalReceiptOpen)
      .Boolean(u"ReceiptOpen", r.ReceiptOpen)
      .Boolean(u"TrainingMode", r.TrainingMode)
      .Text(u"FirmwareVersion", r.FirmwareVersion)
      .Text(u"SerialNumber", r.SerialNumber)
      .Text(u"FiscalMode", r.FiscalMode);
  return doc.Finish(r);
}

RenderedResult RenderResult(const _int_DAYCLOSE_result& r) {
  DocumentBuilder doc;
  // Only these DAYCLOSE fields are rendered, then the shared four.
  doc.Text(u"DeviceId", r.DeviceId)
      .Date(u"ClosureDateTime", r.ClosureDateTime)
      .Text(u"ClosureNumber", r.ClosureNumber)
      .Integer(u"TransactionsCount", r.TransactionsCount)
      .Amount(u"TotalAmount", r.TotalAmount)
      .Text(u"Currency", r.Currency)
      .Text(u"ReceiptText", r.ReceiptText);
  return doc.Finish(r);
}

RenderedResult RenderResult(const _int_GETTOTALS_result& r) {
  DocumentBuilder doc;
  // GETTOTALS matches DAYCLOSE's elements except that it has DateTime and no ClosureNumber.
  doc.Text(u"DeviceId", r.DeviceId)
      .Date(u"DateTime", r.DateTime)
      .Integer(u"TransactionsCount", r.TransactionsCount)
      .Amount(u"TotalAmount", r.TotalAmount)
      .Text(u"Currency", r.Currency)
      .Text(u"ReceiptText", r.ReceiptText);
  return doc.Finish(r);
}

}  // namespace qvpa
