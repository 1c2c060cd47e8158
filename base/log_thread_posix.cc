#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log_thread.h"
#include "base/log_writer.h"
#include "base/message_type.h"

namespace qvpa {

// One thread for the writer's life: woken when a line arrives or when told to stop, it
// ends once the queue is empty, or once the drain limit after the stop request has passed.
struct tQV_LogThread::State {
  explicit State(tQV_LogWriter& aWriter) : fWriter(aWriter) {
    try {
      thread_ = std::thread([this] { Execute(); });
    } catch (const std::system_error&) {
      threadless_ = true;
    }
  }

  void Execute() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return terminated_ || !fQueue.empty(); });
      if (fQueue.empty()) return;  // told to stop and nothing left
      if (terminated_ && std::chrono::steady_clock::now() >= deadline_) {
        fQueue.clear();  // the disk held the lines past the limit: they are dropped
        return;
      }
      // Take the head (a move, which cannot fail), write it unlocked, then remove it whatever
      // the outcome.
      std::u16string line = std::move(fQueue.front());
      lock.unlock();
      WriteLine(fWriter, line);
      lock.lock();
      fQueue.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::u16string> fQueue;  // guarded by mutex_
  bool terminated_ = false;           // guarded by mutex_
  std::chrono::steady_clock::time_point deadline_;  // of the drain once terminated_; guarded by mutex_
  bool threadless_ = false;  // no thread could start: Push writes; set before any Push
  tQV_LogWriter& fWriter;
  std::thread thread_;
};

tQV_LogThread::tQV_LogThread(tQV_LogWriter& aWriter) : state_(std::make_unique<State>(aWriter)) {
  if (state_->threadless_) {
    WriteLine(aWriter, aWriter.StampedLine(tQV_MessageType::let_error,
                                           u"The log thread could not start: lines are written as they come"));
  }
}

// Tells the thread to stop and waits until it has written every queued line, or dropped
// what the drain limit left, and ended.
tQV_LogThread::~tQV_LogThread() {
  if (!state_->thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    state_->terminated_ = true;
    state_->deadline_ = std::chrono::steady_clock::now() + state_->fWriter.DrainLimit();
  }
  state_->wake_.notify_one();
  state_->thread_.join();
}

bool tQV_LogThread::Push(std::u16string aLine, size_t aLimit) {
  if (state_->threadless_) {
    std::lock_guard<std::mutex> lock(state_->mutex_);  // one line at a time into the file
    WriteLine(state_->fWriter, aLine);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    if (state_->fQueue.size() >= aLimit) return false;
    state_->fQueue.push_back(std::move(aLine));
  }
  state_->wake_.notify_one();
  return true;
}

void tQV_LogThread::WriteLine(tQV_LogWriter& aWriter, const std::u16string& aLine) noexcept {
  try {
    aWriter.WriteToFile(aLine);
  } catch (...) {
  }
}

}  // namespace qvpa
