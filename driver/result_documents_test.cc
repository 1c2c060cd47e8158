/*
 * Tests the rendering of result documents: the escaping of five characters, the element order of
 * every document, the exact text of reset and failed records, the formatting of each value type,
 * and the mapping from Error and Outcome to the Outcome text. ElementNames splits a document at CR
 * LF and checks that each line holds one whole element, so the order test can compare plain lists
 * of names. The last Outcome test reads the integrator's guide from the path QVPA_GUIDE. It
 * requires the guide's table to list exactly the Outcome texts that rendering can produce.
 */
#include "driver/result_documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"

namespace qvpa {
namespace {

// Element names of a rendered document, in order; checks that each line is one element.
std::vector<std::string> ElementNames(const std::u16string& aDocument) {
  std::vector<std::string> names;
  // Works on UTF-8 so that the names compare as plain std::string values.
  const std::string doc = ToUtf8(aDocument);
  size_t start = 0;
  // After the last line end is doc.size(), so start becomes size + 2 and the loop ends.
  while (start <= doc.size()) {
    size_t end = doc.find("\r\n", start);
    if (end == std::string::npos) end = doc.size();
    const std::string line = doc.substr(start, end - start);
    // The name is whatever lies between the leading '<' and the first '>'.
    const std::string name = line.substr(1, line.find('>') - 1);
    EXPECT_EQ(line.substr(line.size() - name.size() - 3), "</" + name + ">") << line;
    names.push_back(name);
    // Skips the two units of the CR LF.
    start = end + 2;
  }
  return names;
}

TEST(EscapeXmlTextTest, ReplacesTheFiveSpecialCharacters) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u"Fish & Chips <ok>", u"Fish &amp; Chips &lt;ok&gt;"},
      {u"say \"hi\"", u"say &quot;hi&quot;"},
      {u"it's", u"it&apos;s"},
      {u"&amp;", u"&amp;amp;"},     // an entity in the text is text
      {u"&<>\"'", u"&amp;&lt;&gt;&quot;&apos;"},
      {u"a\r\nb\tc \u20ac", u"a\r\nb\tc \u20ac"},  // line breaks, tabs, non-ASCII unchanged
  };
  // The input is printed on failure, so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(EscapeXmlText(c.in), c.out) << ToUtf8(c.in);
}

TEST(ResultDocumentsTest, ElementOrderOfEveryDocument) {
  // 26 PAY-specific names followed by the four shared ones.
  const std::vector<std::string> pay = {
      "DeviceId", "PaymentDateTime", "PaymentNumber", "PaymentAmount", "PaymentCurrency",
      "ExchangeRate", "PaymentAmountCurrency", "PaymentCurrencyCurrency", "TippedAmount",
      "RemainingBalance", "MaskedPAN", "SerialNumber", "PaymentNetwork", "TransactionType",
      "AuthCode", "TraceAuditId", "NumberOfItems", "SingleItemAmount", "SignatureRequested",
      "CustomerCountryCode", "CardToken", "RefundReference", "ReceiptText", "CashierReceiptText",
      "RefundedAmount", "UnlinkedRefundAmount", "Error", "ErrorText", "LogFileName", "Outcome"};
  struct Case {
    const char* document;
    std::u16string rendered;
    std::vector<std::string> names;
  } cases[] = {
      {"OPEN", RenderResult(_int_OPEN_result{}).Output, {"Handle", "Error", "ErrorText", "LogFileName", "Outcome"}},
      {"CLOSE", RenderResult(_int_CLOSE_result{}).Output, {"Error", "ErrorText", "LogFileName", "Outcome"}},
      {"REPRINT", RenderResult(_int_REPRINT_result{}).Output,
       {"ReceiptText", "CashierReceiptText", "Error", "ErrorText", "LogFileName", "Outcome"}},
      {"GETSTATUS", RenderResult(_int_GETSTATUS_result{}).Output,
       {"DayOpened", "DateTime", "PaperEnd", "PaperNearEnd", "CoverOpen", "FiscalReceiptOpen",
        "ReceiptOpen", "TrainingMode", "FirmwareVersion", "SerialNumber", "FiscalMode", "Error",
        "ErrorText", "LogFileName", "Outcome"}},
      {"PAY", RenderResult(_int_PAY_result{}).Output, pay},
      {"DAYCLOSE", RenderResult(_int_DAYCLOSE_result{}).Output,
       {"DeviceId", "ClosureDateTime", "ClosureNumber", "TransactionsCount", "TotalAmount",
        "Currency", "ReceiptText", "Error", "ErrorText", "LogFileName", "Outcome"}},
      {"GETTOTALS", RenderResult(_int_GETTOTALS_result{}).Output,
       {"DeviceId", "DateTime", "TransactionsCount", "TotalAmount", "Currency", "ReceiptText",
        "Error", "ErrorText", "LogFileName", "Outcome"}},
  };
  // A value containing CR LF would split a line here, which is why these cases use empty texts.
  for (const Case& c : cases) EXPECT_EQ(ElementNames(c.rendered), c.names) << c.document;
}

