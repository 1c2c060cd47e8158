/*
 * Exercises PaymentStore through its public calls on a fixture whose clock is a member the tests
 * move by hand, so expiry, refund deadlines, insert dates and closure days follow from explicit
 * steps rather than wall time. Helper methods build charges, accepted charges and refunds as JSON
 * bodies and check 200 answers, so each test reads as a series of store calls and the statuses,
 * error codes and fields expected back. Listing tests switch ListingReading on the live store to
 * cover each reading of starting_after_timestamp in both orders. Long-polling tests use real
 * threads and sleeps, since a held read's wait runs in real time, not on the hand-moved clock.
 */
#include "tools/gbusiness-sim/payment_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvpa::gbsim {
namespace {

using nlohmann::json;

// A store on a hand-moved clock, starting at 2024-01-10 12:00 UTC.
class PaymentStoreTest : public ::testing::Test {
 protected:
  // Derived fixtures pass accept_after to turn on automatic acceptance; -1 leaves payments pending
  // until the customer acts, they expire or are updated. The clock lambda reads now_ through this,
  // so moving now_ moves the store's time; now_ is declared before store_ and is therefore
  // initialized first.
  explicit PaymentStoreTest(int accept_after = -1)
      : store_({"11111111-2222-4333-8444-555555555555", accept_after, [this] { return now_; }, {}}) {}

  // Parsing with exceptions off turns a failed body into a discarded value, so a bad answer fails
  // the later field checks instead of aborting the test with an exception.
  json Ok(const Answer& answer) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body, nullptr, false);
  }
  // Creates a pending MATCH_CODE charge in EUR; the external code defaults to R1 and callers
  // mostly take its id.
  json Charge(int64_t amount, const std::string& code = "R1") {
    return Ok(store_.Create(json{{"flow", "MATCH_CODE"}, {"amount_unit", amount}, {"currency", "EUR"},
                                 {"external_code", code}}.dump(), ""));
  }
  // The answer is the payment after the customer's approval, so later checks see its accepted
  // status and id.
  json Accepted(int64_t amount, const std::string& code = "R1") {
    const json charge = Charge(amount, code);
    return Ok(store_.Accept(charge["id"]));
  }
  // Returns the raw Answer rather than going through Ok, as refund tests expect 400, 403 and 404
  // as well as 200; the parent needs only an id member, which lets a test pass an id the store
  // never made.
  Answer Refund(const json& parent, int64_t amount) {
    return store_.Create(json{{"flow", "REFUND"}, {"amount_unit", amount}, {"currency", "EUR"},
                              {"parent_payment_uid", parent["id"]}}.dump(), "");
  }
  // Unlike Ok this parses with exceptions on; -1 when the body has no code member.
  static int ErrorCode(const Answer& answer) { return json::parse(answer.body).value("code", -1); }

  // Dereferences the parse result, so the literal must parse.
  TimePoint now_ = *ParseUtcMillis("2024-01-10T12:00:00.000Z");
  PaymentStore store_;
};

