// The administration web server's thread frame. StartWebServer (run by the daemon's
// start-up on a detached thread) loads etc/admin.cfg, creates g_nWebServerThreads
// workers, binds g_ulBindIpLocal:g_WebPort (retrying every 10 s for up to 300 s),
// listens, and becomes the accept thread (WebServerThreadProc). The accept thread is an
// arrival gate (foundation/net/ArrivalGate.h): it reads each connection's request as it
// comes (CRequestArrival), closes unanswered a connection whose request is not whole
// within 5 s of its accept, and only then gives the connection, round robin, to the next
// idle worker, or closes it and logs when all are busy. So idle or slow clients never
// hold a worker. A worker sleeps on its condition until it is given a connection, serves
// the request with doit and closes the connection.
//
// WebThread: the busy flag and the stop flag live under the worker's m_cs, which the
// condition m_wake waits on; the connection (socket, client address, request) is written
// before the busy flag is set and read by the worker after it saw the flag. m_nCreated
// and m_nUsed are atomics (GetStat reads them without a lock). Workers and
// g_WebServerThreadArray live until the process ends.
// Descriptors the server opens are close-on-exec, so nodegrid inherits none of them.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "foundation/sync/ConditionVariable.h"
#include "foundation/sync/CriticalSection.h"

namespace klv::filter {
class CDecisionTables;
}

class WebThread {
 public:
  WebThread();
  virtual ~WebThread();
  WebThread(const WebThread &) = delete;
  WebThread &operator=(const WebThread &) = delete;

  // Creates the worker's thread; true when it runs.
  virtual int start() = 0;
  // Serves the connection handed over by wakeUp.
  virtual int doit() = 0;

  bool isBusy();
  // Hands a connection over: socket, address and the request that arrived on it, then
  // the busy flag, and wakes the worker.
  void wakeUp(int socket, uint32_t clientAddress, std::string request);
  void goToSleep();
  // The worker's loop: until stopped, sleeps until it is given a connection and serves it.
  void run();
  // Makes run return after its current turn (tests); no flow of the daemon calls it.
  void kill();
  // Whether the thread was started and has not been stopped.
  bool IsRunning() const { return m_running; }
  static void GetStat(int &created, int &used);

 protected:
  CCriticalSection m_cs;
  CConditionVariable m_wake;  // signalled when busy or stop is set
  bool m_busy KLV_GUARDED_BY(m_cs) = false;
  bool m_stop KLV_GUARDED_BY(m_cs) = false;
  int m_socket = -1;
  uint32_t m_clientAddress = 0;  // network byte order
  std::string m_request;
  pthread_t m_thread{};
  std::atomic<bool> m_running{false};

  static std::atomic<int> m_nCreated;
  static std::atomic<int> m_nUsed;
};

class WebServerThread : public WebThread {
 public:
  // tables: the decision tables the pages show and change (they outlive the worker).
  explicit WebServerThread(klv::filter::CDecisionTables &tables) : m_tables(tables) {}
  int start() override;
  int doit() override;
  // Joins the thread after kill (tests).
  void join();

 private:
  klv::filter::CDecisionTables &m_tables;
};

extern WebThread **g_WebServerThreadArray;

// Thread entry: start-up, then the accept loop; tables is the daemon's
// klv::filter::CDecisionTables, which the pages show and change. Returns 0 after the
// accept loop saw the stop mark; when the server cannot start it ends the process with
// status 1 (klv::process::ProcessExit).
int StartWebServer(void *tables);
// The accept loop on the listening socket; 0 when it wakes up to find the stop mark set
// (a connection or a deadline wakes it), or the listening socket shut down.
int WebServerThreadProc(void *);

namespace klv::admin {
// The pieces of StartWebServer, for tests: load the profiles, create and start the
// workers (on tables), bind and listen. False (after the log line) when a step fails.
bool OpenWebServer(klv::filter::CDecisionTables &tables);
// Closes the listening socket and stops, joins and frees the workers (tests).
void CloseWebServer();
// The bound listening socket, -1 before OpenWebServer.
int WebListenSocket();
// The real wait between two bind tries, in milliseconds (10,000; tests shorten it). The
// tries are still counted as 10 s each towards the 300 s limit and the warnings.
void SetBindRetryWaitMs(int ms);
// The time a request has to arrive whole (kRequestArrivalMs; tests shorten it).
void SetRequestArrivalMs(int ms);
}  // namespace klv::admin
