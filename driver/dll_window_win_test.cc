// The driver DLLs and the desktop: loading either DLL makes no window and registers no
// window class on the loading thread; the wait window appears on the thread that shows it
// (the test device's "wait:" attribute) and goes with the unload, class included. Under
// Wine it needs an X display; without one the program exits with 77, which CTest reports as
// skipped (tools/windows-test.sh runs it under Xvfb).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_window_win.h"

#include <windows.h>
#include <oleauto.h>

namespace qvpa {
namespace {

namespace fs = std::filesystem;

using Export = int16_t(__stdcall*)(BSTR, BSTR*, BSTR*);

Export FindExport(HMODULE aLibrary, const char* aName) {
  return reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(aLibrary, aName)));
}

fs::path BesideThisProgram(const char* aName) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / aName;
}

const fs::path& ProductLibrary() {
  static const fs::path path = BesideThisProgram(QVPA_PRODUCT_LIBRARY_NAME);
  return path;
}
const fs::path& TestLibrary() {
  static const fs::path path = BesideThisProgram(QVPA_TEST_LIBRARY_NAME);
  return path;
}

bool TestLibraryLoaded() { return GetModuleHandleW(TestLibrary().wstring().c_str()) != nullptr; }

std::wstring ClassOf(HWND aWindow) {
  wchar_t name[256] = {};
  GetClassNameW(aWindow, name, 256);
  return name;
}

struct WaitSearch {
  HINSTANCE module;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWaitWindow(HWND aWindow, LPARAM aSearch) {
  auto* search = reinterpret_cast<WaitSearch*>(aSearch);
  if (ClassOf(aWindow).starts_with(kWaitWindowClass) &&
      reinterpret_cast<HINSTANCE>(GetClassLongPtrW(aWindow, GCLP_HMODULE)) == search->module) {
    search->found.push_back(aWindow);
  }
  return TRUE;
}

// The wait windows of aModule's class on aThread.
std::vector<HWND> WaitWindowsOf(DWORD aThread, HINSTANCE aModule) {
  WaitSearch search{aModule, {}};
  EnumThreadWindows(aThread, &CollectWaitWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool ClassRegistered(HINSTANCE aModule) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  return GetClassInfoExW(aModule, kWaitWindowClass, &info) != FALSE;
}

// What a host sees of the desktop right after a load: no wait window on the loading thread,
// none anywhere under the class name, and no class registered for the module.
void ExpectNothingOnTheDesktop(HMODULE aLibrary) {
  EXPECT_TRUE(WaitWindowsOf(GetCurrentThreadId(), aLibrary).empty());
  EXPECT_EQ(FindWindowW(kWaitWindowClass, nullptr), nullptr);
  EXPECT_FALSE(ClassRegistered(aLibrary));
}

// One loaded DLL, called through its exports as a host calls them.
class Library {
 public:
  explicit Library(const fs::path& aPath) : handle_(LoadLibraryW(aPath.wstring().c_str())) {
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + aPath.string());
  }
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  HMODULE Handle() const { return handle_; }
  // FreeLibrary on the calling thread; true when it succeeded.
  bool Unload() {
    if (handle_ == nullptr) return true;
    const bool freed = FreeLibrary(handle_) != FALSE;
    handle_ = nullptr;
    return freed;
  }
  void Release() { handle_ = nullptr; }  // unloaded by someone else

  // The export's output text; an error text fails the test.
  std::wstring Call(const char* aExport, const std::wstring& aRequest) const {
    const Export call = FindExport(handle_, aExport);
    if (call == nullptr) throw std::runtime_error(std::string("missing export ") + aExport);
    BSTR request = SysAllocString(aRequest.c_str());
    BSTR output = nullptr;
    BSTR error = nullptr;
    call(request, &output, &error);
    SysFreeString(request);
    const std::wstring text = output != nullptr ? output : L"";
    const std::wstring failure = error != nullptr ? error : L"";
    SysFreeString(output);
    SysFreeString(error);
    EXPECT_EQ(failure, L"") << aExport;
    return text;
  }

  // Opens a test device, pays with the wait window shown, closes the device.
  void PayShowingTheWaitWindow(const std::wstring& aText) const {
    const std::wstring opened = Call(
        "OPEN",
        L"<Request><Driver>TEST_COM</Driver><LogId>W1</LogId>"
        L"<Connection><Type>Com</Type></Connection></Request>");
    const size_t from = opened.find(L"<Handle>");
    ASSERT_NE(from, std::wstring::npos) << "no handle in the answer to OPEN";
    const std::wstring handle = opened.substr(from + 8, opened.find(L"</Handle>") - from - 8);
    Call("PAY", L"<Request><Handle>" + handle + L"</Handle><Payment><Attributes>wait:" + aText +
                    L"</Attributes></Payment></Request>");
    Call("CLOSE", L"<Request><Handle>" + handle + L"</Handle></Request>");
  }

 private:
  HMODULE handle_;
};

// A folder for the DLL's logs (QVPA_LOG_DIR), removed afterwards.
class DllWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qvpa-dll-window-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(GetTickCount64()));
    fs::create_directories(root_);
    SetEnvironmentVariableW(L"QVPA_LOG_DIR", root_.wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"QVPA_LOG_DIR", nullptr);
    ProcessPendingMessages();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_F(DllWindowTest, LoadingEitherLibraryMakesNoWindowAndRegistersNoClass) {
  for (const fs::path& path : {ProductLibrary(), TestLibrary()}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(path.filename().string() + " round " + std::to_string(round));
      Library library(path);
      ExpectNothingOnTheDesktop(library.Handle());
      library.Call("GETSTATUS", L"");  // the library's state is in use, still no window
      ExpectNothingOnTheDesktop(library.Handle());
      ASSERT_TRUE(library.Unload());
    }
  }
}

