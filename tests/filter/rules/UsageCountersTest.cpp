#include "filter/rules/UsageCounters.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sync/ThreadNumber.h"
#include "foundation/system/Clock.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {
time_t Utc(int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = 2023 - 1900;
  t.tm_mon = 2;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}

class UsageCounters : public ::testing::Test {
 protected:
  void TearDown() override { KlvResetClock(); }
  long Seconds(const char *user) {
    long s = -1;
    service.getPeticion(user, &s);
    return s;
  }
  CService service;
};
}  // namespace

namespace {
// The record of key, looked up under the list's lock.
bool Data(CListCuenta &list, const char *key, CUENTADATA **out) {
  CScopedLock lock(list.Lock());
  return list.getCuentaData(key, out);
}
}  // namespace

TEST_F(UsageCounters, GapsOfFiveMinutesAreNotBrowsing) {
  CListCuenta list;
  KlvSetClock(Utc(6, 14, 0, 0));
  list.peticion("alice", "alice");
  CUENTADATA *r = nullptr;
  ASSERT_TRUE(Data(list, "alice", &r));
  EXPECT_EQ(r->peticiones, 1);
  EXPECT_EQ(r->peticionesSegundo, 1);
  EXPECT_EQ(r->segundos, 0);

  KlvAdvanceClock(120);
  list.peticion("alice", "alice");
  ASSERT_TRUE(Data(list, "alice", &r));
  EXPECT_EQ(r->peticiones, 2);
  EXPECT_EQ(r->peticionesSegundo, 0);
  EXPECT_EQ(r->segundos, 120);

  KlvAdvanceClock(400);
  list.peticion("alice", "alice");
  ASSERT_TRUE(Data(list, "alice", &r));
  EXPECT_EQ(r->peticiones, 3);
  EXPECT_EQ(r->segundos, 120);

  KlvAdvanceClock(299);
  list.peticion("alice", "alice");
  ASSERT_TRUE(Data(list, "alice", &r));
  EXPECT_EQ(r->segundos, 419);
}

TEST_F(UsageCounters, SameSecondCounterAndClockSetBack) {
  KlvSetClock(Utc(6, 14, 0, 0));
  service.Write("bob", "bob");
  service.Write("bob", "bob");
  service.Write("bob", "bob");
  EXPECT_EQ(service.getTotalPeticion(), 3);
  KlvAdvanceClock(1);
  service.Write("bob", "bob");
  EXPECT_EQ(service.getTotalPeticion(), 0);
  KlvAdvanceClock(-100);  // the clock was set back: no negative browsing time
  service.Write("bob", "bob");
  EXPECT_EQ(Seconds("bob"), 1);
  EXPECT_EQ(service.getTotalBloqueos(), 0);
}

TEST_F(UsageCounters, PeriodRestartsAfterHalfPastTwelve) {
  struct Case {
    time_t start, later;
    bool restarted;
  } cases[] = {
      {Utc(5, 9, 0, 0), Utc(6, 8, 0, 0), true},        // more than 19.5 h since yesterday 12:30
      {Utc(6, 12, 40, 0), Utc(7, 12, 29, 59), false},  // before tomorrow's 12:30
      {Utc(6, 12, 40, 0), Utc(7, 12, 30, 1), true},
      {Utc(6, 12, 29, 0), Utc(6, 12, 31, 0), true},  // crosses today's 12:30
      {Utc(6, 12, 30, 0), Utc(6, 12, 32, 0), false},
  };
  for (const auto &c : cases) {
    CListCuenta list;
    KlvSetClock(c.start);
    list.peticion("u", "u");
    KlvSetClock(c.later);
    list.peticion("u", "u");
    CUENTADATA *r = nullptr;
    ASSERT_TRUE(Data(list, "u", &r));
    EXPECT_EQ(r->inicio, c.restarted ? c.later : c.start) << c.later;
  }
  // Seconds counted before the restart are dropped with it, the last gap included.
  KlvSetClock(Utc(6, 12, 28, 0));
  service.Write("v", "v");
  KlvSetClock(Utc(6, 12, 29, 0));
  service.Write("v", "v");
  EXPECT_EQ(Seconds("v"), 60);
  KlvSetClock(Utc(6, 12, 31, 0));
  service.Write("v", "v");
  EXPECT_EQ(Seconds("v"), 0);
}

