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
// The log server's pool of connections, created by the daemon's start-up; null before.
extern CSocketThreadPool *g_pLogThreadPool;
namespace klv::foundation {
class IByteStream;
}
// Serves one log-server connection: requests one after the other until the peer closes,
// a frame is bad, a read or write fails or times out, or the pool ends. Returns 0.
int ReporterProtocolFunction(ThreadCon *con);
// The same on any byte stream (ReporterProtocolFunction passes the connection's socket):
// con gives the pool's end flag and receives the served and failed counts; its socket
// is not used.
int ServeReporterStream(klv::foundation::IByteStream &stream, ThreadCon *con);

namespace klv::updates {
// How long the server pauses after a refused login, in milliseconds (1,000). Tests and
// the fuzz target shorten it.
void SetBadUserDelayMs(int ms);
}  // namespace klv::updates
