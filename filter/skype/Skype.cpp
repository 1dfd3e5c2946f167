/*
 * Decides per request to a numeric host and port whether to block it, from a shared cache of
 * verdicts or by probing the destination live. StopRequest checks the cache under m_lock, marks
 * the destination "2" and counts the probe, then drops the lock while Connect (direct, or through
 * a proxy CONNECT tunnel) and httpsReq or otherReq exchange fixed byte sequences. JudgeReplies
 * XORs two reply windows with kMask, and isSkype maps the result to one of eight patterns. The
 * lock is then retaken to lower the probe count and turn the "2" into "1", "0", or an expiring or
 * removed entry. Load, StoreSettings and WriteLocked read and write the settings file; the cache
 * file is saved by StoreCache, Store, StoreSettings and the destructor.
 */
#include "filter/skype/Skype.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "filter/skype/SkypeNetwork.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/files/Parser.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/Base64.h"

// The single instance; its destructor saves the cache at static destruction, and only when
// g_szInstallDir is set.
CSkype g_Skype;

namespace {

// Sent first to port 443 destinations; bytes 83 to 92 of the reply to it become the first operand
// of JudgeReplies.
const unsigned char kHttpsProbe[72] = {
    0x80, 0x46, 0x01, 0x03, 0x01, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x05, 0x00,
    0x00, 0x04, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x09, 0x00, 0x00, 0x64, 0x00, 0x00, 0x62, 0x00,
    0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06, 0x01, 0x00, 0x80, 0x07, 0x00, 0xc0, 0x03,
    0x00, 0x80, 0x06, 0x00, 0x40, 0x02, 0x00, 0x80, 0x04, 0x00, 0x80, 0xf9, 0xd6, 0xcf, 0x34,
    0x15, 0x42, 0x4b, 0x80, 0xf1, 0x6e, 0x87, 0x8c, 0x8d, 0x5a, 0x83, 0x58};
// With the HTTPS test off, kHttpsA then kHttpsB follow the first probe; the first ten bytes of the
// reply are the second operand.
const unsigned char kHttpsA[14] = {0x71, 0xf5, 0x82, 0xdb, 0x01, 0xa3, 0x1e,
                                   0x25, 0xc3, 0x17, 0xc9, 0x5f, 0xd0, 0xef};
const unsigned char kHttpsB[26] = {0x33, 0xbe, 0x6d, 0x31, 0x31, 0x17, 0xd5, 0x2d, 0x92,
                                   0xbd, 0x4a, 0x0e, 0x75, 0xd2, 0x07, 0x1f, 0xf8, 0x8b,
                                   0xd6, 0x51, 0xa8, 0x8a, 0x2d, 0x9b, 0x5f, 0x19};
// On any other accepted port, kOtherA and kOtherB are each followed by one read; bytes 4 to 13 of
// the first reply and 0 to 9 of the second are combined.
const unsigned char kOtherA[14] = {0x92, 0xae, 0xa0, 0x61, 0xdb, 0xe6, 0x2d,
                                   0x45, 0x34, 0x93, 0x9b, 0xcb, 0x07, 0x2e};
const unsigned char kOtherB[26] = {0xe9, 0xf1, 0xe5, 0x51, 0xc6, 0x93, 0x8d, 0x0c, 0x45,
                                   0x7e, 0x1a, 0x89, 0x91, 0x74, 0x5d, 0x77, 0x23, 0xa9,
                                   0xe7, 0xaa, 0x05, 0xab, 0x62, 0x40, 0xab, 0x63};
// XORed into every combined reply; a decoded result equal to kMask itself (the two windows
// identical byte for byte) is pattern 3.
const unsigned char kMask[10] = {0x00, 0x2c, 0x01, 0x2c, 0x00, 0x2c, 0x00, 0x2c, 0x00, 0x2c};

// Callers' message buffers are taken to hold this many bytes.
const int kMessageSize = 1024;
// Longest proxy reply head accepted; the read buffer has one more byte for the terminator.
const int kProxyHead = 1024;

// A null message is ignored and a null text copies as empty; snprintf truncates and always
// terminates.
void CopyMessage(char *message, const char *text) {
  if (!message) return;
  snprintf(message, kMessageSize, "%s", text ? text : "");
}

// Both pointers must have n readable bytes; no bounds are checked here.
bool Equal(const unsigned char *x, const unsigned char *pattern, int n) {
  return memcmp(x, pattern, n) == 0;
}

// 1 to 5 decimal digits.
bool IsPortText(const char *port) {
  // Null or empty gives false; "99999" passes here, and StopRequest later accepts only the two
  // enabled port numbers.
  size_t n = port ? strlen(port) : 0;
  if (n < 1 || n > 5) return false;
  for (size_t i = 0; i < n; ++i) {
    if (port[i] < '0' || port[i] > '9') return false;
  }
  return true;
}

bool IsDottedIPv4(const char *host) {
  in_addr a;
  return host && strlen(host) < 16 && inet_pton(AF_INET, host, &a) == 1;
}

// The exception is heap-allocated and thrown by pointer; each catch copies its text and deletes
// it.
void SendAll(CBlockingSocket &s, const void *bytes, int n, int seconds) {
  if (s.Write(static_cast<const char *>(bytes), n, seconds) != n)
    throw new CBlockingSocketException("Unable to send probe.");
}

// One read of at most n bytes into a zero-filled buffer; a short reply leaves zeros.
void ReadReply(CBlockingSocket &s, unsigned char *buffer, int n, int seconds) {
  memset(buffer, 0, n);
  // The byte count is ignored on purpose; the zero fill stands in for missing bytes.
  s.Read(reinterpret_cast<char *>(buffer), n, seconds);
}

const char *PatternLine(int n) {
  static const char *kLines[] = {"skype ip pattern 1\n", "skype ip pattern 2\n",
                                 "skype ip pattern 3\n", "skype ip pattern 4\n",
                                 "skype ip pattern 5\n", "skype ip pattern 6\n",
                                 "skype ip pattern 7\n", "skype ip pattern 8\n"};
  // Any n outside 1 to 8, such as -1 or 0, gives "No Skype IP".
  return n >= 1 && n <= 8 ? kLines[n - 1] : "No Skype IP\n";
}

}  // namespace