TEST_F(UsageCounters, UnknownUserHasNoSecondsAndLongKeysAreBounded) {
  EXPECT_EQ(Seconds("nobody"), 0);
  KlvSetClock(Utc(6, 14, 0, 0));
  std::string longA(100, 'a');
  service.Write(longA.c_str(), longA.c_str());
  KlvAdvanceClock(10);
  service.Write("-", "-");
  service.Write(longA.c_str(), longA.c_str());
  EXPECT_EQ(Seconds(longA.c_str()), 10);
  EXPECT_EQ(Seconds("-"), 0);
}

TEST_F(UsageCounters, ACountGivesTheSecondsReadRightAfterIt) {
  // Each step sets the clock and counts one request of a user; the seconds the count
  // gives must be those getPeticion reads at once: a new user, gaps in and beyond five
  // minutes, the same second, a clock set back, the 12:30 restart, keys past 63 bytes.
  std::string longA(100, 'a'), longB = std::string(63, 'a') + "b";
  struct Step {
    time_t at;
    const char *user;
  } steps[] = {
      {Utc(6, 14, 0, 0), "carol"},        {Utc(6, 14, 0, 0), "carol"},
      {Utc(6, 14, 0, 1), "carol"},        {Utc(6, 14, 2, 0), "dave"},
      {Utc(6, 14, 4, 0), "carol"},        {Utc(6, 14, 8, 59), "carol"},
      {Utc(6, 14, 14, 0), "carol"},       {Utc(6, 14, 13, 0), "carol"},
      {Utc(6, 14, 13, 30), "dave"},       {Utc(6, 14, 18, 29), "dave"},
      {Utc(6, 14, 20, 0), longA.c_str()}, {Utc(6, 14, 21, 0), longB.c_str()},
      {Utc(7, 12, 29, 0), "carol"},       {Utc(7, 12, 31, 0), "carol"},
      {Utc(7, 12, 33, 0), "carol"},       {Utc(7, 12, 33, 0), "erin"},
  };
  for (const Step &step : steps) {
    KlvSetClock(step.at);
    long given = -1;
    service.Write(step.user, step.user, &given);
    EXPECT_EQ(given, Seconds(step.user)) << step.user << " at " << step.at;
  }
  EXPECT_EQ(Seconds("carol"), 120);
  EXPECT_EQ(Seconds("dave"), 299);
}

TEST_F(UsageCounters, ListStaysSortedAndSaveFileGroupsByUser) {
  CListCuenta list;
  KlvSetClock(Utc(6, 14, 0, 0));
  for (const char *k : {"mike", "alice", "zed", "bob"}) list.peticion(k, k);
  list.bloqueo("bob", "site");
  list.bloqueo("bob", "site");
  CScopedLock lock(list.Lock());
  ASSERT_EQ(list.GetCount(), 5);
  EXPECT_EQ(list.in_list("alice"), 0);
  EXPECT_EQ(list.in_list("bob#site"), 2);
  EXPECT_EQ(list.in_list("zed"), 4);
  EXPECT_EQ(list.in_list("carl"), -1);
  EXPECT_EQ(list.in_listn("carl"), 3);
  EXPECT_EQ(list.getTotalBloqueos(), 2);

  CTempDir dir;
  FILE *f = nullptr;
  EXPECT_EQ(list.SaveFile(300, &f, dir.Path().c_str()), 1);
  list.FinSaveFile(&f);
  EXPECT_EQ(f, nullptr);
  std::string want;
  std::string now = std::to_string(static_cast<int>(Utc(6, 14, 0, 0)));
  for (const char *line :
       {" 300 alice 1 0 1\n", " 300 bob 1 2 2\n", " 300 mike 1 0 1\n", " 300 zed 1 0 1\n"})
    want += now + line;
  EXPECT_EQ(CTempDir::Read(dir.File("service.log")), want);

  CListCuenta empty;
  CScopedLock emptyLock(empty.Lock());
  EXPECT_EQ(empty.SaveFile(300, &f, dir.Path().c_str()), 0);
}

