// The simulator as a separate process, the way end-to-end tests and scripts start it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/gbusiness-sim/test_client.h"

// posix_spawn hands this environment to the child, so the child inherits the test's environment.
extern char** environ;

namespace qvpa::gbsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads a whole text file. It is used for the port file and for the child's captured stdout and
// stderr.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the simulator binary named by GBUSINESS_SIM_PROGRAM as a child process, with its stdout and
// stderr sent to the files "out" and "err" in the test folder. The destructor kills a child that
// was never waited for.
class SimProcess {
 public:
  SimProcess(const fs::path& folder, std::vector<std::string> args) : folder_(folder) {
    args.insert(args.begin(), GBUSINESS_SIM_PROGRAM);
    std::vector<char*> argv;
    // argv points into the strings held by args, which live until the constructor ends, so they
    // outlast posix_spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 of the child open on these files with truncation, so each process starts
    // with an empty out and err.
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the spawn fails, pid_ stays 0 and the destructor then kills nothing.
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SimProcess() {
    // Wait resets pid_ to 0, so a child that was already reaped is not killed a second time.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  // Exit code, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    // Blocks until the child ends, then reaps it.
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool WaitForFile(const fs::path& path) const {
    // Polls every 50 ms, at most 200 times, which is about 10 seconds before it gives up.
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(path);
  }
  std::string Out() const { return Slurp(folder_ / "out"); }
  std::string Err() const { return Slurp(folder_ / "err"); }
  pid_t pid() const { return pid_; }

 private:
  fs::path folder_;
  pid_t pid_ = 0;
};

class SimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the created
    // folder.
    char pattern[] = "/tmp/gbusiness-sim-cli.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(SimProgramTest, AnnouncesItsPortServesAndStopsOnRequest) {
  // The same key is both preset under the id "preset" with --public-key and registered through the
  // one-time token. --accept-after 0 makes the first read accept the payment.
  const testing::TestKey key = testing::TestKey::Generate();
  std::ofstream(folder_ / "client.pem") << key.public_pem();
  SimProcess sim(folder_, {"--port-file", (folder_ / "port").string(), "--cert-dir", (folder_ / "tls").string(),
                           "--token", "ONCE01", "--public-key", "preset=" + (folder_ / "client.pem").string(),
                           "--shop-id", "0b6c3c3e-5a36-4e8a-9d1c-5a1e2b3c4d5e", "--accept-after", "0"});
  ASSERT_TRUE(sim.WaitForFile(folder_ / "port")) << sim.Err();
  const int port = std::stoi(Slurp(folder_ / "port"));
  const std::string out = sim.Out();
  // rfind from position 0 returns 0 only when the output starts with these three lines, in this
  // order.
  EXPECT_EQ(out.rfind("PORT " + std::to_string(port) + "\nCA_FILE " + (folder_ / "tls" / "ca.pem").string() +
                          "\nSHOP_ID 0b6c3c3e-5a36-4e8a-9d1c-5a1e2b3c4d5e\n", 0),
            0u)
      << out;

  httplib::SSLClient client("localhost", port);
  client.set_ca_cert_path((folder_ / "tls" / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  const auto registered = client.Post("/g_business/v1/authentication_keys",
                                      json{{"public_key", key.public_pem()}, {"token", "ONCE01"}}.dump(),
                                      "application/json");
  ASSERT_TRUE(registered) << httplib::to_string(registered.error());
  EXPECT_EQ(registered->status, 200);

  // "preset" is the key id given with --public-key, so the signature is checked against the key
  // loaded at startup.
  testing::SignOptions options;
  options.key_id = "preset";
  options.host = "localhost:" + std::to_string(port);
  const std::string body = R"({"flow":"MATCH_CODE","amount_unit":100,"currency":"EUR","external_code":"X"})";
  const auto created = client.Post("/g_business/v1/payments",
                                   testing::SignedHeaders(key, options, "POST", "/g_business/v1/payments", body),
                                   body, "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  const std::string item = "/g_business/v1/payments/" + json::parse(created->body)["id"].get<std::string>();
  const auto read = client.Get(item.c_str(), testing::SignedHeaders(key, options, "GET", item, ""));
  ASSERT_TRUE(read);
  EXPECT_EQ(json::parse(read->body)["status"], "ACCEPTED");  // --accept-after 0
  EXPECT_EQ(json::parse(read->body)["receiver"]["id"], "0b6c3c3e-5a36-4e8a-9d1c-5a1e2b3c4d5e");

  ASSERT_TRUE(client.Post("/control/shutdown", "", "application/json"));
  EXPECT_EQ(sim.Wait(), 0);
  // The request log line shows on stdout because this run does not pass --quiet.
  EXPECT_NE(sim.Out().find("GET " + item + " -> 200"), std::string::npos) << sim.Out();
}

// A kept --cert-dir keeps its authority: a client that trusts the first run's ca.pem (a copy,
// as a till's store holds it) connects to the restarted simulator; a server certificate for
// a new name is issued by that same authority.
TEST_F(SimProgramTest, KeptCertFolderKeepsItsAuthorityAcrossRestarts) {
  const fs::path tls = folder_ / "tls";
  const auto start = [&](const std::vector<std::string>& extra) {
    // Removing the old port file makes WaitForFile wait for the new run, instead of finding the
    // file left by the previous run.
    fs::remove(folder_ / "port");
    std::vector<std::string> args = {"--quiet", "--port-file", (folder_ / "port").string(), "--cert-dir", tls.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<SimProcess>(folder_, args);
  };
  auto first = start({});
  ASSERT_TRUE(first->WaitForFile(folder_ / "port")) << first->Err();
  fs::copy_file(tls / "ca.pem", folder_ / "trusted.pem");
  // Only the owner may read the authority's private key: no group or other permission bits are
  // set.
  EXPECT_EQ(fs::status(tls / "ca-key.pem").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  // SIGTERM stops the first run cleanly, with exit code 0.
  kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->Wait(), 0);

  auto second = start({"--san", "till.example"});
  ASSERT_TRUE(second->WaitForFile(folder_ / "port")) << second->Err();
  // The second run asks for an extra name but reuses the kept authority, so ca.pem is unchanged.
  EXPECT_EQ(Slurp(tls / "ca.pem"), Slurp(folder_ / "trusted.pem"));
  // The client trusts only the copied ca.pem. A successful connection shows that the new server
  // certificate chains to the first run's authority.
  httplib::SSLClient client("localhost", std::stoi(Slurp(folder_ / "port")));
  client.set_ca_cert_path((folder_ / "trusted.pem").c_str());
  client.enable_server_certificate_verification(true);
  const auto stats = client.Get("/control/stats");
  ASSERT_TRUE(stats) << httplib::to_string(stats.error());
  EXPECT_EQ(stats->status, 200);
  EXPECT_NE(Slurp(tls / "server.pem"), "");
}

TEST_F(SimProgramTest, StopsOnTermination) {
  SimProcess sim(folder_, {"--quiet", "--port-file", (folder_ / "port").string(), "--cert-dir",
                           (folder_ / "tls").string()});
  ASSERT_TRUE(sim.WaitForFile(folder_ / "port")) << sim.Err();
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(SimProgramTest, RefusesBadArgumentsWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "http"},
      {"--cert", "only-cert.pem"},
      {"--public-key", "kid=" + (folder_ / "missing.pem").string()},
  };
  // "--port http" and a --cert without --key are argument errors, so they exit with 2 and usage. A
  // missing key file fails only when it is read, so it exits with 1.
  const int expected[] = {2, 2, 1};
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each run truncates the shared out and err files, so Wait must return before err is read.
    SimProcess sim(folder_, cases[i]);
    EXPECT_EQ(sim.Wait(), expected[i]) << cases[i][0];
    EXPECT_NE(sim.Err().find("gbusiness-sim: "), std::string::npos) << sim.Err();
  }
}

}  // namespace
}  // namespace qvpa::gbsim
