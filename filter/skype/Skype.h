// CSkype decides whether a request to a bare IPv4 address and port goes to a Skype node.
// It answers from a cache of earlier verdicts ("host:port" -> "1" Skype, "0" not Skype,
// "2" a probe is running); otherwise it connects to the destination the request names
// (directly, or through the update proxy with CONNECT), sends fixed probe bytes, combines
// the reply bytes with a fixed mask and compares the result with eight reply patterns.
// One instance, g_Skype; settings in etc/skype.conf, cache in etc/skype_cache.dat and the
// probe log in logs/skypePatterns.log under the installation directory.
//
// Thread-safe: m_lock guards every field and the cache, and is released during the network
// exchange, so several probes run in parallel (active_probes counts them). Lock order:
// m_lock, then the cache's own lock; the registered ISkypeNetwork is asked without
// m_lock. A probing worker waits up to the connect time-out plus the read time-outs of its
// probe.
//
// Outside input: the port text must be 1 to 5 digits and the host a dotted IPv4 address
// before anything is sent (both reach the CONNECT line), replies shorter than the positions
// read are zero-filled, and the proxy's reply head is bounded to 1,024 bytes. A failed probe
// never leaves its "2" entry behind: with a time-to-live of 0 the entry is removed.
//
// The host's own address and the update proxy come from the daemon through the
// klv::filter::ISkypeNetwork it registers (SkypeNetwork.h); the service and update layers
// sit above this library.
#pragma once

#include <string>

#include "foundation/containers/CacheStrStr.h"
#include "foundation/sync/CriticalSection.h"

class CBlockingSocket;
class ListStr;

class CSkype {
 public:
  CSkype();
  // Stores the result cache to etc/skype_cache.dat of the installation and empties it.
  ~CSkype();
  CSkype(const CSkype &) = delete;
  CSkype &operator=(const CSkype &) = delete;

  // True when the request is to be blocked; cause receives the reason code (500, 800,
  // 250, 150, 700, 400, 600, 201-208, 101, 102, 300); message (1,024 bytes) receives the
  // text of a socket failure.
  bool StopRequest(const char *client_ip, const char *host, const char *port, char *message,
                   int &cause);

  // Settings from path (skype.conf) and the cache from the installation's etc/; true when
  // the settings were complete.
  bool Load(const char *path);
  // Stores the cache, then writes the settings to path; false when the cache or path
  // cannot be written.
  bool Store(const char *path);

  // What skype.conf holds.
  struct Settings {
    bool active = false;
    unsigned int mar = 0;
    unsigned long ttl = 0;  // 0 keeps entries for ever; below 3,600 becomes 3,600
    int connTimeout = 10;
    bool port80 = false;
    bool port443 = false;
    bool allowInProcess = false;
    bool allowOverloaded = false;
    bool allowTimeoutExpired = false;
    bool storeNegatives = false;
    bool httpsTest = true;
  };
  Settings GetSettings();
  // Stores the cache, writes settings to path and puts them in force only once path holds
  // them, so that the settings in force are those a restart reads; false, nothing changed,
  // when path cannot be written.
  bool StoreSettings(const char *path, const Settings &settings);
  // Stores the result cache to etc/skype_cache.dat of the installation (what the
  // destructor does, for a process that ends without running destructors).
  bool StoreCache();

  void SetEnable(bool on);
  bool IsEnable();
  // 0 keeps entries for ever; a non-zero value below 3,600 becomes 3,600.
  void SetCacheTTL(unsigned long seconds);
  unsigned long GetCacheTTL();
  void SetMaxActiveRequest(unsigned int n);
  unsigned int GetMaxActiveRequest();
  void Port80(bool on);
  bool UsePort80();
  void Port443(bool on);
  bool UsePort443();
  void SetConnTimeout(int seconds);
  int GetConnTimeout();
  void AllowRequestsInProcess(bool on);
  bool AreRequestsInProcessAllowed();
  void AllowRequestsOverloaded(bool on);
  bool AreRequestsOverloadedAllowed();
  void AllowRequestsTimeoutExpired(bool on);
  bool AreRequestsTimeoutExpiredAllowed();
  void InsertNegativesInCache(bool on);
  bool AreNegativesInCacheInserted();
  void SetHttpsTest(bool on);
  bool IsHttpsTestOn();
  int GetActiveRequest();

  // Cache access for the administration pages, each under the lock.
  void CacheGetFirst(CCacheStrStr::iterator &position, char *&key, stStr *&entry);
  void CacheGetNext(CCacheStrStr::iterator &position, char *&key, stStr *&entry);
  bool AddCacheEntrie(const char *key, const char *value);
  void ClearCacheByType(const char *value);
  void GetCacheElementsByType(const char *value, ListStr &list);

  // Probe steps: each returns the pattern number (1-8), -1 for no match, 0 for an HTTPS
  // test without reply bytes, -3 for a socket failure (its text copied into message).
  int httpsReq(CBlockingSocket &socket, char *message, int seconds);
  int otherReq(CBlockingSocket &socket, char *message, int seconds);
  // Pattern number of the 10 decoded bytes, or -1.
  static int isSkype(const unsigned char *bytes);
  void print_packet(const unsigned char *bytes, int count, bool matched);

 private:
  // Unmasks the ten answer bytes (kMask ^ first ^ second), matches them against the
  // patterns, traces and logs them; the pattern number or -1.
  int JudgeReplies(const unsigned char *first, const unsigned char *second);
  // Marks a running probe's entry as expired (removes it when entries never expire).
  void ExpireRunningLocked(const std::string &key) KLV_REQUIRES(m_lock);
  Settings SettingsLocked() KLV_REQUIRES(m_lock);
  // Writes settings to path; false when path cannot be written.
  bool WriteLocked(const char *path, const Settings &settings) KLV_REQUIRES(m_lock);
  // Opens the connection to the destination, through the proxy when one is set.
  void Connect(CBlockingSocket &socket, const char *host, const char *port, int seconds);

  CCriticalSection m_lock;
  bool m_active KLV_GUARDED_BY(m_lock) = false;
  int m_port80 KLV_GUARDED_BY(m_lock) = -1;
  int m_port443 KLV_GUARDED_BY(m_lock) = -1;
  CCacheStrStr m_cache KLV_GUARDED_BY(m_lock);
  int m_activeProbes KLV_GUARDED_BY(m_lock) = 0;
  unsigned int m_mar KLV_GUARDED_BY(m_lock) = 0;
  int m_connTimeout KLV_GUARDED_BY(m_lock) = 10;
  bool m_allowInProcess KLV_GUARDED_BY(m_lock) = false;
  bool m_allowOverloaded KLV_GUARDED_BY(m_lock) = false;
  bool m_allowTimeoutExpired KLV_GUARDED_BY(m_lock) = false;
  bool m_storeNegatives KLV_GUARDED_BY(m_lock) = false;
  bool m_httpsTest KLV_GUARDED_BY(m_lock) = true;
  std::string m_logPath KLV_GUARDED_BY(m_lock);
};

extern CSkype g_Skype;
