// tQV_LogThread: drains a log writer's queue of stamped lines into its file, in order, off
// the caller's thread. Internal to the log writer; one implementation per platform
// (log_thread_posix.cc, log_thread_win.cc).
#ifndef QVPA_BASE_LOG_THREAD_H_
#define QVPA_BASE_LOG_THREAD_H_

#include <memory>
#include <string>

namespace qvpa {

class tQV_LogWriter;

class tQV_LogThread {
 public:
  // Where no thread can be started, lines are written on the caller's thread as they come
  // (one line saying so goes first); logging is slower then, but nothing fails.
  explicit tQV_LogThread(tQV_LogWriter& aWriter);
  // Returns once every queued line has been written (or has failed its attempts), or once the
  // writer's drain limit has passed: lines still queued then are dropped, so that a CLOSE or
  // an unload ends in bounded time whatever the disk does.
  ~tQV_LogThread();
  tQV_LogThread(const tQV_LogThread&) = delete;
  tQV_LogThread& operator=(const tQV_LogThread&) = delete;

  // Queues aLine unless aLimit lines are waiting already; false when it was not queued.
  bool Push(std::u16string aLine, size_t aLimit);

 private:
  struct State;

  // The writer's file append, which the writer opens to this class only. Nothing escapes
  // it: a failure there (out of memory) drops the line.
  static void WriteLine(tQV_LogWriter& aWriter, const std::u16string& aLine) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace qvpa

#endif  // QVPA_BASE_LOG_THREAD_H_