TEST_F(UsageCounters, KeysAreFoundAndOrderedByTheirFirst63Bytes) {
  // Keys that are prefixes of one another, bytes above 127 (ordered as unsigned) and
  // lengths around the 63 bytes a record keeps; the list must order and find them as
  // their first 63 bytes compare, absent keys included.
  const std::string a62(62, 'a'), a63(63, 'a');
  const std::vector<std::string> counted = {"a", "ab",      "a\xff",      "a#b",     "",      a62,
                                            a63, a63 + "b", a63 + "aaaa", a62 + "b", "b\x80", "b"};
  const std::vector<std::string> probes = {
      "aa",      "a\x80", "a\xff\xff", a62 + "a", a62 + "ab",           a62 + "\xff",
      a63 + "z", "a#",    "ab" + a63,  "c",       std::string(80, 'b'), "b\x7f"};
  CListCuenta list;
  KlvSetClock(Utc(6, 14, 0, 0));
  for (const auto &k : counted) list.peticion(k.c_str(), k.c_str());
  std::set<std::string> kept;
  for (const auto &k : counted) kept.insert(k.substr(0, 63));
  CScopedLock lock(list.Lock());
  ASSERT_EQ(list.GetCount(), static_cast<int>(kept.size()));
  std::vector<std::string> order(kept.begin(), kept.end());
  for (int i = 0; i < list.GetCount(); ++i) {
    CUENTADATA *r = nullptr;
    ASSERT_TRUE(list.getCuentaData(order[static_cast<size_t>(i)].c_str(), &r)) << i;
    EXPECT_EQ(list.in_list(r->key), i);
  }
  std::vector<std::string> asked = counted;
  asked.insert(asked.end(), probes.begin(), probes.end());
  for (const auto &k : asked) {
    std::string cut = k.substr(0, 63);
    auto at = std::lower_bound(order.begin(), order.end(), cut);
    int want = at != order.end() && *at == cut ? static_cast<int>(at - order.begin()) : -1;
    EXPECT_EQ(list.in_list(k.c_str()), want) << k;
    EXPECT_EQ(list.in_listn(k.c_str()),
              static_cast<int>(std::upper_bound(order.begin(), order.end(), cut) - order.begin()))
        << k;
    CUENTADATA *r = nullptr;
    EXPECT_EQ(list.getCuentaData(k.c_str(), &r), want >= 0) << k;
  }
}

TEST_F(UsageCounters, TheServiceCountsEveryUserOnceAndSavesThemInKeyOrder) {
  // Enough users to spread over every list of the service.
  KlvSetClock(Utc(6, 14, 0, 0));
  CTempDir dir;
  service.SetLogDir(dir.Path().c_str());
  std::string want;
  std::string now = std::to_string(static_cast<int>(Utc(6, 14, 0, 0)));
  for (int i = 0; i < 200; ++i) {
    char user[16];
    snprintf(user, sizeof(user), "user%03d", i);
    service.Write(user, user);
    service.Write(user, user);
    service.WriteBlock(user, "site");
    want += now + " 300 " + user + " 2 1 2\n";
  }
  // Both requests of a user fall in the same second.
  EXPECT_EQ(service.getTotalPeticion(), 400);
  EXPECT_EQ(service.getTotalBloqueos(), 200);
  EXPECT_EQ(service.Flush(), 1);
  EXPECT_EQ(CTempDir::Read(dir.File("service.log")), want);
  EXPECT_EQ(service.getTotalPeticion(), 0);
}