CSkype::CSkype() = default;

// Without an installation directory nothing is written and the lock is not taken.
bool CSkype::StoreCache() {
  if (!g_szInstallDir) return false;
  CScopedLock lock(m_lock);
  return m_cache.Store(KlvInstallPath("etc/skype_cache.dat").c_str());
}

// Saves without taking m_lock, then empties the cache; skipped entirely when no installation
// directory is set.
CSkype::~CSkype() {
  if (!g_szInstallDir) return;
  std::string path = KlvInstallPath("etc/skype_cache.dat");
  m_cache.Store(path.c_str());
  m_cache.Clear();
}

// ---------------------------------------------------------------------------------------
// Patterns and probes

int CSkype::isSkype(const unsigned char *x) {
  static const unsigned char kPattern1[] = {0xfb, 0x2c, 0x16, 0xeb, 0x42, 0x9e};
  static const unsigned char kPattern2Head[] = {0xa2, 0x28};
  static const unsigned char kPattern2[] = {0xcb, 0x2f, 0x83, 0x2e, 0x16};
  static const unsigned char kPattern4[] = {0xfb, 0x2c, 0x1c, 0x5e, 0x42, 0x9e};
  static const unsigned char kPattern5[] = {0xcb, 0x2f, 0x83, 0x2e, 0x1c};
  static const unsigned char kPattern6[] = {0x2e, 0x00, 0x2d, 0x01, 0x2c, 0x01, 0x2d};
  static const unsigned char kPattern7[] = {0x2c, 0xfb, 0x2d, 0x1c, 0x5d};
  static const unsigned char kPattern8[] = {0x2e, 0x00, 0x2d, 0x01, 0x2c, 0x01};
  // x must have ten readable bytes; the furthest read is x[9]. Tests run in order and the first
  // match wins.
  if (!x) return -1;
  if (Equal(x + 4, kPattern1, 6)) return 1;
  if (Equal(x, kPattern2Head, 2) && Equal(x + 4, kPattern2, 5)) return 2;
  if (Equal(x, kMask, 10)) return 3;
  if (Equal(x + 4, kPattern4, 6)) return 4;
  if (Equal(x, kPattern2Head, 2) && Equal(x + 4, kPattern5, 5)) return 5;
  if (Equal(x + 1, kPattern6, 7)) return 6;
  if (x[1] == 0x2e && Equal(x + 5, kPattern7, 5)) return 7;
  // The first byte sets how many following bytes must match: x[0] = 0x08 gives k = 4 and compares
  // x[1..4]; 0x00 or 0x01 gives k = 0 and values of 14 and above give k above 6, both skipped.
  int k = x[0] / 2;
  if (k >= 1 && k <= 6 && Equal(x + 1, kPattern8, k)) return 8;
  return -1;
}

