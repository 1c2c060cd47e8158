/*
 * Support for end-to-end tests. DriverLibrary loads the driver with dlopen and calls its exports
 * with strings allocated, measured and freed by the library's own string functions. LocalService
 * spawns the service simulator with an ephemeral port, waits for it to report that port, and stops
 * it with SIGTERM. Control sends requests to the simulator over TLS, verified against the
 * simulator's CA file.
 */
#include "satispay/e2e_support.h"

#include <dlfcn.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/text.h"

// Passed to posix_spawn so the service inherits the test's environment.
extern char** environ;

namespace qvpa::testing {

using Export = int32_t (*)(BSTR, BSTR*, BSTR*);

// RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here with
// dlerror's text rather than at a later call.
DriverLibrary::DriverLibrary(const char* aPath) : handle_(dlopen(aPath, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) throw std::runtime_error(dlerror());
  // The string functions come from the loaded library itself, so the strings the exports receive
  // and return all use its allocator.
  alloc_ = reinterpret_cast<BSTR (*)(const char16_t*, unsigned int)>(Symbol("SysAllocStringLen"));
  free_ = reinterpret_cast<void (*)(BSTR)>(Symbol("SysFreeString"));
  length_ = reinterpret_cast<unsigned int (*)(BSTR)>(Symbol("SysStringLen"));
}

DriverLibrary::~DriverLibrary() { dlclose(handle_); }

void* DriverLibrary::Symbol(const char* aName) const {
  void* symbol = dlsym(handle_, aName);
  if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + aName);
  return symbol;
}

// This is a plain text search for the first opening and the first closing tag, with no nesting or
// attributes. A missing tag gives a "<missing name>" marker instead of throwing. The offset skips
// the opening tag: for "Handle" it is 6 + 2 = 8 characters.
std::string DriverLibrary::Answer::Field(const std::string& name) const {
  const std::string doc = ToUtf8(output);
  const size_t from = doc.find("<" + name + ">");
  const size_t to = doc.find("</" + name + ">");
  if (from == std::string::npos || to == std::string::npos) return "<missing " + name + ">";
  return doc.substr(from + name.size() + 2, to - from - name.size() - 2);
}

std::string DriverLibrary::Answer::Error() const { return ToUtf8(error); }

DriverLibrary::Answer DriverLibrary::Call(const char* aExport, const std::string& aRequest) const {
  const std::u16string text = FromUtf8(aRequest);
  BSTR in = alloc_(text.data(), static_cast<unsigned>(text.size()));
  BSTR out = nullptr;
  BSTR err = nullptr;
  Answer answer;
  // The export's 32-bit result is narrowed to int16_t.
  answer.result = static_cast<int16_t>(reinterpret_cast<Export>(Symbol(aExport))(in, &out, &err));
  // The length comes from the string itself, so the copy stops at the stored length and not at a
  // null character.
  if (out != nullptr) answer.output.assign(out, length_(out));
  if (err != nullptr) answer.error.assign(err, length_(err));
  // All three strings are released after they are copied into the answer.
  free_(in);
  free_(out);
  free_(err);
  return answer;
}

LocalService::LocalService(const char* aProgram, const std::filesystem::path& aFolder,
                           const std::vector<std::string>& aTokens, const std::vector<std::string>& aExtraArgs)
    : folder_(aFolder) {
  std::filesystem::create_directories(folder_);
  const std::string port_file = (folder_ / "port").string();
  // A stale port file from an earlier run is removed first, so only the new service's port can be
  // read.
  std::filesystem::remove(port_file);
  // Port 0 lets the service choose a free port, which it reports through the port file.
  std::vector<std::string> args = {aProgram, "--quiet", "--port", "0", "--port-file", port_file,
                                   "--cert-dir", folder_.string(), "--shop-id", kShopId};
  for (const std::string& token : aTokens) {
    args.push_back("--token");
    args.push_back(token);
  }
  args.insert(args.end(), aExtraArgs.begin(), aExtraArgs.end());
  std::vector<char*> argv;
  // The argv entries point into args, which stays alive until after the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, aProgram, nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the local service");
  }
  // The service writes its port file (through a rename) once it accepts connections.
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    // Up to 1000 tries, 10 ms apart (about ten seconds); a missing or empty file fails the read
    // and the loop sleeps.
    std::ifstream in(port_file);
    if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port_ == 0) {
    // The child is stopped before the throw so that no service process outlives a failed start.
    Stop();
    throw std::runtime_error("the local service did not start");
  }
}

LocalService::~LocalService() { Stop(); }

void LocalService::Stop() {
  // Stop sets pid_ to 0, so calling Stop again, as the destructor does, has no effect.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting reaps the child, so the test leaves no zombie process behind.
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

nlohmann::json LocalService::Control(const std::string& aMethod, const std::string& aPath,
                                     const nlohmann::json& aBody) const {
  // A new TLS client is made per call and checks the server certificate against the service's CA
  // file.
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(CaFile().c_str());
  client.enable_server_certificate_verification(true);
  // Any method other than GET or DELETE is sent as a POST; a null body is sent as "{}".
  httplib::Result result =
      aMethod == "GET"      ? client.Get(aPath.c_str())
      : aMethod == "DELETE" ? client.Delete(aPath.c_str())
                            : client.Post(aPath.c_str(), aBody.is_null() ? "{}" : aBody.dump(), "application/json");
  if (!result) throw std::runtime_error("control request failed: " + aPath);
  // A body that is not JSON gives a discarded value rather than an exception; only a failed
  // transport throws.
  return nlohmann::json::parse(result->body, nullptr, false);
}

}  // namespace qvpa::testing
