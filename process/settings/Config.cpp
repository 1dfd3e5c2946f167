/*
 * Keeps the daemon's filter settings in one Values record under a read-mostly lock, with a version
 * number that every change bumps so that Current's per-thread copies are taken again only after a
 * change. Load and StoreChange build a separate record and install it under the write lock only
 * once it is complete or on disk, while Store and StoreChange write the file from a copy, so no
 * file I/O holds the lock. The host address is cached for 300 s under locks of its own and feeds
 * the local-URL texts.
 */
#include "process/settings/Config.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <mutex>
#include <shared_mutex>

#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"

CConfig g_Config;

namespace {

// Seconds a looked-up host address is reused before GetHostIP looks again.
constexpr time_t kLocalIpLifetime = 300;

// A text that can stand between the double quotes of a config.conf line.
bool IsStorable(const char *text) {
  // Refuses what Write could not put back between quotes: more than kMaxText characters, a byte
  // below 0x20, DEL or '"'; e.g. "eng" passes, while a tab or "a\"b" fails.
  size_t n = strlen(text);
  if (n > CConfig::kMaxText) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '"') return false;
  }
  return true;
}

// Every text of the settings can stand in config.conf as it is (no NUL inside either).
bool TextsStorable(const CConfig::Values &v) {
  for (const std::string *text :
       {&v.stop_url, &v.log_dir, &v.def_lang, &v.request_format, &v.block_page_lang})
    if (!IsStorable(text->c_str()) || text->size() != strlen(text->c_str())) return false;
  return true;
}

const char *Bool(bool on) {
  return on ? "TRUE" : "FALSE";
}

bool DirectoryExists(const std::string &path) {
  DIR *d = opendir(path.c_str());
  if (!d) return false;
  closedir(d);
  return true;
}

}  // namespace

CConfig::~CConfig() = default;

namespace {
// Versions are never reused, not even by another configuration object.
std::atomic<uint64_t> g_nextVersion{1};
}  // namespace

CConfig::CConfig() {
  // A fresh number from the shared counter, so a thread copy left by an earlier object at the same
  // address never matches this one; relaxed order is enough, as only uniqueness counts.
  m_version.store(g_nextVersion.fetch_add(1, std::memory_order_relaxed));
}

