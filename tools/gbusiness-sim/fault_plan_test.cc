/*
 * Checks planned faults for matching by method and path prefix, first-added order, use counts and
 * the listing-only rule; checks that malformed fault JSON is refused and that refusal windows
 * round-trip and expire; and checks that seeded random faults repeat, reach every kind and keep to
 * their rate.
 */
#include "tools/gbusiness-sim/fault_plan.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qvpa::gbsim {
namespace {

TEST(FaultPlan, MatchesByMethodAndPathPrefixForCountUses) {
  FaultPlan plan;
  // Method in lower case and count 2: only the two GETs under the payments prefix use it.
  plan.Add(ParseFault({{"kind", "status"}, {"status", 503}, {"count", 2}, {"method", "get"},
                       {"path", "/g_business/v1/payments/"}}));
  // POST fails the method and the closure path fails the prefix; then two GETs take both uses and
  // the third finds the plan empty.
  EXPECT_FALSE(plan.Take("POST", "/g_business/v1/payments/1", false));
  EXPECT_FALSE(plan.Take("GET", "/g_business/v1/daily_closure/20240101", false));
  EXPECT_EQ(plan.Take("GET", "/g_business/v1/payments/1", false)->status, 503);
  EXPECT_TRUE(plan.Take("GET", "/g_business/v1/payments/2", false));
  EXPECT_FALSE(plan.Take("GET", "/g_business/v1/payments/3", false));
  EXPECT_TRUE(plan.Pending().empty());
}

TEST(FaultPlan, TakesTheFirstAddedAndKeepsEndlessPagingForListings) {
  FaultPlan plan;
  plan.Add(ParseFault({{"kind", "endless_paging"}}));
  plan.Add(ParseFault({{"kind", "delay"}, {"delay_ms", 5}}));
  // The endless-paging fault was added first but is skipped for a non-listing, so the delay is
  // taken.
  EXPECT_EQ(plan.Take("GET", "/g_business/v1/payments/1", false)->kind, FaultKind::kDelay);
  EXPECT_FALSE(plan.Take("GET", "/g_business/v1/payments/1", false));
  EXPECT_EQ(plan.Take("GET", "/g_business/v1/payments", true)->kind, FaultKind::kEndlessPaging);
  plan.Add(ParseFault({{"kind", "close"}}));
  // Clear drops the close fault before anything takes it.
  plan.Clear();
  EXPECT_FALSE(plan.Take("GET", "/", true));
}

TEST(FaultPlan, RefusesMalformedFaults) {
  // Not an object, an unknown kind, status below 100, count 0, delay as text, path as a number, a
  // negative window, a window as text, and windows on status and slow faults.
  const nlohmann::json bad[] = {
      nlohmann::json::array(),          {{"kind", "explode"}},           {{"kind", "status"}, {"status", 99}},
      {{"kind", "status"}, {"count", 0}}, {{"kind", "delay"}, {"delay_ms", "5"}}, {{"kind", "close"}, {"path", 3}},
      {{"kind", "close"}, {"refuse_ms", -1}}, {{"kind", "close_after"}, {"refuse_ms", "500"}},
      {{"kind", "status"}, {"refuse_ms", 500}}, {{"kind", "slow"}, {"refuse_ms", 1}},
  };
  for (const auto& value : bad) EXPECT_THROW(ParseFault(value), std::invalid_argument) << value.dump();
}

// The kinds that drop the connection take a refusal window; it shows in the plan, and once
// opened it refuses new connections until it runs out.
TEST(FaultPlan, DropsCarryAWindowOfRefusedConnections) {
  for (const char* kind : {"close", "close_after", "reset_during"}) {
    const Fault fault = ParseFault({{"kind", kind}, {"refuse_ms", 250}});
    EXPECT_EQ(fault.refuse_ms, 250) << kind;
    EXPECT_EQ(FaultToJson(fault)["refuse_ms"], 250) << kind;
    // The window survives FaultToJson and ParseFault.
    EXPECT_EQ(ParseFault(FaultToJson(fault)).refuse_ms, 250) << kind;
  }
  EXPECT_EQ(ParseFault({{"kind", "close"}}).refuse_ms, 0);

  FaultPlan plan;
  EXPECT_FALSE(plan.RefusingConnections());
  plan.RefuseConnectionsFor(std::chrono::milliseconds(150));
  plan.RefuseConnectionsFor(std::chrono::milliseconds(1));  // a shorter one leaves the window as it is
  EXPECT_TRUE(plan.RefusingConnections());
  // Sleeping 200 ms outlasts the 150 ms window.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(plan.RefusingConnections());
}

// The same seed draws the same faults; every kind comes up, the empty page only for listings;
// the rate holds roughly; rate 0 draws nothing.
TEST(RandomFaults, DrawEveryKindFromTheSeedAtTheRate) {
  auto run = [](double rate, uint64_t seed, bool listing) {
    RandomFaults random;
    random.Configure({rate, seed, 1234});
    std::vector<std::string> drawn;
    for (int i = 0; i < 4000; ++i) {
      // Each round calls RefuseConnection then Draw, so the engine sees the same call order on
      // every run with a given seed.
      if (random.RefuseConnection()) drawn.push_back("refused");
      const std::optional<Fault> fault = random.Draw(listing);
      drawn.push_back(fault ? fault->label : "");
      if (fault && fault->kind == FaultKind::kSlow) {
        EXPECT_EQ(fault->delay_ms, 1234);
      }
    }
    return std::make_pair(drawn, random.State());
  };
  const auto [first, first_state] = run(0.2, 7, true);
  // Same seed, same sequence; a different seed gives a different one.
  EXPECT_EQ(first, run(0.2, 7, true).first);
  EXPECT_NE(first, run(0.2, 8, true).first);
  int64_t faults = 0;
  for (const std::string& label : RandomFaults::Labels()) {
    // In 4000 rounds every label, refusal included, is drawn at least once.
    EXPECT_GT(first_state["counts"][label].get<int64_t>(), 0) << label;
    if (label != "refused") faults += first_state["counts"][label].get<int64_t>();
  }
  // Refusals are left out: the other faults must fall between 680 and 920 of the 4000 requests.
  EXPECT_NEAR(static_cast<double>(faults) / 4000, 0.2, 0.03);
  EXPECT_EQ(first_state["seed"], 7);

  const auto [services, service_state] = run(0.5, 7, false);
  // A request that is not a listing never gets the empty page.
  EXPECT_EQ(service_state["counts"]["empty_page_with_more"], 0);
  EXPECT_GT(service_state["counts"]["reset_during_answer"], 0);

  const auto [none, none_state] = run(0, 7, true);
  for (const std::string& label : none) EXPECT_EQ(label, "");
}

}  // namespace
}  // namespace qvpa::gbsim
