// The workers of the authentication web server. The accept thread hands each connection
// whose request has arrived (descriptor, client address, the request, and the TLS
// connection when it speaks TLS) to an idle worker with wakeUp; the worker, asleep on its
// condition until then, serves the one request with doit, closes the descriptor and
// becomes idle again. The worker owns the descriptor and the TLS connection from wakeUp
// until it has closed them.
//
// Thread-safety: the connection members are written by the accept thread before it sets
// the busy flag under m_cs, and read by the worker after it saw the flag under m_cs; the
// busy and stop flags live under m_cs, on which m_wake waits; the counters are atomics.
// Workers live until the process ends (tests may stop them).
#pragma once

#include <openssl/ssl.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "foundation/sync/ConditionVariable.h"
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

  // Hands a connection over and wakes the worker: address in network byte order; ssl
  // (handshake done) null for plain HTTP.
  void wakeUp(int socket, uint32_t clientAddress, SSL *ssl, std::string request);
  bool isBusy();
  void goToSleep();
  // The worker's loop: sleeps until it is given a connection and serves it, until stopped.
  void run();
  // Makes run return after its current turn (tests only; the daemon never stops workers).
  void stop();
  // Waits for a stopped worker's thread to end.
  void join();
  static void GetStat(int &created, int &used);

 protected:
  CCriticalSection m_cs;
  CConditionVariable m_wake;  // signalled when busy or stop is set
  bool m_busy KLV_GUARDED_BY(m_cs) = false;
  bool m_stop KLV_GUARDED_BY(m_cs) = false;
  int m_socket = -1;
  uint32_t m_clientAddress = 0;
  SSL *m_ssl = nullptr;
  std::string m_request;
  pthread_t m_thread{};
  std::atomic<bool> m_running{false};

  static std::atomic<int> m_nCreated;
  static std::atomic<int> m_nUsed;
};

// The worker that serves the authentication pages (AuthServerThread.cpp).
class AuthServerThread : public AuthThread {
 public:
  int start() override;
  int doit() override;
};