TEST_F(UsageCounters, ACountRacingTheSwapIsSavedOnce) {
  // Workers count a few users (their records are busy, so a count often waits for its
  // record or for a swap under way) as the sets are swapped and saved: every request is in
  // service.log once the last swap is saved, none lost, none twice.
  KlvSetClock(Utc(6, 14, 0, 0));
  CTempDir dir;
  service.SetLogDir(dir.Path().c_str());
  constexpr int kThreads = 4, kPerThread = 5000;
  std::atomic<int> running{kThreads};
  {
    std::vector<klvtest::CJoiningThread> workers;
    for (int t = 0; t < kThreads; ++t)
      workers.emplace_back([this, t, &running] {
        for (int i = 0; i < kPerThread; ++i) {
          std::string user = "u" + std::to_string((t + i) % 3);
          service.Write(user.c_str(), user.c_str());
          long seconds = -1;
          service.getPeticion(user.c_str(), &seconds);
        }
        --running;
      });
    for (int i = 0; i < 2000 && running.load() > 0; ++i) service.Flush();
  }
  service.Flush();
  std::istringstream lines(CTempDir::Read(dir.File("service.log")));
  long requests = 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    long at = 0, interval = 0, reqs = 0;
    std::string user;
    ASSERT_TRUE(fields >> at >> interval >> user >> reqs) << line;
    requests += reqs;
  }
  EXPECT_EQ(requests, static_cast<long>(kThreads) * kPerThread);
}

TEST_F(UsageCounters, ARecordKeepsItsCountsWhenOthersAreInsertedBeforeIt) {
  // Each user is counted as often as its number says, in an order that inserts most keys
  // before records already there; every count must stay with its own key.
  struct Case {
    const char *user;
    int requests;
  } cases[] = {{"zoe", 1}, {"yan", 2}, {"mia", 3}, {"amy", 4}, {"bea", 5},
               {"ana", 6}, {"zz", 7},  {"a", 8},   {"m", 9}};
  CListCuenta list;
  KlvSetClock(Utc(6, 14, 0, 0));
  for (const Case &c : cases) list.peticion(c.user, c.user);
  for (const Case &c : cases)
    for (int i = 1; i < c.requests; ++i) list.peticion(c.user, c.user);
  CScopedLock lock(list.Lock());
  ASSERT_EQ(list.GetCount(), 9);
  std::vector<std::string> order;
  for (const Case &c : cases) order.push_back(c.user);
  std::sort(order.begin(), order.end());
  for (const Case &c : cases) {
    CUENTADATA *r = nullptr;
    ASSERT_TRUE(list.getCuentaData(c.user, &r)) << c.user;
    EXPECT_STREQ(r->key, c.user);
    EXPECT_EQ(r->peticiones, c.requests) << c.user;
    EXPECT_EQ(list.in_list(c.user), std::find(order.begin(), order.end(), c.user) - order.begin())
        << c.user;
  }
}

TEST_F(UsageCounters, SortingForSavingKeepsTheFirstOfEqualKeys) {
  // New stores a key cut to 32 characters, so two keys that differ later become equal;
  // sort(1) must leave one record per key, the one stored first of those equal, and keep
  // the other records as they were.
  const std::string stem(32, 's');
  CUENTADATA first = {}, second = {}, other = {};
  first.peticiones = 11;
  second.peticiones = 22;
  other.peticiones = 33;
  CListCuenta list;
  list.New((stem + "b").c_str(), first);
  list.New((stem + "a").c_str(), second);
  list.New("other", other);
  CScopedLock lock(list.Lock());
  ASSERT_EQ(list.GetCount(), 3);
  list.sort(1);
  ASSERT_EQ(list.GetCount(), 2);
  CUENTADATA *r = nullptr;
  ASSERT_TRUE(list.getCuentaData(stem.c_str(), &r));
  EXPECT_EQ(r->peticiones, 11);
  ASSERT_TRUE(list.getCuentaData("other", &r));
  EXPECT_EQ(r->peticiones, 33);
  EXPECT_EQ(list.in_list("other"), 0);
  EXPECT_EQ(list.in_list(stem.c_str()), 1);
}

