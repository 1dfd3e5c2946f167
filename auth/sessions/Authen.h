// CAuthen decides which user a web request belongs to when users are identified by
// client address. It keeps one session record per client IPv4 address (user, the URL to
// return to after a login, a time stamp), answers the decision service with the user of
// a request, and, for identification type 1, answers a client without a valid login with
// a login redirect to the authentication web server. It also holds the settings of that
// server and of user identification (read from and written to etc/authen.conf by
// LoadAuthen and StoreAuthen).
//
// Session identity is the client address alone: all clients behind one NAT address share
// one login. A client address that is not an IPv4 address (an IPv6 address from a
// dual-stack proxy, garbage) never creates or consults a record.
//
// The daemon has one, g_Authen. It owns its records and texts. Thread-safe: one lock,
// m_cs, guards the table, the settings, the exceptions and the user-by-URL data; CheckIP
// holds it for its whole run and does no I/O inside. The single-value getters
// (GetActive, GetAuthenType, GetAuthenPort, GetAuthenTime, GetSize) read atomics without
// the lock. Lock order: m_cs is taken before the URL ring's own lock, never after.
#pragma once

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "auth/passwords/CacheRequests.h"
#include "foundation/containers/ListStr.h"
#include "foundation/containers/MapLongToPtr.h"
#include "foundation/sync/CriticalSection.h"

class CListDCServer;

// How the user of a request is named.
enum eAuthenType : int {
  AUTHEN_NONE = 0,       // before authen.conf is loaded; behaves as the proxy types
  AUTHEN_LDAP = 1,       // a login at the authentication web server, checked in the directory
  AUTHEN_DCSERVER = 2,   // logons reported by the domain-controller agents, else the proxy
  AUTHEN_NTLM = 3,       // the proxy
  AUTHEN_KLVPROXY = 4,   // the proxy; local accounts in auth.conf
  AUTHEN_NCSASQUID = 5,  // the proxy; accounts in the proxy's password file
};

class CAuthen {
 public:
  // Sizes of the caller's buffers that CheckIP and the lookups write.
  static constexpr int kUserSize = 1024;
  static constexpr int kReplySize = 1024;
  static constexpr int kUrlSize = 1024;
  static constexpr int kHostMax = 255;
  static constexpr int kNonceChars = 32;
  // The page of the authentication server that completes a login.
  static constexpr const char *kLoginPath = "/cgi-bin/authenticate";

  CAuthen();
  ~CAuthen();
  CAuthen(const CAuthen &) = delete;
  CAuthen &operator=(const CAuthen &) = delete;

  // The user of one request. user and reply hold kUserSize and kReplySize bytes. True
  // with the user in user (empty for a login exception or, under type 1, for a client
  // address that is not IPv4); false when reply holds a complete login redirect, which
  // is then the whole answer to the proxy. status 200 asks for the "200 OK" form of a
  // first redirect, any other value for the "302" form. dc is not used.
  bool CheckIP(const char *clientIp, const char *url, int status, char *user, char *reply,
               CListDCServer &dc, const char *proxyUser);
  // The user of the address's record without a time check; false with an empty user
  // when the address has no record, false with user unchanged when it has no user.
  bool CheckIPString(const char *clientIp, char *user);
  // text receives the dotted address (16 bytes), user the record's user (kUserSize).
  bool CheckIPLong(uint32_t address, char *text, char *user);
  // Completes a login of address (network order): the record's user becomes user, its
  // time stamp now, and its requested URL is copied into url (kUrlSize bytes, empty when
  // none). When nonce is given it must equal the nonce of the redirect that the record
  // handed out, or nothing changes. False when the address has no record.
  bool CheckSession(uint32_t address, const char *user, char *url, const char *nonce = nullptr);
  // Logout: the record's user and requested URL go; the record and its time stamp stay.
  void ClearIP(uint32_t address);
  // Deletes every record and the user-by-URL data; exceptions stay.
  void Clear();
  // Takes ownership of user (array new): the address's record gets it (time stamp
  // untouched), or a new record {user, no URL, time stamp 0} is made. With clearCount
  // (taken from ClearCount before the logon was read): when Clear ran since, the name is
  // deleted and nothing changes.
  void AddUserIP(char *user, uint32_t address, std::optional<uint64_t> clearCount = std::nullopt);
  // How many times Clear has run.
  uint64_t ClearCount();

  // Exception keys: host and path of a URL, whatever its scheme, port or query.
  bool IsException(const char *url);
  void AddException(const char *url);

