// Content download for analysis: the daemon fetches the first 4,096 bytes of a page a
// proxy names, directly or through the update settings' proxy; the decision service runs
// the content check on them (the checking download, CDecisionService::DownloadAndCheck),
// or hands the raw bytes back (the plain download). Each download runs on the calling
// thread with the HTTP client's 5-second time-outs. The caller decides whether to download
// at all (g_bDownloadContent and the URL's look).
//
// CAllowUnloading is the gate of the PIX front end: downloads are allowed only while more
// than threshold threads of the log server's pool are idle. Its lock guards its counts.
#pragma once

#include <vector>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

// Download parameters; the texts belong to the caller.
struct tipo_params {
  char *url = nullptr;
  char *path = nullptr;  // the request path, "/" when the URL has none
  char *host = nullptr;
  int port = 80;
  char *client_ip = nullptr;  // may be null: "0.0.0.0"
  char *user = nullptr;       // may be null: "-"
  // For the checking download's content check: a BM question's category flags, or null.
  const char *bmFlags = nullptr;
};

// Fetches the raw reply into buffer; size gives its capacity and receives the bytes
// read (0 when nothing came). Always true.
bool bajarContenido(tipo_params params, int &size, char *buffer);

namespace klv::service {
// The page of params fetched for the checking download: its bytes (at most 4,096) and a
// NUL in page; false when nothing came.
bool FetchPageStart(const tipo_params &params, std::vector<char> &page, int &size);
}  // namespace klv::service

class CAllowUnloading {
 public:
  explicit CAllowUnloading(int threshold);
  virtual ~CAllowUnloading() = default;
  CAllowUnloading(const CAllowUnloading &) = delete;
  CAllowUnloading &operator=(const CAllowUnloading &) = delete;

  void SetThreshold(int threshold);
  // The pool's thread count.
  void SetThreadsNumber(int total);
  void IncreasesThread();
  // One busy thread less; never below 0.
  void DecrementarThread();
  // Whether threshold < total - busy.
  bool AllowUnloading();

 private:
  CCriticalSection m_cs;
  int m_busy KLV_GUARDED_BY(m_cs) = 0;
  int m_threshold KLV_GUARDED_BY(m_cs);
  int m_total KLV_GUARDED_BY(m_cs) = 0;
};

extern CAllowUnloading g_AllowUnloading;