// Pins the JSON shape of a new charge: ids, codes, dates, parties, and no daily_closure while
// pending.
TEST_F(PaymentStoreTest, NewMatchCodePaymentHasTheServiceShape) {
  const json p = Ok(store_.Create(R"({"flow":"MATCH_CODE","amount_unit":1250,"currency":"EUR","external_code":"R1"})", ""));
  const std::string id = p["id"];
  ASSERT_EQ(id.size(), 36u);
  // Index 14 is the version digit in the 8-4-4-4-12 text form of a UUID, so this requires a
  // version-4 id.
  EXPECT_EQ(id[14], '4');
  std::string upper = id;
  // The cast to unsigned char keeps toupper's argument in its defined range.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(p["code_identifier"], "S6Y-PAY--" + upper);
  EXPECT_EQ(p["status"], "PENDING");
  EXPECT_EQ(p["type"], "TO_BUSINESS");
  EXPECT_EQ(p["flow"], "CHARGE");
  EXPECT_EQ(p["amount_unit"], 1250);
  EXPECT_EQ(p["currency"], "EUR");
  EXPECT_EQ(p["external_code"], "R1");
  EXPECT_EQ(p["expired"], false);
  EXPECT_EQ(p["metadata"], json::object());
  EXPECT_EQ(p["insert_date"], "2024-01-10T12:00:00.000Z");
  // expire_date lies two hours after insert_date, the same span PendingPaymentExpiresAfterTwoHours
  // walks through.
  EXPECT_EQ(p["expire_date"], "2024-01-10T14:00:00.000Z");
  EXPECT_EQ(p["sender"], (json{{"type", "CONSUMER"}}));
  EXPECT_EQ(p["receiver"], (json{{"id", store_.shop_id()}, {"type", "SHOP"}}));
  EXPECT_FALSE(p.contains("daily_closure"));
  // A read with no wait answers the very JSON that creation did.
  EXPECT_EQ(Ok(store_.Read(id)), p);
}

// Every body here must be refused with 400 and code 36: not JSON, no flow or an unknown one, a
// zero, fractional or text amount, no currency or one other than uppercase EUR, an external_code
// of 51 characters, an unparseable expiration_date, a refund without parent, and metadata with a
// number value or that is not an object.
TEST_F(PaymentStoreTest, RefusesMalformedCreations) {
  const char* bad[] = {
      "not json",
      R"({"amount_unit":100,"currency":"EUR"})",
      R"({"flow":"MATCH_USER","amount_unit":100,"currency":"EUR"})",
      R"({"flow":"MATCH_CODE","amount_unit":0,"currency":"EUR"})",
      R"({"flow":"MATCH_CODE","amount_unit":123.45,"currency":"EUR"})",
      R"({"flow":"MATCH_CODE","amount_unit":"100","currency":"EUR"})",
      R"({"flow":"MATCH_CODE","amount_unit":100})",
      R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"EUR","external_code":"123456789012345678901234567890123456789012345678901"})",
      R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"EUR","expiration_date":"tomorrow"})",
      R"({"flow":"REFUND","amount_unit":100,"currency":"EUR"})",
      R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"CHF"})",
      R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"eur"})",
      R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"EUR","metadata":{"k":1}})",
      R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"EUR","metadata":[]})",
  };
  for (const char* body : bad) {
    const Answer answer = store_.Create(body, "");
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(ErrorCode(answer), 36) << body;
  }
  EXPECT_EQ(Ok(store_.List({}))["data"].size(), 0u);
  // 100.0 is accepted and answered as the integer 100, so a float with no fraction counts as
  // whole, unlike 123.45.
  EXPECT_EQ(Ok(store_.Create(R"({"flow":"MATCH_CODE","amount_unit":100.0,"currency":"EUR"})", ""))["amount_unit"], 100);
}

// The same key yields the first payment's id; a different key, or an empty one, creates a new
// payment.
TEST_F(PaymentStoreTest, IdempotencyKeyAnswersTheFirstPayment) {
  const std::string body = R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"EUR"})";
  const json first = Ok(store_.Create(body, "key-a"));
  EXPECT_EQ(Ok(store_.Create(body, "key-a"))["id"], first["id"]);
  EXPECT_NE(Ok(store_.Create(body, "key-b"))["id"], first["id"]);
  EXPECT_NE(Ok(store_.Create(body, ""))["id"], first["id"]);
}

// With accept_after_reads 2, a pending payment read more than twice turns ACCEPTED.
class AcceptAfterTwoReads : public PaymentStoreTest {
 protected:
  AcceptAfterTwoReads() : PaymentStoreTest(2) {}
};

