/*
 * Tests CUpdates and its file functions LoadUpdates and StoreUpdates: whether settings read back
 * unchanged after a store, what the loader checks and clamps, how the server list rotates on
 * errors, when the schedule allows an update, and that stores running at the same time are
 * serialised. Read and ServerOf copy the values out through GetData and GetServer so that each
 * test can compare plain values.
 */
#include "updates/settings/Updates.h"

#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/system/Clock.h"
#include "tests/support/Fifo.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// The smallest file with every required key; tests edit single lines of it.
const char kBase[] =
    "frequency 1\nstart_time 0\nend_time 24\ntime_interval 3600\nweek_day mon\n"
    "month_day 1\nuse_proxy 0\nproxy \"\"\nport 0\nlSleepBetweenActions 30\n"
    "lSleepNoAction 300\n";

// Buffers sized for what GetData writes into them.
struct Got {
  int interval, frequency, start, end, monthDay, port, bet, no, size;
  bool useProxy, useAuth;
  char weekDay[4], proxy[1024], servers[10 * 1024], user[128], pass[128];
};

Got Read(CUpdates &u) {
  Got g;
  u.GetData(g.interval, g.frequency, g.start, g.end, g.weekDay, g.monthDay, g.useProxy, g.proxy,
            g.port, g.servers, g.bet, g.no, g.size, g.useAuth, g.user, g.pass);
  return g;
}

// GetServer hands back strings allocated with new[] that the caller must free. User and password
// may be null and are then reported as "(null)", while host and path are read as non-null.
std::string ServerOf(CUpdates &u, int *port = nullptr, std::string *user = nullptr,
                     std::string *pass = nullptr, std::string *path = nullptr) {
  char *h, *us, *pw, *pa;
  int p;
  u.GetServer(h, p, us, pw, pa);
  std::string host = h;
  if (port) *port = p;
  if (user) *user = us ? us : "(null)";
  if (pass) *pass = pw ? pw : "(null)";
  if (path) *path = pa;
  delete[] h;
  delete[] us;
  delete[] pw;
  delete[] pa;
  return host;
}

TEST(Updates, StoreThenLoadWithDefaultsReadsBack) {
  CTempDir dir;
  CUpdates stored;
  std::string path = dir.File("updates.conf");
  ASSERT_TRUE(StoreUpdates(path.c_str(), stored));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The settings file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CUpdates loaded;
  ASSERT_TRUE(LoadUpdates(path.c_str(), loaded)) << CTempDir::Read(path);
  Got g = Read(loaded);
  EXPECT_EQ(g.frequency, 1);
  EXPECT_EQ(g.end, 24);
  EXPECT_STREQ(g.proxy, "");
  EXPECT_STREQ(g.servers, "");
  EXPECT_EQ(g.size, 20);
  // A file with no hosts still yields the two built-in servers, while the servers text stays
  // empty.
  EXPECT_EQ(loaded.GetServerCount(), 2);
}

TEST(Updates, StoreThenLoadKeepsEveryValue) {
  CTempDir dir;
  CUpdates u;
  u.SetData(5, 2, 3, 22, "TUE", 7, true, "proxy.local", 3128, 40, 400, 33, true, "Bob Smith",
            "S3cret pass");
  ASSERT_TRUE(u.SetServer("a.example:8080/dir"));
  ASSERT_TRUE(u.SetServer("u:P@b.example"));
  std::string path = dir.File("updates.conf");
  ASSERT_TRUE(StoreUpdates(path.c_str(), u));
  std::string text = CTempDir::Read(path);
  EXPECT_EQ(text.find("S3cret"), std::string::npos) << "password stored in the clear";
  CUpdates l;
  ASSERT_TRUE(LoadUpdates(path.c_str(), l)) << text;
  Got g = Read(l);
  EXPECT_EQ(g.interval, 5);
  EXPECT_EQ(g.frequency, 2);
  // The week day comes back in lower case; servers are joined with one space.
  EXPECT_STREQ(g.weekDay, "tue");
  EXPECT_TRUE(g.useProxy);
  EXPECT_STREQ(g.proxy, "proxy.local");
  EXPECT_EQ(g.port, 3128);
  EXPECT_STREQ(g.servers, "a.example:8080/dir u:P@b.example");
  EXPECT_EQ(g.bet, 40);
  EXPECT_EQ(g.no, 400);
  EXPECT_EQ(g.size, 33);
  EXPECT_TRUE(g.useAuth);
  EXPECT_STREQ(g.user, "Bob Smith");
  EXPECT_STREQ(g.pass, "S3cret pass");
}

