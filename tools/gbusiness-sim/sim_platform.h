// What the simulator needs from the operating system, one implementation per platform
// (sim_platform_posix.cc, sim_platform_win.cc): ending a connection under a TLS session,
// creating files and folders, and waiting for the request to stop.
#ifndef QVPA_TOOLS_GBUSINESS_SIM_SIM_PLATFORM_H_
#define QVPA_TOOLS_GBUSINESS_SIM_SIM_PLATFORM_H_

#include <cstdio>
#include <memory>
#include <string>

namespace qvpa::gbsim::platform {

// A client that goes away mid-answer must not end the process.
void IgnoreBrokenConnections();

// Ends both directions of the connection under a socket (the descriptor OpenSSL holds).
void ShutdownSocket(int socket);
// Resets the connection (no lingering), then ends it: the peer sees a reset, not a close.
void ResetSocket(int socket);

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// Creates the file anew for writing; a secret one (a private key) readable by its owner only,
// from the moment it exists. Null on failure.
std::unique_ptr<std::FILE, FileClose> CreateFileForWrite(const std::string& path, bool secret);

// A new, empty folder below the system's temporary folder.
std::string MakeTemporaryFolder();

// Blocks the stop requests (Ctrl+C, termination) for every thread started after it, so
// that only WaitForStop sees them. Call first, before any thread starts.
void PrepareStop();
// Returns once the process was asked to stop, or RequestStop was called.
void WaitForStop();
void RequestStop();

}  // namespace qvpa::gbsim::platform

#endif  // QVPA_TOOLS_GBUSINESS_SIM_SIM_PLATFORM_H_
