// gbusiness-sim: a local stand-in for the G Business payment service (see README.md).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "tools/gbusiness-sim/options.h"
#include "tools/gbusiness-sim/server.h"
#include "tools/gbusiness-sim/sim_platform.h"
#include "tools/gbusiness-sim/tls_certs.h"

namespace {

using namespace qvpa::gbsim;

// Reads the whole file as bytes. A file that cannot be opened throws std::runtime_error, which
// main answers with exit code 1 and no usage text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes through a temporary name so a reader never sees a partial number.
void WritePortFile(const std::string& path, int port) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  // The inner scope has already closed and flushed the stream, so the renamed file holds the whole
  // number. rename replaces the port file of an earlier run in its place.
  std::filesystem::rename(temporary, path);
}

int Run(const Options& options) {
  platform::PrepareStop();

  ServerConfig config;
  config.bind_address = options.bind_address;
  config.port = options.port;
  config.tokens = options.tokens;
  config.store.accept_after_reads = options.accept_after;
  config.store.listing.codes = !options.listing_without_codes;
  // ParseOptions refuses both flags together, so at most one is set here. With neither set, the
  // reading is the cursor.
  config.store.listing.timestamp = options.timestamp_created_after ? TimestampReading::kCreatedAfter
                                   : options.timestamp_ignored     ? TimestampReading::kIgnored
                                                                   : TimestampReading::kCursor;
  config.store.listing.oldest_first = options.listing_oldest_first;
  config.store.shop_id = options.shop_id;
  config.random_faults = {options.fault_rate, options.seed, options.slow_ms};
  config.clock_offset_s = options.clock_offset_s;
  // With --no-date-check, a tolerance of 0 goes to the server in place of the option's value.
  config.date_tolerance_s = options.date_check ? options.date_tolerance_s : 0;
  // Each key id is paired with the PEM text read now. A missing key file therefore stops the
  // program before the server starts.
  for (const auto& [key_id, file] : options.key_files) config.keys.emplace_back(key_id, ReadFile(file));

  // ca_file stays empty when --cert and --key are given, and that leaves out the CA_FILE line
  // below.
  std::string ca_file;
  if (!options.cert_file.empty()) {
    config.cert_file = options.cert_file;
    config.key_file = options.key_file;
  } else {
    // Without --cert-dir, the TLS files go into a new temporary folder.
    const TlsFiles files =
        GenerateTlsFiles(options.cert_dir.empty() ? platform::MakeTemporaryFolder() : options.cert_dir, options.extra_names);
    config.cert_file = files.cert_file;
    config.key_file = files.key_file;
    ca_file = files.ca_file;
  }
  // The mutex is static so the capture-free log lambda can reach it. The startup lines below take
  // the same lock, so they never interleave with request log lines. With --quiet, log stays unset.
  static std::mutex output_mutex;
  if (!options.quiet) {
    config.log = [](const std::string& line) {
      std::lock_guard lock(output_mutex);
      std::cout << line << std::endl;
    };
  }
  // A shutdown request ends WaitForStop below, so the process exits with 0, the same as after
  // SIGTERM.
  config.on_shutdown_request = [] { platform::RequestStop(); };

  SimServer server(std::move(config));
  // Start returns the port actually bound, which differs from config.port when config.port is 0.
  const int port = server.Start();
  if (!options.port_file.empty()) WritePortFile(options.port_file, port);
  {
    std::lock_guard lock(output_mutex);
    std::cout << "PORT " << port << "\n";
    if (!ca_file.empty()) std::cout << "CA_FILE " << ca_file << "\n";
    std::cout << "SHOP_ID " << server.store().shop_id() << std::endl;
  }

  // Blocks until a stop is requested. Stop then ends the server before the exit code 0.
  platform::WaitForStop();
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << Usage();
      return 0;
    }
    return Run(options);
  } catch (const std::invalid_argument& error) {
    std::cerr << "gbusiness-sim: " << error.what() << "\n" << Usage();
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "gbusiness-sim: " << error.what() << "\n";
    return 1;
  }
}