void CConfig::ChangedLocked() {
  // Called under the write lock, before m_values changes; the release pairs with Current's
  // acquire. A reader that sees the new number then waits on the read lock until the change is
  // done; one that copies new values under the old number just copies again next call.
  m_version.store(g_nextVersion.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
}

// Which fields a request_format shows: bit i for its position i ('1'); a position
// beyond the text reads as '0'.
uint32_t CConfig::FieldBits(const std::string &format) {
  // E.g. "1101" gives bits 0, 1 and 3, i.e. 11; characters past the 32nd are ignored and anything
  // but '1' counts as '0'.
  uint32_t bits = 0;
  for (size_t i = 0; i < format.size() && i < 32; ++i)
    if (format[i] == '1') bits |= uint32_t{1} << i;
  return bits;
}

const CConfig::Values &CConfig::Refresh() const {
  // One copy per thread shared by every CConfig, so a thread alternating between two objects
  // copies on each switch.
  thread_local ThreadCopy copy;
  uint64_t version = m_version.load(std::memory_order_acquire);
  if (copy.owner != this || copy.version != version) {
    CReadLock lock(m_lock);
    copy.values = m_values;
    copy.owner = this;
    copy.version = version;
  }
  // Published for Current's fast path, which checks owner and version before using it.
  t_copy = &copy;
  return copy.values;
}

std::string CConfig::FilePath() {
  return KlvInstallPath("etc/config.conf");
}

bool CConfig::Parse(const std::string &path, Values &v) {
  CParser parser;
  if (!parser.Create(path.c_str())) return false;
  std::string word, chunk;
  // The required keys, each in its place.
  if (!parser.GetStringParameter("active", word)) return false;
  // Any word but TRUE or MONITOR, FALSE or a misspelling alike, turns filtering off.
  v.active = word == "TRUE" ? FILTER_ACTIVE : word == "MONITOR" ? FILTER_MONITOR : FILTER_OFF;
  if (!parser.GetStringParameter("stop_url", v.stop_url) ||
      !parser.GetStringParameter("log_dir", v.log_dir) ||
      !parser.GetStringParameter("def_lang", v.def_lang) ||
      !parser.GetIntParameter("request_log", v.request_log) ||
      !parser.GetStringParameter("request_format", v.request_format) ||
      !parser.GetBoolParameter("crypt_state", v.crypt_state) ||
      !parser.GetIntParameter("log_days", v.log_days) ||
      !parser.GetStringParameter("log_chunk_size", chunk) ||
      !parser.GetBoolParameter("encrypt_reporter_protocol", v.encrypt_reporter_protocol))
    return false;
  // An unsigned 32-bit number, as Store writes it.
  char *end = nullptr;
  long long bytes = strtoll(chunk.c_str(), &end, 10);
  // Only a value with no leading number is refused; trailing text is ignored, so "12kb" reads as
  // 12.
  if (end == chunk.c_str()) return false;
  v.request_fields = FieldBits(v.request_format);
  // Clamped to 32 bits: "-5" gives 0 and "5000000000" gives 4294967295.
  v.log_chunk_size = bytes < 0 ? 0 : bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);

  // The optional keys, with their defaults when absent.
  v.domain_search = true;
  v.domain_search_len = 3;
  v.average_request_size = 4096;
  v.block_page_lang = "eng";
  std::string key;
  // At most eight optional keys are read; an unknown key or a failed read ends the loop, the rest
  // of the file is ignored, and a repeated key keeps its last value.
  for (int guard = 0; guard < 8 && parser.GetToken(key) >= 0; ++guard) {
    bool ok;
    if (key == "domain_search")
      ok = parser.GetBoolParameter("domain_search", v.domain_search);
    else if (key == "domain_search_len")
      ok = parser.GetIntParameter("domain_search_len", v.domain_search_len);
    else if (key == "average_request_size")
      ok = parser.GetIntParameter("average_request_size", v.average_request_size);
    else if (key == "block_page_lang")
      ok = parser.GetStringParameter("block_page_lang", v.block_page_lang);
    else
      break;
    if (!ok) break;
  }
  // An empty value read from the file also falls back to "eng".
  if (v.block_page_lang.empty()) v.block_page_lang = "eng";
  // A text that Store could not write back as it is makes the file unusable: loading it
  // would change the configuration at the next store.
  return TextsStorable(v);
}

bool CConfig::Load() {
  std::string path = FilePath();
  Values fresh;
  if (!Parse(path, fresh)) {
    syslog(LOG_ERR, "CConfig::Load: %s missing or incomplete; configuration kept", path.c_str());
    return false;
  }
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values = std::move(fresh);
  return true;
}

bool CConfig::Store() {
  Values v;
  {
    CReadLock lock(m_lock);
    v = m_values;
  }
  return Write(v);
}

bool CConfig::StoreChange(const std::function<void(Values &)> &change) {
  // Serialises StoreChange calls so two of them cannot start from the same values and lose one
  // change.
  std::lock_guard<std::mutex> serial(m_storeChange);
  Values v;
  {
    CReadLock lock(m_lock);
    v = m_values;
  }
  change(v);
  // Checked before writing, since change may set a text that the text setters would refuse.
  if (!TextsStorable(v)) return false;
  // Recomputed because change may edit request_format directly.
  v.request_fields = FieldBits(v.request_format);
  if (!Write(v)) return false;
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values = std::move(v);
  return true;
}

bool CConfig::Write(const Values &v) {
  char head[256];
  std::string text;
  text += "active ";
  // Any status other than FILTER_ACTIVE or FILTER_MONITOR is written as FALSE, which Parse reads
  // back as FILTER_OFF.
  text += v.active == FILTER_ACTIVE ? "TRUE" : v.active == FILTER_MONITOR ? "MONITOR" : "FALSE";
  text += "\nstop_url \"" + v.stop_url + "\"\n";
  text += "log_dir \"" + v.log_dir + "\"\n";
  text += "def_lang \"" + v.def_lang + "\"\n";
  snprintf(head, sizeof(head), "request_log %d\n", v.request_log);
  text += head;
  text += "request_format \"" + v.request_format + "\"\n";
  snprintf(head, sizeof(head),
           "crypt_state %s\nlog_days %d\nlog_chunk_size %u\nencrypt_reporter_protocol %s\n"
           "domain_search %s\ndomain_search_len %d\naverage_request_size %d\n",
           Bool(v.crypt_state), v.log_days, static_cast<unsigned>(v.log_chunk_size),
           Bool(v.encrypt_reporter_protocol), Bool(v.domain_search), v.domain_search_len,
           v.average_request_size);
  text += head;
  text += "block_page_lang \"" + v.block_page_lang + "\"\n";

  std::string path = FilePath();
  CAtomicFile file(path.c_str());
  // A failed Write skips Commit; either failure is logged and reported as false.
  if (!file.Write(text.data(), text.size()) || !file.Commit()) {
    syslog(LOG_ERR, "CConfig::Store: cannot write %s", path.c_str());
    return false;
  }
  return true;
}

