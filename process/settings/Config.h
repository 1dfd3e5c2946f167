// CConfig is the filter configuration of the daemon: whether filtering is on, the
// block-page address, the log directory and request-log settings, the languages, the
// parent-domain search of the URL databases and the average request size. Its one
// instance, g_Config, is loaded from etc/config.conf at start-up and on reload, changed
// field by field by the administration pages and written back with Store. It also names
// the daemon's own address (the bound one, or the host's, which it finds and caches).
//
// Thread-safety: m_lock (a read-mostly lock, since every decision reads the settings)
// guards every field but the host's address, which m_localIpLock guards (a look-up holds
// m_localIpLookup, then takes m_localIpLock to store what it found). Getters of texts
// hand out copies taken under the lock, so a setter or a reload running meanwhile never
// frees what a reader holds. Load parses the file into a separate object and installs it
// whole only when every required key was read, so a damaged file leaves the
// configuration in force.
#pragma once

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/sync/ReadMostlyLock.h"
#include "foundation/sync/ThreadSafety.h"

// The filter status.
enum eFILTERSTATUS : int {
  FILTER_ACTIVE = 0,   // requests are judged and denied ones blocked
  FILTER_MONITOR = 1,  // requests are judged and logged but never blocked
  FILTER_OFF = 2,      // every request passes unjudged
};

class CConfig {
 public:
  CConfig();
  ~CConfig();
  CConfig(const CConfig &) = delete;
  CConfig &operator=(const CConfig &) = delete;

  // Reads etc/config.conf of the installation. True when the ten required keys were all
  // read; the configuration is then replaced whole. False, and nothing changed, when the
  // file cannot be read or a required key is missing or has no value.
  bool Load();
  // Rewrites etc/config.conf with the fourteen settings (crash-safe); false when the file
  // could not be written.
  bool Store();
  struct Values;
  // Applies change to a copy of the values in force, rewrites etc/config.conf from the
  // copy and puts it in force only once the file holds it, so that what is in force is
  // what a restart reads. False, nothing in force changed, when a text of the copy could
  // not be written back (as the text setters refuse it) or the file could not be written
  // (logged). Changes through here follow one another.
  bool StoreChange(const std::function<void(Values &)> &change);
  // Back to the values after construction, but the texts emptied.
  void Destroy();

  void SetStatus(eFILTERSTATUS status);
  eFILTERSTATUS GetStatus() const;
  void SetCryptReporterProtocol(bool on);
  bool CryptReporterProtocol() const;

  // Text setters store a copy. They refuse (false, nothing changed) a value that could
  // not be written back into config.conf: one holding a control character or '"', or
  // longer than kMaxText characters. A null value empties the text.
  static constexpr size_t kMaxText = 1000;
  bool SetLogDirectory(const char *dir);
  std::string GetLogDirectory() const;
  bool SetUrl(const char *url);
  std::string GetUrl() const;
  // The same into out (its storage is reused: no allocation once it is large enough).
  void GetUrl(std::string &out) const;
  std::string GetDefLang() const;
  bool SetBlockPageLang(const char *lang);
  std::string GetBlockPageLang() const;
  bool SetRequestFormat(const char *format);
  std::string GetRequestFormat() const;
  void GetRequestFormat(std::string &out) const;

  void SetRequestLog(int level);
  int GetRequestLog() const;
  void SetCrypt(bool on);
  bool GetCrypt() const;
  void SetLogDays(int days);
  int GetLogDays() const;
  void SetLogChunkSize(uint32_t bytes);
  uint32_t GetLogChunkSize() const;
  void SetDomainSearch(bool on);
  bool GetDomainSearch() const;
  void SetDomainSearchLen(int len);
  int GetDomainSearchLen() const;
  void SetAverageRequestSize(int bytes);
  int GetAverageRequestSize() const;

