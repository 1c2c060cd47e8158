// The library's entry points for loader notifications.
//
// What attach and detach may do. Both run under the loader lock, where the system's rules
// for DLL entry points allow the kernel's own functions (memory, files, the module's
// resources, critical sections) and forbid what can load another DLL, wait for another
// thread or need a message loop: no User32 or GDI call (a thread's first window can load
// input-method and hook DLLs), no COM, no WinHTTP, no thread started or waited for, no
// LoadLibrary.
//
// What they do. Attach: the runtime builds the statics, among them the library's state
// (driver/exports.cc): the application object reads the command line (CommandLineToArgvW,
// which only parses: shell32 is already loaded as an import), the environment,
// the module's string table and raw-data resources (FindResource/LoadResource), picks the
// log folder and creates it, and registers the drivers. No window, window class, font,
// thread or network session is made: the wait window is made when first shown, on the
// thread that shows it (base/wait.h), the log's drain thread starts with the first queued
// line, and each device opens its own channel. Detach: DllMain below records that the
// unload has begun, and whether the process ends, before the runtime destroys the statics:
// from then on the log writes synchronously instead of starting threads, and waits for none.
// Destroying the statics then closes the devices the host left open, writes out the logs and
// destroys the application object. Two things may still touch a forbidden service there,
// both only when the host left them behind: a device left open closes its channel (its
// WinHTTP handles, or an OPOS printer's COM object); a wait window that was shown is
// destroyed (on its own thread; from another thread it is hidden and given the system's
// window procedure) and its class unregistered. The Satispay driver never shows the wait
// window.
//
// When the process ends, the system has already ended the host's other threads wherever they
// were, possibly holding a lock that the runtime's own teardown (static destructors and the
// runtime's cleanup after them) then waits on for ever: a host that exits while its threads
// keep the library busy hung there at times. So the library's entry point (QvpaDllEntry, set
// at link time) answers that notification itself, leaving the library's state and memory to
// the system, and hands every other notification to the runtime's entry point, which calls
// DllMain.
#include <windows.h>

#include "base/module_win.h"

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  // A reserved argument on detach: the process ends, not a FreeLibrary.
  if (reason == DLL_PROCESS_DETACH) qvpa::platform::SetModuleUnloading(reserved != nullptr);
  return TRUE;
}

extern "C" BOOL WINAPI QvpaDllEntry(HANDLE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    qvpa::platform::SetModuleUnloading(true);
    return TRUE;
  }
  return DllMainCRTStartup(instance, reason, reserved);
}
