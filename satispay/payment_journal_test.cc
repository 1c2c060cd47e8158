#include "satispay/payment_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace qvpa {
namespace {

class PaymentJournalTest : public ::testing::Test {
 protected:
  PaymentJournalTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("qvpa-journal-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    file_ = FromUtf8((folder_ / "journal.db").string());
  }
  ~PaymentJournalTest() override { std::filesystem::remove_all(folder_); }

  static JournalEntry Entry(const std::u16string& aReference, const std::u16string& aKey, int64_t aBegunMs) {
    JournalEntry entry;
    entry.reference = aReference;
    entry.amount_raw = 125000;
    entry.currency = u"EUR";
    entry.idempotency_key = aKey;
    entry.begun_ms = aBegunMs;
    entry.time_limit_ms = 30000;
    entry.device = u"POS1#1";
    return entry;
  }

  std::filesystem::path folder_;
  std::u16string file_;
};

// Devices that share the journal each find their own BEGIN of a reference, whatever handle
// they had; a payment's entry is found by its id; a repeat's time limit only grows.
TEST_F(PaymentJournalTest, EachDeviceFindsItsOwnBegin) {
  auto journal = PaymentJournal::Open(file_);
  const int64_t now = PaymentJournal::NowMs();
  JournalEntry first = Entry(u"17", u"key-pos1", now - 5000);
  first.device = u"POS1#3";
  JournalEntry other = Entry(u"17", u"key-pos10", now);
  other.device = u"POS10#1";  // a log id that begins with the other's
  journal->RecordBegin(first);
  journal->RecordBegin(other);
  journal->RecordAnswer(u"key-pos1", u"id-pos1", u"ACCEPTED");

  const struct {
    const char16_t* log_id;
    const char16_t* key;  // empty: none
  } cases[] = {{u"POS1", u"key-pos1"}, {u"POS10", u"key-pos10"}, {u"", u"key-pos10"}, {u"POS2", u""}};
  for (const auto& c : cases) {
    const std::optional<JournalEntry> latest = journal->Latest(u"17", c.log_id);
    EXPECT_EQ(latest ? latest->idempotency_key : u"", c.key) << ToUtf8(c.log_id);
  }
  EXPECT_EQ(journal->ByPaymentId(u"id-pos1").value_or(JournalEntry()).idempotency_key, u"key-pos1");
  EXPECT_FALSE(journal->ByPaymentId(u""));

  journal->ExtendBegin(u"key-pos10", now + 90000);
  EXPECT_EQ(journal->Latest(u"17", u"POS10")->time_limit_ms, 90000);
  journal->ExtendBegin(u"key-pos10", now + 1000);
  EXPECT_EQ(journal->Latest(u"17", u"POS10")->time_limit_ms, 90000);
}

// A refund request is on disk before it is sent; a repeat keeps its row and key, its time
// limit reaching the repeat's; once answered (made, or known not made) it is no longer open.
TEST_F(PaymentJournalTest, RefundRequestsStayOpenUntilAnswered) {
  auto journal = PaymentJournal::Open(file_);
  const int64_t now = PaymentJournal::NowMs();
  RefundRequest request{u"rk-1", u"pay-1", 100000, u"REFUND", now - 60000, 30000, u"POS1#1", u"", u""};
  journal->RecordRefundRequest(request);
  RefundRequest repeat = request;
  repeat.begun_ms = now;
  journal->RecordRefundRequest(repeat);
  journal->RecordRefundRequest({u"rk-2", u"pay-1", 0, u"ROLLBACK", now, 30000, u"POS2#1", u"", u""});

  const std::optional<RefundRequest> latest = journal->LatestRefundRequest(u"pay-1", 100000, u"REFUND", u"POS1");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->begun_ms, now - 60000);
  EXPECT_EQ(latest->time_limit_ms, 90000);
  EXPECT_FALSE(journal->LatestRefundRequest(u"pay-1", 100000, u"REFUND", u"POS2"));
  EXPECT_FALSE(journal->LatestRefundRequest(u"pay-1", 50000, u"REFUND", u"POS1"));
  EXPECT_EQ(journal->OpenRefundRequests(u"pay-1").size(), 2U);

