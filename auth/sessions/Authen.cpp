/*
 * Keeps the proxy's login state for each IPv4 client address in a table of records, all under the
 * lock m_cs. Each record holds a user, the URL first asked for, the login and last-change times,
 * and a login nonce. CheckIP decides a request: exception URLs pass, and a live record names its
 * user. Otherwise, by authentication type, it either writes a redirect to the login page or takes
 * the proxy's user. CheckSession completes a login and returns the stored URL, and ClearIP logs
 * out. Records without a user are pruned once untouched for the session time, and Clear empties
 * everything and counts each clearing.
 */
#include "auth/sessions/Authen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/system/Clock.h"
#include "foundation/text/URLString.h"

CAuthen g_Authen;

namespace {

// How often CheckIP looks for records to drop.
constexpr int64_t kPruneEverySeconds = 60;

// The 302 form names the login URL twice, in the Location header and in a refresh tag, so a client
// that does not follow the header still follows the tag; the 200 form has only the tag.
const char kForm302[] =
    "HTTP/1.0 302 Object moved\r\nLocation: %s\r\nContent-Type: text/html\r\n\r\n<meta "
    "http-equiv=\"refresh\" content=\"0; url=%s\">\r\n<body></body>\r\n";
const char kForm200[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=\"refresh\" "
    "content=\"0; url=%s\">\r\n<html><body></body></html>\r\n";

// A character that would end a quoted value of authen.conf, start a comment there, or
// split a line or a header of the redirect.
bool BreaksSettings(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7F || *p == '"' || *p == '#') return true;
  return false;
}

// 32 lower-case hexadecimal digits from the system's random source; "" when it fails.
void MakeNonce(char *out) {
  // Half as many bytes as hex digits, each byte giving two: 0xA7 writes "a" then "7". out must
  // hold kNonceChars + 1 characters.
  unsigned char bytes[CAuthen::kNonceChars / 2];
  // A short read counts as a failure. The empty nonce then never matches in SameNonce, and the
  // next redirect tries again because the nonce is still empty.
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    syslog(LOG_ERR, "CAuthen::CheckIP: Unable to read random bytes for the login nonce.");
    out[0] = '\0';
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof(bytes); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  out[CAuthen::kNonceChars] = '\0';
}

// Compares two texts in a time that does not depend on where they differ.
bool SameNonce(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  // Unequal lengths return at once, which reveals only the length; an empty text never matches, so
  // a cleared nonce cannot complete a login.
  if (la != lb || la == 0) return false;
  unsigned char diff = 0;
  // ORs every byte difference with no early exit; the result is zero only when all bytes agree.
  for (size_t i = 0; i < la; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The client address as a table key; false for text that is no IPv4 address.
bool ParseClientIp(const char *text, uint32_t &key) {
  in_addr address;
  // s_addr stays in network byte order; that value is the key throughout the table.
  if (!text || inet_aton(text, &address) == 0) return false;
  key = address.s_addr;
  return true;
}

}  // namespace

CAuthen::CAuthen() = default;

CAuthen::~CAuthen() {
  // Each record and its two texts are freed before the table drops the pointers.
  CScopedLock lock(m_cs);
  for (int i = 0; i < m_table.GetSize(); ++i) {
    uint32_t key;
    void *value;
    if (m_table.GetAt(i, key, value)) FreeRecord(static_cast<Record *>(value));
  }
  m_table.Clear();
}

char *CAuthen::CopyText(const char *text) {
  // Null stays null, so a record's user can be null (no login), which is distinct from an empty
  // name.
  if (!text) return nullptr;
  size_t n = strlen(text);
  char *copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

void CAuthen::CopyCut(char *out, int size, const char *text) {
  if (!out || size < 1) return;
  // snprintf keeps at most size - 1 characters and always terminates the text; a null text is
  // written empty.
  snprintf(out, static_cast<size_t>(size), "%s", text ? text : "");
}

void CAuthen::FreeRecord(Record *record) {
  if (!record) return;
  delete[] record->user;
  delete[] record->url;
  delete record;
}

CAuthen::Record *CAuthen::FindLocked(uint32_t key) {
  void *value = nullptr;
  return m_table.Check(key, value) ? static_cast<Record *>(value) : nullptr;
}

CAuthen::Record *CAuthen::AddRecordLocked(uint32_t key) {
  Record *record = new Record;
  // When the table does not take the key, the record is deleted and callers answer without one.
  if (!m_table.Add(key, record)) {
    delete record;
    return nullptr;
  }
  // m_nSize follows the table's size after every change.
  m_nSize.store(m_table.GetSize(), std::memory_order_relaxed);
  return record;
}

void CAuthen::WriteRedirectLocked(uint32_t key, Record &record, bool okForm, char *reply) {
  // One nonce per waiting period: every redirect of it carries the same one, so two
  // tabs of one browser both log in; a completed login or a logout ends it.
  if (record.nonce[0] == '\0') MakeNonce(record.nonce);
  // https only when client certificates are on and a TLS context was built (SetServerTLS);
  // otherwise the login page is reached over http.
  const char *scheme = m_bClientCert && m_bServerTLS ? "https" : "http";
  char authUrl[1024];
  snprintf(authUrl, sizeof(authUrl), "%s://%s:%d%s?id=%u&k=%s", scheme, m_host.c_str(),
           GetAuthenPort(), kLoginPath, static_cast<unsigned>(key), record.nonce);
  // Both are cut at the buffer's size; the host is at most 255 characters, so a real
  // redirect always fits.
  int n = okForm ? snprintf(reply, kReplySize, kForm200, authUrl)
                 : snprintf(reply, kReplySize, kForm302, authUrl, authUrl);
  // snprintf returns the length it needed, so n at or above the buffer size means the text was
  // cut.
  if (n >= kReplySize)
    syslog(LOG_ERR, "CAuthen::CheckIP: login redirect of %d bytes cut to its buffer.", n);
}

bool CAuthen::CheckIP(const char *clientIp, const char *url, int status, char *user, char *reply,
                      CListDCServer & /*dc*/, const char *proxyUser) {
  // Only the first redirect of an address can use the 200 form; an expired record always gets a
  // 302.
  const bool okForm = status == 200;
  const int64_t now = KlvNow();
  if (!proxyUser) proxyUser = "";
  CScopedLock lock(m_cs);
  // Prunes at most once a minute, and also when the clock has gone back before the last prune.
  if (now - m_lastPrune >= kPruneEverySeconds || now < m_lastPrune) PruneLocked(now);
  std::string exceptionKey;
  if (url && ExceptionKey(url, exceptionKey)) {
    const char *field = exceptionKey.c_str();
    // An exception URL passes with an empty user before any record is looked up or made.
    if (m_exceptions.in_list(1, &field) >= 0) {
      CopyCut(user, kUserSize, "");
      return true;
    }
  }
  const eAuthenType type = GetAuthenType();
  uint32_t key = 0;
  if (!ParseClientIp(clientIp, key)) {
    // No shared record for addresses we cannot key: the proxy's user, or under logins
    // no user at all (the rules for unknown users then apply).
    CopyCut(user, kUserSize, type == AUTHEN_LDAP ? "" : proxyUser);
    return true;
  }
  if (Record *record = FindLocked(key)) {
    const int64_t age = now - record->stamp;
    // A negative age (clock set back) counts as expired, like an age beyond the authentication
    // time.
    const bool live = record->user && age >= 0 && age <= GetAuthenTime();
    if (live) {
      CopyCut(user, kUserSize, record->user);
      return true;
    }
    switch (type) {
      // Expired under LDAP logins: the user is forgotten, this URL becomes the one to return to,
      // and the existing nonce, if any, is kept for the redirect.
      case AUTHEN_LDAP:
        delete[] record->url;
        record->url = CopyText(url ? url : "");
        delete[] record->user;
        record->user = nullptr;
        record->touched = now;
        WriteRedirectLocked(key, *record, false, reply);
        return false;
      case AUTHEN_DCSERVER:
        // The record's user is used even when expired, else the proxy's.
        CopyCut(user, kUserSize, record->user ? record->user : proxyUser);
        return true;
      default: {
        CopyCut(user, kUserSize, proxyUser);
        char ignored[kUrlSize];
        // Other types renew the record with the proxy's user at once; no nonce is checked, and the
        // stored URL goes to a buffer that is dropped.
        CheckSessionNoMutex(key, proxyUser, ignored, nullptr);
        return true;
      }
    }
  }
  switch (type) {
    case AUTHEN_LDAP: {
      // A new address under LDAP logins gets a record without a user, and its times start the
      // wait; if the table refuses it, the request passes with no user.
      Record *record = AddRecordLocked(key);
      if (!record) {
        CopyCut(user, kUserSize, "");
        return true;
      }
      record->url = CopyText(url ? url : "");
      record->stamp = now;
      record->touched = now;
      WriteRedirectLocked(key, *record, okForm, reply);
      return false;
    }
    // A new address under DC server keeps no record.
    case AUTHEN_DCSERVER:
      CopyCut(user, kUserSize, proxyUser);
      return true;
    default:
      // Other types store the proxy's user as a logged-in record.
      if (Record *record = AddRecordLocked(key)) {
        record->user = CopyText(proxyUser);
        record->url = CopyText(url ? url : "");
        record->stamp = now;
        record->touched = now;
      }
      CopyCut(user, kUserSize, proxyUser);
      return true;
  }
}

bool CAuthen::CheckIPString(const char *clientIp, char *user) {
  uint32_t key = 0;
  if (!ParseClientIp(clientIp, key)) {
    CopyCut(user, kUserSize, "");
    return false;
  }
  char text[16];
  return CheckIPLong(key, text, user);
}

bool CAuthen::CheckIPLong(uint32_t address, char *text, char *user) {
  // text is filled whether or not a record exists.
  if (text) LongToIp(address, text);
  CScopedLock lock(m_cs);
  Record *record = FindLocked(address);
  if (!record) {
    CopyCut(user, kUserSize, "");
    return false;
  }
  if (!record->user) return false;
  CopyCut(user, kUserSize, record->user);
  return true;
}

bool CAuthen::CheckSession(uint32_t address, const char *user, char *url, const char *nonce) {
  CScopedLock lock(m_cs);
  return CheckSessionNoMutex(address, user, url, nonce);
}

bool CAuthen::CheckSessionNoMutex(uint32_t address, const char *user, char *url,
                                  const char *nonce) {
  Record *record = FindLocked(address);
  if (!record) return false;
  // With a nonce, only the latest redirect's link can log in; a null nonce skips this check.
  if (nonce && !SameNonce(nonce, record->nonce)) return false;
  const int64_t now = KlvNow();
  delete[] record->user;
  record->user = CopyText(user ? user : "");
  // url receives the URL first asked for, cut to kUrlSize.
  CopyCut(url, kUrlSize, record->url);
  record->stamp = now;
  record->touched = now;
  // Clearing the nonce makes the same login link fail a second time; the next redirect makes a
  // fresh one.
  record->nonce[0] = '\0';
  return true;
}

void CAuthen::ClearIP(uint32_t address) {
  CScopedLock lock(m_cs);
  // The record stays but is emptied. touched is not renewed, so if the record has been idle longer
  // than the session time, the next prune drops it.
  if (Record *record = FindLocked(address)) {
    delete[] record->user;
    record->user = nullptr;
    delete[] record->url;
    record->url = nullptr;
    record->nonce[0] = '\0';
  }
}

void CAuthen::Clear() {
  CScopedLock lock(m_cs);
  for (int i = 0; i < m_table.GetSize(); ++i) {
    uint32_t key;
    void *value;
    if (m_table.GetAt(i, key, value)) FreeRecord(static_cast<Record *>(value));
  }
  m_table.Clear();
  m_nSize.store(0, std::memory_order_relaxed);
  m_userByName.clear();
  m_userNames.clear();
  m_urlRing.Clear();
  // The count lets AddUserIP turn away user data that was read before this clearing.
  ++m_clearCount;
}

uint64_t CAuthen::ClearCount() {
  CScopedLock lock(m_cs);
  return m_clearCount;
}

// Takes ownership of user, which must come from new[]; every path either stores it or deletes it.
void CAuthen::AddUserIP(char *user, uint32_t address, std::optional<uint64_t> clearCount) {
  CScopedLock lock(m_cs);
  // A logon read before the Clear would bring back a user the Clear removed, and an
  // agent's record never expires.
  if (clearCount && *clearCount != m_clearCount) {
    delete[] user;
    return;
  }
  if (Record *record = FindLocked(address)) {
    // An existing record gets the new user but keeps its stamp and touched time.
    delete[] record->user;
    record->user = user;
    return;
  }
  Record *record = AddRecordLocked(address);
  if (!record) {
    delete[] user;
    return;
  }
  record->user = user;
  record->touched = KlvNow();
}

bool CAuthen::ExceptionKey(const char *url, std::string &key) {
  CURLString parts;
  // A URL that CURLString cannot parse has no key and is never an exception.
  if (parts.Create(url) != 0) return false;
  parts.Cocinar();
  char host[1024], path[1024];
  int hostLen = parts.Host(host, sizeof(host));
  int pathLen = parts.Path(path, sizeof(path));
  key.assign(host, static_cast<size_t>(hostLen));
  // The key is the host, a '/' and the path, kept to 1023 characters; with no path, or a host that
  // fills its buffer, the key is the host alone.
  if (pathLen > 0 && hostLen < 1023) {
    key += '/';
    key.append(path, static_cast<size_t>(pathLen));
    if (key.size() > 1023) key.resize(1023);
  }
  return true;
}

bool CAuthen::IsException(const char *url) {
  std::string key;
  if (!url || !ExceptionKey(url, key)) return false;
  const char *field = key.c_str();
  CScopedLock lock(m_cs);
  return m_exceptions.in_list(1, &field) >= 0;
}

void CAuthen::AddException(const char *url) {
  CScopedLock lock(m_cs);
  AddExceptionLocked(url);
}

void CAuthen::AddExceptionLocked(const char *url) {
  std::string key;
  if (!url || !ExceptionKey(url, key)) return;
  const char *field = key.c_str();
  if (m_exceptions.in_list(1, &field) < 0) m_exceptions.Add(1, field);
}

// Lets the login page and favicon on the authentication host and port through CheckIP without a
// redirect. The key holds only host and path, so the http scheme written here does not narrow the
// match.
void CAuthen::AddLoginExceptionsLocked() {
  char url[1024];
  snprintf(url, sizeof(url), "http://%s:%d%s", m_host.c_str(), GetAuthenPort(), kLoginPath);
  AddExceptionLocked(url);
  snprintf(url, sizeof(url), "http://%s:%d/favicon.ico", m_host.c_str(), GetAuthenPort());
  AddExceptionLocked(url);
}

bool CAuthen::SetAuthenHost(const char *host) {
  // Checked before the lock, so a rejected host changes nothing.
  if (host && BreaksSettings(host)) return false;
  CScopedLock lock(m_cs);
  if (host && host[0]) {
    m_host.assign(host, strnlen(host, kHostMax));
    m_bHostFromMachine = false;
  } else {
    // An empty or null host means the machine's name; false when gethostname fails.
    m_bHostFromMachine = true;
    char name[kHostMax + 1] = "";
    if (gethostname(name, sizeof(name)) != 0) return false;
    name[kHostMax] = '\0';
    m_host = name;
  }
  AddLoginExceptionsLocked();
  return true;
}

void CAuthen::SetAuthenPort(int port) {
  CScopedLock lock(m_cs);
  m_nPort.store(port, std::memory_order_relaxed);
  AddLoginExceptionsLocked();
}

void CAuthen::SetAuthenURL() {
  CScopedLock lock(m_cs);
  AddLoginExceptionsLocked();
}

int CAuthen::GetAuthenHost(char *out, int size) {
  CScopedLock lock(m_cs);
  // A host taken from the machine reads back empty, so saved settings keep following the machine
  // name. The return is the length of what is reported, which may exceed size.
  const char *host = m_bHostFromMachine ? "" : m_host.c_str();
  CopyCut(out, size, host);
  return static_cast<int>(strlen(host));
}

void CAuthen::SetActive(bool active) {
  bool was = m_bActive.exchange(active);
  // Clear takes the lock itself; it is not held here.
  if (was && !active) Clear();
}

void CAuthen::SetAuthenType(eAuthenType type) {
  eAuthenType was = m_eType.exchange(type);
  // A change of type empties the table, since a record means something different under each type.
  if (was != type) Clear();
}

void CAuthen::SetAuthenTime(int seconds) {
  m_nTime.store(seconds, std::memory_order_relaxed);
}

void CAuthen::EnableClientCert(bool enable) {
  CScopedLock lock(m_cs);
  m_bClientCert = enable;
}

bool CAuthen::IsClientCertEnabled() {
  CScopedLock lock(m_cs);
  return m_bClientCert;
}

bool CAuthen::SetClientCertLDAPField(const char *field) {
  if (field && (BreaksSettings(field) || strlen(field) > 1000)) return false;
  CScopedLock lock(m_cs);
  m_clientCertField = field ? field : "";
  return true;
}

int CAuthen::GetClientCertLDAPField(char *out, int size) {
  CScopedLock lock(m_cs);
  if (out) CopyCut(out, size, m_clientCertField.c_str());
  return static_cast<int>(m_clientCertField.size());
}

void CAuthen::EnableUserSearch(bool enable) {
  CScopedLock lock(m_cs);
  m_bUserSearch = enable;
}

bool CAuthen::IsClientUserSearch() {
  CScopedLock lock(m_cs);
  return m_bUserSearch;
}

void CAuthen::SetServerTLS(bool ready) {
  CScopedLock lock(m_cs);
  m_bServerTLS = ready;
}

int CAuthen::LongToIp(uint32_t address, char *text) {
  unsigned char b[4];
  memcpy(b, &address, sizeof(b));
  // Bytes print in memory order, which for a network-order address is the dotted order; text needs
  // 16 characters.
  return snprintf(text, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

uint32_t CAuthen::IpToLong(const char *text) {
  // inet_addr gives INADDR_NONE for bad text, which is also the value of 255.255.255.255.
  return text ? static_cast<uint32_t>(inet_addr(text)) : INADDR_NONE;
}

bool CAuthen::CheckUserUrl(const char *user, const char *url) {
  // An empty or missing user records nothing and still returns true.
  if (!user || !user[0]) return true;
  uint32_t index;
  {
    CScopedLock lock(m_cs);
    auto it = m_userByName.find(user);
    if (it == m_userByName.end()) {
      m_userNames.push_back(user);
      // Names get indexes from 1 in order of first sight, so 0 can stand for no user in the URL
      // ring.
      index = static_cast<uint32_t>(m_userNames.size());
      m_userByName.emplace(user, index);
    } else {
      index = it->second;
    }
    m_urlRing.Add(url ? url : "", index);
  }
  return true;
}

bool CAuthen::CheckUserFromUrl(const char *url, char *user) {
  CopyCut(user, kUserSize, "");
  if (!url) return true;
  CScopedLock lock(m_cs);
  uint32_t index = m_urlRing.CheckUrl(url);
  // 0 means no match; an index beyond the known names is also refused.
  if (index == 0 || index > m_userNames.size()) return false;
  CopyCut(user, kUserSize, m_userNames[index - 1].c_str());
  return true;
}

int CAuthen::PruneSessions() {
  CScopedLock lock(m_cs);
  return PruneLocked(KlvNow());
}

int CAuthen::PruneLocked(int64_t now) {
  m_lastPrune = now;
  const int64_t sessionTime = GetAuthenTime();
  int dropped = 0;
  // Goes from the end, so erasing entry i leaves the entries still to visit, all below i, where
  // they were.
  for (int i = m_table.GetSize() - 1; i >= 0; --i) {
    uint32_t key;
    void *value;
    if (!m_table.GetAt(i, key, value)) continue;
    Record *record = static_cast<Record *>(value);
    // Logged-in records stay. Others go once untouched longer than the session time: with a time
    // of 600, a touched time of 1000 and now 1700, the gap is 700 > 600, so the record is dropped.
    if (record->user || now - record->touched <= sessionTime) continue;
    m_table.EraseAt(i);
    FreeRecord(record);
    ++dropped;
  }
  m_nSize.store(m_table.GetSize(), std::memory_order_relaxed);
  return dropped;
}