// The third read is the first above two, so it is the one that answers ACCEPTED, now with a
// consumer id and a daily_closure id equal to the local day of now_; later reads stay ACCEPTED.
TEST_F(AcceptAfterTwoReads, ThirdReadShowsThePaymentAccepted) {
  const std::string id = Charge(500)["id"];
  EXPECT_EQ(Ok(store_.Read(id))["status"], "PENDING");
  EXPECT_EQ(Ok(store_.Read(id))["status"], "PENDING");
  const json accepted = Ok(store_.Read(id));
  EXPECT_EQ(accepted["status"], "ACCEPTED");
  EXPECT_EQ(accepted["sender"]["type"], "CONSUMER");
  EXPECT_TRUE(accepted["sender"].contains("id"));
  EXPECT_EQ(accepted["daily_closure"]["id"], LocalDayText(now_));
  EXPECT_EQ(Ok(store_.Read(id))["status"], "ACCEPTED");
}

// With accept_after at -1 reads never change a status; only Accept and Decline do, and each
// refuses a payment no longer pending with 403.
TEST_F(PaymentStoreTest, WithoutAcceptAfterOnlyTheCustomerDecides) {
  const std::string accepted = Charge(500)["id"];
  const std::string declined = Charge(500)["id"];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ok(store_.Read(accepted))["status"], "PENDING");
  Ok(store_.Accept(accepted));
  Ok(store_.Decline(declined));
  EXPECT_EQ(Ok(store_.Read(accepted))["status"], "ACCEPTED");
  EXPECT_EQ(Ok(store_.Read(declined))["status"], "CANCELED");
  EXPECT_EQ(store_.Accept(declined).status, 403);
  EXPECT_EQ(store_.Decline(accepted).status, 403);
  EXPECT_EQ(store_.Accept("no-such-id").status, 404);
  EXPECT_EQ(store_.Read("no-such-id").status, 404);
  // An unknown id answers 404 with code 41.
  EXPECT_EQ(ErrorCode(store_.Read("no-such-id")), 41);
}

// At 119 minutes the charge is still pending; at exactly 120, its expire_date, the read shows
// CANCELED with expired true, after which Accept gets 403.
TEST_F(PaymentStoreTest, PendingPaymentExpiresAfterTwoHours) {
  const std::string id = Charge(500)["id"];
  now_ += std::chrono::minutes(119);
  EXPECT_EQ(Ok(store_.Read(id))["status"], "PENDING");
  now_ += std::chrono::minutes(1);
  const json expired = Ok(store_.Read(id));
  EXPECT_EQ(expired["status"], "CANCELED");
  EXPECT_EQ(expired["expired"], true);
  EXPECT_EQ(store_.Accept(id).status, 403);
}

// On a pending charge CANCEL_OR_REFUND cancels that same payment; on an accepted one it makes a
// new refund of what is left, here 1000 - 300 = 700, and the parent stays ACCEPTED.
TEST_F(PaymentStoreTest, CancelOrRefundCancelsPendingAndRefundsWhatIsLeftOfAccepted) {
  const json pending = Charge(800);
  const json canceled = Ok(store_.Update(pending["id"], R"({"action": "CANCEL_OR_REFUND"})"));
  EXPECT_EQ(canceled["id"], pending["id"]);
  EXPECT_EQ(canceled["status"], "CANCELED");
  // A second CANCEL_OR_REFUND on the canceled charge answers code 44.
  EXPECT_EQ(ErrorCode(store_.Update(pending["id"], R"({"action": "CANCEL_OR_REFUND"})")), 44);

  const json paid = Accepted(1000);
  Ok(Refund(paid, 300));
  const json refund = Ok(store_.Update(paid["id"], R"({"action": "CANCEL_OR_REFUND"})"));
  EXPECT_NE(refund["id"], paid["id"]);
  EXPECT_EQ(refund["type"], "REFUND_TO_BUSINESS");
  EXPECT_EQ(refund["status"], "ACCEPTED");
  EXPECT_EQ(refund["amount_unit"], 700);
  // The contract's answers do not link a refund to its payment; the control side does.
  EXPECT_FALSE(refund.contains("parent_payment_uid"));
  EXPECT_FALSE(Ok(store_.Read(refund["id"])).contains("parent_payment_uid"));
  // Only All() exposes the link from refund to parent.
  for (const json& item : store_.All()) {
    if (item["id"] == refund["id"]) {
      EXPECT_EQ(item["parent_payment_uid"], paid["id"]);
    }
  }
  EXPECT_EQ(refund["sender"]["type"], "SHOP");
  EXPECT_EQ(refund["receiver"]["type"], "CONSUMER");
  EXPECT_EQ(Ok(store_.Read(paid["id"]))["status"], "ACCEPTED");

  // After refunds of 300 and 700 nothing is left, so another attempt is 403 with code 44; a refund
  // itself cannot be refunded, REFUND is not a known action (400), and an unknown id is 404.
  const Answer again = store_.Update(paid["id"], R"({"action": "CANCEL_OR_REFUND"})");
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(ErrorCode(again), 44);
  EXPECT_EQ(store_.Update(refund["id"], R"({"action": "CANCEL_OR_REFUND"})").status, 403);
  EXPECT_EQ(store_.Update(paid["id"], R"({"action": "REFUND"})").status, 400);
  EXPECT_EQ(store_.Update("no-such-id", R"({"action": "CANCEL"})").status, 404);
}

