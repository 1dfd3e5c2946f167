// Provisional update services: the update settings' proxy that the content downloads use
// (CUpdates, one global g_Updates, holding the values SetData gave it; no file is read)
// and the distribution settings of etc/dist.conf that the block answers read (DistFile,
// created by start-up into g_DistFile). The update settings classes replace this file
// pair whole.
//
// Thread-safety: CUpdates guards its values with its own lock, held only inside one call;
// DistFile does not change after its construction and has no lock.
#pragma once

#include <string>
#include <vector>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

class CUpdates {
 public:
  CUpdates() = default;
  CUpdates(const CUpdates &) = delete;
  CUpdates &operator=(const CUpdates &) = delete;

  // Stores every value (week day lower-cased, user and password cut at 127 characters).
  void SetData(int interval, int frequency, int startHour, int endHour, const char *weekDay,
               int monthDay, bool useProxy, const char *proxyHost, int proxyPort, int betActions,
               int betNoActions, int size, bool useAuth, const char *user, const char *password);
  // Copies every value out. weekDay holds 4 bytes, proxyHost 1,024, servers (may be null)
  // 1,024, user and password 128 each.
  void GetData(int &interval, int &frequency, int &startHour, int &endHour, char *weekDay,
               int &monthDay, bool &useProxy, char *proxyHost, int &proxyPort, char *servers,
               int &betActions, int &betNoActions, int &size, bool &useAuth, char *user,
               char *password);
  // The proxy settings; host, user and password are buffers of 128 bytes.
  void GetProxy(bool &useProxy, char *host, int &port, bool &useAuth, char *user, char *password);

 private:
  CCriticalSection m_cs;
  int m_interval KLV_GUARDED_BY(m_cs) = 3600;
  int m_frequency KLV_GUARDED_BY(m_cs) = 1;
  int m_startHour KLV_GUARDED_BY(m_cs) = 0;
  int m_endHour KLV_GUARDED_BY(m_cs) = 24;
  std::string m_weekDay KLV_GUARDED_BY(m_cs) = "mon";
  int m_monthDay KLV_GUARDED_BY(m_cs) = 1;
  bool m_useProxy KLV_GUARDED_BY(m_cs) = false;
  std::string m_proxyHost KLV_GUARDED_BY(m_cs);
  int m_proxyPort KLV_GUARDED_BY(m_cs) = 0;
  int m_betActions KLV_GUARDED_BY(m_cs) = 30;
  int m_betNoActions KLV_GUARDED_BY(m_cs) = 300;
  int m_size KLV_GUARDED_BY(m_cs) = 20;
  bool m_useAuth KLV_GUARDED_BY(m_cs) = false;
  std::string m_user KLV_GUARDED_BY(m_cs);
  std::string m_password KLV_GUARDED_BY(m_cs);
};

// The distribution settings: every line of etc/dist.conf, a DES-enciphered line under the
// installation's dist key.
class DistFile {
 public:
  static constexpr int DISTRIBUTOR_CODE = 1;
  static constexpr int PRODUCT = 4;

  // Reads the file; IsLoaded tells whether it was read completely.
  DistFile();
  virtual ~DistFile();
  DistFile(const DistFile &) = delete;
  DistFile &operator=(const DistFile &) = delete;

  bool readData();
  bool IsLoaded() const { return m_loaded; }
  // Line i (from 0), owned by the object; null when i is out of range.
  const char *getValue(int i) const;

 private:
  bool m_loaded = false;
  std::vector<std::string> m_lines;
};

extern CUpdates g_Updates;
// Null until start-up creates it.
extern DistFile *g_DistFile;