  // A non-empty host is kept (cut at 255); empty or null takes the machine's host name,
  // false when that cannot be read or when host holds a character that would break
  // authen.conf or the redirect (a control character, '"' or '#'). Both this and
  // SetAuthenPort then add the login page and favicon of host:port as exceptions.
  bool SetAuthenHost(const char *host);
  void SetAuthenPort(int port);
  void SetAuthenURL();
  // The configured host, or "" when it is the machine's name; returns its length.
  int GetAuthenHost(char *out, int size);
  void SetActive(bool active);
  void SetAuthenType(eAuthenType type);
  void SetAuthenTime(int seconds);
  void EnableClientCert(bool enable);
  bool IsClientCertEnabled();
  // Null or "" clears the attribute. False (nothing changed) for a name that would break
  // authen.conf: a control character, '"', '#', or more than 1,000 characters.
  bool SetClientCertLDAPField(const char *field);
  // The attribute's length (0 when none); copied into out (size bytes) when out is given.
  int GetClientCertLDAPField(char *out, int size);
  void EnableUserSearch(bool enable);
  bool IsClientUserSearch();
  // Whether the authentication server really serves TLS (its context was built). Login
  // redirects say https:// only while client certificates are on and this is set.
  void SetServerTLS(bool ready);

  bool GetActive() const { return m_bActive.load(std::memory_order_relaxed); }
  eAuthenType GetAuthenType() const { return m_eType.load(std::memory_order_relaxed); }
  int GetAuthenPort() const { return m_nPort.load(std::memory_order_relaxed); }
  int GetAuthenTime() const { return m_nTime.load(std::memory_order_relaxed); }
  int GetSize() const { return m_nSize.load(std::memory_order_relaxed); }

  // Dotted decimal of a network-order address; text holds 16 bytes. Returns the length.
  static int LongToIp(uint32_t address, char *text);
  // inet_addr of the text (INADDR_NONE for text that is no address).
  static uint32_t IpToLong(const char *text);

  // The URL-to-user memory: CheckUserUrl remembers that user asked for url;
  // CheckUserFromUrl gives the user of the newest such entry (user holds kUserSize).
  bool CheckUserUrl(const char *user, const char *url);
  bool CheckUserFromUrl(const char *url, char *user);

  // Records without a user whose last redirect or login is older than the session time
  // are dropped; CheckIP runs this at most once a minute. Returns the records dropped.
  int PruneSessions();

 private:
  struct Record {
    char *user = nullptr;  // array new, or null
    char *url = nullptr;   // array new, or null
    int64_t stamp = 0;     // last login or proxy-user registration; 0 for agent records
    int64_t touched = 0;   // last redirect, login or registration; for pruning only
    char nonce[kNonceChars + 1] = "";
  };

  Record *FindLocked(uint32_t key) KLV_REQUIRES(m_cs);
  Record *AddRecordLocked(uint32_t key) KLV_REQUIRES(m_cs);
  bool CheckSessionNoMutex(uint32_t address, const char *user, char *url, const char *nonce)
      KLV_REQUIRES(m_cs);
  void WriteRedirectLocked(uint32_t key, Record &record, bool okForm, char *reply)
      KLV_REQUIRES(m_cs);
  void AddLoginExceptionsLocked() KLV_REQUIRES(m_cs);
  void AddExceptionLocked(const char *url) KLV_REQUIRES(m_cs);
  int PruneLocked(int64_t now) KLV_REQUIRES(m_cs);
  static void FreeRecord(Record *record);
  static char *CopyText(const char *text);
  static void CopyCut(char *out, int size, const char *text);
  // The exception key of a URL; false when the URL does not split.
  static bool ExceptionKey(const char *url, std::string &key);

  CCriticalSection m_cs;
  CMapLongToPtr m_table KLV_GUARDED_BY(m_cs);  // address -> Record*, owned
  std::string m_host KLV_GUARDED_BY(m_cs);
  bool m_bHostFromMachine KLV_GUARDED_BY(m_cs) = true;
  ListStr m_exceptions KLV_GUARDED_BY(m_cs);
  std::map<std::string, uint32_t> m_userByName KLV_GUARDED_BY(m_cs);  // name -> 1-based index
  std::vector<std::string> m_userNames KLV_GUARDED_BY(m_cs);
  CCacheRequests m_urlRing;  // values are indexes into m_userNames, 1-based
  bool m_bClientCert KLV_GUARDED_BY(m_cs) = false;
  std::string m_clientCertField KLV_GUARDED_BY(m_cs);  // empty = none
  bool m_bUserSearch KLV_GUARDED_BY(m_cs) = true;
  bool m_bServerTLS KLV_GUARDED_BY(m_cs) = false;
  int64_t m_lastPrune KLV_GUARDED_BY(m_cs) = 0;
  uint64_t m_clearCount KLV_GUARDED_BY(m_cs) = 0;

  std::atomic<bool> m_bActive{true};
  std::atomic<eAuthenType> m_eType{AUTHEN_NONE};
  std::atomic<int> m_nPort{10238};
  std::atomic<int> m_nTime{600};
  std::atomic<int> m_nSize{0};
};

extern CAuthen g_Authen;