// Parent of 1000: 600 passes (400 left), 500 exceeds that and is refused with 400, 400 passes (0
// left), then even 1 is refused.
TEST_F(PaymentStoreTest, RefundsNeverExceedTheParentAmount) {
  const json paid = Accepted(1000);
  struct Step {
    int64_t amount;
    int status;
  };
  const Step steps[] = {{600, 200}, {500, 400}, {400, 200}, {1, 400}};
  for (const Step& step : steps) {
    const Answer answer = Refund(paid, step.amount);
    EXPECT_EQ(answer.status, step.status) << step.amount << " " << answer.body;
    if (step.status == 200) {
      const json refund = json::parse(answer.body);
      EXPECT_EQ(refund["status"], "ACCEPTED");
      EXPECT_EQ(refund["amount_unit"], step.amount);
    }
  }
  // Refunds of a pending charge, of an unknown id, of a refund, and in a currency other than the
  // parent's, are refused with 403, 404, 403 and 400.
  EXPECT_EQ(Refund(Charge(100), 50).status, 403);  // still pending
  EXPECT_EQ(Refund(json{{"id", "no-such-id"}}, 50).status, 404);
  const json refund = json::parse(Refund(Accepted(100), 50).body);
  EXPECT_EQ(Refund(refund, 10).status, 403);  // a refund is not refundable
  EXPECT_EQ(store_.Create(json{{"flow", "REFUND"}, {"amount_unit", 10}, {"currency", "CHF"},
                               {"parent_payment_uid", Accepted(100)["id"]}}.dump(), "").status,
            400);
}

// A refund exactly 365 days after the charge still passes; one hour later it is refused with 400
// and code 131, and CANCEL_OR_REFUND answers the same code.
TEST_F(PaymentStoreTest, RefundsOnlyWithin365Days) {
  const json paid = Accepted(1000);
  now_ += std::chrono::hours(24 * 365);
  Ok(Refund(paid, 100));
  now_ += std::chrono::hours(1);
  const Answer late = Refund(paid, 100);
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(ErrorCode(late), 131);
  EXPECT_EQ(ErrorCode(store_.Update(paid["id"], R"({"action": "CANCEL_OR_REFUND"})")), 131);
}

