// CRecordingHttpServer is a small HTTP server for tests: it listens on a loopback address
// (127.0.0.1 or another 127.x address), records every request it is sent (the header and
// a body of the announced Content-Length) and answers each with one fixed reply, then
// closes the connection. It runs one thread of its own until Stop or destruction. The
// replies to some paths can be held back until the test releases them.
// The recorded requests are guarded by a mutex; any thread may read them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JoiningThread.h"
#include "tests/support/WaitUntil.h"

class CRecordingHttpServer {
 public:
  // The default reply: status 200 with a short body.
  static const char kOkReply[];

  CRecordingHttpServer() = default;
  ~CRecordingHttpServer() { Stop(); }
  CRecordingHttpServer(const CRecordingHttpServer &) = delete;
  CRecordingHttpServer &operator=(const CRecordingHttpServer &) = delete;

  // Listens on address:port (port 0: a FreeLoopbackPort()); false when it cannot bind.
  bool Start(const std::string &address = "127.0.0.1", int port = 0);
  void Stop();
  int Port() const { return m_port; }
  const std::string &Address() const { return m_address; }

  // The raw bytes written back for every request from now on.
  void SetReply(const std::string &reply);
  // The reply for requests whose path (the second word of the request line) begins
  // with prefix; the longest matching prefix wins over the general reply.
  void SetReplyFor(const std::string &prefix, const std::string &reply);
  // Requests whose path begins with prefix are recorded at once, and answered only after
  // Release (or Stop).
  void HoldRepliesFor(const std::string &prefix);
  void Release();
  // Copies of the requests received so far, oldest first.
  std::vector<std::string> Requests();
  // Waits until at least count requests arrived, at most milliseconds.
  bool WaitForRequests(size_t count, int milliseconds = klvtest::kLoadedMachineMs);

 private:
  void Serve();
  void Handle(int fd);

  std::string m_address;
  int m_port = 0;
  int m_listen = -1;
  std::atomic<bool> m_stop{false};
  klvtest::CJoiningThread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<std::string> m_requests;
  std::string m_reply = kOkReply;
  std::vector<std::pair<std::string, std::string>> m_replies;  // prefix, reply
  std::string m_held;                                          // empty: none held
  std::condition_variable m_released;
};