void CConfig::Destroy() {
  // Only the fields below change; crypt_state, log_chunk_size and the domain-search and
  // request-size settings keep their values.
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.log_dir.clear();
  m_values.stop_url.clear();
  m_values.def_lang.clear();
  m_values.block_page_lang.clear();
  m_values.request_format.clear();
  m_values.request_fields = 0;
  m_values.active = FILTER_OFF;
  m_values.request_log = 0;
  m_values.log_days = 0;
  m_values.encrypt_reporter_protocol = false;
}

bool CConfig::SetText(std::string Values::*field, const char *text) {
  // A null text skips the check and empties the field.
  if (text && !IsStorable(text)) return false;
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.*field = text ? text : "";
  // Recomputed on every text change, so request_fields follows request_format whichever field was
  // set.
  m_values.request_fields = FieldBits(m_values.request_format);
  return true;
}

bool CConfig::SetLogDirectory(const char *dir) {
  return SetText(&Values::log_dir, dir);
}
bool CConfig::SetUrl(const char *url) {
  return SetText(&Values::stop_url, url);
}
bool CConfig::SetBlockPageLang(const char *lang) {
  return SetText(&Values::block_page_lang, lang);
}
bool CConfig::SetRequestFormat(const char *format) {
  return SetText(&Values::request_format, format);
}

std::string CConfig::GetLogDirectory() const {
  CReadLock lock(m_lock);
  return m_values.log_dir;
}
std::string CConfig::GetUrl() const {
  CReadLock lock(m_lock);
  return m_values.stop_url;
}
void CConfig::GetRequestFormat(std::string &out) const {
  CReadLock lock(m_lock);
  out.assign(m_values.request_format);
}
void CConfig::GetUrl(std::string &out) const {
  CReadLock lock(m_lock);
  out.assign(m_values.stop_url);
}
std::string CConfig::GetDefLang() const {
  CReadLock lock(m_lock);
  return m_values.def_lang;
}
std::string CConfig::GetBlockPageLang() const {
  CReadLock lock(m_lock);
  return m_values.block_page_lang;
}
std::string CConfig::GetRequestFormat() const {
  CReadLock lock(m_lock);
  return m_values.request_format;
}

void CConfig::SetStatus(eFILTERSTATUS status) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.active = status;
}
eFILTERSTATUS CConfig::GetStatus() const {
  CReadLock lock(m_lock);
  return m_values.active;
}
void CConfig::SetCryptReporterProtocol(bool on) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.encrypt_reporter_protocol = on;
}
bool CConfig::CryptReporterProtocol() const {
  CReadLock lock(m_lock);
  return m_values.encrypt_reporter_protocol;
}
void CConfig::SetRequestLog(int level) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.request_log = level;
}
int CConfig::GetRequestLog() const {
  CReadLock lock(m_lock);
  return m_values.request_log;
}
void CConfig::SetCrypt(bool on) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.crypt_state = on;
}
bool CConfig::GetCrypt() const {
  CReadLock lock(m_lock);
  return m_values.crypt_state;
}
void CConfig::SetLogDays(int days) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.log_days = days;
}
int CConfig::GetLogDays() const {
  CReadLock lock(m_lock);
  return m_values.log_days;
}
void CConfig::SetLogChunkSize(uint32_t bytes) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.log_chunk_size = bytes;
}
uint32_t CConfig::GetLogChunkSize() const {
  CReadLock lock(m_lock);
  return m_values.log_chunk_size;
}
void CConfig::SetDomainSearch(bool on) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.domain_search = on;
}
bool CConfig::GetDomainSearch() const {
  CReadLock lock(m_lock);
  return m_values.domain_search;
}
void CConfig::SetDomainSearchLen(int len) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.domain_search_len = len;
}
int CConfig::GetDomainSearchLen() const {
  CReadLock lock(m_lock);
  return m_values.domain_search_len;
}
void CConfig::SetAverageRequestSize(int bytes) {
  CWriteLock lock(m_lock);
  ChangedLocked();
  m_values.average_request_size = bytes;
}
int CConfig::GetAverageRequestSize() const {
  CReadLock lock(m_lock);
  return m_values.average_request_size;
}