TEST(ResultDocumentsTest, StatusDocumentOfTheResetRecord) {
  _int_GETSTATUS_result status;
  // A default-constructed record with no error, so the expected document carries no escapes.
  const RenderedResult r = RenderResult(status);
  EXPECT_EQ(r.Output,
            u"<DayOpened>False</DayOpened>\r\n"
            u"<DateTime>1899-12-30T00:00:00</DateTime>\r\n"
            u"<PaperEnd>False</PaperEnd>\r\n"
            u"<PaperNearEnd>False</PaperNearEnd>\r\n"
            u"<CoverOpen>False</CoverOpen>\r\n"
            u"<FiscalReceiptOpen>False</FiscalReceiptOpen>\r\n"
            u"<ReceiptOpen>False</ReceiptOpen>\r\n"
            u"<TrainingMode>False</TrainingMode>\r\n"
            u"<FirmwareVersion></FirmwareVersion>\r\n"
            u"<SerialNumber></SerialNumber>\r\n"
            u"<FiscalMode></FiscalMode>\r\n"
            u"<Error>False</Error>\r\n"
            u"<ErrorText></ErrorText>\r\n"
            u"<LogFileName></LogFileName>\r\n"
            u"<Outcome>done</Outcome>");
  // Without an error, Result is 0 and the plain message is empty.
  EXPECT_EQ(r.Result, 0);
  EXPECT_TRUE(r.ErrorMessage.empty());
}

TEST(ResultDocumentsTest, SuccessfulCloseIsFourLines) {
  const RenderedResult r = RenderResult(_int_CLOSE_result{});
  // With no record fields, the four shared elements make up the whole document.
  EXPECT_EQ(r.Output,
            u"<Error>False</Error>\r\n<ErrorText></ErrorText>\r\n<LogFileName></LogFileName>\r\n"
            u"<Outcome>done</Outcome>");
  EXPECT_EQ(r.Result, 0);
}

TEST(ResultDocumentsTest, FailedPaymentInItsResetState) {
  _int_PAY_result pay;
  // Both enum fields are set to Other, so their encoded texts are known: "other" and "OTHER".
  pay.TransactionType = qvPaymentTransactionType::ptt_Other;
  pay.PaymentNetwork = qvPaymentNetwork::Other;
  pay.Error = true;
  pay.ErrorText = u"Device Handle not found";
  // Set only to prove that RawResponse never reaches the document.
  pay.RawResponse = u"never shown";
  const RenderedResult r = RenderResult(pay);
  EXPECT_EQ(r.Output,
            u"<DeviceId></DeviceId>\r\n"
            u"<PaymentDateTime>1899-12-30T00:00:00</PaymentDateTime>\r\n"
            u"<PaymentNumber></PaymentNumber>\r\n"
            u"<PaymentAmount>0</PaymentAmount>\r\n"
            u"<PaymentCurrency></PaymentCurrency>\r\n"
            u"<ExchangeRate>0</ExchangeRate>\r\n"
            u"<PaymentAmountCurrency>0</PaymentAmountCurrency>\r\n"
            u"<PaymentCurrencyCurrency></PaymentCurrencyCurrency>\r\n"
            u"<TippedAmount>0</TippedAmount>\r\n"
            u"<RemainingBalance>0</RemainingBalance>\r\n"
            u"<MaskedPAN></MaskedPAN>\r\n"
            u"<SerialNumber></SerialNumber>\r\n"
            u"<PaymentNetwork>other</PaymentNetwork>\r\n"
            u"<TransactionType>OTHER</TransactionType>\r\n"
            u"<AuthCode></AuthCode>\r\n"
            u"<TraceAuditId></TraceAuditId>\r\n"
            u"<NumberOfItems>0</NumberOfItems>\r\n"
            u"<SingleItemAmount>0</SingleItemAmount>\r\n"
            u"<SignatureRequested>False</SignatureRequested>\r\n"
            u"<CustomerCountryCode></CustomerCountryCode>\r\n"
            u"<CardToken></CardToken>\r\n"
            u"<RefundReference></RefundReference>\r\n"
            u"<ReceiptText></ReceiptText>\r\n"
            u"<CashierReceiptText></CashierReceiptText>\r\n"
            u"<RefundedAmount>0</RefundedAmount>\r\n"
            u"<UnlinkedRefundAmount>0</UnlinkedRefundAmount>\r\n"
            u"<Error>True</Error>\r\n"
            u"<ErrorText>Device Handle not found</ErrorText>\r\n"
            u"<LogFileName></LogFileName>\r\n"
            u"<Outcome>unknown</Outcome>");  // nobody said what kind of failure: the safe answer
  // An error gives -1, and the message keeps the text exactly as recorded.
  EXPECT_EQ(r.Result, -1);
  EXPECT_EQ(r.ErrorMessage, u"Device Handle not found");
}

