// CUpdates holds what the update machinery needs to know: the consolidation schedule,
// the update servers and the one the next contact uses, the HTTP proxy towards them,
// the sleeps of the update event loop and the package-size figure sent to the server.
// One global object, g_Updates, is filled from etc/updates.conf by LoadUpdates at
// start-up and at every configuration reload, changed by the update settings page and by
// "config" actions of the update server, and written back by StoreUpdates.
//
// While updates.conf names no server, the built-in pair of the installation keys
// (update_host2, then update_host; foundation/crypto/InstallKeys.h) is the list.
// Server texts are kept as given (user and password keep their case); each slot is split
// by CUpdateServerUrl. The proxy password is plain in memory only: updates.conf holds it
// UriCode-scrambled and is written with mode 0600.
// Thread-safety: every operation holds m_cs for its whole length and takes no other
// lock; WaitInterval sleeps outside it. Texts handed out by GetServer are array-new
// copies that the caller frees.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "foundation/crypto/InstallKeys.h"
#include "foundation/sync/CriticalSection.h"

namespace klv::updates {

// One update server as written in updates.conf: [user[:password]@]host[:port][/path].
struct CUpdateServerUrl {
  std::string user, password, host, path;
  int port = 80;
  bool hasUser = false;      // an '@' was present
  bool hasPassword = false;  // a ':' was present before the '@'
  // Splits text (without "http://"); false for an empty host, a port outside 1..65535
  // or a text holding blanks, control characters or '"'.
  bool Parse(const std::string &text);
};

constexpr int kMaxUpdateServers = 10;
// A server text fits one line of updates.conf with its key.
constexpr size_t kMaxServerText = 1000;
constexpr int kMinSleepBetweenActions = 30;
constexpr int kMinSleepNoAction = 300;

}  // namespace klv::updates

// The file part of every package download path.
extern const char *szDefFileServer;

class CUpdates {
 public:
  CUpdates();
  ~CUpdates() = default;
  CUpdates(const CUpdates &) = delete;
  CUpdates &operator=(const CUpdates &) = delete;

  // Whether the consolidation schedule is open now (at most once a day unless the
  // settings changed since the last update).
  bool UpdateNow();
  void Updated();
  // Sleeps the interval (read under the lock), at least one second.
  void WaitInterval();

  void SetData(int interval, int frequency, int startHour, int endHour, const char *weekDay,
               int monthDay, bool useProxy, const char *proxyHost, int proxyPort,
               int sleepBetweenActions, int sleepNoAction, int size, bool useProxyAuth,
               const char *proxyUser, const char *proxyPassword);
  // weekDay needs 4 bytes, proxyHost 1,024, servers 10 * 1,024, proxyUser and
  // proxyPassword 128 each. servers is every slot's text joined by single blanks, empty
  // while the built-in pair is in force.
  void GetData(int &interval, int &frequency, int &startHour, int &endHour, char *weekDay,
               int &monthDay, bool &useProxy, char *proxyHost, int &proxyPort, char *servers,
               int &sleepBetweenActions, int &sleepNoAction, int &size, bool &useProxyAuth,
               char *proxyUser, char *proxyPassword);
  // proxyHost needs 1,024 bytes, proxyUser and proxyPassword 128 each.
  void GetProxy(bool &useProxy, char *proxyHost, int &proxyPort, bool &useProxyAuth,
                char *proxyUser, char *proxyPassword);
  // The current server; host, user, password and path are array-new texts (user and
  // password null when the server names none). Path: "/" + the server's path +
  // "/listall3.crp" with one slash dropped after a path ending in '/'.
  void GetServer(char *&host, int &port, char *&user, char *&password, char *&path);
  // Host of the current server (for the authentication exception).
  std::string GetServerHost();
  // Adds one server; true also when ten are held already (nothing added then); false for
  // a text that is no server. The first server added replaces the built-in pair.
  bool SetServer(const char *text);
  // Replaces the whole list at once (a reload must not repeat the file's servers behind
  // the old ones); no usable text gives the built-in pair. The current server is the first.
  void SetServers(const std::vector<std::string> &texts);
  void SetErrorServer();
  int GetServerCount();

  int GetBetActions();
  void SetBetActions(int n);
  int GetBetNoActions();
  void SetBetNoActions(int n);
  int GetSize();
  void SetSize(int n);
  void SetLastContact();
  time_t GetLastContact();

 private:
  // The built-in pair of the keys: slot 0 the secondary, slot 1 the primary server.
  void SetDefaultServersLocked(const CInstallKeys &keys) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  int m_frequency KLV_GUARDED_BY(m_cs) = 1;
  char m_weekDay[4] KLV_GUARDED_BY(m_cs) = "mon";
  int m_monthDay KLV_GUARDED_BY(m_cs) = 1;
  int m_startHour KLV_GUARDED_BY(m_cs) = 0;
  int m_endHour KLV_GUARDED_BY(m_cs) = 24;
  int m_interval KLV_GUARDED_BY(m_cs) = 3600;
  time_t m_lastUpdate KLV_GUARDED_BY(m_cs) = 0;
  bool m_useProxy KLV_GUARDED_BY(m_cs) = false;
  std::string m_proxyHost KLV_GUARDED_BY(m_cs);
  int m_proxyPort KLV_GUARDED_BY(m_cs) = 0;
  time_t m_settingsTime KLV_GUARDED_BY(m_cs) = 0;
  std::vector<std::string> m_servers KLV_GUARDED_BY(m_cs);  // without "http://"
  int m_current KLV_GUARDED_BY(m_cs) = 0;
  bool m_defaults KLV_GUARDED_BY(m_cs) = true;
  int m_size KLV_GUARDED_BY(m_cs) = 20;
  int m_sleepBetweenActions KLV_GUARDED_BY(m_cs) = 30;
  int m_sleepNoAction KLV_GUARDED_BY(m_cs) = 300;
  time_t m_lastContact KLV_GUARDED_BY(m_cs) = 0;
  std::string m_proxyUser KLV_GUARDED_BY(m_cs);
  std::string m_proxyPassword KLV_GUARDED_BY(m_cs);
  bool m_useProxyAuth KLV_GUARDED_BY(m_cs) = false;
};

// Reads etc/updates.conf at path into updates; false (nothing applied) for a missing file
// or a required key missing, out of order or out of range.
bool LoadUpdates(const char *path, CUpdates &updates);
// Rewrites path crash-safely with mode 0600; empty values are written as "". False when
// the file cannot be written or a value would not read back (it holds '"', '#', a blank
// where one token is due, or a control character). Stores run one at a time, each holding
// its lock from the snapshot of updates through the rename, so the file ends with the
// latest snapshot; updates' m_cs is taken inside that lock.
bool StoreUpdates(const char *path, CUpdates &updates);
// A three-letter day name "mon".."sun" in any case.
bool ValidDay(const char *text);

extern CUpdates g_Updates;