void CSkype::print_packet(const unsigned char *bytes, int count, bool matched) {
  // The path is copied under the lock and the file written without it, so logging does not hold up
  // other probes.
  std::string path;
  {
    CScopedLock lock(m_lock);
    path = m_logPath;
  }
  // An empty path, as before Load runs, writes to stdout only.
  CCheckedFile log(path.empty() ? nullptr : fopen(path.c_str(), "a"));
  for (int i = 0; i < count; ++i) {
    printf("0x%x ", bytes[i]);
    if (log) fprintf(log.Get(), "0x%x ", bytes[i]);
  }
  printf("\n");
  // The match marker goes only to the log; stdout gets the verdict line from JudgeReplies.
  if (log) fputs(matched ? " -Match\n" : " -NO_Match\n", log.Get());
}

int CSkype::JudgeReplies(const unsigned char *first, const unsigned char *second) {
  unsigned char x[10];
  // For example first[0] = 0x12 and second[0] = 0x34 give x[0] = 0x00 ^ 0x12 ^ 0x34 = 0x26, so k =
  // 19 and pattern 8 is skipped.
  for (int i = 0; i < 10; ++i) x[i] = kMask[i] ^ first[i] ^ second[i];
  int n = isSkype(x);
  print_packet(x, 10, n > 0);
  printf("%s", PatternLine(n));
  return n;
}

int CSkype::httpsReq(CBlockingSocket &s, char *message, int seconds) {
  // Read through its own lock, since StopRequest does not hold m_lock during the probe.
  bool httpsTest = IsHttpsTestOn();
  try {
    // reply1 holds 93 bytes so that the window at offset 83 ends exactly at its last byte.
    unsigned char reply1[93], reply2[249];
    SendAll(s, kHttpsProbe, sizeof(kHttpsProbe), seconds);
    memset(reply1, 0, sizeof(reply1));
    // One read; a short reply leaves the rest zero.
    int got = s.Read(reinterpret_cast<char *>(reply1), sizeof(reply1), seconds);
    // In test mode any reply byte counts as a match: 1 becomes cause 201, and 0 becomes cause 102.
    if (httpsTest) {
      if (got > 0) {
        printf("Skype IP (HttpsTest)\n");
        return 1;
      }
      printf("No Skype IP (HttpsTest)\n");
      return 0;
    }
    SendAll(s, kHttpsA, sizeof(kHttpsA), seconds);
    SendAll(s, kHttpsB, sizeof(kHttpsB), seconds);
    ReadReply(s, reply2, sizeof(reply2), seconds);
    return JudgeReplies(reply1 + 83, reply2);
  } catch (CBlockingSocketException *e) {
    CopyMessage(message, e->GetMessage());
    printf("error en deteccion Skype:%s", e->GetMessage());
    delete e;
    return -3;
  }
}

