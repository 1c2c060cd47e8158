// The log thread on Windows, safe when the host unloads the library without closing it.
//
// A thread of ours must never run our code once the library is unmapped, and the library's
// unload notification (where statics and forgotten devices are destroyed) runs under the
// loader lock, where joining a thread deadlocks. So a drain thread exists only while lines
// are queued: it takes its own reference on the module when started, writes until the queue
// is empty, and leaves through FreeLibraryAndExitThread, which never returns into our code.
// While any line is queued the module therefore stays loaded; when the unload notification
// runs, no drain thread is in our code and nothing is left to write. A later line starts a
// new drain thread. Once DllMain reports the unload (the loader lock is held: a new thread
// could not start and waiting for one would deadlock), lines logged while devices are torn
// down are written synchronously, as are lines left by a thread the system killed at
// process exit, and lines for which no drain thread could be started.
#include <windows.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <system_error>

#include "base/log_thread.h"
#include "base/log_writer.h"
#include "base/message_type.h"
#include "base/module_win.h"

namespace qvpa {

struct tQV_LogThread::State {
  explicit State(tQV_LogWriter& aWriter) : fWriter(aWriter) {}

  // Writes the queue's head, unlocked, until the queue is empty, or drops what is left once
  // the drain limit after the writer's end has passed; `lock` holds mutex_.
  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    while (!fQueue.empty()) {
      if (stopping_ && std::chrono::steady_clock::now() >= deadline_) {
        fQueue.clear();
        return;
      }
      std::u16string line = std::move(fQueue.front());  // a move, which cannot fail
      lock.unlock();
      WriteLine(fWriter, line);
      lock.lock();
      fQueue.pop_front();
    }
  }

  // Called with mutex_ held: starts a drain thread unless one is running.
  void StartLocked() {
    if (running_) return;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ThreadMain), &module)) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    }
    module_ = module;
    HANDLE thread = CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr);
    if (thread == nullptr) {
      const DWORD error = GetLastError();
      FreeLibrary(module);
      throw std::system_error(static_cast<int>(error), std::system_category());
    }
    if (thread_ != nullptr) CloseHandle(thread_);
    thread_ = thread;
    running_ = true;
  }

  static DWORD WINAPI ThreadMain(void* aState) {
    auto* state = static_cast<State*>(aState);
    const HMODULE module = state->module_;
    {
      std::unique_lock<std::mutex> lock(state->mutex_);
      state->DrainLocked(lock);
      // From here on the state may be destroyed at any moment: only locals are used.
      state->running_ = false;
    }
    FreeLibraryAndExitThread(module, 0);
  }

  std::mutex mutex_;
  std::deque<std::u16string> fQueue;  // guarded by mutex_
  bool running_ = false;              // a drain thread holds a module reference; guarded by mutex_
  bool stopping_ = false;             // the writer ends; guarded by mutex_
  bool start_failed_ = false;         // a drain thread could not start once; guarded by mutex_
  std::chrono::steady_clock::time_point deadline_;  // of the drain once stopping_; guarded by mutex_
  HMODULE module_ = nullptr;          // guarded by mutex_
  HANDLE thread_ = nullptr;           // the latest drain thread; guarded by mutex_
  tQV_LogWriter& fWriter;
};

tQV_LogThread::tQV_LogThread(tQV_LogWriter& aWriter) : state_(std::make_unique<State>(aWriter)) {}

tQV_LogThread::~tQV_LogThread() {
  HANDLE thread = nullptr;
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    thread = state_->thread_;
    running = state_->running_;
    state_->stopping_ = true;
    state_->deadline_ = std::chrono::steady_clock::now() + state_->fWriter.DrainLimit();
  }
  // A running drain thread holds a module reference, so outside the unload notification
  // waiting for it is safe; during the unload it is gone, or was killed with the process.
  if (running && !platform::ModuleUnloading()) WaitForSingleObject(thread, INFINITE);
  std::unique_lock<std::mutex> lock(state_->mutex_);
  state_->DrainLocked(lock);
  if (thread != nullptr) CloseHandle(thread);
}

bool tQV_LogThread::Push(std::u16string aLine, size_t aLimit) {
  std::unique_lock<std::mutex> lock(state_->mutex_);
  if (state_->fQueue.size() >= aLimit) return false;
  state_->fQueue.push_back(std::move(aLine));
  if (platform::ModuleUnloading()) {
    state_->DrainLocked(lock);
    return true;
  }
  try {
    state_->StartLocked();
  } catch (const std::system_error& e) {
    // No thread: this line, and the queue, are written here; logging is slower, nothing fails.
    if (!state_->start_failed_) {
      state_->start_failed_ = true;
      state_->fQueue.push_front(state_->fWriter.StampedLine(
          tQV_MessageType::let_error,
          u"A log thread could not start (error " + [&] {
            const std::string code = std::to_string(e.code().value());
            return std::u16string(code.begin(), code.end());
          }() + u"): lines are written as they come"));
    }
    state_->DrainLocked(lock);
  }
  return true;
}

void tQV_LogThread::WriteLine(tQV_LogWriter& aWriter, const std::u16string& aLine) noexcept {
  try {
    aWriter.WriteToFile(aLine);
  } catch (...) {
  }
}

}  // namespace qvpa
