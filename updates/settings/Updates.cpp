/*
 * Holds the update schedule, the proxy settings and the list of update servers behind one lock,
 * and turns the current server text into the host, port, account and path the downloader uses. The
 * list starts as the built-in pair and is replaced by the first valid configured server;
 * SetErrorServer moves on to the next entry. UpdateNow decides from the schedule and the last
 * update time whether a download is due, and Updated records that one took place.
 */
#include "updates/settings/Updates.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/crypto/InstallKeys.h"
#include "foundation/system/Clock.h"

namespace klv::updates {

namespace {

// Spaces, control bytes, DEL, '"' and '#' are refused in server texts.
bool BadServerChar(unsigned char c) {
  return c <= ' ' || c == 127 || c == '"' || c == '#';
}

// Copies at most size - 1 characters and a NUL; a null or zero-size output is left alone.
void CopyOut(const std::string &text, char *out, size_t size) {
  if (!out || size == 0) return;
  size_t n = std::min(text.size(), size - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The caller owns the copy and frees it with delete[].
char *NewText(const std::string &text) {
  char *out = new char[text.size() + 1];
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

// Splits "user:password@host:port/path": "u:p@host:8080/dir" gives user u, password p, host host,
// port 8080 and path dir. The credential ends at the last '@', the password begins at its first
// ':', and the port must be 1 to 5 digits within 1..65535.
bool CUpdateServerUrl::Parse(const std::string &text) {
  *this = CUpdateServerUrl();
  if (text.empty() || text.size() > kMaxServerText) return false;
  for (unsigned char c : text) {
    if (BadServerChar(c)) return false;
  }
  std::string rest = text;
  size_t slash = rest.find('/');
  std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
  if (slash != std::string::npos) path = rest.substr(slash + 1);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    hasUser = true;
    std::string cred = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = cred.find(':');
    if (colon != std::string::npos) {
      hasPassword = true;
      user = cred.substr(0, colon);
      password = cred.substr(colon + 1);
    } else {
      user = cred;
    }
  }
  size_t colon = authority.find(':');
  host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    std::string p = authority.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
      return false;
    port = atoi(p.c_str());
    if (port < 1 || port > 65535) return false;
  }
  // A text without a host, such as ":80/dir", is refused.
  return !host.empty();
}

}  // namespace klv::updates

using klv::updates::CUpdateServerUrl;

// Appended to every server path by GetServer.
const char *szDefFileServer = "/listall3.crp";

CUpdates g_Updates;

CUpdates::CUpdates() {
  CScopedLock lock(m_cs);
  // The installation's keys are not read yet (and no other global may be touched here):
  // the built-in defaults, until the first load puts the installation's pair in place.
  SetDefaultServersLocked(CInstallKeys());
}

void CUpdates::SetDefaultServersLocked(const CInstallKeys &keys) {
  // The built-in pair carries ":@": GetServer fills in the installation's update account.
  m_servers = {":@" + keys.updateHost2, ":@" + keys.updateHost};
  m_current = 0;
  m_defaults = true;
}

bool CUpdates::UpdateNow() {
  time_t now = KlvNow();
  struct tm t;
  localtime_r(&now, &t);
  static const char *const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  CScopedLock lock(m_cs);
  // A same-day update blocks another one only when it is not older than the last settings change,
  // so new settings allow a second run on the same day.
  if (m_lastUpdate >= m_settingsTime) {
    struct tm last;
    localtime_r(&m_lastUpdate, &last);
    if (last.tm_mday == t.tm_mday && last.tm_mon == t.tm_mon && last.tm_year == t.tm_year)
      return false;
  }
  bool day = false;
  // Frequency 1 accepts every day, 2 only the weekday in m_weekDay, 3 only the day of month in
  // m_monthDay; any other value never updates. Example: frequency 2, weekday "mon", hours 8 to 12,
  // Monday 10:00 gives true; 12:00 gives false, as the end hour is excluded.
  if (m_frequency == 1) {
    day = true;
  } else if (m_frequency == 2) {
    day = strcasecmp(m_weekDay, kDays[t.tm_wday]) == 0;
  } else if (m_frequency == 3) {
    day = m_monthDay == t.tm_mday;
  }
  return day && m_startHour <= t.tm_hour && t.tm_hour < m_endHour;
}

void CUpdates::Updated() {
  CScopedLock lock(m_cs);
  m_lastUpdate = KlvNow();
}

void CUpdates::WaitInterval() {
  int seconds;
  {
    CScopedLock lock(m_cs);
    // The interval is read under the lock and the sleep happens after it is released, so other
    // calls are not held up.
    seconds = m_interval;
  }
  // An interval of 0 would make the consolidation loop spin.
  sleep(static_cast<unsigned>(std::max(seconds, 1)));
}

void CUpdates::SetData(int interval, int frequency, int startHour, int endHour, const char *weekDay,
                       int monthDay, bool useProxy, const char *proxyHost, int proxyPort,
                       int sleepBetweenActions, int sleepNoAction, int size, bool useProxyAuth,
                       const char *proxyUser, const char *proxyPassword) {
  CScopedLock lock(m_cs);
  m_interval = interval;
  m_frequency = frequency;
  m_startHour = startHour;
  m_endHour = endHour;
  if (weekDay) {
    // Keeps at most three characters, lowercased, and stops after a NUL.
    for (int i = 0; i < 3; ++i) {
      m_weekDay[i] = static_cast<char>(tolower(static_cast<unsigned char>(weekDay[i])));
      if (!weekDay[i]) break;
    }
    m_weekDay[3] = '\0';
  }
  m_monthDay = monthDay;
  m_useProxy = useProxy;
  // Cut to fit the 1024- and 128-byte buffers that GetData and GetProxy fill.
  m_proxyHost = proxyHost ? std::string(proxyHost).substr(0, 1023) : std::string();
  m_proxyPort = proxyPort;
  m_sleepBetweenActions = sleepBetweenActions;
  m_sleepNoAction = sleepNoAction;
  m_size = size;
  m_useProxyAuth = useProxyAuth;
  m_proxyUser = proxyUser ? std::string(proxyUser).substr(0, 127) : std::string();
  m_proxyPassword = proxyPassword ? std::string(proxyPassword).substr(0, 127) : std::string();
  // Recorded so that UpdateNow lets a changed schedule run again on a day an update already
  // happened.
  m_settingsTime = KlvNow();
}

void CUpdates::GetData(int &interval, int &frequency, int &startHour, int &endHour, char *weekDay,
                       int &monthDay, bool &useProxy, char *proxyHost, int &proxyPort,
                       char *servers, int &sleepBetweenActions, int &sleepNoAction, int &size,
                       bool &useProxyAuth, char *proxyUser, char *proxyPassword) {
  CScopedLock lock(m_cs);
  interval = m_interval;
  frequency = m_frequency;
  startHour = m_startHour;
  endHour = m_endHour;
  klv::updates::CopyOut(m_weekDay, weekDay, 4);
  monthDay = m_monthDay;
  useProxy = m_useProxy;
  klv::updates::CopyOut(m_proxyHost, proxyHost, 1024);
  proxyPort = m_proxyPort;
  std::string list;
  // While the built-in pair is in use the list comes out empty.
  if (!m_defaults) {
    for (const std::string &s : m_servers) {
      if (!list.empty()) list += ' ';
      list += s;
    }
  }
  // The caller's buffer must hold kMaxUpdateServers * 1024 bytes.
  klv::updates::CopyOut(list, servers, klv::updates::kMaxUpdateServers * 1024);
  sleepBetweenActions = m_sleepBetweenActions;
  sleepNoAction = m_sleepNoAction;
  size = m_size;
  useProxyAuth = m_useProxyAuth;
  klv::updates::CopyOut(m_proxyUser, proxyUser, 128);
  klv::updates::CopyOut(m_proxyPassword, proxyPassword, 128);
}

void CUpdates::GetProxy(bool &useProxy, char *proxyHost, int &proxyPort, bool &useProxyAuth,
                        char *proxyUser, char *proxyPassword) {
  CScopedLock lock(m_cs);
  useProxy = m_useProxy;
  klv::updates::CopyOut(m_proxyHost, proxyHost, 1024);
  proxyPort = m_proxyPort;
  useProxyAuth = m_useProxyAuth;
  klv::updates::CopyOut(m_proxyUser, proxyUser, 128);
  klv::updates::CopyOut(m_proxyPassword, proxyPassword, 128);
}

void CUpdates::GetServer(char *&host, int &port, char *&user, char *&password, char *&path) {
  std::string text;
  {
    CScopedLock lock(m_cs);
    // The text is copied under the lock and parsed outside it.
    text = m_servers.empty() ? std::string() : m_servers[m_current];
  }
  CUpdateServerUrl url;
  url.Parse(text);
  host = klv::updates::NewText(url.host);
  port = url.port;
  user = nullptr;
  password = nullptr;
  // The built-in ":@" entries get the installation's update account; an entry with its own user
  // gets that user and, if given, its password; otherwise both stay null.
  if (url.hasUser && url.user.empty() && text.find(":@") != std::string::npos) {
    user = klv::updates::NewText(KlvKeys().updateUser);
    password = klv::updates::NewText(KlvKeys().updatePassword);
  } else if (url.hasUser && !url.user.empty()) {
    user = klv::updates::NewText(url.user);
    if (url.hasPassword) password = klv::updates::NewText(url.password);
  }
  // Example: path "dir/" gives "/dir/", then "/dir", then "/dir/listall3.crp"; an empty path gives
  // "/listall3.crp".
  std::string p = "/" + url.path;
  if (p.back() == '/') p.pop_back();
  p += szDefFileServer;
  // Every returned text is allocated with new[] and owned by the caller.
  path = klv::updates::NewText(p);
}

std::string CUpdates::GetServerHost() {
  std::string text;
  {
    CScopedLock lock(m_cs);
    text = m_servers.empty() ? std::string() : m_servers[m_current];
  }
  CUpdateServerUrl url;
  url.Parse(text);
  return url.host;
}

bool CUpdates::SetServer(const char *text) {
  if (!text) return false;
  CUpdateServerUrl url;
  if (!url.Parse(text)) return false;
  CScopedLock lock(m_cs);
  // Once the list is full, further valid texts are dropped and still reported as accepted.
  if (!m_defaults && m_servers.size() >= static_cast<size_t>(klv::updates::kMaxUpdateServers))
    return true;
  // The first valid server replaces the built-in pair rather than joining it.
  if (m_defaults) {
    m_servers.clear();
    m_current = 0;
    m_defaults = false;
  }
  m_servers.push_back(text);
  return true;
}

void CUpdates::SetServers(const std::vector<std::string> &texts) {
  std::vector<std::string> fresh;
  for (const std::string &t : texts) {
    CUpdateServerUrl url;
    // Invalid texts are skipped, and only the first kMaxUpdateServers valid ones are kept.
    if (fresh.size() < static_cast<size_t>(klv::updates::kMaxUpdateServers) && url.Parse(t))
      fresh.push_back(t);
  }
  CScopedLock lock(m_cs);
  if (fresh.empty()) {
    // An empty result restores the built-in pair, now taken from the installation's keys.
    SetDefaultServersLocked(KlvKeys());
    return;
  }
  m_servers = fresh;
  m_current = 0;
  m_defaults = false;
}

void CUpdates::SetErrorServer() {
  CScopedLock lock(m_cs);
  // Cycles through the list; with one server or none it stays at 0.
  if (++m_current >= static_cast<int>(m_servers.size())) m_current = 0;
}

int CUpdates::GetServerCount() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_servers.size());
}

int CUpdates::GetBetActions() {
  CScopedLock lock(m_cs);
  return m_sleepBetweenActions;
}

void CUpdates::SetBetActions(int n) {
  CScopedLock lock(m_cs);
  m_sleepBetweenActions = n;
}

int CUpdates::GetBetNoActions() {
  CScopedLock lock(m_cs);
  return m_sleepNoAction;
}

void CUpdates::SetBetNoActions(int n) {
  CScopedLock lock(m_cs);
  m_sleepNoAction = n;
}

int CUpdates::GetSize() {
  CScopedLock lock(m_cs);
  return m_size;
}

void CUpdates::SetSize(int n) {
  CScopedLock lock(m_cs);
  m_size = n;
}

void CUpdates::SetLastContact() {
  CScopedLock lock(m_cs);
  m_lastContact = KlvNow();
}

time_t CUpdates::GetLastContact() {
  CScopedLock lock(m_cs);
  return m_lastContact;
}

// True only for exactly three characters naming a day in any case, e.g. "Tue".
bool ValidDay(const char *text) {
  if (!text || strlen(text) != 3) return false;
  static const char *const kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (const char *d : kDays) {
    if (strcasecmp(text, d) == 0) return true;
  }
  return false;
}