TEST_F(DllWindowTest, WaitWindowAppearsOnStartAndGoesWithTheUnload) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Library library(TestLibrary());
    const HMODULE module = library.Handle();
    ExpectNothingOnTheDesktop(module);
    library.PayShowingTheWaitWindow(L"Pagamento");
    const std::vector<HWND> windows = WaitWindowsOf(GetCurrentThreadId(), module);
    ASSERT_EQ(windows.size(), 1u) << "Start made no wait window on the calling thread";
    EXPECT_TRUE(IsWindowVisible(windows[0]));
    EXPECT_TRUE(ClassRegistered(module));
    ASSERT_TRUE(library.Unload());
    EXPECT_FALSE(IsWindow(windows[0])) << "the window outlived the library";
    EXPECT_FALSE(ClassRegistered(module)) << "the class outlived the library";
    EXPECT_EQ(FindWindowW(kWaitWindowClass, nullptr), nullptr);
    ProcessPendingMessages();
  }
}

TEST_F(DllWindowTest, WaitWindowBelongsToTheThreadThatShowsItNotToTheLoader) {
  Library library(TestLibrary());
  const HMODULE module = library.Handle();
  size_t on_worker = 0;
  std::thread worker([&] {
    library.PayShowingTheWaitWindow(L"Pagamento");
    on_worker = WaitWindowsOf(GetCurrentThreadId(), module).size();
  });
  worker.join();  // the system destroys the window with its thread
  EXPECT_EQ(on_worker, 1u);
  EXPECT_TRUE(WaitWindowsOf(GetCurrentThreadId(), module).empty()) << "a window on the loader";
  // Shown again from here: a new window, on this thread.
  library.PayShowingTheWaitWindow(L"Pagamento");
  const std::vector<HWND> windows = WaitWindowsOf(GetCurrentThreadId(), module);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(IsWindowVisible(windows[0]));
  ASSERT_TRUE(library.Unload());
  EXPECT_FALSE(IsWindow(windows[0]));
  EXPECT_FALSE(ClassRegistered(module)) << "the class outlived the library";
}

// A failed OPEN writes to the application log, whose drain thread holds the library until
// the line is written: FreeLibrary right after it often leaves the final unload to that
// thread. Wherever the unload runs, no window and no class is left, since none was made.
TEST_F(DllWindowTest, UnloadFromTheLogDrainThreadLeavesNoWindowAndNoClass) {
  int unloaded_later = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Library library(TestLibrary());
    const HMODULE module = library.Handle();
    const Export open = FindExport(module, "OPEN");
    ASSERT_NE(open, nullptr);
    BSTR request = SysAllocString(
        L"<Request><Driver>TEST_COM</Driver><LogId>W2</LogId><Connection><Type>Com</Type>"
        L"</Connection><Parameters><FailCreate>refused</FailCreate></Parameters></Request>");
    BSTR output = nullptr;
    BSTR error = nullptr;
    open(request, &output, &error);
    SysFreeString(request);
    SysFreeString(output);
    SysFreeString(error);
    ASSERT_TRUE(library.Unload());
    if (TestLibraryLoaded()) ++unloaded_later;
    for (int wait = 0; wait < 1000 && TestLibraryLoaded(); ++wait) Sleep(10);
    ASSERT_FALSE(TestLibraryLoaded()) << "never unloaded";
    EXPECT_TRUE(WaitWindowsOf(GetCurrentThreadId(), module).empty());
    EXPECT_EQ(FindWindowW(kWaitWindowClass, nullptr), nullptr);
    EXPECT_FALSE(ClassRegistered(module));
  }
  std::printf("final unload after FreeLibrary returned in %d of 20 rounds\n", unloaded_later);
}

TEST_F(DllWindowTest, UnloadedOnAnotherThreadLeavesItsWindowHiddenAndHarmless) {
  Library library(TestLibrary());
  const HMODULE module = library.Handle();
  library.PayShowingTheWaitWindow(L"Pagamento");
  const std::vector<HWND> windows = WaitWindowsOf(GetCurrentThreadId(), module);
  ASSERT_EQ(windows.size(), 1u);
  HWND wait = windows[0];
  BOOL freed = FALSE;
  std::thread([&] { freed = FreeLibrary(module); }).join();
  library.Release();
  ASSERT_TRUE(freed);
  // Only the owning thread may destroy a window: it is left hidden, its procedure the
  // system's, so messages to it no longer reach the unmapped library.
  ProcessPendingMessages();
  ASSERT_TRUE(IsWindow(wait));
  EXPECT_FALSE(IsWindowVisible(wait));
  EXPECT_EQ(GetWindowLongPtrW(wait, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProcW));
  InvalidateRect(wait, nullptr, TRUE);
  UpdateWindow(wait);
  SendMessageW(wait, WM_NULL, 0, 0);
  EXPECT_TRUE(DestroyWindow(wait));  // what its thread's end would do
  // The class stays registered until the next load's first use takes the name back.
  Library again(TestLibrary());
  EXPECT_TRUE(WaitWindowsOf(GetCurrentThreadId(), again.Handle()).empty());
  again.PayShowingTheWaitWindow(L"Pagamento");
  EXPECT_EQ(WaitWindowsOf(GetCurrentThreadId(), again.Handle()).size(), 1u);
  EXPECT_TRUE(again.Unload());
}

}  // namespace
}  // namespace qvpa

// Under Wine without an X display no window can be made: the suite reports itself skipped.
int main(int argc, char** argv) {
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (wine && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
    std::puts("skipped: no DISPLAY under Wine (tools/windows-test.sh runs this suite under Xvfb)");
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
