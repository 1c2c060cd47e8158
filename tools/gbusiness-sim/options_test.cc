/*
 * Checks ParseOptions: both spellings of a value, repeated options, defaults, rate and clock
 * parsing, and a list of arguments it must refuse.
 */
#include "tools/gbusiness-sim/options.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace qvpa::gbsim {
namespace {

TEST(Options, ReadsBothSpellingsAndRepeats) {
  const Options o = ParseOptions({"--port", "0", "--port-file=/tmp/p", "--token", "AAA111", "--token=BBB222",
                                  "--accept-after", "3", "--cert-dir", "/tmp/c", "--san", "host.test",
                                  "--public-key", "kid=/tmp/k.pem", "--quiet"});
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.port_file, "/tmp/p");
  // Repeated --token values append in order, even when the two spellings are mixed.
  EXPECT_EQ(o.tokens, (std::vector<std::string>{"AAA111", "BBB222"}));
  EXPECT_EQ(o.accept_after, 3);
  EXPECT_EQ(o.cert_dir, "/tmp/c");
  EXPECT_EQ(o.extra_names, std::vector<std::string>{"host.test"});
  ASSERT_EQ(o.key_files.size(), 1u);
  EXPECT_EQ(o.key_files[0], (std::pair<std::string, std::string>{"kid", "/tmp/k.pem"}));
  EXPECT_TRUE(o.quiet);
  // The default of -1 turns automatic acceptance off: the store counts reads only when
  // accept_after_reads is 0 or more.
  EXPECT_EQ(ParseOptions({}).accept_after, -1);
  EXPECT_EQ(ParseOptions({}).fault_rate, 0);
  const Options faults = ParseOptions({"--fault-rate", "20%", "--seed=42", "--slow-ms", "1500"});
  // "20%" is divided by 100.
  EXPECT_DOUBLE_EQ(faults.fault_rate, 0.2);
  EXPECT_EQ(faults.seed, 42u);
  EXPECT_EQ(faults.slow_ms, 1500);
  EXPECT_DOUBLE_EQ(ParseOptions({"--fault-rate=0.05"}).fault_rate, 0.05);
  const Options clock = ParseOptions({"--clock-offset", "-3600", "--date-tolerance=30"});
  EXPECT_EQ(clock.clock_offset_s, -3600);
  EXPECT_EQ(clock.date_tolerance_s, 30);
  EXPECT_TRUE(clock.date_check);
  EXPECT_FALSE(ParseOptions({"--no-date-check"}).date_check);
  const Options listing = ParseOptions({"--listing-oldest-first", "--timestamp-ignored"});
  EXPECT_TRUE(listing.listing_oldest_first);
  EXPECT_TRUE(listing.timestamp_ignored);
  EXPECT_FALSE(listing.timestamp_created_after);
  EXPECT_FALSE(ParseOptions({}).listing_oldest_first);
  EXPECT_FALSE(ParseOptions({}).timestamp_ignored);
}

TEST(Options, RefusesWhatItCannotUse) {
  // Each case breaks one rule. 70000 is above 65535, "12x" has trailing text and a lone --port has
  // no value. -1 is below 0, --cert lacks --key and two names are unknown. The key pairs lack '='
  // or an id, the rates fall outside 0 to 1 or carry an extra '%', 0 is below the tolerance
  // minimum of 1, and the two timestamp readings exclude each other.
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "70000"}, {"--port", "12x"},       {"--port"},           {"--accept-after", "-1"},
      {"--cert", "c.pem"}, {"--list-status", "ALL"}, {"--public-key", "x"}, {"--public-key", "=f"},
      {"--verbose"},       {"--fault-rate", "1.5"}, {"--fault-rate", "-0.1"}, {"--fault-rate", "20%%"},
      {"--seed", "x"},     {"--date-tolerance", "0"}, {"--clock-offset", "soon"},
      {"--timestamp-ignored", "--timestamp-created-after"},
  };
  // args[0] labels each failure with the first argument of its case.
  for (const auto& args : bad) EXPECT_THROW(ParseOptions(args), std::invalid_argument) << args[0];
}

}  // namespace
}  // namespace qvpa::gbsim