int CSkype::otherReq(CBlockingSocket &s, char *message, int seconds) {
  try {
    unsigned char reply1[14], reply2[10];
    SendAll(s, kOtherA, sizeof(kOtherA), seconds);
    ReadReply(s, reply1, sizeof(reply1), seconds);
    SendAll(s, kOtherB, sizeof(kOtherB), seconds);
    ReadReply(s, reply2, sizeof(reply2), seconds);
    // Offset 4 plus ten bytes ends exactly at the end of reply1's 14 bytes.
    return JudgeReplies(reply1 + 4, reply2);
  } catch (CBlockingSocketException *e) {
    CopyMessage(message, e->GetMessage());
    printf("error:%s", e->GetMessage());
    delete e;
    return -3;
  }
}

void CSkype::Connect(CBlockingSocket &s, const char *host, const char *port, int seconds) {
  bool useProxy = false, useAuth = false;
  char proxyHost[128] = "", user[128] = "", password[128] = "";
  int proxyPort = 0;
  // Asked without m_lock, since Connect runs while the lock is released.
  klv::filter::SkypeNetwork().GetProxy(useProxy, proxyHost, proxyPort, useAuth, user, password);
  // Guarantees termination whatever GetProxy wrote into the buffers.
  proxyHost[127] = user[127] = password[127] = '\0';

  s.Create(0);
  if (!useProxy) {
    // host and port were validated by StopRequest; the network-order address goes to CSockAddr in
    // host order, like the proxy's below.
    CSockAddr target(ntohl(inet_addr(host)), static_cast<unsigned short>(atoi(port)));
    s.Connect(target, seconds);
    return;
  }
  in_addr proxyAddr;
  // A bad proxy setting throws the same exception type as a socket failure, so StopRequest maps it
  // to -4.
  if (inet_pton(AF_INET, proxyHost, &proxyAddr) != 1 || proxyPort <= 0 || proxyPort > 65535)
    throw new CBlockingSocketException("Unable to connect socket.");
  CSockAddr proxy(ntohl(proxyAddr.s_addr), static_cast<unsigned short>(proxyPort));
  s.Connect(proxy, seconds);

  // The head ends here without its blank line; the branch below adds it, with or without
  // credentials.
  std::string head =
      std::string("CONNECT ") + host + ":" + port + " HTTP/1.0\r\nHost: " + host +
      "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n";
  char *encoded = nullptr;
  std::string credentials = std::string(user) + ":" + password;
  CBase64Ctl base64;
  // When encoding fails the CONNECT goes out without credentials rather than aborting.
  if (useAuth && base64.Encode(credentials.c_str(), encoded) && encoded) {
    head += std::string("Proxy-Authorization: Basic ") + encoded + "\r\n\r\n";
  } else {
    head += "\r\n";
  }
  // encoded is owned here; delete[] of a null pointer does nothing.
  delete[] encoded;
  SendAll(s, head.data(), static_cast<int>(head.size()), seconds);

  // The reply head, one byte at a time, up to an empty line; a head that does not fit
  // the buffer is a failed tunnel.
  char reply[kProxyHead + 1];
  int n = 0;
  bool complete = false;
  while (n < kProxyHead) {
    char c;
    // Each byte may wait three times the connect time-out; a closed connection or time-out ends
    // the loop incomplete.
    if (s.Read(&c, 1, 3 * seconds) <= 0) break;
    reply[n++] = c;
    if (c != '\n') continue;
    // Skips back over '\r' to look for the previous '\n': after "200 OK\r\n\r\n", n - 2 is '\r', i
    // then reaches '\n', and the head is complete; "\n\n" also ends it.
    int i = n - 2;
    while (i >= 0 && reply[i] == '\r') --i;
    if (i >= 0 && reply[i] == '\n') {
      complete = true;
      break;
    }
  }
  // n is at most kProxyHead here, inside the buffer.
  reply[n] = '\0';
  // A head of 1,024 bytes with no blank line, or any status other than 200, is refused.
  if (!complete || (!strstr(reply, "HTTP/1.0 200") && !strstr(reply, "HTTP/1.1 200"))) {
    printf("%s", reply);
    char text[kMessageSize];
    snprintf(text, sizeof(text),
             "Unable to connect with final destination %s:%s througth configurated proxy.", host,
             port);
    throw new CBlockingSocketException(text);
  }
}

