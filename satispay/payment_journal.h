// PaymentJournal: the payments this shop key began, kept on disk in an SQLite file beside the
// device logs, so that a verification after a time-out, a dropped connection or a restart of
// the host knows what was sent and, once answered, the payment's id. Every write is durable
// when it returns (write-ahead log, synchronous=FULL). Devices and processes share the file
// through SQLite's own locking; each device holds its own connection.
#ifndef QVPA_SATISPAY_PAYMENT_JOURNAL_H_
#define QVPA_SATISPAY_PAYMENT_JOURNAL_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qvpa {

struct JournalEntry {
  std::u16string reference;        // the external_code sent with the payment
  int64_t amount_raw = 0;          // Currency::Raw() of the amount
  std::u16string currency;
  std::u16string idempotency_key;  // the creation's key: the entry's identity
  int64_t begun_ms = 0;            // Unix milliseconds, just before the request left
  int64_t time_limit_ms = 0;       // the request's time limit
  std::u16string device;           // who began it: log id and handle
  std::u16string payment_id;       // empty until the service answered
  std::u16string status;           // the last status the service gave
};

// A refund this till asked for (REFUND, VOID, or ROLLBACK of an accepted payment), recorded
// before it is sent, so that a repeat after an unknown outcome carries the same
// Idempotency-Key and a verification knows the refund may have been made.
struct RefundRequest {
  std::u16string idempotency_key;  // the request's identity (a ROLLBACK's PUT does not send it)
  std::u16string payment_id;       // the payment given back
  int64_t amount_raw = 0;          // Currency::Raw() asked for; 0 for a ROLLBACK (the rest)
  std::u16string action;           // REFUND, VOID or ROLLBACK
  int64_t begun_ms = 0;            // Unix milliseconds, just before the first sending
  int64_t time_limit_ms = 0;       // from begun_ms to the end of the last sending's time limit
  std::u16string device;           // who asked: log id and handle
  std::u16string refund_id;        // the refund made, once known
  std::u16string status;           // kNotMade when it is known that nothing was made
};

class PaymentJournal {
 public:
  // How long entries are kept: the verification's search window.
  static constexpr std::chrono::hours kKeep{48};

  // Opens or creates the journal at aFile (UTF-16 path) and prunes entries older than
  // kKeep. Throws EQVError "Payment journal <file>: <reason>" when it cannot. The journal
  // keeps its changes in a write-ahead log, or, in a folder on another machine, in a
  // rollback journal: a write-ahead log needs memory shared between the processes that use
  // it, which a network file system does not give.
  static std::unique_ptr<PaymentJournal> Open(const std::u16string& aFile);
  // The same, told whether the folder is on another machine instead of asking the system.
  static std::unique_ptr<PaymentJournal> Open(const std::u16string& aFile, bool aRemoteFolder);
  // The journal mode asked for in a folder: "delete" (rollback journal) on another
  // machine, "wal" elsewhere.
  static const char* ModeFor(bool aRemoteFolder) { return aRemoteFolder ? "delete" : "wal"; }
  // "<folder>QVPA_SATISPAY_10_Journal_<key id>.db", the key id's characters other than
  // letters, digits, '-' and '_' replaced by '_'.
  static std::u16string FileFor(const std::u16string& aFolder, const std::u16string& aKeyId);

  // Made by Open only (the key is private).
  struct Key {
   private:
    friend class PaymentJournal;
    Key() = default;
  };
  PaymentJournal(Key, sqlite3* aDb, std::u16string aFile);
  ~PaymentJournal();
  PaymentJournal(const PaymentJournal&) = delete;
  PaymentJournal& operator=(const PaymentJournal&) = delete;

  // The journal mode in force, as SQLite answered it ("wal", "delete", ...).
  const std::u16string& Mode() const { return fMode; }
  // Whether the journal's folder is on another machine.
  bool RemoteFolder() const { return fRemote; }

  // Each write throws EQVError with SQLite's reason when it did not reach the disk.
  void RecordBegin(const JournalEntry& aEntry);
  void RecordAnswer(const std::u16string& aIdempotencyKey, const std::u16string& aPaymentId,
                    const std::u16string& aStatus);
  void RecordStatus(const std::u16string& aPaymentId, const std::u16string& aStatus);
  // A refund this till made (ROLLBACK of an accepted payment, REFUND or VOID): aRefundId
  // gives back aAmountRaw (Currency::Raw()) of payment aPaymentId.
  void RecordRefund(const std::u16string& aRefundId, const std::u16string& aPaymentId, int64_t aAmountRaw,
                    const std::u16string& aDevice);
  // Currency::Raw() of the refunds recorded against aPaymentId.
  int64_t RefundedRaw(const std::u16string& aPaymentId);
  // True when aRefundId was recorded as a refund (of any payment).
  bool IsKnownRefund(const std::u16string& aRefundId);
  // The newest entry for aReference, if any; with aLogId, only those of that device (its
  // log id, whatever handle it had).
  std::optional<JournalEntry> Latest(const std::u16string& aReference, const std::u16string& aLogId = u"");
  // The entry whose answer named payment aPaymentId, if any.
  std::optional<JournalEntry> ByPaymentId(const std::u16string& aPaymentId);
  // A repeated BEGIN whose first sending's outcome is unknown: the entry's time limit now
  // reaches aLimitEndMs (Unix milliseconds).
  void ExtendBegin(const std::u16string& aIdempotencyKey, int64_t aLimitEndMs);

  // Refund requests: recorded before the sending (an existing key is extended to aRequest's
  // time limit), answered with the refund's id or kNotMade.
  void RecordRefundRequest(const RefundRequest& aRequest);
  void RecordRefundAnswer(const std::u16string& aIdempotencyKey, const std::u16string& aRefundId,
                          const std::u16string& aStatus);
  // The newest request of aLogId's device for that payment, amount and action, if any.
  std::optional<RefundRequest> LatestRefundRequest(const std::u16string& aPaymentId, int64_t aAmountRaw,
                                                   const std::u16string& aAction, const std::u16string& aLogId);
  // The requests for aPaymentId whose outcome is still unknown (no refund id, not kNotMade).
  std::vector<RefundRequest> OpenRefundRequests(const std::u16string& aPaymentId);
  // False when the file could only be opened for reading: nothing this process does is recorded.
  bool Writable() const { return fWritable; }
  // Removes entries begun before aBeforeMs (Unix milliseconds); returns how many.
  int64_t Prune(int64_t aBeforeMs);

  static int64_t NowMs();

 private:
  struct Closer {
    void operator()(sqlite3* aDb) const;
  };
  struct Finalizer {
    void operator()(sqlite3_stmt* aStatement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;
  // A prepared statement of aSql; throws EQVError with SQLite's reason.
  Statement Prepare(const char* aSql);
  [[noreturn]] void Fail(const char* aWhat) const;
  // Steps aStatement (payments' columns in kEntryColumns order) to its first row.
  std::optional<JournalEntry> ReadEntry(sqlite3_stmt* aStatement);
  void Exec(const char* aSql);

  std::unique_ptr<sqlite3, Closer> fDb;
  std::u16string fFile;
  std::u16string fMode;  // the journal mode in force
  bool fRemote = false;  // the folder is on another machine
  bool fWritable = true;
};

}  // namespace qvpa

#endif  // QVPA_SATISPAY_PAYMENT_JOURNAL_H_