TEST_F(UsageCounters, KeysAroundEightByteEdgesAreFoundBesideRecordsWithBytesAfterTheirEnd) {
  // New copies a whole record whose key holds bytes after its NUL; a record is still found
  // by its key alone, and keys whose lengths or first differences fall on either side of
  // each 8-byte edge keep their order and are told apart.
  const char *stored[] = {"abcdefg",           "abcdefgh",         "abcdefghi",
                          "abcdefgz",          "abcdefghijklmnop", "abcdefghijklmno\xf0",
                          "abcdefghijklmnopq", "abcdefg\x80"};
  const char *absent[] = {"abcdef",           "abcdefgi",           "abcdefghh",   "abcdefghj",
                          "abcdefghijklmnoo", "abcdefghijklmnopqr", "abcdefg\x7f", "abcdefgh\x01"};
  CListCuenta list;
  int n = 0;
  for (const char *k : stored) {
    CUENTADATA rec;
    memset(&rec, 'x', sizeof rec);
    rec.peticiones = ++n;
    list.New(k, rec);
  }
  KlvSetClock(Utc(6, 14, 0, 0));
  for (const char *k : stored) list.peticion(k, k);
  std::vector<std::string> order(std::begin(stored), std::end(stored));
  std::sort(order.begin(), order.end());
  CScopedLock lock(list.Lock());
  ASSERT_EQ(list.GetCount(), 8);
  n = 0;
  for (const char *k : stored) {
    CUENTADATA *r = nullptr;
    ASSERT_TRUE(list.getCuentaData(k, &r)) << k;
    EXPECT_EQ(r->peticiones, ++n + 1) << k;
    EXPECT_EQ(list.in_list(k), std::find(order.begin(), order.end(), k) - order.begin()) << k;
  }
  for (const char *k : absent) {
    EXPECT_EQ(list.in_list(k), -1) << k;
    EXPECT_EQ(list.in_listn(k),
              std::upper_bound(order.begin(), order.end(), std::string(k)) - order.begin())
        << k;
  }
}

namespace {
// Requests per user in service.log; records, when given, receives the number of records
// each user's lines were made of.
std::map<std::string, long> SavedRequests(const std::string &log,
                                          std::map<std::string, long> *records = nullptr) {
  std::map<std::string, long> saved;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    long at = 0, interval = 0, reqs = 0, blocks = 0, recs = 0;
    std::string user;
    if (!(fields >> at >> interval >> user >> reqs >> blocks >> recs)) continue;
    saved[user] += reqs;
    if (records) (*records)[user] += recs;
  }
  return saved;
}

// One request of user: counted at once, or announced first as a decision does.
void CountRequest(CService &service, const std::string &user, bool announced) {
  if (!announced) {
    service.Write(user.c_str(), user.c_str());
    return;
  }
  CService::Expected count(user.c_str());
  service.ExpectWrite(count);
  service.Write(count, nullptr);
}

// Starts threads workers at once, each running work(t) after it asked for its thread
// number; returns how many got none (kThreadNumbers were held already). All ask before any
// works, so that more threads than numbers really run side by side.
template <class Work>
int RunTogether(int threads, Work work) {
  std::atomic<int> asked{0}, without{0};
  {
    std::vector<klvtest::CJoiningThread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([t, threads, &asked, &without, &work] {
        if (OwnThreadNumber() < 0) ++without;
        ++asked;
        klvtest::WaitUntil([&asked, threads] { return asked.load() >= threads; },
                           klvtest::kLoadedMachineMs, 1);
        work(t);
      });
  }
  return without.load();
}
}  // namespace

