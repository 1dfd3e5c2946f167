// CReporter keeps where the reporting product runs: its address (at most 255
// characters) and port, read from and written to etc/reporter.conf. The pages make one
// object per request; there is no global one.
// Thread-safety: every operation but GetReporterPort holds m_cs.
#pragma once

#include "foundation/sync/CriticalSection.h"

class CReporter {
 public:
  CReporter();
  ~CReporter() = default;
  CReporter(const CReporter &) = delete;
  CReporter &operator=(const CReporter &) = delete;

  // Reads dir_ip, then port. The address is taken whenever dir_ip was read; true only
  // when both were read. False for a null path or a file that cannot be opened.
  bool Load(const char *path);
  // Rewrites the file crash-safely; nothing for a null path. False when it could not be
  // written or the address would not read back (it holds '"', '#' or a control byte).
  bool Store(const char *path);
  void GetReporterIp(char *out, int size);
  void SetReporterIp(const char *text);
  int GetReporterPort();
  void SetReporterPort(int port);
  void SetDefaultValues();

 private:
  void SetDefaultValuesLocked() KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  char m_szIp[256] KLV_GUARDED_BY(m_cs);
  int m_nPort KLV_GUARDED_BY(m_cs);
};