TEST(ResultDocumentsTest, ValuesRenderByType) {
  _int_PAY_result pay;
  // Amounts render without padding or trailing zeros: 1234.5, 0.0001, -3.25, 100.
  pay.PaymentAmount = *Currency::Parse(u"1234.5");
  pay.ExchangeRate = *Currency::Parse(u"0.0001");
  pay.TippedAmount = *Currency::Parse(u"-3.25");
  pay.RemainingBalance = *Currency::Parse(u"100");
  pay.NumberOfItems = -7;
  pay.SignatureRequested = true;
  pay.PaymentDateTime = *TryEncodeDateTime(2022, 8, 23, 14, 5, 9, 600);
  pay.PaymentNetwork = qvPaymentNetwork::Satispay;
  pay.TransactionType = qvPaymentTransactionType::ptt_ClessChip;
  // The CR LF inside this value would break ElementNames, so this test searches for fragments
  // instead.
  pay.ReceiptText = u"line 1\r\nline 2 & more";
  pay.Error = true;  // an error without text still fails
  const std::u16string out = RenderResult(pay).Output;
  const char16_t* expected[] = {
      u"<PaymentAmount>1234.5</PaymentAmount>",
      u"<ExchangeRate>0.0001</ExchangeRate>",
      u"<TippedAmount>-3.25</TippedAmount>",
      u"<RemainingBalance>100</RemainingBalance>",
      u"<NumberOfItems>-7</NumberOfItems>",
      u"<SignatureRequested>True</SignatureRequested>",
      u"<PaymentDateTime>2022-08-23T14:05:09</PaymentDateTime>",
      u"<PaymentNetwork>satispay</PaymentNetwork>",
      u"<TransactionType>CLESSCHIP</TransactionType>",
      u"<ReceiptText>line 1\r\nline 2 &amp; more</ReceiptText>",
      u"<Error>True</Error>\r\n<ErrorText></ErrorText>",
  };
  // The whole document is printed on failure, so a missing fragment can be located.
  for (const char16_t* e : expected) {
    EXPECT_NE(out.find(e), std::u16string::npos) << ToUtf8(e) << "\n" << ToUtf8(out);
  }
  EXPECT_EQ(RenderResult(pay).Result, -1);
  // No element of that name appears, whatever the field holds.
  EXPECT_EQ(out.find(u"RawResponse"), std::u16string::npos);
}

TEST(ResultDocumentsTest, NetworkAndReadingTexts) {
  struct Case {
    qvPaymentNetwork network;
    qvPaymentTransactionType type;
    const char16_t* expected;
  } cases[] = {
      {qvPaymentNetwork::NHS, qvPaymentTransactionType::ptt_Chip,
       u"<PaymentNetwork>NHS</PaymentNetwork>\r\n<TransactionType>CHIP</TransactionType>"},
      {qvPaymentNetwork::Nexi, qvPaymentTransactionType::ptt_RFID,
       u"<PaymentNetwork>unrecognized</PaymentNetwork>\r\n<TransactionType></TransactionType>"},
      {qvPaymentNetwork::Visa, qvPaymentTransactionType::ptt_Manual,
       u"<PaymentNetwork>visa</PaymentNetwork>\r\n<TransactionType>MANUAL</TransactionType>"},
  };
  for (const Case& c : cases) {
    _int_PAY_result pay;
    pay.PaymentNetwork = c.network;
    pay.TransactionType = c.type;
    EXPECT_NE(RenderResult(pay).Output.find(c.expected), std::u16string::npos) << ToUtf8(c.expected);
  }
}