TEST(Updates, StoreRefusesValuesThatWouldNotReadBack) {
  CTempDir dir;
  std::string path = dir.File("updates.conf");
  CUpdates u;
  // A quote in the user name, and next a space in the proxy name, would not parse back, so each
  // store fails and nothing is left at the path.
  u.SetData(5, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, true, "a\"b", "");
  EXPECT_FALSE(StoreUpdates(path.c_str(), u));
  u.SetData(5, 1, 0, 24, "mon", 1, false, "two words", 0, 30, 300, 20, false, "", "");
  EXPECT_FALSE(StoreUpdates(path.c_str(), u));
  EXPECT_EQ(CTempDir::Read(path), "");
}

// The consolidation and the settings page store at once. A pipe in place of the temporary
// file holds the first store between its snapshot and its rename (that store then fails:
// a pipe is no file). The second waits for it rather than write the same temporary file or
// be overwritten by the older snapshot, and the file ends with the newer settings.
TEST(Updates, StoresRunOneAtATime) {
  CTempDir dir;
  std::string path = dir.File("updates.conf");
  CUpdates u;
  // The first store makes sure the file exists before the temporary path is replaced by a pipe.
  ASSERT_TRUE(StoreUpdates(path.c_str(), u));
  std::atomic<bool> firstDone{false}, secondDone{false}, secondStored{false};
  klvtest::CJoiningThread first, second;
  klvtest::CFifo temp(path + ".tmp");
  ASSERT_TRUE(temp.Ok());
  // With the pipe full, the first store blocks in its write while holding the pipe open.
  ASSERT_TRUE(temp.Fill());
  u.SetData(1, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
  first = klvtest::CJoiningThread([&] {
    StoreUpdates(path.c_str(), u);
    firstDone = true;
  });
  // Openers counts the stores that have the pipe open; once it is above zero, the first store is
  // inside its write.
  EXPECT_TRUE(klvtest::WaitUntil([&] { return temp.Openers() > 0; }));
  u.SetData(2, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
  second = klvtest::CJoiningThread([&] {
    secondStored = StoreUpdates(path.c_str(), u);
    secondDone = true;
  });
  // Only a slow second store can let this pass without the lock.
  EXPECT_FALSE(klvtest::WaitUntil([&] { return temp.Openers() > 1; }, 1000));
  // A store waiting in its write goes on as the pipe is read.
  EXPECT_TRUE(klvtest::WaitUntil([&] {
    temp.Drain();
    return firstDone && secondDone;
  }));
  // Releasing the pipe lets the blocked write finish before the threads are joined.
  temp.Release();
  first.Join();
  second.Join();
  EXPECT_TRUE(secondStored);
  CUpdates loaded;
  ASSERT_TRUE(LoadUpdates(path.c_str(), loaded)) << CTempDir::Read(path);
  // Interval 2 shows that the later store, not the earlier snapshot, ends up in the file.
  EXPECT_EQ(Read(loaded).interval, 2);
}

TEST(Updates, LoadChecksRangesAndFloors) {
  struct Case {
    std::string from, to;
    bool ok;
  } cases[] = {
      {"end_time 24", "end_time 25", false},
      {"start_time 0", "start_time 24", false},
      {"month_day 1", "month_day 29", false},
      {"month_day 1", "month_day 0", true},
      {"frequency 1", "frequency 4", false},
      {"week_day mon", "week_day monday", false},
      {"time_interval 3600", "time_interval x", false},
      {"proxy \"\"", "", false},  // a required key missing
  };
  CTempDir dir;
  for (const auto &c : cases) {
    std::string text = kBase;
    // An empty replacement removes the line, such as the required proxy key.
    text.replace(text.find(c.from), c.from.size(), c.to);
    std::string path = dir.Write("u.conf", text);
    CUpdates u;
    EXPECT_EQ(LoadUpdates(path.c_str(), u), c.ok) << c.to;
  }
  std::string text = kBase;
  // The counts 23 and 18 are the lengths of the lines being replaced.
  text.replace(text.find("lSleepBetweenActions 30"), 23, "lSleepBetweenActions 10");
  text.replace(text.find("lSleepNoAction 300"), 18, "lSleepNoAction 0");
  CUpdates u;
  ASSERT_TRUE(LoadUpdates(dir.Write("a.conf", text + "size 99\n").c_str(), u));
  // Values below their floors are raised to them: 10 becomes 30 and 0 becomes 300. Size is clamped
  // into the range 1 to 50.
  EXPECT_EQ(u.GetBetActions(), 30);
  EXPECT_EQ(u.GetBetNoActions(), 300);
  EXPECT_EQ(u.GetSize(), 50);
  ASSERT_TRUE(LoadUpdates(dir.Write("b.conf", text + "size 0\n").c_str(), u));
  EXPECT_EQ(u.GetSize(), 1);
}

TEST(Updates, OptionalKeysMayBeLeftOut) {
  CTempDir dir;
  UriCode coder(KlvKeys().uricode.c_str());
  // The proxy password is stored encoded with UriCode and comes back decoded; a missing proxy user
  // reads as empty and a missing size as 20.
  std::string pass = coder.encode("pw");
  std::string text = std::string(kBase) + "use_proxy_auth 1\nproxy_pass \"" + pass + "\"\n";
  CUpdates u;
  ASSERT_TRUE(LoadUpdates(dir.Write("u.conf", text).c_str(), u));
  Got g = Read(u);
  EXPECT_EQ(g.size, 20);
  EXPECT_TRUE(g.useAuth);
  EXPECT_STREQ(g.user, "");
  EXPECT_STREQ(g.pass, "pw");
  EXPECT_EQ(u.GetServerCount(), 2);
}

TEST(Updates, ReloadReplacesTheServerList) {
  CTempDir dir;
  std::string path = dir.Write("u.conf", std::string(kBase) + "hosts h1 h2:81\nuse_proxy_auth 0\n");
  CUpdates u;
  ASSERT_TRUE(LoadUpdates(path.c_str(), u));
  // Loading the same file twice does not add the hosts twice.
  ASSERT_TRUE(LoadUpdates(path.c_str(), u));
  EXPECT_EQ(u.GetServerCount(), 2);
  dir.Write("u.conf", std::string(kBase) + "hosts h3\n");
  ASSERT_TRUE(LoadUpdates(path.c_str(), u));
  EXPECT_EQ(u.GetServerCount(), 1);
  EXPECT_EQ(ServerOf(u), "h3");
  dir.Write("u.conf", kBase);
  ASSERT_TRUE(LoadUpdates(path.c_str(), u));
  // Once the hosts line is dropped, the built-in pair returns and the servers text is empty again.
  EXPECT_EQ(u.GetServerCount(), 2);
  EXPECT_STREQ(Read(u).servers, "");
}

// The built-in pair is the installation's (etc/keys.conf), taken when a load finds no hosts.
TEST(Updates, TheBuiltInPairComesFromTheInstallationKeys) {
  CTempDir dir;
  ASSERT_TRUE(KlvLoadKeys(
      dir.Write("keys.conf", "update_host 127.0.0.1:8001\nupdate_host2 127.0.0.1:8002/u\n")
          .c_str()));
  CUpdates u;
  ASSERT_TRUE(LoadUpdates(dir.Write("u.conf", kBase).c_str(), u));
  // The pair is copied at load time, so resetting the keys afterwards does not change it. The
  // second host (port 8002) is tried first, and after an error the first one (port 8001).
  KlvResetKeys();
  int port = 0;
  std::string user, pass, path;
  EXPECT_EQ(ServerOf(u, &port, &user, &pass, &path), "127.0.0.1");
  EXPECT_EQ(port, 8002);
  EXPECT_EQ(path, "/u/listall3.crp");
  EXPECT_EQ(user, KlvKeys().updateUser);
  u.SetErrorServer();
  EXPECT_EQ(ServerOf(u, &port), "127.0.0.1");
  EXPECT_EQ(port, 8001);
  EXPECT_STREQ(Read(u).servers, "");
}

TEST(Updates, ServersRotateAndCarryTheirAccount) {
  CUpdates u;
  std::string user, pass, path;
  int port;
  // A fresh object uses the second built-in host with the installation's account and the default
  // list path.
  EXPECT_EQ(ServerOf(u, &port, &user, &pass, &path), KlvKeys().updateHost2);
  EXPECT_EQ(user, KlvKeys().updateUser);
  EXPECT_EQ(pass, KlvKeys().updatePassword);
  EXPECT_EQ(path, "/listall3.crp");
  ASSERT_TRUE(u.SetServer("a"));
  // An empty user in ":@" gets a built-in user name. A trailing slash in the path is not doubled,
  // and a user with no password leaves the password null.
  ASSERT_TRUE(u.SetServer(":@b:8080/dir"));
  ASSERT_TRUE(u.SetServer("Me:PassWord@c/dir/"));
  ASSERT_TRUE(u.SetServer("me@d"));
  EXPECT_FALSE(u.SetServer(""));
  // An empty entry and a port above 65535 are refused.
  EXPECT_FALSE(u.SetServer("e:99999"));
  EXPECT_EQ(ServerOf(u, &port, &user, &pass, &path), "a");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(user, "(null)");
  u.SetErrorServer();
  EXPECT_EQ(ServerOf(u, &port, &user, &pass, &path), "b");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(user, "kelvane");
  EXPECT_EQ(path, "/dir/listall3.crp");
  u.SetErrorServer();
  EXPECT_EQ(ServerOf(u, &port, &user, &pass, &path), "c");
  EXPECT_EQ(user, "Me");
  EXPECT_EQ(pass, "PassWord");
  EXPECT_EQ(path, "/dir/listall3.crp");
  u.SetErrorServer();
  EXPECT_EQ(ServerOf(u, &port, &user, &pass), "d");
  EXPECT_EQ(pass, "(null)");
  u.SetErrorServer();
  // After the last server an error wraps back to the first.
  EXPECT_EQ(ServerOf(u), "a");
  // The list holds at most ten entries, yet SetServer still returns true once it is full.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(u.SetServer("x"));
  EXPECT_EQ(u.GetServerCount(), 10);
}

TEST(Updates, ScheduleOpensOnceADayUnlessSettingsChange) {
  // The schedule is judged in UTC, so the clock's hour is 10 and its day of month is 5.
  setenv("TZ", "UTC", 1);
  tzset();
  // Monday 2026-01-05 10:00 UTC.
  const time_t monday = 1767607200;
  KlvSetClock(monday);
  CUpdates u;
  u.SetData(3600, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
  EXPECT_TRUE(u.UpdateNow());
  // Updated closes the day, and calling SetData again, even with the same values, reopens it; a
  // day later it opens again.
  u.Updated();
  EXPECT_FALSE(u.UpdateNow());
  KlvAdvanceClock(60);
  u.SetData(3600, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
  EXPECT_TRUE(u.UpdateNow());
  u.Updated();
  KlvAdvanceClock(86400);
  EXPECT_TRUE(u.UpdateNow());
  struct Case {
    int frequency, start, end, monthDay;
    const char *day;
    bool open;
  } cases[] = {
      {2, 0, 24, 1, "MON", true},  {2, 0, 24, 1, "tue", false},  {3, 0, 24, 5, "mon", true},
      {3, 0, 24, 0, "mon", false}, {1, 11, 24, 1, "mon", false}, {1, 0, 10, 1, "mon", false},
      {1, 10, 11, 1, "mon", true}, {4, 0, 24, 1, "mon", false},
  };
  // Frequency 2 opens only on the matching week day, ignoring case, and frequency 3 only on the
  // matching day of the month. Hour 10 must fall in the range from start up to but not including
  // end, and frequency 4 never opens.
  for (const auto &c : cases) {
    KlvSetClock(monday);
    CUpdates s;
    s.SetData(3600, c.frequency, c.start, c.end, c.day, c.monthDay, false, "", 0, 30, 300, 20,
              false, "", "");
    EXPECT_EQ(s.UpdateNow(), c.open) << c.frequency << " " << c.day << " " << c.start;
  }
  KlvResetClock();
}

TEST(Updates, ValidDay) {
  EXPECT_TRUE(ValidDay("Sun"));
  EXPECT_FALSE(ValidDay(nullptr));
  // A null pointer, a name shorter than three letters and an unknown name are all refused.
  EXPECT_FALSE(ValidDay("su"));
  EXPECT_FALSE(ValidDay("xyz"));
}

}  // namespace