TEST_F(UsageCounters, AnAnnouncedCountLandsOnItsKeysRecordWhateverCameBetween) {
  // ExpectWrite notes where the key's record was; Write trusts that only while the active
  // set still holds the key there. Between the two come: nothing; the key's first count;
  // 3,000 keys that sort before it (some in its block: its record moves); one swap; two
  // swaps (the same set active again, emptied); two swaps and records that fill its block
  // again before it comes back.
  struct Case {
    const char *between;
    bool knownBefore;
    std::function<void(CService &)> meanwhile;
    long afterMeanwhile;  // the key's requests counted between the two
    long seconds;         // the key's seconds after the count, 3 s after the rest
  } cases[] = {
      {"nothing", true, [](CService &) {}, 0, 3},
      {"unknown, nothing", false, [](CService &) {}, 0, 0},
      {"its first count", false, [](CService &s) { s.Write("user", "user"); }, 1, 3},
      {"keys before it", true,
       [](CService &s) {
         for (int i = 0; i < 3000; ++i) {
           std::string k = "a" + std::to_string(i);
           s.Write(k.c_str(), k.c_str());
         }
       },
       0, 3},
      {"one swap", true, [](CService &s) { s.Flush(); }, 0, 0},
      {"two swaps", true,
       [](CService &s) {
         s.Flush();
         s.Flush();
       },
       0, 0},
      {"two swaps, then keys before it and the key", true,
       [](CService &s) {
         s.Flush();
         s.Flush();
         for (int i = 0; i < 3000; ++i) {
           std::string k = "a" + std::to_string(i);
           s.Write(k.c_str(), k.c_str());
         }
         s.Write("user", "user");
       },
       1, 3},
  };
  for (const Case &c : cases) {
    CService counted;
    CTempDir dir;
    counted.SetLogDir(dir.Path().c_str());
    KlvSetClock(Utc(6, 14, 0, 0));
    if (c.knownBefore) counted.Write("user", "user");
    CService::Expected count("user");
    counted.ExpectWrite(count);
    c.meanwhile(counted);
    KlvAdvanceClock(3);
    long seconds = -1;
    counted.Write(count, &seconds);
    // The count went to the key's record in the active set (3 s when the set held the key
    // before the step, else a new record) ...
    EXPECT_EQ(seconds, c.seconds) << c.between;
    long inActive = -1;
    counted.getPeticion("user", &inActive);
    EXPECT_EQ(inActive, c.seconds) << c.between;
    long before = (c.knownBefore ? 1 : 0) + c.afterMeanwhile;
    // ... and every request is saved once, the key's in one record per set, the other
    // keys' untouched.
    counted.Flush();
    counted.Flush();
    std::map<std::string, long> records;
    std::map<std::string, long> saved =
        SavedRequests(CTempDir::Read(dir.File("service.log")), &records);
    EXPECT_EQ(saved["user"], before + 1) << c.between;
    long sets = 0;
    std::istringstream lines(CTempDir::Read(dir.File("service.log")));
    for (std::string line; std::getline(lines, line);)
      if (line.find(" user ") != std::string::npos) ++sets;
    EXPECT_EQ(records["user"], sets) << c.between;
    for (const auto &s : saved) {
      if (s.first == "user") continue;
      EXPECT_EQ(s.second, 1) << c.between << ": " << s.first;
    }
  }
}

TEST_F(UsageCounters, ThreadsCountingTheSameUsersLoseNoRequestAndNoSecond) {
  // Many threads count the same few users in rounds one clock step apart (the threads of a
  // round all in the same second): every request is kept and each user's seconds are the
  // steps, each added once, also with more threads than thread numbers.
  struct Case {
    int threads, users, perThread;
  } cases[] = {{8, 1, 3000}, {8, 5, 3000}, {kThreadNumbers + 8, 3, 600}};
  constexpr int kRounds = 3, kStep = 7;
  for (const Case &c : cases) {
    CService counted;
    CTempDir dir;
    counted.SetLogDir(dir.Path().c_str());
    KlvSetClock(Utc(6, 14, 0, 0));
    int without = 0;
    for (int round = 0; round < kRounds; ++round) {
      if (round > 0) KlvAdvanceClock(kStep);
      without = RunTogether(c.threads, [&counted, &c](int t) {
        for (int i = 0; i < c.perThread; ++i) {
          std::string user = "user" + std::to_string((t + i) % c.users);
          counted.Write(user.c_str(), user.c_str());
        }
      });
    }
    if (c.threads > kThreadNumbers) {
      EXPECT_GT(without, 0) << c.threads;
    }
    long perUser = static_cast<long>(c.threads) * c.perThread / c.users;
    // The first count of the last round starts its same-second counter again at 0.
    EXPECT_EQ(counted.getTotalPeticion(), c.users * (perUser - 1)) << c.threads;
    for (int u = 0; u < c.users; ++u) {
      std::string user = "user" + std::to_string(u);
      long seconds = -1;
      counted.getPeticion(user.c_str(), &seconds);
      EXPECT_EQ(seconds, (kRounds - 1) * kStep) << user << ", " << c.threads;
    }
    // One record per user, however many threads met its first count.
    EXPECT_EQ(counted.Flush(), 1);
    std::map<std::string, long> records;
    std::map<std::string, long> saved =
        SavedRequests(CTempDir::Read(dir.File("service.log")), &records);
    ASSERT_EQ(saved.size(), static_cast<size_t>(c.users)) << c.threads;
    for (const auto &s : saved) {
      EXPECT_EQ(s.second, kRounds * perUser) << s.first;
      EXPECT_EQ(records[s.first], 1) << s.first;
    }
  }
}