bool CConfig::CopyLocalIp(time_t now, char *out) const {
  CReadLock lock(m_localIpLock);
  // Stale when never looked up, more than 300 s old, or dated after now (the clock went back):
  // looked up at 1000, it is reused through 1300 and looked up again at 1301.
  if (!m_localIpLooked || now - m_localIpTime > kLocalIpLifetime || now < m_localIpTime)
    return false;
  memcpy(out, m_localIp, sizeof(m_localIp));
  return true;
}

bool CConfig::GetHostIP(char *out) {
  if (!out) return false;
  time_t now = KlvNow();
  if (CopyLocalIp(now, out)) return true;
  // One look-up at a time: those that found the address old meanwhile take its result.
  std::lock_guard<std::mutex> lookup(m_localIpLookup);
  if (CopyLocalIp(now, out)) return true;
  ifaddrs *list = nullptr;
  // The cache is left as it was, so the next call tries again.
  if (getifaddrs(&list) != 0) {
    syslog(LOG_ERR, "CConfig::GetHostIP: getifaddrs: %s", strerror(errno));
    return false;
  }
  char found[16] = "";
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    // Only IPv4 addresses of interfaces that are up count.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN];
    const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
    if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text))) continue;
    // Only this exact text is skipped; another 127.x address would be taken.
    if (strcmp(text, "127.0.0.1") == 0) continue;
    snprintf(found, sizeof(found), "%s", text);
    break;
  }
  freeifaddrs(list);
  // None found (a host with loopback alone) is remembered as long as a found address:
  // every decision asks.
  CWriteLock lock(m_localIpLock);
  memcpy(m_localIp, found, sizeof(m_localIp));
  m_localIpTime = now;
  m_localIpLooked = true;
  memcpy(out, m_localIp, sizeof(m_localIp));
  return true;
}

bool CConfig::GetLocalIP(char *out) {
  if (!out) return false;
  // The bound address in host byte order (htonl below converts it); 0 means the servers listen on
  // every interface.
  uint32_t bound = g_ulBindIpLocal;
  if (bound == 0) return GetHostIP(out);
  // Every decision with the daemon's own block page asks: each thread writes the text once
  // (again only if the address changed, which only a test does).
  thread_local uint32_t written = 0;
  thread_local char text[16] = "";
  if (written != bound) {
    in_addr address;
    address.s_addr = htonl(bound);
    // written keeps its old value, so the next call converts again.
    if (!inet_ntop(AF_INET, &address, text, sizeof(text))) return false;
    written = bound;
  }
  memcpy(out, text, sizeof(text));
  return true;
}

namespace {

// Writes "http://", the address and the tail into out. Every decision checks for the
// block page, which asks for this text when the page is the daemon's own: no printf.
void LocalText(char *out, const char (&ip)[16], const char *tail, size_t tailLen) {
  size_t n = strnlen(ip, sizeof(ip) - 1);
  memcpy(out, "http://", 7);
  memcpy(out + 7, ip, n);
  memcpy(out + 7 + n, tail, tailLen);
  out[7 + n + tailLen] = '\0';
}

}  // namespace

bool CConfig::GetLocalHost(char *out) {
  char ip[16];
  if (!out || !GetLocalIP(ip)) return false;
  LocalText(out, ip, "", 0);
  return true;
}

bool CConfig::GetLocalUrl(char *out) {
  char ip[16];
  if (!out || !GetLocalIP(ip)) return false;
  LocalText(out, ip, "/*", 2);
  return true;
}

bool CConfig::CreateIncomingDir() {
  // An empty log directory makes this "/unilogs" at the file-system root.
  std::string base = GetLogDirectory() + "/unilogs";
  // mkdir is not recursive: a missing log directory makes this fail.
  if (!DirectoryExists(base) && mkdir(base.c_str(), 0755) != 0) return false;
  std::string incoming = base + "/incoming";
  // A failure here is ignored; only the first directory decides the result.
  if (!DirectoryExists(incoming)) mkdir(incoming.c_str(), 0755);
  return true;
}
