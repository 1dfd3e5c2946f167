// The administration web server's thread frame, on the worker frame that the daemon's
// servers share (web/server/WebWorker.h). StartWebServer (run by the daemon's start-up on
// a detached thread) loads etc/admin.cfg, creates g_nWebServerThreads workers, binds
// g_ulBindIpLocal:g_WebPort (retrying every 10 s for up to 300 s, web/server/BindRetry.h),
// listens, and becomes the accept thread (WebServerThreadProc). The accept thread is an
// arrival gate (foundation/net/ArrivalGate.h): it reads each connection's request as it
// comes (CRequestArrival), closes unanswered a connection whose request is not whole
// within 5 s of its accept, and only then gives the connection, round robin, to the next
// idle worker, or closes it and logs when all are busy. So idle or slow clients never
// hold a worker. A worker, asleep on its condition until then, serves the request
// (ServeConnection) and closes the connection.
//
// Workers and g_WebServerThreadArray live until the process ends. The workers' counts are
// atomics (GetStat reads them without a lock); the hand-over is the worker frame's.
// Descriptors the server opens are close-on-exec, so nodegrid inherits none of them.
#pragma once

#include <netinet/in.h>

#include <memory>

#include "foundation/net/ArrivalGate.h"
#include "web/server/WebWorker.h"

namespace klv::filter {
class CDecisionTables;
}

class WebThread : public klv::web::CWebWorker {
 public:
  WebThread();
  // Workers made, and workers serving a connection now.
  static void GetStat(int &created, int &used);
};

class WebServerThread : public WebThread {
 public:
  // tables: the decision tables the pages show and change (they outlive the worker).
  explicit WebServerThread(klv::filter::CDecisionTables &tables) : m_tables(tables) {}

 protected:
  // Serves the request that arrived with ServeConnection; the connection is then closed.
  std::unique_ptr<klv::foundation::IArrival> Serve(
      int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival) override;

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
