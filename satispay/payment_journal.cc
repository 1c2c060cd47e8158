/*
 * Keeps a SQLite record of payments begun, refunds made and refund requests sent, so that a later
 * call, even from another process, can find what was already sent under an idempotency key and
 * what the service answered. Open creates or opens the file, sets its journal mode and full
 * syncing, creates the tables and deletes rows older than kKeep. A file this user may not write is
 * only checked for a payments table. The Record and Extend methods write rows as requests go out
 * and answers come back, and the reading methods look them up by reference, payment id or refund
 * request. Every SQL statement is prepared anew for each call, and every SQLite failure throws
 * EQVError through Fail.
 */
#include "satispay/payment_journal.h"

#include <sqlite3.h>

#include <utility>

#include "base/error.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/text_helpers.h"
#include "satispay/service_api.h"

namespace qvpa {
namespace {

// Amounts are whole raw units and times are milliseconds from NowMs. payment_id, status and
// refund_id start as '' until an answer is recorded. Every statement is IF NOT EXISTS, so running
// the schema on each writable open leaves existing tables and rows as they are.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS payments ("
    " idempotency_key TEXT PRIMARY KEY,"
    " reference TEXT NOT NULL,"
    " amount_raw INTEGER NOT NULL,"
    " currency TEXT NOT NULL,"
    " begun_ms INTEGER NOT NULL,"
    " time_limit_ms INTEGER NOT NULL,"
    " device TEXT NOT NULL,"
    " payment_id TEXT NOT NULL DEFAULT '',"
    " status TEXT NOT NULL DEFAULT '',"
    " updated_ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS payments_by_reference ON payments(reference, begun_ms);"
    "CREATE INDEX IF NOT EXISTS payments_by_id ON payments(payment_id);"
    "CREATE TABLE IF NOT EXISTS refunds ("
    " refund_id TEXT PRIMARY KEY,"
    " payment_id TEXT NOT NULL,"
    " amount_raw INTEGER NOT NULL,"
    " made_ms INTEGER NOT NULL,"
    " device TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS refunds_by_payment ON refunds(payment_id);"
    "CREATE TABLE IF NOT EXISTS refund_requests ("
    " idempotency_key TEXT PRIMARY KEY,"
    " payment_id TEXT NOT NULL,"
    " amount_raw INTEGER NOT NULL,"
    " action TEXT NOT NULL,"
    " begun_ms INTEGER NOT NULL,"
    " time_limit_ms INTEGER NOT NULL,"
    " device TEXT NOT NULL,"
    " refund_id TEXT NOT NULL DEFAULT '',"
    " status TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS refund_requests_by_payment ON refund_requests(payment_id, begun_ms);";

// Rows of one device: its log id, with any handle ("POS1#3").
constexpr const char* kOfDevice = "(?9 = '' OR device = ?9 OR substr(device, 1, length(?9) + 1) = ?9 || '#')";

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is destroyed when
// Bind returns. Passing the byte length keeps the whole string rather than stopping at a null.
void Bind(sqlite3_stmt* aStatement, int aIndex, const std::u16string& aText) {
  const std::string text = ToUtf8(aText);
  sqlite3_bind_text(aStatement, aIndex, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A NULL column reads as an empty string, the same as the '' defaults.
std::u16string Column(sqlite3_stmt* aStatement, int aIndex) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(aStatement, aIndex));
  return text == nullptr ? std::u16string() : FromUtf8(text);
}

}  // namespace

// sqlite3_close_v2 keeps the connection alive until its remaining statements are finalized.
void PaymentJournal::Closer::operator()(sqlite3* aDb) const { sqlite3_close_v2(aDb); }
void PaymentJournal::Finalizer::operator()(sqlite3_stmt* aStatement) const { sqlite3_finalize(aStatement); }

PaymentJournal::PaymentJournal(Key, sqlite3* aDb, std::u16string aFile) : fDb(aDb), fFile(std::move(aFile)) {}

PaymentJournal::~PaymentJournal() = default;

// Wall-clock milliseconds since the Unix epoch, so a change to the system clock moves it and can
// put new rows before older ones.
int64_t PaymentJournal::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Any character other than ASCII letters, digits, '-' and '_' becomes '_': the key id "ab/c 1"
// gives "QVPA_SATISPAY_10_Journal_ab_c_1.db". Key ids such as "a/b" and "a_b" therefore share one
// file. aFolder is joined as given, so it must end in a separator.
std::u16string PaymentJournal::FileFor(const std::u16string& aFolder, const std::u16string& aKeyId) {
  std::u16string name = u"QVPA_SATISPAY_10_Journal_";
  for (const char16_t c : aKeyId) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'-' || c == u'_';
    name.push_back(plain ? c : u'_');
  }
  return aFolder + name + u".db";
}