  // The host's own IPv4 address, dotted, into out (16 bytes): the first address of an
  // interface that is up, in the system's order, other than 127.0.0.1; an empty text when
  // none qualifies. Looked up at most every 300 s, whether or not an address was found.
  // False, out untouched, when the interfaces cannot be read.
  bool GetHostIP(char *out);
  // The address at which the daemon's own servers are reached, dotted, into out (16
  // bytes): the one they are bound to (-bind_ip_local), or GetHostIP's while they listen
  // on every interface. The block page and the reporter's default name it, so that a
  // browser is sent where the administration server listens.
  bool GetLocalIP(char *out);
  // "http://<address>" into out (1,021 bytes at most are written); false when
  // GetLocalIP fails.
  bool GetLocalHost(char *out);
  // "http://<address>/*"; false when GetLocalIP fails.
  bool GetLocalUrl(char *out);
  // Makes sure "<log_dir>/unilogs" and "<log_dir>/unilogs/incoming" exist; false when the
  // first cannot be created.
  bool CreateIncomingDir();

  // The settings file: "<installation>/etc/config.conf".
  static std::string FilePath();

 public:
  // The settings every value of the configuration has (config.conf's keys).
  struct Values {
    eFILTERSTATUS active = FILTER_OFF;
    bool encrypt_reporter_protocol = false;
    std::string log_dir;
    std::string stop_url;
    std::string def_lang;
    std::string block_page_lang;
    int request_log = 0;
    std::string request_format;
    // request_format read once for every request's log line: bit i set when position i
    // (of the first 32) is '1'. Kept with request_format wherever that changes.
    uint32_t request_fields = 0;
    bool crypt_state = false;
    int log_days = 0;
    uint32_t log_chunk_size = 0;
    bool domain_search = false;
    int domain_search_len = 0;
    int average_request_size = 4096;
  };
  // The values as the calling thread last copied them, copied again (under the lock) only
  // after a change: every decision reads the settings, and so takes no lock while they
  // stay as they are. The reference is the calling thread's; its contents change only in
  // this thread's next call after a change, so a caller copies what must outlive one.
  const Values &Current() const {
    const ThreadCopy *copy = t_copy;
    if (copy && copy->owner == this && copy->version == m_version.load(std::memory_order_acquire))
      return copy->values;
    return Refresh();
  }

 private:
  // A thread's copy of the values of one configuration (the last one it read).
  struct ThreadCopy {
    const CConfig *owner = nullptr;
    uint64_t version = 0;
    Values values;
    ThreadCopy() = default;
    ThreadCopy(const ThreadCopy &) = delete;
    ThreadCopy &operator=(const ThreadCopy &) = delete;
    ~ThreadCopy() { t_copy = nullptr; }
  };
  // The calling thread's copy once it has one (a plain pointer, read without a call).
  static inline thread_local const ThreadCopy *t_copy = nullptr;
  // Takes the calling thread's copy again; Current's slow path.
  const Values &Refresh() const;
  // Writes values to etc/config.conf (crash-safe); false when it could not be written.
  static bool Write(const Values &values);
  // Parses the file into values; true when complete.
  static bool Parse(const std::string &path, Values &values);
  static uint32_t FieldBits(const std::string &format);
  bool SetText(std::string Values::*field, const char *text);

  // Gives the values a new version, so that every thread's copy is taken again.
  void ChangedLocked() KLV_REQUIRES(m_lock);

  // The host's address as last looked up, into out, when that was at most 300 s before
  // now; false when it is to be looked up (again).
  bool CopyLocalIp(time_t now, char *out) const;

  mutable CReadMostlyLock m_lock;
  Values m_values KLV_GUARDED_BY(m_lock);
  std::atomic<uint64_t> m_version{0};
  // The host's address, which decisions ask for: a lock of its own, whose write side only
  // a look-up takes (at most every 300 s), never the settings' (a barrier on every core).
  mutable CReadMostlyLock m_localIpLock;
  std::mutex m_storeChange;    // held through a StoreChange, from the copy to its putting in force
  std::mutex m_localIpLookup;  // held through a look-up, taken before m_localIpLock
  bool m_localIpLooked KLV_GUARDED_BY(m_localIpLock) = false;
  time_t m_localIpTime KLV_GUARDED_BY(m_localIpLock) = 0;
  char m_localIp[16] KLV_GUARDED_BY(m_localIpLock) = "";
};

extern CConfig g_Config;