TEST_F(UsageCounters, UsersInsertedWhileOthersAreCountedKeepEveryCount) {
  // Half the threads count known users while the others add new users, so that records
  // move within their blocks and blocks grow under counts: no count is lost or lands on
  // another user, and the known users' seconds stay those of their one clock step.
  constexpr int kThreads = 8, kKnown = 4, kPerThread = 4000, kNewPerThread = 600;
  KlvSetClock(Utc(6, 14, 0, 0));
  CTempDir dir;
  service.SetLogDir(dir.Path().c_str());
  for (int u = 0; u < kKnown; ++u) {
    std::string user = "known" + std::to_string(u);
    service.Write(user.c_str(), user.c_str());
  }
  KlvAdvanceClock(5);
  RunTogether(kThreads, [this](int t) {
    if (t % 2 == 0) {
      // Half of them announce each count first, as a decision does: the records move
      // between the announcement and the count.
      for (int i = 0; i < kPerThread; ++i) {
        CountRequest(service, "known" + std::to_string(i % kKnown), t % 4 != 0);
      }
      return;
    }
    for (int i = 0; i < kNewPerThread; ++i) {
      std::string user = "new" + std::to_string(t) + "_" + std::to_string(i);
      service.Write(user.c_str(), user.c_str());
      service.Write(user.c_str(), user.c_str());
    }
  });
  for (int u = 0; u < kKnown; ++u) {
    std::string user = "known" + std::to_string(u);
    EXPECT_EQ(Seconds(user.c_str()), 5) << user;
  }
  EXPECT_EQ(service.Flush(), 1);
  std::map<std::string, long> saved = SavedRequests(CTempDir::Read(dir.File("service.log")));
  EXPECT_EQ(saved.size(), static_cast<size_t>(kKnown + kThreads / 2 * kNewPerThread));
  long perKnown = 1 + static_cast<long>(kThreads / 2) * kPerThread / kKnown;
  for (const auto &s : saved)
    EXPECT_EQ(s.second, s.first.compare(0, 5, "known") == 0 ? perKnown : 2) << s.first;
}

TEST_F(UsageCounters, SwapsRacingCountsOfNewAndKnownUsersSaveEachRequestOnce) {
  // More threads than thread numbers count users old and new while the sets are swapped
  // and saved: each swap makes every user new to the active set, so insertions race the
  // swap too. Every request is in service.log once, none lost, none twice.
  constexpr int kThreads = kThreadNumbers + 4, kPerThread = 400;
  KlvSetClock(Utc(6, 14, 0, 0));
  CTempDir dir;
  service.SetLogDir(dir.Path().c_str());
  std::atomic<int> running{kThreads};
  klvtest::CJoiningThread swapper([this, &running] {
    for (int i = 0; i < 500 && running.load() > 0; ++i) service.Flush();
  });
  int without = RunTogether(kThreads, [this, &running](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      std::string user = i % 2 ? "u" + std::to_string(i % 5) : "t" + std::to_string(t);
      // Half of them announce each count first: a swap may come between.
      CountRequest(service, user, t % 2 != 0);
    }
    --running;
  });
  swapper.Join();
  EXPECT_GT(without, 0);
  service.Flush();
  std::map<std::string, long> saved = SavedRequests(CTempDir::Read(dir.File("service.log")));
  long requests = 0;
  for (const auto &s : saved) requests += s.second;
  EXPECT_EQ(requests, static_cast<long>(kThreads) * kPerThread);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(saved["t" + std::to_string(t)], kPerThread / 2) << t;
}
