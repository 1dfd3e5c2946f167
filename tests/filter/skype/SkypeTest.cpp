// Skype detection without network peers: patterns, the cached and refused paths, settings.
#include "filter/skype/Skype.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "filter/skype/SkypeNetwork.h"
#include "foundation/containers/ListStr.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"

namespace {

// The daemon's side as the detector sees it: a known host address, no proxy.
class LocalNetwork : public klv::filter::ISkypeNetwork {
 public:
  // Writes the loopback address into out, so the caller's buffer needs room for its ten bytes with
  // the terminator; returning true tells the detector the host address is known, so requests get
  // past the no-network refusal.
  bool GetLocalIP(char *out) override {
    strcpy(out, "127.0.0.1");
    return true;
  }
  // Reports neither a proxy nor proxy authentication; the host, port and credential outputs are
  // left as the caller passed them.
  void GetProxy(bool &useProxy, char *, int &, bool &useAuth, char *, char *) override {
    useProxy = useAuth = false;
  }
};

// Points the installation at a temporary folder for the test's lifetime.
class InstallDir {
 public:
  // m_dir is declared before m_install, so the folder exists before CScopedInstallDir takes its
  // path, and members are destroyed in reverse order, so the install setting is undone before the
  // folder goes; the two .keep files make the etc and logs subfolders exist.
  InstallDir() : m_install(m_dir.Path()) {
    m_dir.Write("etc/.keep", "");
    m_dir.Write("logs/.keep", "");
  }
  const CTempDir &Dir() const { return m_dir; }

 private:
  CTempDir m_dir;
  CScopedInstallDir m_install;
};

// Every key the loader reads, one "key value" per line; the store check compares the written file
// byte for byte with this text, so order, spelling and the final newline must match what Store
// writes.
const char kFullConf[] =
    "MAR 10\nActive TRUE\nTTL 7200\nConnTimeout 3\nusePort80 TRUE\nusePort443 FALSE\n"
    "allowRequestsInProcess FALSE\nallowRequestsMAROverloaded TRUE\n"
    "allowRequestsTimeoutExpired TRUE\nstoreNegativeEntriesInCache TRUE\nhttpsTestActive FALSE\n";

}  // namespace

// Each ten-byte buffer goes to the static isSkype, which returns the number of the pattern it
// matches or -1 for none; the last three rows must match no pattern.
TEST(Skype, Patterns) {
  struct Case {
    unsigned char x[10];
    int pattern;
  } cases[] = {
      {{0, 0, 0, 0, 0xfb, 0x2c, 0x16, 0xeb, 0x42, 0x9e}, 1},
      {{0xa2, 0x28, 0, 0, 0xcb, 0x2f, 0x83, 0x2e, 0x16, 0}, 2},
      {{0x00, 0x2c, 0x01, 0x2c, 0x00, 0x2c, 0x00, 0x2c, 0x00, 0x2c}, 3},
      {{0, 0, 0, 0, 0xfb, 0x2c, 0x1c, 0x5e, 0x42, 0x9e}, 4},
      {{0xa2, 0x28, 0, 0, 0xcb, 0x2f, 0x83, 0x2e, 0x1c, 0}, 5},
      {{0, 0x2e, 0x00, 0x2d, 0x01, 0x2c, 0x01, 0x2d, 0, 0}, 6},
      {{0, 0x2e, 0, 0, 0, 0x2c, 0xfb, 0x2d, 0x1c, 0x5d}, 7},
      {{0x04, 0x2e, 0x00, 0, 0, 0, 0, 0, 0, 0}, 8},
      {{0x0c, 0x2e, 0x00, 0x2d, 0x01, 0x2c, 0x01, 0, 0, 0}, 8},
      {{0x0e, 0x2e, 0x00, 0x2d, 0x01, 0x2c, 0x01, 0, 0, 0}, -1},  // k = 7 is out of range
      {{0x01, 0x2e, 0, 0, 0, 0, 0, 0, 0, 0}, -1},                 // k = 0
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
  };
  // The row count comes from the array size, so rows can be added without touching the loop;
  // streaming i names the failing row.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(CSkype::isSkype(cases[i].x), cases[i].pattern) << i;
}