// ---------------------------------------------------------------------------------------
// The decision

void CSkype::ExpireRunningLocked(const std::string &key) {
  // Caller holds m_lock. Re-adding "2" with a time-to-live lets it lapse; until then the
  // in-process setting still governs the destination.
  unsigned long ttl = m_cache.GetTTL();
  if (ttl != 0) {
    m_cache.AddKeyVal(key.c_str(), "2", ttl);
    return;
  }
  // Entries never expire: remove the entry instead, so that the destination is probed
  // again rather than blocked for ever. The cache removes by value, so the entry first
  // takes a value no other entry can hold.
  std::string marker = "\x7f" + key;
  // The removal runs only if the entry really took the marker value.
  if (m_cache.AddKeyVal(key.c_str(), marker.c_str(), 0))
    m_cache.ClearByValue(marker.c_str(), static_cast<int>(marker.size()));
}

bool CSkype::StopRequest(const char *client_ip, const char *host, const char *port, char *message,
                         int &cause) {
  // When the local address is unknown, or the client is this host itself, the request is allowed
  // with cause 500.
  char local[16] = "";
  if (!klv::filter::SkypeNetwork().GetLocalIP(local) ||
      strcmp(local, client_ip ? client_ip : "") == 0) {
    cause = 500;
    return false;
  }
  const char *h = host ? host : "";
  const char *p = port ? port : "";
  std::string key = std::string(h) + ":" + p;
  int seconds;
  {
    CScopedLock lock(m_lock);
    seconds = m_connTimeout;
    if (!m_active) {
      cause = 800;
      return false;
    }
    char value[16] = "";
    // "1" blocks (250); "2" blocks (700) unless in-process requests are allowed, in which case the
    // destination is probed again; any other value, such as "0", allows (150).
    if (m_cache.GetKeyVal(key.c_str(), value, sizeof(value)) > 0) {
      if (strcmp(value, "1") == 0) {
        cause = 250;
        return true;
      }
      if (strcmp(value, "2") == 0) {
        if (!m_allowInProcess) {
          cause = 700;
          return true;
        }
      } else {
        cause = 150;
        return false;
      }
    }
    // Only a well-formed destination is probed: both texts go into the CONNECT line.
    if (!IsPortText(p) || !IsDottedIPv4(h)) {
      cause = 400;
      return false;
    }
    int portNumber = atoi(p);
    if (portNumber != m_port80 && portNumber != m_port443) {
      cause = 400;
      return false;
    }
    // m_mar 0 means no limit. With m_mar 2, a request arriving while two probes run still probes
    // (count becomes 3); the next one gets cause 600.
    if (m_mar != 0 && m_activeProbes > static_cast<int>(m_mar)) {
      cause = 600;
      return !m_allowOverloaded;
    }
    // Marked before the lock is released, so concurrent requests for the same key see a running
    // probe.
    m_cache.AddKeyVal(key.c_str(), "2", 0);
    ++m_activeProbes;
  }

  int n;
  // Closed explicitly below, with close errors swallowed so they cannot replace the verdict.
  CBlockingSocket s;
  try {
    Connect(s, h, p, seconds);
    // Only the exact port text "443" takes the HTTPS probe; the other accepted port takes
    // otherReq.
    n = strcmp(p, "443") == 0 ? httpsReq(s, message, seconds) : otherReq(s, message, seconds);
  } catch (CBlockingSocketException *e) {
    CopyMessage(message, e->GetMessage());
    delete e;
    n = -4;  // failure before the probe ran
  }
  try {
    if (s.IsOpen()) s.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }

  CScopedLock lock(m_lock);
  --m_activeProbes;
  // The running entry is expired only if it still reads "2", since the cache may have changed
  // while the lock was released.
  if (n == -4) {
    char value[16] = "";
    if (m_cache.GetKeyVal(key.c_str(), value, sizeof(value)) > 0 && strcmp(value, "2") == 0)
      ExpireRunningLocked(key);
    cause = 300;
    return !m_allowTimeoutExpired;
  }
  if (n > 0) {
    m_cache.AddKeyVal(key.c_str(), "1", 0);
    // Patterns 1 to 8 give causes 201 to 208.
    cause = 200 + n;
    return true;
  }
  char value[16] = "";
  // Re-read because another thread or the administration pages may have changed the entry during
  // the probe.
  if (m_cache.GetKeyVal(key.c_str(), value, sizeof(value)) > 0) {
    if (strcmp(value, "1") == 0) {
      cause = 250;
      return true;
    }
    if (strcmp(value, "2") == 0) {
      // A socket failure never stores a negative; with negatives off, the destination can simply
      // be probed again later.
      if (n == -3 || !m_storeNegatives) {
        ExpireRunningLocked(key);
      } else {
        m_cache.AddKeyVal(key.c_str(), "0", 0);
      }
    } else {
      cause = 150;
      return false;
    }
  } else if (m_storeNegatives && n != -3) {
    m_cache.AddKeyVal(key.c_str(), "0", 0);
  }
  if (n == -1) {
    cause = 101;
    return false;
  }
  if (n == 0) {
    cause = 102;
    return false;
  }
  // Reached for n == -3, the socket failure during the probe.
  cause = 300;
  return !m_allowTimeoutExpired;
}