std::unique_ptr<PaymentJournal> PaymentJournal::Open(const std::u16string& aFile) {
  // The folder keeps its trailing separator: "C:\till\j.db" gives "C:\till\". A bare file name is
  // checked as the current folder ".".
  const size_t slash = aFile.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? u"." : aFile.substr(0, slash + 1);
  return Open(aFile, IsRemotePath(folder, platform::FileSystemIsRemote));
}

std::unique_ptr<PaymentJournal> PaymentJournal::Open(const std::u16string& aFile, bool aRemoteFolder) {
  sqlite3* raw = nullptr;
  // FULLMUTEX lets one connection be used from several threads. If the open fails, SQLite may
  // still return a handle, which db closes on the throw.
  const int rc = sqlite3_open_v2(ToUtf8(aFile).c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) {
    // The handle's message is more specific; sqlite3_errstr covers the case where no handle was
    // made.
    const char* reason = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    throw EQVError(u"Payment journal " + aFile + u": " + FromUtf8(reason));
  }
  // SQLite opens a file this user may not write for reading only: what it holds still narrows
  // a verification, though nothing of this process is recorded in it.
  const bool writable = sqlite3_db_readonly(db.get(), "main") == 0;
  // From here journal owns the connection, so a later Fail closes it while the exception unwinds.
  auto journal = std::make_unique<PaymentJournal>(Key(), db.release(), aFile);
  // Another device or process may hold the write lock for a moment.
  sqlite3_busy_timeout(journal->fDb.get(), 5000);
  journal->fRemote = aRemoteFolder;
  journal->fWritable = writable;
  if (!writable) {
    // Read as it is: no mode, schema or pruning can be written.
    journal->fMode = u"read-only";
    sqlite3_stmt* probe = nullptr;
    // Preparing reads the schema, so this fails when the file cannot be read or has no payments
    // table.
    const bool readable = sqlite3_prepare_v2(journal->fDb.get(), "SELECT 1 FROM payments LIMIT 1", -1, &probe,
                                             nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!readable) journal->Fail("read");
    return journal;
  }
  {
    // The pragma answers the mode in force, which is not always the one asked for.
    const std::string pragma = std::string("PRAGMA journal_mode=") + ModeFor(journal->fRemote);
    const Statement mode = journal->Prepare(pragma.c_str());
    if (sqlite3_step(mode.get()) != SQLITE_ROW) journal->Fail("set the journal mode");
    // fMode records the mode SQLite reports as in force.
    journal->fMode = Column(mode.get(), 0);
  }
  // FULL syncs the file at each commit, so a recorded begin survives a power cut.
  journal->Exec("PRAGMA synchronous=FULL");
  journal->Exec(kSchema);
  // Rows begun before now minus kKeep are deleted on each writable open.
  journal->Prune(NowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(kKeep).count());
  return journal;
}

// Always throws. The message names the file, the step that failed and SQLite's last error on this
// connection.
void PaymentJournal::Fail(const char* aWhat) const {
  throw EQVError(u"Payment journal " + fFile + u": " + FromUtf8(aWhat) + u": " +
                 FromUtf8(sqlite3_errmsg(fDb.get())));
}

PaymentJournal::Statement PaymentJournal::Prepare(const char* aSql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(fDb.get(), aSql, -1, &raw, nullptr) != SQLITE_OK) Fail("prepare");
  return Statement(raw);
}