TEST(Skype, AnswersWithoutProbing) {
  InstallDir install;
  CSkype skype;
  char message[1024] = "";
  int cause = 0;
  // No network registered, so no known host address: nothing is probed.
  EXPECT_FALSE(skype.StopRequest("10.0.0.9", "127.0.0.2", "80", message, cause));
  // With no network registered, the request is refused with cause 500 and nothing is blocked.
  EXPECT_EQ(cause, 500);
  LocalNetwork network;
  klv::filter::SetSkypeNetwork(&network);
  EXPECT_FALSE(skype.StopRequest("127.0.0.1", "127.0.0.2", "80", message, cause));
  EXPECT_EQ(cause, 500);
  EXPECT_FALSE(skype.StopRequest("10.0.0.9", "127.0.0.2", "80", message, cause));
  // Another client with the network known, but detection not yet enabled, gives 800.
  EXPECT_EQ(cause, 800);

  // Enabling detection and watching port 80 lets cached answers apply; entries are keyed
  // "host:port" and carry the states "1", "0" and "2".
  skype.SetEnable(true);
  skype.Port80(true);
  skype.AddCacheEntrie("127.0.0.2:80", "1");
  skype.AddCacheEntrie("127.0.0.3:80", "0");
  skype.AddCacheEntrie("127.0.0.4:80", "2");
  // Cached "1" blocks with 250, "0" allows with 150, "2" blocks with 700; an uncached host on an
  // unwatched port, or a host or port holding line breaks, non-digits or too many digits, is
  // allowed with 400.
  struct Case {
    const char *host, *port;
    bool blocked;
    int cause;
  } cases[] = {
      {"127.0.0.2", "80", true, 250},
      {"127.0.0.3", "80", false, 150},
      {"127.0.0.4", "80", true, 700},
      {"127.0.0.5", "8080", false, 400},
      {"127.0.0.5", "443", false, 400},  // port 443 not watched
      {"127.0.0.5", "80\r\nX-Injected: 1", false, 400},
      {"127.0.0.5", "0080a", false, 400},
      {"127.0.0.5", "123456", false, 400},
      {"evil\r\nHost: x", "80", false, 400},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(skype.StopRequest("10.0.0.9", c.host, c.port, message, cause), c.blocked)
        << c.host << ":" << c.port;
    EXPECT_EQ(cause, c.cause) << c.host << ":" << c.port;
  }
  // A port that is not watched leaves no entry behind.
  ListStr running;
  skype.GetCacheElementsByType("2", running);
  // Only the "2" entry added above has that type, so none of the 400 answers left a pending entry.
  EXPECT_EQ(running.GetSize(), 1);
  // Restores the global so later tests see no network; network is still alive here, so the
  // registered pointer never dangles while in use.
  klv::filter::SetSkypeNetwork(nullptr);
}

TEST(Skype, CacheTimeToLive) {
  InstallDir install;
  CSkype skype;
  // A TTL of 1 is raised to 3600, while 0 and 7200 are kept as given.
  skype.SetCacheTTL(1);
  EXPECT_EQ(skype.GetCacheTTL(), 3600u);
  skype.SetCacheTTL(0);
  EXPECT_EQ(skype.GetCacheTTL(), 0u);
  skype.SetCacheTTL(7200);
  EXPECT_EQ(skype.GetCacheTTL(), 7200u);

  // A fixed clock makes ages exact: entries added at 1700000000 are 3600 seconds old after the
  // advance, equal to the TTL, and the "1" entry is then no longer reported, so an entry expires
  // when its age reaches the TTL.
  KlvSetClock(1700000000);
  skype.SetCacheTTL(3600);
  skype.AddCacheEntrie("127.0.0.2:80", "1");
  skype.AddCacheEntrie("127.0.0.3:80", "0");
  ListStr skypeHosts;
  skype.GetCacheElementsByType("1", skypeHosts);
  EXPECT_EQ(skypeHosts.GetSize(), 1);
  KlvAdvanceClock(3600);
  ListStr later;
  skype.GetCacheElementsByType("1", later);
  EXPECT_EQ(later.GetSize(), 0);
  // Removes the "0" entry only; the expired "1" entry is skipped by lookups but still held, so the
  // walk counts one.
  skype.ClearCacheByType("0");
  CCacheStrStr::iterator pos;
  char *key = nullptr;
  stStr *entry = nullptr;
  int n = 0;
  // The walk sets key to null past the last entry, which ends the loop.
  for (skype.CacheGetFirst(pos, key, entry); key; skype.CacheGetNext(pos, key, entry)) ++n;
  EXPECT_EQ(n, 1);  // the expired "1" entry stays until removed
  // An empty type clears every entry, so the walk starts with a null key.
  skype.ClearCacheByType("");
  skype.CacheGetFirst(pos, key, entry);
  EXPECT_EQ(key, nullptr);
  // The clock is process-wide; resetting it keeps later tests on real time.
  KlvResetClock();
}

