// The workers of the authentication web server. The accept thread hands each accepted
// connection (descriptor, client address, and the TLS context when the connection is to
// speak TLS) to an idle worker with wakeUp; the worker polls its busy flag every 50 ms,
// serves the one request with doit, closes the descriptor and becomes idle again. The
// worker owns the descriptor from wakeUp until it has closed it.
//
// Thread-safety: the connection members are written by the accept thread before it sets
// the busy flag under m_cs, and read by the worker after it saw the flag under m_cs; the
// counters are atomics. Workers live until the process ends (tests may stop them).
#pragma once

#include <openssl/ssl.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "foundation/sync/CriticalSection.h"

class AuthThread {
 public:
  AuthThread();
  virtual ~AuthThread() = default;
  AuthThread(const AuthThread &) = delete;
  AuthThread &operator=(const AuthThread &) = delete;

  // Creates the worker's thread; true when it runs.
  virtual int start() = 0;
  // Serves the connection handed over by wakeUp; the caller closes it afterwards.
  virtual int doit() = 0;

  // Hands a connection over: address in network byte order; ctx null for plain HTTP.
  void wakeUp(int socket, uint32_t clientAddress, SSL_CTX *ctx);
  bool isBusy();
  void goToSleep();
  // The worker's loop: polls every 50 ms and serves what it is given, until stopped.
  void run();
  // Makes run return after its current turn (tests only; the daemon never stops workers).
  void stop() { m_stop = true; }
  // Waits for a stopped worker's thread to end.
  void join();
  static void GetStat(int &created, int &used);

 protected:
  CCriticalSection m_cs;
  bool m_busy KLV_GUARDED_BY(m_cs) = false;
  int m_socket = -1;
  uint32_t m_clientAddress = 0;
  SSL_CTX *m_ctx = nullptr;
  pthread_t m_thread{};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};

  static std::atomic<int> m_nCreated;
  static std::atomic<int> m_nUsed;
};

// The worker that serves the authentication pages (AuthServerThread.cpp).
class AuthServerThread : public AuthThread {
 public:
  int start() override;
  int doit() override;
};
