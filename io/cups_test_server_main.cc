// The private CUPS scheduler of the spool tests as a program of its own, for clients that
// cannot start it themselves (the Windows spool suite under Wine). It prints the
// scheduler's socket and the folder its queue writes to, one per line, then serves until
// it receives SIGTERM, SIGINT or SIGHUP, and stops the scheduler before it exits. A signal
// rather than the end of an input pipe: a pipe's write end, inherited by whatever the caller
// starts later, would keep the helper serving after the caller closed its own end.
#include <signal.h>

#include <iostream>

#include "io/cups_test_server.h"

int main() {
  qvpa::testing_io::CupsTestServer server;
  if (!server.running()) {
    std::cerr << "cupsd did not start\n" << server.ErrorLog();
    return 1;
  }
  // Blocked only now, so that the scheduler started above keeps the default handling.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  std::cout << server.socket() << '\n' << server.output().parent_path().string() << std::endl;
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