// ---------------------------------------------------------------------------------------
// Settings

void CSkype::SetEnable(bool on) {
  CScopedLock lock(m_lock);
  m_active = on;
}
bool CSkype::IsEnable() {
  CScopedLock lock(m_lock);
  return m_active;
}
void CSkype::SetCacheTTL(unsigned long seconds) {
  CScopedLock lock(m_lock);
  m_cache.SetTTL(seconds);
}
unsigned long CSkype::GetCacheTTL() {
  CScopedLock lock(m_lock);
  return m_cache.GetTTL();
}
void CSkype::SetMaxActiveRequest(unsigned int n) {
  CScopedLock lock(m_lock);
  m_mar = n;
}
unsigned int CSkype::GetMaxActiveRequest() {
  CScopedLock lock(m_lock);
  return m_mar;
}
void CSkype::Port80(bool on) {
  CScopedLock lock(m_lock);
  // -1 never equals a parsed port number, so a disabled port is refused in StopRequest.
  m_port80 = on ? 80 : -1;
}
bool CSkype::UsePort80() {
  CScopedLock lock(m_lock);
  return m_port80 == 80;
}
void CSkype::Port443(bool on) {
  CScopedLock lock(m_lock);
  m_port443 = on ? 443 : -1;
}
bool CSkype::UsePort443() {
  CScopedLock lock(m_lock);
  return m_port443 == 443;
}
void CSkype::SetConnTimeout(int seconds) {
  CScopedLock lock(m_lock);
  m_connTimeout = seconds;
}
int CSkype::GetConnTimeout() {
  CScopedLock lock(m_lock);
  return m_connTimeout;
}
void CSkype::AllowRequestsInProcess(bool on) {
  CScopedLock lock(m_lock);
  m_allowInProcess = on;
}
bool CSkype::AreRequestsInProcessAllowed() {
  CScopedLock lock(m_lock);
  return m_allowInProcess;
}
void CSkype::AllowRequestsOverloaded(bool on) {
  CScopedLock lock(m_lock);
  m_allowOverloaded = on;
}
bool CSkype::AreRequestsOverloadedAllowed() {
  CScopedLock lock(m_lock);
  return m_allowOverloaded;
}
void CSkype::AllowRequestsTimeoutExpired(bool on) {
  CScopedLock lock(m_lock);
  m_allowTimeoutExpired = on;
}
bool CSkype::AreRequestsTimeoutExpiredAllowed() {
  CScopedLock lock(m_lock);
  return m_allowTimeoutExpired;
}
void CSkype::InsertNegativesInCache(bool on) {
  CScopedLock lock(m_lock);
  m_storeNegatives = on;
}
bool CSkype::AreNegativesInCacheInserted() {
  CScopedLock lock(m_lock);
  return m_storeNegatives;
}
void CSkype::SetHttpsTest(bool on) {
  CScopedLock lock(m_lock);
  m_httpsTest = on;
}
bool CSkype::IsHttpsTestOn() {
  CScopedLock lock(m_lock);
  return m_httpsTest;
}
int CSkype::GetActiveRequest() {
  CScopedLock lock(m_lock);
  return m_activeProbes;
}