  journal->RecordRefundAnswer(u"rk-1", u"refund-1", u"ACCEPTED");
  journal->RecordRefundAnswer(u"rk-2", u"", u"NOT_MADE");
  EXPECT_TRUE(journal->OpenRefundRequests(u"pay-1").empty());
  EXPECT_EQ(journal->LatestRefundRequest(u"pay-1", 100000, u"REFUND", u"POS1")->refund_id, u"refund-1");
  EXPECT_TRUE(journal->Writable());
}

// A BEGIN, its answer, then DO's status: the newest entry of a reference carries all three,
// and another connection (another device or process) reads them at once.
TEST_F(PaymentJournalTest, EntriesFollowThePaymentAcrossConnections) {
  auto journal = PaymentJournal::Open(file_);
  const int64_t now = PaymentJournal::NowMs();
  journal->RecordBegin(Entry(u"REF-1", u"key-old", now - 60000));
  journal->RecordAnswer(u"key-old", u"id-old", u"CANCELED");
  journal->RecordBegin(Entry(u"REF-1", u"key-new", now));
  journal->RecordBegin(Entry(u"REF-2", u"key-2", now));

  auto other = PaymentJournal::Open(file_);
  std::optional<JournalEntry> latest = other->Latest(u"REF-1");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->idempotency_key, u"key-new");
  EXPECT_EQ(latest->payment_id, u"");  // begun, not answered yet
  EXPECT_EQ(latest->amount_raw, 125000);
  EXPECT_EQ(latest->time_limit_ms, 30000);
  EXPECT_EQ(latest->device, u"POS1#1");

  journal->RecordAnswer(u"key-new", u"id-new", u"PENDING");
  journal->RecordStatus(u"id-new", u"ACCEPTED");
  latest = other->Latest(u"REF-1");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->payment_id, u"id-new");
  EXPECT_EQ(latest->status, u"ACCEPTED");
  EXPECT_FALSE(other->Latest(u"ref-1"));  // references are compared exactly
  EXPECT_EQ(other->Latest(u"REF-2")->payment_id, u"");
}

// Entries older than the search window go, at opening and on demand.
TEST_F(PaymentJournalTest, OldEntriesArePruned) {
  const int64_t now = PaymentJournal::NowMs();
  const int64_t keep = std::chrono::duration_cast<std::chrono::milliseconds>(PaymentJournal::kKeep).count();
  {
    auto journal = PaymentJournal::Open(file_);
    journal->RecordBegin(Entry(u"OLD", u"k1", now - keep - 1000));
    journal->RecordBegin(Entry(u"RECENT", u"k2", now - keep + 60000));
  }
  auto journal = PaymentJournal::Open(file_);
  EXPECT_FALSE(journal->Latest(u"OLD"));
  EXPECT_TRUE(journal->Latest(u"RECENT"));
  EXPECT_EQ(journal->Prune(now), 1);
  EXPECT_FALSE(journal->Latest(u"RECENT"));
}

// Refunds add up per payment, are known by their own id whichever payment they give back, and
// go with the other entries once older than the window.
TEST_F(PaymentJournalTest, RefundsAddUpPerPaymentAndArePruned) {
  auto journal = PaymentJournal::Open(file_);
  journal->RecordRefund(u"r-1", u"p-1", 50000, u"POS1#1");
  journal->RecordRefund(u"r-2", u"p-1", 25000, u"POS1#2");
  journal->RecordRefund(u"r-2", u"p-1", 25000, u"POS1#2");  // the same refund twice counts once
  journal->RecordRefund(u"r-3", u"p-2", 10000, u"POS1#1");
  auto other = PaymentJournal::Open(file_);
  EXPECT_EQ(other->RefundedRaw(u"p-1"), 75000);
  EXPECT_EQ(other->RefundedRaw(u"p-2"), 10000);
  EXPECT_EQ(other->RefundedRaw(u"p-3"), 0);
  EXPECT_TRUE(other->IsKnownRefund(u"r-3"));
  EXPECT_FALSE(other->IsKnownRefund(u"p-1"));
  journal->Prune(PaymentJournal::NowMs() + 1000);
  EXPECT_EQ(other->RefundedRaw(u"p-1"), 0);
  EXPECT_FALSE(other->IsKnownRefund(u"r-1"));
}