TEST(Skype, SettingsFile) {
  InstallDir install;
  std::string conf = install.Dir().Write("etc/skype.conf", kFullConf);
  {
    CSkype skype;
    ASSERT_TRUE(skype.Load(conf.c_str()));
    EXPECT_EQ(skype.GetMaxActiveRequest(), 10u);
    EXPECT_TRUE(skype.IsEnable());
    EXPECT_EQ(skype.GetCacheTTL(), 7200u);
    EXPECT_EQ(skype.GetConnTimeout(), 3);
    EXPECT_TRUE(skype.UsePort80());
    EXPECT_FALSE(skype.UsePort443());
    EXPECT_FALSE(skype.AreRequestsInProcessAllowed());
    EXPECT_TRUE(skype.AreRequestsOverloadedAllowed());
    EXPECT_TRUE(skype.AreRequestsTimeoutExpiredAllowed());
    EXPECT_TRUE(skype.AreNegativesInCacheInserted());
    EXPECT_FALSE(skype.IsHttpsTestOn());
    std::string stored = install.Dir().File("etc/stored.conf");
    ASSERT_TRUE(skype.Store(stored.c_str()));
    EXPECT_EQ(CTempDir::Read(stored), kFullConf);
    // Store fails when the target folder does not exist.
    EXPECT_FALSE(skype.Store(install.Dir().File("absent/skype.conf").c_str()));
  }

  // Optional keys take their defaults; a required one missing fails the load.
  std::string minimal = kFullConf;
  // The first erase drops "MAR 10\n", the second cuts from the httpsTestActive line to the end,
  // leaving only the other keys.
  minimal.erase(0, minimal.find("Active"));
  minimal.erase(minimal.find("httpsTestActive"));
  CSkype skype;
  ASSERT_TRUE(skype.Load(install.Dir().Write("etc/min.conf", minimal).c_str()));
  // Without MAR the maximum is 0; without httpsTestActive the test is on.
  EXPECT_EQ(skype.GetMaxActiveRequest(), 0u);
  EXPECT_TRUE(skype.IsHttpsTestOn());

  // Removing any one of these lines makes Load fail.
  for (const char *key : {"Active", "TTL", "ConnTimeout", "usePort80", "usePort443",
                          "allowRequestsInProcess", "storeNegativeEntriesInCache"}) {
    std::string text = kFullConf;
    // find returns the first hit, which for each listed key is its own line: "Active " also occurs
    // inside "httpsTestActive ", but later in the text.
    size_t at = text.find(std::string(key) + " ");
    // Erases from the key through its newline: the length is the position after '\n' minus at.
    text.erase(at, text.find('\n', at) + 1 - at);
    EXPECT_FALSE(skype.Load(install.Dir().Write("etc/bad.conf", text).c_str())) << key;
  }
  // A null path and a missing file both fail the load.
  EXPECT_FALSE(skype.Load(nullptr));
  EXPECT_FALSE(skype.Load(install.Dir().File("etc/absent.conf").c_str()));
}
