// CLogManager produces the log server's answers: pieces of the daily request logs
// ("request????????.log" in the log folder) walked by name and offset, the request log's
// unflushed buffer ("monitor" data) and files of the installation. One global object,
// g_LogManager; start-up gives it the log folder and the chunk size.
//
// GetKelvaneFile serves only the files a reporting product reads to make sense of the
// request logs (etc/config.conf, etc/kelvane.conf, etc/catpriority.txt, etc/files.conf,
// files/categoryuserex.edu), asked by exactly that name, as regular files that are still
// one of them inside the installation folder after every link is resolved. Any other
// name answers "NoData" like a missing file: the files that hold passwords or keys, and
// every file kept readable by its owner only, are never served. GetLogs opens only names of the
// current request-log list, so a name such as ".." restarts the walk at the oldest file instead of
// opening a folder.
//
// Thread-safety: m_cs guards every field and is held by GetLogs, GetKelvaneFile,
// GetFileList and the setters for their whole length, so pieces are produced one at a
// time. GetMonitor takes no lock of the manager.
#pragma once

#include <stddef.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/sync/CriticalSection.h"

class CBuf;

class CLogManager {
 public:
  static constexpr unsigned long kDefaultChunkSize = 1048676;

  CLogManager() = default;
  ~CLogManager() = default;
  CLogManager(const CLogManager &) = delete;
  CLogManager &operator=(const CLogManager &) = delete;

  // Appends "LogData\n<name>\n<13-digit next offset>\n<data>" or "NoData\n" to answer.
  // False only for a null name or without a folder.
  bool GetLogs(const char *name, long long offset, CBuf &answer);
  // Answer from a copy of the request log's buffer: "NoData\n" when size is 0, else
  // "MonitorData\n" and the bytes. Always true.
  bool GetMonitorFromCopy(const char *copy, int size, CBuf &answer);
  // Appends "KelvaneFile\n" and the file's bytes, or "NoData\n". False for a null name.
  bool GetKelvaneFile(const char *name, CBuf &answer);

  void SetDir(const char *dir);
  void SetChunkSize(unsigned long n);
  unsigned long GetChunkSize();
  void SetMask(const char *mask);
  void SetKeyChar(char c);
  // Rebuilds the list of request logs (sorted names without folder); false without a
  // folder or mask, or when the search fails (logged).
  bool GetFileList();
  bool GetFirstFileInList(char *out, int size);
  bool GetNextFileInList(const char *name, char *out, int size);

  // Whether a name relative to the installation folder is one of the files served.
  static bool IsServableName(const char *name);

 private:
  bool GetFileListLocked() KLV_REQUIRES(m_cs);
  int FindLocked(const std::string &name) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  unsigned long m_chunkSize KLV_GUARDED_BY(m_cs) = kDefaultChunkSize;
  std::string m_dir KLV_GUARDED_BY(m_cs);
  bool m_hasDir KLV_GUARDED_BY(m_cs) = false;
  std::string m_mask KLV_GUARDED_BY(m_cs) = "%s/request????????.log";
  char m_keyChar KLV_GUARDED_BY(m_cs) = '\n';
  std::vector<std::string> m_files KLV_GUARDED_BY(m_cs);
};

extern CLogManager g_LogManager;

class CSocketThreadPool;
struct ThreadCon;
// The log server's pool of connections, created and started by the daemon's start-up and
// published here once it runs (with release: the signal thread's stop reads it); null
// before.
extern std::atomic<CSocketThreadPool *> g_pLogThreadPool;
namespace klv::foundation {
class IByteStream;
}
// Answers one request of a log-server connection: the frame that arrived whole in
// con->request (see ReporterRequestLength), answered on the connection's socket; the
// answer to a refused login is left in con->later, to go out after the pause, which the
// connection spends at the pool's gate without a worker. The connection is kept for its
// next request (con->keep) unless the frame is bad, the answer cannot be written, or the
// pool ends. Returns 0.
int ReporterProtocolFunction(ThreadCon *con);
// The requests of a whole byte stream, as the pool and ReporterProtocolFunction serve a
// connection: bytes gathered until ReporterRequestLength finds a whole frame (the stream
// ending or timing out first ends it, a frame cut short being refused as the pool refuses
// it), each answered on the stream (after a refused login's pause, which the calling
// thread sleeps), until one is not kept. con gives the pool's end flag and receives the
// served and failed counts; its socket is not used.
int ServeReporterStream(klv::foundation::IByteStream &stream, ThreadCon *con);
// The length of the request frame at the start of data, for the pool's rule: 0 while it
// is not whole, -1 when the bytes cannot begin a frame the server takes (a wrong marker,
// a body beyond CReporterProtocol::kMaxRequestBody).
long ReporterRequestLength(const char *data, size_t length);
// How long a log-server connection may stay idle between requests (the protocol's 360 s)
// and how long a request has once its first byte has come (5 s).
constexpr int kLogServerIdleMs = 360 * 1000;
constexpr int kLogServerArrivalMs = 5000;
// Makes pool read reporter requests as they come, with the limits above.
void SetReporterRequests(CSocketThreadPool &pool);

namespace klv::updates {
// How long the server pauses after a refused login before it answers, in milliseconds;
// the pause is the client's, not a worker's. Tests and the fuzz target change it.
constexpr int kBadUserDelayMs = 1000;
void SetBadUserDelayMs(int ms);
}  // namespace klv::updates
