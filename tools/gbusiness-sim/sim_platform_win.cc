#include "tools/gbusiness-sim/sim_platform.h"

#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace qvpa::gbsim::platform {

namespace {

// Signalled by Ctrl+C, Ctrl+Break, closing the console, or RequestStop.
HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleControl(DWORD) {
  SetEvent(StopEvent());
  return TRUE;
}

}  // namespace

// Windows raises no signal for a broken connection: the write fails instead.
void IgnoreBrokenConnections() {}

void ShutdownSocket(int socket) {
  if (socket >= 0) shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void ResetSocket(int socket) {
  if (socket < 0) return;
  const linger reset{1, 0};
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
             sizeof(reset));
  shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// The folder's access list decides who reads the key: a file made in the user's own
// temporary folder is the user's.
std::unique_ptr<std::FILE, FileClose> CreateFileForWrite(const std::string& path, bool) {
  const std::filesystem::path name(std::u8string(path.begin(), path.end()));
  const int fd = _wopen(name.wstring().c_str(),
                        _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  std::unique_ptr<std::FILE, FileClose> file(fd >= 0 ? _fdopen(fd, "wb") : nullptr);
  if (!file && fd >= 0) _close(fd);
  return file;
}

std::string MakeTemporaryFolder() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder = base / ("gbusiness-sim." + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) {
      const std::u8string text = folder.u8string();
      return std::string(text.begin(), text.end());
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

void PrepareStop() {
  StopEvent();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WaitForStop() { WaitForSingleObject(StopEvent(), INFINITE); }

void RequestStop() { SetEvent(StopEvent()); }

}  // namespace qvpa::gbsim::platform