void PaymentJournal::Exec(const char* aSql) {
  // sqlite3_exec runs every semicolon-separated statement, which is how kSchema is applied in one
  // call. The SQL text itself becomes the step named in the error.
  if (sqlite3_exec(fDb.get(), aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(aSql);
}

void PaymentJournal::RecordBegin(const JournalEntry& aEntry) {
  // REPLACE overwrites the whole row for a repeated idempotency key, including begun_ms,
  // time_limit_ms and updated_ms.
  const Statement statement = Prepare("INSERT OR REPLACE INTO payments (idempotency_key, reference, amount_raw, currency,"
                         " begun_ms, time_limit_ms, device, payment_id, status, updated_ms)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  sqlite3_stmt* raw = statement.get();
  Bind(raw, 1, aEntry.idempotency_key);
  Bind(raw, 2, aEntry.reference);
  sqlite3_bind_int64(raw, 3, aEntry.amount_raw);
  Bind(raw, 4, aEntry.currency);
  sqlite3_bind_int64(raw, 5, aEntry.begun_ms);
  sqlite3_bind_int64(raw, 6, aEntry.time_limit_ms);
  Bind(raw, 7, aEntry.device);
  Bind(raw, 8, aEntry.payment_id);
  Bind(raw, 9, aEntry.status);
  sqlite3_bind_int64(raw, 10, NowMs());
  if (sqlite3_step(raw) != SQLITE_DONE) Fail("record the payment");
}

void PaymentJournal::RecordAnswer(const std::u16string& aIdempotencyKey, const std::u16string& aPaymentId,
                                  const std::u16string& aStatus) {
  // If no row has this key, nothing is updated and no error is raised.
  const Statement statement = Prepare("UPDATE payments SET payment_id = ?2, status = ?3, updated_ms = ?4"
                         " WHERE idempotency_key = ?1");
  sqlite3_stmt* raw = statement.get();
  Bind(raw, 1, aIdempotencyKey);
  Bind(raw, 2, aPaymentId);
  Bind(raw, 3, aStatus);
  sqlite3_bind_int64(raw, 4, NowMs());
  if (sqlite3_step(raw) != SQLITE_DONE) Fail("record the answer");
}

void PaymentJournal::RecordStatus(const std::u16string& aPaymentId, const std::u16string& aStatus) {
  // An empty payment id would match every row still waiting for its answer.
  if (aPaymentId.empty()) return;
  // Updates every row that carries this payment id.
  const Statement statement = Prepare("UPDATE payments SET status = ?2, updated_ms = ?3 WHERE payment_id = ?1");
  sqlite3_stmt* raw = statement.get();
  Bind(raw, 1, aPaymentId);
  Bind(raw, 2, aStatus);
  sqlite3_bind_int64(raw, 3, NowMs());
  if (sqlite3_step(raw) != SQLITE_DONE) Fail("record the status");
}

void PaymentJournal::RecordRefund(const std::u16string& aRefundId, const std::u16string& aPaymentId,
                                  int64_t aAmountRaw, const std::u16string& aDevice) {
  // REPLACE by refund_id means recording the same refund twice still counts its amount once in
  // RefundedRaw.
  const Statement statement = Prepare("INSERT OR REPLACE INTO refunds (refund_id, payment_id, amount_raw, made_ms, device)"
                                      " VALUES (?1, ?2, ?3, ?4, ?5)");
  sqlite3_stmt* raw = statement.get();
  Bind(raw, 1, aRefundId);
  Bind(raw, 2, aPaymentId);
  sqlite3_bind_int64(raw, 3, aAmountRaw);
  sqlite3_bind_int64(raw, 4, NowMs());
  Bind(raw, 5, aDevice);
  if (sqlite3_step(raw) != SQLITE_DONE) Fail("record the refund");
}

int64_t PaymentJournal::RefundedRaw(const std::u16string& aPaymentId) {
  // COALESCE gives 0 when there is no refund. Refunds of 400 and 200 give 600.
  const Statement statement = Prepare("SELECT COALESCE(SUM(amount_raw), 0) FROM refunds WHERE payment_id = ?1");
  sqlite3_stmt* raw = statement.get();
  Bind(raw, 1, aPaymentId);
  if (sqlite3_step(raw) != SQLITE_ROW) Fail("read the refunds");
  return sqlite3_column_int64(raw, 0);
}

bool PaymentJournal::IsKnownRefund(const std::u16string& aRefundId) {
  const Statement statement = Prepare("SELECT 1 FROM refunds WHERE refund_id = ?1");
  sqlite3_stmt* raw = statement.get();
  Bind(raw, 1, aRefundId);
  // SQLITE_DONE means no row was found, so the answer is false rather than an error.
  const int rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("read the refunds");
  return rc == SQLITE_ROW;
}

namespace {

constexpr const char* kEntryColumns =
    "SELECT idempotency_key, reference, amount_raw, currency, begun_ms, time_limit_ms, device, payment_id, status"
    " FROM payments ";

}  // namespace

std::optional<JournalEntry> PaymentJournal::Latest(const std::u16string& aReference, const std::u16string& aLogId) {
  // Equal begun_ms values are ordered by rowid, so the row inserted last wins. kOfDevice uses ?9,
  // hence the binding at index 9 below; an empty log id matches every device, and "POS1" matches
  // "POS1" and "POS1#3" but not "POS10".
  const std::string sql = std::string(kEntryColumns) + "WHERE reference = ?1 AND " + kOfDevice +
                          " ORDER BY begun_ms DESC, rowid DESC LIMIT 1";
  const Statement statement = Prepare(sql.c_str());
  Bind(statement.get(), 1, aReference);
  Bind(statement.get(), 9, aLogId);
  return ReadEntry(statement.get());
}

std::optional<JournalEntry> PaymentJournal::ByPaymentId(const std::u16string& aPaymentId) {
  if (aPaymentId.empty()) return std::nullopt;
  // Unlike Latest, this lookup is not limited to one device.
  const std::string sql = std::string(kEntryColumns) + "WHERE payment_id = ?1 ORDER BY begun_ms DESC LIMIT 1";
  const Statement statement = Prepare(sql.c_str());
  Bind(statement.get(), 1, aPaymentId);
  return ReadEntry(statement.get());
}

void PaymentJournal::ExtendBegin(const std::u16string& aIdempotencyKey, int64_t aLimitEndMs) {
  // Moves the limit's end to aLimitEndMs but never shortens it. With begun 1000 and limit 30000
  // (end 31000), an end of 50000 gives 49000, while an end of 20000 keeps 30000.
  const Statement statement = Prepare("UPDATE payments SET time_limit_ms = MAX(time_limit_ms, ?2 - begun_ms),"
                                      " updated_ms = ?3 WHERE idempotency_key = ?1");
  Bind(statement.get(), 1, aIdempotencyKey);
  sqlite3_bind_int64(statement.get(), 2, aLimitEndMs);
  sqlite3_bind_int64(statement.get(), 3, NowMs());
  if (sqlite3_step(statement.get()) != SQLITE_DONE) Fail("record the repeat");
}

void PaymentJournal::RecordRefundRequest(const RefundRequest& aRequest) {
  // A repeat keeps the first sending's time and row, its time limit reaching the repeat's end.
  const Statement statement = Prepare(
      "INSERT INTO refund_requests (idempotency_key, payment_id, amount_raw, action, begun_ms, time_limit_ms,"
      " device, refund_id, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', '')"
      " ON CONFLICT(idempotency_key) DO UPDATE SET"
      " time_limit_ms = MAX(time_limit_ms, excluded.begun_ms + excluded.time_limit_ms - begun_ms)");
  // Example: a first sending with begun 1000 and limit 30000, then a repeat with begun 20000 and
  // limit 30000, gives 20000 + 30000 − 1000 = 49000. refund_id and status are left untouched.
  sqlite3_stmt* raw = statement.get();
  Bind(raw, 1, aRequest.idempotency_key);
  Bind(raw, 2, aRequest.payment_id);
  sqlite3_bind_int64(raw, 3, aRequest.amount_raw);
  Bind(raw, 4, aRequest.action);
  sqlite3_bind_int64(raw, 5, aRequest.begun_ms);
  sqlite3_bind_int64(raw, 6, aRequest.time_limit_ms);
  Bind(raw, 7, aRequest.device);
  if (sqlite3_step(raw) != SQLITE_DONE) Fail("record the refund request");
}

void PaymentJournal::RecordRefundAnswer(const std::u16string& aIdempotencyKey, const std::u16string& aRefundId,
                                        const std::u16string& aStatus) {
  // As with payments, an unknown key updates nothing and raises no error.
  const Statement statement =
      Prepare("UPDATE refund_requests SET refund_id = ?2, status = ?3 WHERE idempotency_key = ?1");
  Bind(statement.get(), 1, aIdempotencyKey);
  Bind(statement.get(), 2, aRefundId);
  Bind(statement.get(), 3, aStatus);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) Fail("record the refund's answer");
}

namespace {

constexpr const char* kRequestColumns =
    "SELECT idempotency_key, payment_id, amount_raw, action, begun_ms, time_limit_ms, device, refund_id, status"
    " FROM refund_requests ";

// The column numbers follow the order of kRequestColumns.
RefundRequest ReadRequest(sqlite3_stmt* aStatement) {
  RefundRequest request;
  request.idempotency_key = Column(aStatement, 0);
  request.payment_id = Column(aStatement, 1);
  request.amount_raw = sqlite3_column_int64(aStatement, 2);
  request.action = Column(aStatement, 3);
  request.begun_ms = sqlite3_column_int64(aStatement, 4);
  request.time_limit_ms = sqlite3_column_int64(aStatement, 5);
  request.device = Column(aStatement, 6);
  request.refund_id = Column(aStatement, 7);
  request.status = Column(aStatement, 8);
  return request;
}

}  // namespace

std::optional<RefundRequest> PaymentJournal::LatestRefundRequest(const std::u16string& aPaymentId, int64_t aAmountRaw,
                                                                 const std::u16string& aAction,
                                                                 const std::u16string& aLogId) {
  // Ties and the device match are handled as in Latest, with the log id again bound to ?9.
  const std::string sql = std::string(kRequestColumns) + "WHERE payment_id = ?1 AND amount_raw = ?2 AND action = ?3 AND " +
                          kOfDevice + " ORDER BY begun_ms DESC, rowid DESC LIMIT 1";
  const Statement statement = Prepare(sql.c_str());
  Bind(statement.get(), 1, aPaymentId);
  sqlite3_bind_int64(statement.get(), 2, aAmountRaw);
  Bind(statement.get(), 3, aAction);
  Bind(statement.get(), 9, aLogId);
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail("read the refund requests");
  return ReadRequest(statement.get());
}

std::vector<RefundRequest> PaymentJournal::OpenRefundRequests(const std::u16string& aPaymentId) {
  // Requests still without a refund id and not marked kNotMade, oldest first, from every device.
  // kNotMade is written into the SQL as a literal, not bound.
  const std::string sql = std::string(kRequestColumns) + "WHERE payment_id = ?1 AND refund_id = '' AND status <> '" +
                          ToUtf8(kNotMade) + "' ORDER BY begun_ms";
  const Statement statement = Prepare(sql.c_str());
  Bind(statement.get(), 1, aPaymentId);
  std::vector<RefundRequest> open;
  int rc = 0;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) open.push_back(ReadRequest(statement.get()));
  if (rc != SQLITE_DONE) Fail("read the refund requests");
  return open;
}

// Steps the statement once: no row gives nullopt. The column numbers follow the order of
// kEntryColumns.
std::optional<JournalEntry> PaymentJournal::ReadEntry(sqlite3_stmt* aStatement) {
  sqlite3_stmt* raw = aStatement;
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail("read");
  JournalEntry entry;
  entry.idempotency_key = Column(raw, 0);
  entry.reference = Column(raw, 1);
  entry.amount_raw = sqlite3_column_int64(raw, 2);
  entry.currency = Column(raw, 3);
  entry.begun_ms = sqlite3_column_int64(raw, 4);
  entry.time_limit_ms = sqlite3_column_int64(raw, 5);
  entry.device = Column(raw, 6);
  entry.payment_id = Column(raw, 7);
  entry.status = Column(raw, 8);
  return entry;
}

int64_t PaymentJournal::Prune(int64_t aBeforeMs) {
  // Refunds and refund requests are deleted before payments. Each DELETE commits on its own, and a
  // row begun exactly at aBeforeMs is kept.
  for (const char* sql : {"DELETE FROM refunds WHERE made_ms < ?1", "DELETE FROM refund_requests WHERE begun_ms < ?1"}) {
    const Statement refunds = Prepare(sql);
    sqlite3_bind_int64(refunds.get(), 1, aBeforeMs);
    if (sqlite3_step(refunds.get()) != SQLITE_DONE) Fail("prune");
  }
  const Statement statement = Prepare("DELETE FROM payments WHERE begun_ms < ?1");
  sqlite3_stmt* raw = statement.get();
  sqlite3_bind_int64(raw, 1, aBeforeMs);
  if (sqlite3_step(raw) != SQLITE_DONE) Fail("prune");
  // sqlite3_changes64 counts only the last DELETE, so the result is the number of payments
  // removed.
  return sqlite3_changes64(fDb.get());
}

}  // namespace qvpa
