// CJoiningThread is a std::thread that is joined when it goes out of scope. A test that
// leaves early (a failed ASSERT returns from the test body, an exception unwinds it)
// then waits for its thread instead of ending the whole process through std::terminate
// and losing the failure text. Whatever such a thread does must end by itself within a
// bounded time (reads and waits with time-outs), or the wait becomes the test's hang.
#pragma once

#include <thread>
#include <utility>

namespace klvtest {

class CJoiningThread {
 public:
  CJoiningThread() = default;
  template <class Function, class... Args>
  explicit CJoiningThread(Function &&f, Args &&...args)
      : m_thread(std::forward<Function>(f), std::forward<Args>(args)...) {}
  ~CJoiningThread() { Join(); }
  CJoiningThread(CJoiningThread &&) = default;
  CJoiningThread &operator=(CJoiningThread &&other) {
    Join();
    m_thread = std::move(other.m_thread);
    return *this;
  }
  CJoiningThread(const CJoiningThread &) = delete;
  CJoiningThread &operator=(const CJoiningThread &) = delete;

  // Waits for the thread to end; nothing happens when none runs or it was joined.
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  bool Joinable() const { return m_thread.joinable(); }

 private:
  std::thread m_thread;
};

}  // namespace klvtest