void CSkype::CacheGetFirst(CCacheStrStr::iterator &position, char *&key, stStr *&entry) {
  CScopedLock lock(m_lock);
  m_cache.GetFirst(position, key, entry);
}
void CSkype::CacheGetNext(CCacheStrStr::iterator &position, char *&key, stStr *&entry) {
  CScopedLock lock(m_lock);
  m_cache.GetNext(position, key, entry);
}
bool CSkype::AddCacheEntrie(const char *key, const char *value) {
  CScopedLock lock(m_lock);
  return m_cache.AddKeyVal(key, value, 0);
}
void CSkype::ClearCacheByType(const char *value) {
  CScopedLock lock(m_lock);
  // Null or empty empties the whole cache.
  if (!value || !value[0]) {
    m_cache.Clear();
  } else {
    // Passes a length of 1, so only the first character of value is used to select entries.
    m_cache.ClearByValue(value, 1);
  }
}
void CSkype::GetCacheElementsByType(const char *value, ListStr &list) {
  CScopedLock lock(m_lock);
  if (value && value[0]) m_cache.GetListByValue(value, 1, list);
}

// ---------------------------------------------------------------------------------------
// Files

bool CSkype::Load(const char *path) {
  if (!path) return false;
  CScopedLock lock(m_lock);
  // Ports are disabled before parsing, so a failed parse leaves both refused.
  m_logPath = KlvInstallPath("logs/skypePatterns.log");
  m_port80 = -1;
  m_port443 = -1;
  // The cache is loaded before parsing and stays loaded even when the settings turn out
  // incomplete.
  m_cache.Load(KlvInstallPath("etc/skype_cache.dat").c_str());

  CParser parser;
  if (!parser.Create(path)) return false;
  std::string next;
  int value = 0;
  bool flag = false;
  // MAR is optional and must come first; without it there is no probe limit.
  if (parser.GetToken(next) >= 0 && next == "MAR") {
    if (!parser.GetIntParameter("MAR", value)) return false;
    m_mar = static_cast<unsigned int>(value);
  } else {
    m_mar = 0;
  }
  bool complete = false;
  int ttl = 0;
  // Active, TTL and ConnTimeout must all be present, in this order.
  if (parser.GetBoolParameter("Active", flag)) {
    m_active = flag;
    if (parser.GetIntParameter("TTL", ttl) && parser.GetIntParameter("ConnTimeout", value)) {
      m_connTimeout = value;
      complete = true;
    }
  }
  // An early false leaves the fields set so far in force.
  if (!complete) return false;
  if (!parser.GetBoolParameter("usePort80", flag)) return false;
  m_port80 = flag ? 80 : -1;
  if (!parser.GetBoolParameter("usePort443", flag)) return false;
  m_port443 = flag ? 443 : -1;
  if (!parser.GetBoolParameter("allowRequestsInProcess", m_allowInProcess)) return false;
  if (!parser.GetBoolParameter("allowRequestsMAROverloaded", m_allowOverloaded)) return false;
  if (!parser.GetBoolParameter("allowRequestsTimeoutExpired", m_allowTimeoutExpired)) return false;
  if (!parser.GetBoolParameter("storeNegativeEntriesInCache", m_storeNegatives)) return false;
  // httpsTestActive is optional and defaults to on.
  m_httpsTest = true;
  if (parser.GetToken(next) >= 0 && next == "httpsTestActive") {
    parser.GetBoolParameter("httpsTestActive", m_httpsTest);
  }
  // A negative TTL becomes 0, so entries never expire; the TTL is applied only after the whole
  // file has parsed.
  m_cache.SetTTL(ttl < 0 ? 0 : static_cast<unsigned long>(ttl));
  return true;
}

