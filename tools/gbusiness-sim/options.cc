/*
 * Turns the simulator's command line into an Options value, checking each number or rate against
 * its range as it is read. ParseOptions walks the arguments once and accepts both "--name value"
 * and "--name=value". A later scalar option overwrites an earlier one, while repeatable options
 * append. After the walk it checks the combinations that no single argument can reject. Every
 * refusal throws std::invalid_argument with a message naming the argument, and main answers it
 * with the text that Usage returns.
 */
#include "tools/gbusiness-sim/options.h"

#include <stdexcept>

namespace qvpa::gbsim {

namespace {

// 10 × 366 × 86,400 = 316,224,000 seconds, which fits in an int. It bounds --clock-offset in both
// directions and is the top of --date-tolerance.
constexpr int kTenYears = 10 * 366 * 86'400;

// Parses a whole decimal int within [low, high]. std::stoi failures, such as no digits or a value
// outside int, set used to 0, so they fall into the same refusal.
int ReadNumber(const std::string& name, const std::string& text, int low, int high) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The used != text.size() test refuses trailing text: "12x" stops after 2 of its 3 characters.
  if (used == 0 || used != text.size() || value < low || value > high)
    throw std::invalid_argument(name + " expects a number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

// A chance from 0 to 1, or a percentage ("20%").
double ReadRate(const std::string& name, const std::string& text) {
  size_t used = 0;
  // The value starts below 0, so a text that fails to parse stays out of range even after the
  // percent step.
  double value = -1;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // A single trailing '%' divides by 100. "20%" reads 20 with used at 2 of 3, then becomes 0.2
  // with used at 3. "20%%" still has one character left over, so it is refused.
  if (used + 1 == text.size() && text.back() == '%') {
    value /= 100;
    ++used;
  }
  // The range test is negated so that NaN, which fails every comparison, is refused as well.
  if (used == 0 || used != text.size() || !(value >= 0 && value <= 1))
    throw std::invalid_argument(name + " expects a chance from 0 to 1 (or 0% to 100%), not \"" + text + "\"");
  return value;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Only an argument starting with "--" is split, at its first '='. "--port-file=/tmp/p" gives
    // the name "--port-file" and the value "/tmp/p".
    if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    // Returns the inline value, or else consumes the following argument by advancing i. A name at
    // the end of the list with no inline value throws.
    auto next = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
      return args[++i];
    };

    // --help only sets a flag, so the arguments after it are still parsed and can still throw.
    if (name == "--help" || name == "-h") options.help = true;
    else if (name == "--quiet") options.quiet = true;
    else if (name == "--listing-without-codes") options.listing_without_codes = true;
    else if (name == "--timestamp-created-after") options.timestamp_created_after = true;
    else if (name == "--timestamp-ignored") options.timestamp_ignored = true;
    else if (name == "--listing-oldest-first") options.listing_oldest_first = true;
    else if (name == "--port") options.port = ReadNumber(name, next(), 0, 65535);
    else if (name == "--port-file") options.port_file = next();
    else if (name == "--bind") options.bind_address = next();
    else if (name == "--cert-dir") options.cert_dir = next();
    else if (name == "--cert") options.cert_file = next();
    else if (name == "--key") options.key_file = next();
    else if (name == "--san") options.extra_names.push_back(next());
    else if (name == "--token") options.tokens.push_back(next());
    else if (name == "--accept-after") options.accept_after = ReadNumber(name, next(), 0, 1'000'000);
    else if (name == "--shop-id") options.shop_id = next();
    else if (name == "--fault-rate") options.fault_rate = ReadRate(name, next());
    else if (name == "--seed") options.seed = static_cast<uint64_t>(ReadNumber(name, next(), 0, 2'000'000'000));
    else if (name == "--slow-ms") options.slow_ms = ReadNumber(name, next(), 0, 600'000);
    else if (name == "--clock-offset") options.clock_offset_s = ReadNumber(name, next(), -kTenYears, kTenYears);
    else if (name == "--date-tolerance") options.date_tolerance_s = ReadNumber(name, next(), 1, kTenYears);
    else if (name == "--no-date-check") options.date_check = false;
    else if (name == "--public-key") {
      // The key id is the text before the first '='. "x" (no '='), "=f" (empty id) and "kid="
      // (empty file) are refused.
      const std::string pair = next();
      const size_t equals = pair.find('=');
      if (equals == 0 || equals == std::string::npos || equals + 1 == pair.size())
        throw std::invalid_argument("--public-key expects KEYID=FILE");
      options.key_files.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    } else {
      // Quotes the argument as given, including any "=value" part.
      throw std::invalid_argument("unknown argument \"" + args[i] + "\"");
    }
  }
  // This is checked after the walk because the two flags may come in either order.
  if (options.timestamp_created_after && options.timestamp_ignored)
    throw std::invalid_argument("--timestamp-created-after and --timestamp-ignored exclude each other");
  // A certificate without its key, or a key without its certificate, is refused. When both are
  // empty, the files are generated.
  if (options.cert_file.empty() != options.key_file.empty())
    throw std::invalid_argument("--cert and --key go together");
  return options;
}

// Returns the help text, which main prints for --help and after an argument error.
std::string Usage() {
  return R"(usage: gbusiness-sim [options]
Serves the G Business API over HTTPS on loopback, in memory.
  --port N             port to listen on; 0 (default) picks a free one
  --port-file FILE     also write the port number into FILE
  --bind ADDR          address to listen on (default 127.0.0.1)
  --cert-dir DIR       generate ca.pem, server.pem, server-key.pem into DIR
                       (default: a new temporary folder)
  --cert FILE --key FILE   use this certificate and key instead
  --san NAME           extra DNS name or IP address for the generated certificate (repeatable)
  --token TOKEN        activation token accepted once by authentication_keys (repeatable)
  --public-key ID=FILE register a PEM RSA public key under key id ID (repeatable)
  --accept-after N     a pending payment read more than N times becomes ACCEPTED
                       (default: only through /control/payments/{id}/accept)
  --shop-id UUID       the shop's id (default: random)
  --listing-without-codes   listing items carry no external_code (as the contract's
                       listing examples); GET by id and POST answers still do
  --timestamp-created-after starting_after_timestamp lists payments created after it, in
                       Unix milliseconds (default: a place in the list, the payments that
                       follow it in the listing's order)
  --timestamp-ignored  starting_after_timestamp has no effect
  --listing-oldest-first    listing items oldest first, starting_after paging in that
                       order (default: newest first)
  --fault-rate R       inject a random fault into each request with chance R (0 to 1,
                       or 20%): refused connection, reset before or during the answer,
                       500, 503, slow answer, store then close, a body that is not JSON,
                       kept connection closed after the answer, empty listing page with
                       has_more (default 0: none)
  --seed N             seed of the random faults (default 1)
  --slow-ms N          how late a slow answer comes, in ms (default 35000)
  --clock-offset S     run the simulator's clock S seconds ahead of the machine's (negative:
                       behind): the Date of its answers and the clock that signed dates
                       are checked against (default 0)
  --date-tolerance S   refuse a signed request (401, code 34) whose signed date is more than
                       S seconds from the simulator's clock (default 300)
  --no-date-check      accept any signed date
  --quiet              no request log on stdout
Prints "PORT <n>" and "CA_FILE <path>" first, then one line per request.
)";
}

}  // namespace qvpa::gbsim