// A read with a wait is held while the payment is pending and answers as soon as it changes.
TEST_F(PaymentStoreTest, LongPollingReadAnswersWhenTheCustomerActs) {
  const std::string id = Charge(500)["id"];
  json held;
  // The reader may wait up to 60 seconds; the 100 ms sleep lets it start waiting first, and if the
  // accept lands earlier the read simply finds ACCEPTED, so the test holds either way.
  std::thread reader([&] { held = Ok(store_.Read(id, std::chrono::seconds(60))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto accepted_at = std::chrono::steady_clock::now();
  Ok(store_.Accept(id));
  reader.join();
  EXPECT_EQ(held["status"], "ACCEPTED");
  // A bound far under the 60-second wait shows the read ended on the change, not on its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - accepted_at, std::chrono::seconds(30));

  // Without a change the wait runs out and the payment is answered as it is.
  const std::string other = Charge(500)["id"];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ok(store_.Read(other, std::chrono::seconds(1)))["status"], "PENDING");
  // The lower bound of 900 ms leaves slack below the one-second wait while still showing the read
  // was held.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  // Closing the store ends held reads.
  std::thread closing([&] { held = Ok(store_.Read(other, std::chrono::seconds(60))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  store_.Close();
  closing.join();
  EXPECT_EQ(held["status"], "PENDING");
}

// Charges land one second apart except ids[2] and ids[3], which share an instant; ids[3] still
// lists before ids[2], so creation order breaks the tie in newest-first order.
TEST_F(PaymentStoreTest, ListingIsNewestFirstAndPagesAfterTheLastId) {
  std::vector<std::string> ids;  // oldest first
  for (int i = 0; i < 5; ++i) {
    ids.push_back(Charge(100 + i, "C" + std::to_string(i))["id"]);
    if (i != 2) now_ += std::chrono::seconds(1);  // two payments share one instant
  }
  // Adds status PENDING since these charges are never accepted and the default listing shows only
  // ACCEPTED ones.
  auto page = [&](QueryParams query) {
    query.emplace("status", "PENDING");
    return Ok(store_.List(query));
  };
  // Pages of two: [4,3] and [2,1] with has_more true, then [0] with has_more false; starting_after
  // is the last id of the previous page.
  const json first = page({{"limit", "2"}});
  ASSERT_EQ(first["data"].size(), 2u);
  EXPECT_EQ(first["data"][0]["id"], ids[4]);
  EXPECT_EQ(first["data"][1]["id"], ids[3]);
  EXPECT_EQ(first["has_more"], true);
  const json second = page({{"limit", "2"}, {"starting_after", ids[3]}});
  EXPECT_EQ(second["data"][0]["id"], ids[2]);
  EXPECT_EQ(second["data"][1]["id"], ids[1]);
  EXPECT_EQ(second["has_more"], true);
  const json last = page({{"limit", "2"}, {"starting_after", ids[1]}});
  ASSERT_EQ(last["data"].size(), 1u);
  EXPECT_EQ(last["data"][0]["id"], ids[0]);
  EXPECT_EQ(last["has_more"], false);
  // Without limit all five come back, so the default page holds at least five.
  EXPECT_EQ(page({})["data"].size(), 5u);

  // The timestamp is a cursor in Unix milliseconds: only payments inserted before it.
  const int64_t third_inserted = UnixMillis(*ParseUtcMillis("2024-01-10T12:00:02.000Z"));
  const json older = page({{"starting_after_timestamp", std::to_string(third_inserted)}});
  ASSERT_EQ(older["data"].size(), 2u);
  EXPECT_EQ(older["data"][0]["id"], ids[1]);
  // A count of milliseconds since 1899 lies far in the future as a Unix time: everything, newest first.
  const json all = page({{"starting_after_timestamp", "3913920000000"}, {"limit", "20"}});
  ASSERT_EQ(all["data"].size(), 5u);
  EXPECT_EQ(all["data"][0]["id"], ids[4]);
}

// The two readings the contract leaves open, switched while the store serves: items with or
// without external_code, and the timestamp as a place in the list or as "created after".
TEST_F(PaymentStoreTest, ListingPlaysEachReadingOfTheContract) {
  // Under the cursor reading the far-future timestamp lets the charge through and just_before (1
  // ms before its creation) shuts it out; under created-after it is the other way round.
  const std::string id = Charge(100, "R1")["id"];
  const std::string driver_timestamp = "4005936000000";  // milliseconds since 1899: year 2096 in Unix time
  const std::string just_before = std::to_string(UnixMillis(now_) - 1);
  const struct {
    bool codes;
    bool created_after;
    std::string timestamp;
    size_t listed;
  } cases[] = {{true, false, driver_timestamp, 1},  {false, false, driver_timestamp, 1},
               {true, true, driver_timestamp, 0},   {false, true, driver_timestamp, 0},
               {true, true, just_before, 1},        {true, false, just_before, 0}};
  for (const auto& c : cases) {
    // oldest_first is not given and so falls back to newest first.
    store_.SetListingReading({c.codes, c.created_after ? TimestampReading::kCreatedAfter : TimestampReading::kCursor});
    const json page = Ok(store_.List({{"status", "PENDING"}, {"starting_after_timestamp", c.timestamp}}));
    ASSERT_EQ(page["data"].size(), c.listed) << c.codes << c.created_after << c.timestamp;
    if (c.listed == 1) {
      EXPECT_EQ(page["data"][0]["id"], id);
      // codes false drops external_code only from listed items.
      EXPECT_EQ(page["data"][0].contains("external_code"), c.codes);
    }
    // A read by id always carries it.
    EXPECT_EQ(Ok(store_.Read(id))["external_code"], "R1");
  }
}

// Oldest first: the items run forward in time (payments of one instant in the order they were
// made), and starting_after pages on in that order until nothing is left.
TEST_F(PaymentStoreTest, ListingOldestFirstPagesForwardWithStartingAfter) {
  // Same five charges with ids[2] and ids[3] sharing an instant; oldest first they list in
  // creation order, so pages of two give [0,1], [2,3], [4].
  std::vector<std::string> ids;  // oldest first
  for (int i = 0; i < 5; ++i) {
    ids.push_back(Charge(100 + i, "C" + std::to_string(i))["id"]);
    if (i != 2) now_ += std::chrono::seconds(1);  // two payments share one instant
  }
  store_.SetListingReading({true, TimestampReading::kCursor, true});
  std::vector<std::string> listed;
  std::vector<bool> more;
  QueryParams query{{"status", "PENDING"}, {"limit", "2"}};
  // The bound of five pages stops the loop should has_more never turn false.
  for (int pages = 0; pages < 5; ++pages) {
    const json page = Ok(store_.List(query));
    for (const json& item : page["data"]) listed.push_back(item["id"]);
    more.push_back(page["has_more"]);
    if (!page["has_more"]) break;
    // query is a multimap, so the old cursor must be erased or a second starting_after value would
    // sit beside the new one.
    query.erase("starting_after");
    query.emplace("starting_after", listed.back());
  }
  EXPECT_EQ(listed, ids);
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));

  // Back to newest first: the same store lists the other way round.
  store_.SetListingReading({});
  const json newest = Ok(store_.List({{"status", "PENDING"}, {"limit", "1"}}));
  EXPECT_EQ(newest["data"][0]["id"], ids[4]);
}

// starting_after_timestamp under each reading and in each order: as a cursor it keeps what follows
// that instant in the listing's order, as "created after" what came later, ignored everything.
TEST_F(PaymentStoreTest, ListingTimestampUnderEachReadingAndOrder) {
  // Charges at t0, t1, t2 with now_ left at t2 + 1 s, so now_ - 2000 ms is t1.
  std::vector<std::string> ids;  // oldest first, one second apart
  for (int i = 0; i < 3; ++i) {
    ids.push_back(Charge(100 + i)["id"]);
    now_ += std::chrono::seconds(1);
  }
  const std::string middle = std::to_string(UnixMillis(now_) - 2000);  // the instant of ids[1]
  const std::string driver = "4005936000000";  // milliseconds since 1899: year 2096 in Unix time
  using R = TimestampReading;
  // Cursor keeps what follows ids[1] in the listing's order: ids[0] newest first, ids[2] oldest
  // first; the far-future cursor keeps all newest first and none oldest first. Created-after keeps
  // only ids[2], strictly later than t1, in either order. Ignored lists all three in order,
  // whatever the timestamp.
  const struct {
    R reading;
    bool oldest_first;
    std::string timestamp;
    std::vector<int> listed;  // indexes into ids, in the expected order
  } cases[] = {
      {R::kCursor, false, middle, {0}},          {R::kCursor, true, middle, {2}},
      {R::kCursor, false, driver, {2, 1, 0}},    {R::kCursor, true, driver, {}},
      {R::kCreatedAfter, false, middle, {2}},    {R::kCreatedAfter, true, middle, {2}},
      {R::kCreatedAfter, false, driver, {}},     {R::kIgnored, false, middle, {2, 1, 0}},
      {R::kIgnored, true, middle, {0, 1, 2}},    {R::kIgnored, false, driver, {2, 1, 0}},
      {R::kIgnored, true, "0", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    store_.SetListingReading({true, c.reading, c.oldest_first});
    const json page = Ok(store_.List({{"status", "PENDING"}, {"starting_after_timestamp", c.timestamp}}));
    std::vector<std::string> expected;
    for (int index : c.listed) expected.push_back(ids[index]);
    std::vector<std::string> got;
    for (const json& item : page["data"]) got.push_back(item["id"]);
    EXPECT_EQ(got, expected) << "reading " << static_cast<int>(c.reading) << ", oldest first " << c.oldest_first
                             << ", timestamp " << c.timestamp;
  }
  // Ignored or not, a timestamp that is not a count of milliseconds is malformed.
  EXPECT_EQ(store_.List({{"starting_after_timestamp", "soon"}}).status, 400);
}

// The contract lists ACCEPTED payments unless asked for another status.
TEST_F(PaymentStoreTest, ListingShowsAcceptedUnlessAskedForAnotherStatus) {
  // One pending, one accepted and one declined charge, told apart by external code.
  Charge(100, "P");
  const std::string accepted = Accepted(200, "A")["id"];
  Ok(store_.Decline(Charge(300, "C")["id"]));
  const json by_default = Ok(store_.List({}));
  ASSERT_EQ(by_default["data"].size(), 1u);
  EXPECT_EQ(by_default["data"][0]["id"], accepted);
  EXPECT_EQ(Ok(store_.List({{"status", "ACCEPTED"}}))["data"], by_default["data"]);
  const json pending = Ok(store_.List({{"status", "PENDING"}}));
  ASSERT_EQ(pending["data"].size(), 1u);
  EXPECT_EQ(pending["data"][0]["external_code"], "P");
  const json canceled = Ok(store_.List({{"status", "CANCELED"}}));
  ASSERT_EQ(canceled["data"].size(), 1u);
  EXPECT_EQ(canceled["data"][0]["external_code"], "C");

  // Limits 0 and 101 and a non-numeric one, an unknown or lowercase status, an unknown
  // starting_after id and a negative timestamp are each refused with 400 and code 36.
  const QueryParams bad[] = {{{"limit", "0"}},  {{"limit", "101"}},        {{"limit", "ten"}},
                             {{"status", "NEW"}}, {{"starting_after", "x"}}, {{"starting_after_timestamp", "-5"}},
                             {{"status", "accepted"}}};
  for (const QueryParams& query : bad) {
    const Answer answer = store_.List(query);
    // The query's first key names the case in a failure message.
    EXPECT_EQ(answer.status, 400) << query.begin()->first;
    EXPECT_EQ(ErrorCode(answer), 36) << query.begin()->first;
  }
}

// That day: 1000 + 250 accepted minus the 300 refunded = 950, pending and declined charges left
// out. Next day: 5000 accepted minus 100 = 4900, since a refund counts on the day it is made, not
// on its parent's day; a day with no payments sums to 0.
TEST_F(PaymentStoreTest, DailyClosureSumsTheDaysAcceptedPaymentsMinusRefunds) {
  const json paid = Accepted(1000);
  Accepted(250);
  Charge(999);                                      // pending: not counted
  Ok(store_.Decline(Charge(777)["id"]));            // declined: not counted
  Ok(Refund(paid, 300));
  const std::string today = LocalDayText(now_);
  now_ += std::chrono::hours(24);
  Accepted(5000);                                   // the next day
  Ok(Refund(paid, 100));                            // refunded the next day

  const json closure = Ok(store_.DailyClosure(today));
  EXPECT_EQ(closure["pdf"], nullptr);
  // With generate_pdf the sums are unchanged and pdf becomes an object carrying each member
  // checked below.
  const json with_pdf = Ok(store_.DailyClosure(today, true));
  EXPECT_EQ(with_pdf["shop_daily_closure"], closure["shop_daily_closure"]);
  for (const char* member : {"url", "http_method", "expires_in_sec", "expiration", "key", "bucket"}) {
    EXPECT_TRUE(with_pdf["pdf"].contains(member)) << member;
  }
  const json& day = closure["shop_daily_closure"];
  // The closure id joins the day and the shop id with two underscores.
  EXPECT_EQ(day["id"], today + "__" + store_.shop_id());
  EXPECT_EQ(day["type"], "SHOP");
  EXPECT_EQ(day["customer_uid"], store_.shop_id());
  EXPECT_EQ(day["currency"], "EUR");
  EXPECT_EQ(day["amount_unit"], 1000 + 250 - 300);
  EXPECT_EQ(Ok(store_.DailyClosure(LocalDayText(now_)))["shop_daily_closure"]["amount_unit"], 5000 - 100);
  EXPECT_EQ(Ok(store_.DailyClosure("20000101"))["shop_daily_closure"]["amount_unit"], 0);

  // A day of seven digits, with dashes, with month 13, empty or of letters is refused with 400 as
  // plain text, not JSON, so no error code is read.
  for (const char* bad : {"2024011", "2024-01-10", "20241301", "", "abcdefgh"}) {
    const Answer answer = store_.DailyClosure(bad);
    EXPECT_EQ(answer.status, 400) << bad;
    EXPECT_EQ(answer.content_type, "text/plain") << bad;
  }
}

// A seeded ACCEPTED charge keeps its insert_date, and its daily_closure is the local day of that
// date, not of now_.
TEST_F(PaymentStoreTest, SeededPaymentsKeepTheirDates) {
  const json old = Ok(store_.Seed(R"({"amount_unit":100,"external_code":"OLD","status":"ACCEPTED",
                                      "insert_date":"2024-01-07T10:00:00.000Z"})"));
  EXPECT_EQ(old["insert_date"], "2024-01-07T10:00:00.000Z");
  EXPECT_EQ(old["status"], "ACCEPTED");
  EXPECT_EQ(old["daily_closure"]["id"], LocalDayText(*ParseUtcMillis("2024-01-07T10:00:00.000Z")));
  Accepted(100, "NEW");
  // Listing is by insert_date, so the newer charge NEW comes before the seeded OLD.
  const json listed = Ok(store_.List({}));
  EXPECT_EQ(listed["data"][0]["external_code"], "NEW");
  EXPECT_EQ(listed["data"][1]["external_code"], "OLD");
  // An unparseable insert_date or an unknown status makes Seed answer 400.
  EXPECT_EQ(store_.Seed(R"({"amount_unit":100,"insert_date":"yesterday"})").status, 400);
  EXPECT_EQ(store_.Seed(R"({"amount_unit":100,"status":"LOST"})").status, 400);
}

}  // namespace
}  // namespace qvpa::gbsim