// Four devices writing at once through their own connections lose nothing.
TEST_F(PaymentJournalTest, ConcurrentDevicesLoseNoEntry) {
  PaymentJournal::Open(file_);  // created once, as the first device would
  std::vector<std::thread> devices;
  std::vector<std::string> failures(4);
  for (int d = 0; d < 4; ++d) {
    devices.emplace_back([&, d] {
      try {
        auto journal = PaymentJournal::Open(file_);
        for (int i = 0; i < 25; ++i) {
          const std::u16string key = FromUtf8("k" + std::to_string(d) + "-" + std::to_string(i));
          journal->RecordBegin(Entry(FromUtf8("R" + std::to_string(d) + "-" + std::to_string(i)), key,
                                     PaymentJournal::NowMs()));
          journal->RecordAnswer(key, u"id-" + key, u"PENDING");
        }
      } catch (const EQVError& e) {
        failures[d] = ToUtf8(e.Message());
      }
    });
  }
  for (std::thread& t : devices) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  auto journal = PaymentJournal::Open(file_);
  for (int d = 0; d < 4; ++d) {
    for (int i = 0; i < 25; ++i) {
      const std::string n = std::to_string(d) + "-" + std::to_string(i);
      const auto entry = journal->Latest(FromUtf8("R" + n));
      ASSERT_TRUE(entry) << n;
      EXPECT_EQ(entry->payment_id, FromUtf8("id-k" + n));
    }
  }
}

// What cannot be a journal is refused with the file and SQLite's reason.
// In a folder on another machine the journal keeps a rollback journal; elsewhere a
// write-ahead log. The mode is the one SQLite reports in force, and entries work in both.
TEST_F(PaymentJournalTest, ModeFollowsWhereTheFolderIs) {
  for (const bool remote : {true, false}) {
    auto journal = PaymentJournal::Open(file_, remote);
    EXPECT_EQ(journal->Mode(), remote ? u"delete" : u"wal");
    EXPECT_EQ(journal->RemoteFolder(), remote);
    const std::u16string reference = remote ? u"REF-REMOTE" : u"REF-LOCAL";
    journal->RecordBegin(Entry(reference, u"key-" + reference, PaymentJournal::NowMs()));
    const std::optional<JournalEntry> read = PaymentJournal::Open(file_, remote)->Latest(reference);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->idempotency_key, u"key-" + reference);
  }
  // A folder of this machine, as the system answers it.
  EXPECT_EQ(PaymentJournal::Open(file_)->Mode(), u"wal");
}

TEST_F(PaymentJournalTest, UnusableFilesAreRefusedWithTheReason) {
  const struct {
    const char* name;
    void (*make)(const std::filesystem::path&);
    const char* reason;
  } cases[] = {
      {"text.db", [](const std::filesystem::path& p) { std::ofstream(p) << std::string(8192, 'x'); },
       "file is not a database"},
      {"folder.db", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
       "unable to open database file"},
      {"missing/journal.db", [](const std::filesystem::path&) {}, "unable to open database file"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = folder_ / c.name;
    c.make(path);
    try {
      PaymentJournal::Open(FromUtf8(path.string()));
      ADD_FAILURE() << c.name << " opened";
    } catch (const EQVError& e) {
      const std::string message = ToUtf8(e.Message());
      EXPECT_EQ(message.rfind("Payment journal " + path.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST(PaymentJournalFileTest, NamedAfterTheKeyWithUnsafeCharactersReplaced) {
  EXPECT_EQ(PaymentJournal::FileFor(u"/logs/", u"2x3z-ab_9"), u"/logs/QVPA_SATISPAY_10_Journal_2x3z-ab_9.db");
  EXPECT_EQ(PaymentJournal::FileFor(u"/logs/", u"../a b\\c"), u"/logs/QVPA_SATISPAY_10_Journal____a_b_c.db");
}

}  // namespace
}  // namespace qvpa