bool CSkype::Store(const char *path) {
  if (!path) return false;
  CScopedLock lock(m_lock);
  // The cache is written first, so it is saved even when the settings file cannot be.
  bool cache = m_cache.Store(KlvInstallPath("etc/skype_cache.dat").c_str());
  return WriteLocked(path, SettingsLocked()) && cache;
}

CSkype::Settings CSkype::GetSettings() {
  CScopedLock lock(m_lock);
  return SettingsLocked();
}

CSkype::Settings CSkype::SettingsLocked() {
  Settings s;
  s.active = m_active;
  s.mar = m_mar;
  s.ttl = m_cache.GetTTL();
  s.connTimeout = m_connTimeout;
  s.port80 = m_port80 == 80;
  s.port443 = m_port443 == 443;
  s.allowInProcess = m_allowInProcess;
  s.allowOverloaded = m_allowOverloaded;
  s.allowTimeoutExpired = m_allowTimeoutExpired;
  s.storeNegatives = m_storeNegatives;
  s.httpsTest = m_httpsTest;
  return s;
}

bool CSkype::StoreSettings(const char *path, const Settings &settings) {
  if (!path) return false;
  CScopedLock lock(m_lock);
  // The cache result is ignored; only the settings write decides the return value.
  m_cache.Store(KlvInstallPath("etc/skype_cache.dat").c_str());
  // The file holds the TTL the cache keeps, which rounds a short one up.
  Settings s = settings;
  s.ttl = CCacheStrStr::KeptTTL(s.ttl);
  if (!WriteLocked(path, s)) return false;
  // Fields change only after the file is committed.
  m_active = s.active;
  m_mar = s.mar;
  m_cache.SetTTL(s.ttl);
  m_connTimeout = s.connTimeout;
  m_port80 = s.port80 ? 80 : -1;
  m_port443 = s.port443 ? 443 : -1;
  m_allowInProcess = s.allowInProcess;
  m_allowOverloaded = s.allowOverloaded;
  m_allowTimeoutExpired = s.allowTimeoutExpired;
  m_storeNegatives = s.storeNegatives;
  m_httpsTest = s.httpsTest;
  return true;
}

bool CSkype::WriteLocked(const char *path, const Settings &s) {
  // The lines are written in the order Load reads them; Commit decides whether path holds the new
  // text.
  CAtomicFile file(path);
  FILE *f = file.Stream();
  if (!f) return false;
  auto b = [](bool v) { return v ? "TRUE" : "FALSE"; };
  fprintf(f, "MAR %d\n", static_cast<int>(s.mar));
  fprintf(f, "Active %s\n", b(s.active));
  // TTL and MAR are written as signed ints, the form Load reads back.
  fprintf(f, "TTL %d\n", static_cast<int>(s.ttl));
  fprintf(f, "ConnTimeout %d\n", s.connTimeout);
  fprintf(f, "usePort80 %s\n", b(s.port80));
  fprintf(f, "usePort443 %s\n", b(s.port443));
  fprintf(f, "allowRequestsInProcess %s\n", b(s.allowInProcess));
  fprintf(f, "allowRequestsMAROverloaded %s\n", b(s.allowOverloaded));
  fprintf(f, "allowRequestsTimeoutExpired %s\n", b(s.allowTimeoutExpired));
  fprintf(f, "storeNegativeEntriesInCache %s\n", b(s.storeNegatives));
  fprintf(f, "httpsTestActive %s\n", b(s.httpsTest));
  return file.Commit();
}