// Outcome: done whenever there is no error, whatever was recorded; an error's kind as
// recorded, and "unknown" where none was.
TEST(ResultDocumentsTest, OutcomeOfEveryKind) {
  struct Case {
    bool error;
    qvOutcome outcome;
    const char16_t* rendered;
  };
  const Case cases[] = {
      {false, qvOutcome::oc_Unset, u"<Outcome>done</Outcome>"},
      {false, qvOutcome::oc_Refused, u"<Outcome>done</Outcome>"},
      {true, qvOutcome::oc_Declined, u"<Outcome>declined</Outcome>"},
      {true, qvOutcome::oc_Pending, u"<Outcome>pending</Outcome>"},
      {true, qvOutcome::oc_NotSent, u"<Outcome>not-sent</Outcome>"},
      {true, qvOutcome::oc_Refused, u"<Outcome>refused</Outcome>"},
      {true, qvOutcome::oc_Unknown, u"<Outcome>unknown</Outcome>"},
      {true, qvOutcome::oc_Unset, u"<Outcome>unknown</Outcome>"},
      {true, qvOutcome::oc_Done, u"<Outcome>unknown</Outcome>"},
  };
  for (const Case& c : cases) {
    _int_CLOSE_result close;
    close.Error = c.error;
    close.Outcome = c.outcome;
    const std::u16string output = RenderResult(close).Output;
    // Outcome is always the last element, so the text after the final CR LF is the whole Outcome
    // line.
    EXPECT_EQ(output.substr(output.rfind(u"\r\n") + 2), c.rendered) << c.error << static_cast<int>(c.outcome);
  }
}

// The integrator's guide tells the till what to do after each Outcome: its table (after the
// <!-- outcomes --> mark) holds exactly the values the documents can carry.
TEST(ResultDocumentsTest, GuideTellsWhatToDoAfterEveryOutcome) {
  std::set<std::string> rendered;
  // Every integer from 0 up to oc_Pending's value is cast to qvOutcome and rendered with Error
  // both false and true. The set keeps each distinct Outcome text once.
  for (int value = 0; value <= static_cast<int>(qvOutcome::oc_Pending); ++value) {
    for (const bool error : {false, true}) {
      _int_CLOSE_result close;
      close.Error = error;
      close.Outcome = static_cast<qvOutcome>(value);
      const std::string output = ToUtf8(RenderResult(close).Output);
      // 9 is the length of "<Outcome>", so open points at the first character of the value.
      const size_t open = output.rfind("<Outcome>") + 9;
      rendered.insert(output.substr(open, output.find('<', open) - open));
    }
  }
  // QVPA_GUIDE is a path supplied by the build. Without the file the test stops instead of
  // comparing against an empty set.
  std::ifstream guide(QVPA_GUIDE);
  ASSERT_TRUE(guide) << QVPA_GUIDE;
  std::set<std::string> listed;
  std::string line;
  bool in_table = false;
  // The table starts after the marker line. Rows beginning "| `" contribute their first backticked
  // cell, other rows beginning "|" are skipped, and the first line not beginning "|" ends the
  // table.
  while (std::getline(guide, line)) {
    if (line == "<!-- outcomes -->") {
      in_table = true;
    } else if (in_table && line.rfind("| `", 0) == 0) {
      listed.insert(line.substr(3, line.find('`', 3) - 3));
    } else if (in_table && line.rfind("|", 0) != 0) {
      break;
    }
  }
  // Set equality fails both when the guide lists a value that is never rendered and when a
  // rendered value is missing from the guide.
  EXPECT_EQ(listed, rendered);
}

TEST(ResultDocumentsTest, ErrorTextEscapedInTheDocumentRawInTheMessage) {
  _int_DAYCLOSE_result close;
  close.TotalAmount = *Currency::Parse(u"1234.5");
  close.Error = true;
  // Contains &, < and >, so the document and the plain message differ.
  close.ErrorText = u"Fish & Chips <ok>";
  // The apostrophe checks that LogFileName is escaped too.
  close.LogFileName = u"/logs/it's.log";
  const RenderedResult r = RenderResult(close);
  // TransactionsCount is left at its default and renders as 0.
  EXPECT_NE(r.Output.find(u"<TransactionsCount>0</TransactionsCount>\r\n<TotalAmount>1234.5</TotalAmount>"),
            std::u16string::npos);
  EXPECT_NE(r.Output.find(u"<ErrorText>Fish &amp; Chips &lt;ok&gt;</ErrorText>\r\n"
                          u"<LogFileName>/logs/it&apos;s.log</LogFileName>"),
            std::u16string::npos);
  EXPECT_EQ(r.ErrorMessage, u"Fish & Chips <ok>");
  // A DAYCLOSE error also returns -1.
  EXPECT_EQ(r.Result, -1);
}

}  // namespace
}  // namespace qvpa
