/*
 * Implements the platform layer with POSIX calls. SIGINT and SIGTERM are blocked in every thread
 * and collected by sigwait only in the thread that calls WaitForStop. RequestStop raises that same
 * SIGTERM, so both ways of stopping end in one place.
 */
#include "tools/gbusiness-sim/sim_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace qvpa::gbsim::platform {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void IgnoreBrokenConnections() { std::signal(SIGPIPE, SIG_IGN); }

void ShutdownSocket(int socket) {
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

void ResetSocket(int socket) {
  if (socket < 0) return;
  // A linger that is on with zero seconds makes the connection end with a reset and drops any
  // unsent data.
  const linger reset{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  shutdown(socket, SHUT_RDWR);
}

std::unique_ptr<std::FILE, FileClose> CreateFileForWrite(const std::string& path, bool secret) {
  // O_EXCL makes the call fail if the path already exists; the umask can narrow the mode further.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? 0600 : 0644);
  std::unique_ptr<std::FILE, FileClose> file(fd >= 0 ? fdopen(fd, "w") : nullptr);
  if (!file && fd >= 0) close(fd);
  return file;
}

std::string MakeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so pattern becomes the new folder's path.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/gbusiness-sim.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

// Termination signals are taken by sigwait, on the waiting thread only.
void PrepareStop() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStop() {
  const sigset_t signals = StopSignals();
  int signal_number = 0;
  sigwait(&signals, &signal_number);
}

void RequestStop() { kill(getpid(), SIGTERM); }

}  // namespace qvpa::gbsim::platform
