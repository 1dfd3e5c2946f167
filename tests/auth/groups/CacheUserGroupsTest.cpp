// The user-group cache: freshness, ids, and mapping_groups.dat (the exact format, names
// holding '+', the strict loader, store after load, a store under way when the cache is
// cleared and stored).
#include "auth/groups/CacheUserGroups.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/containers/PtrList.h"
#include "foundation/system/Clock.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr time_t kNow = 1700000000;

struct Names {
  CPtrList list;
  explicit Names(std::initializer_list<const char *> names) {
    for (const char *n : names) {
      size_t len = strlen(n);
      char *copy = new char[len + 1];
      memcpy(copy, n, len + 1);
      list.AddTail(copy);
    }
  }
  ~Names() {
    while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
  }
};

struct Lookup {
  bool found;
  std::vector<std::string> groups;
};

Lookup Get(CCacheUserGroups &cache, const char *user, bool ignoreTTL = false) {
  CPtrList list;
  list.AddTail(new char[2]{'x', 0});  // emptied by the lookup
  Lookup out{cache.GetUserGroups(user, list, ignoreTTL), {}};
  while (!list.IsEmpty()) {
    char *text = static_cast<char *>(list.RemoveHead());
    out.groups.emplace_back(text);
    delete[] text;
  }
  return out;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Reads a non-blocking pipe until no writer has it open.
std::string Drain(int fd) {
  std::string out;
  const long long deadline = klvtest::SteadyMs() + klvtest::kLoadedMachineMs;
  char buffer[4096];
  while (klvtest::SteadyMs() < deadline) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 50);
  }
  return out;
}

class GroupCache : public ::testing::Test {
 protected:
  void SetUp() override { KlvSetClock(kNow); }
  void TearDown() override { KlvResetClock(); }
  CCacheUserGroups cache;
  CTempDir dir;
};

}  // namespace

TEST_F(GroupCache, EntriesAreFreshForTheTimeToLiveWhateverTheCase) {
  EXPECT_EQ(cache.GetTTL(), 86400u);
  Names groups{"sales", "staff"};
  ASSERT_TRUE(cache.AddUserGroups("JDoe", groups.list, 0));
  EXPECT_THAT(Get(cache, "jdoe").groups, ElementsAre("sales", "staff"));
  KlvSetClock(kNow + 86400);
  EXPECT_TRUE(Get(cache, "jdoe").found);
  KlvSetClock(kNow + 86401);
  EXPECT_FALSE(Get(cache, "jdoe").found);
  EXPECT_TRUE(Get(cache, "jdoe", true).found);
  EXPECT_TRUE(cache.SetUserTime("JDOE", static_cast<uint32_t>(kNow + 86401)));
  EXPECT_TRUE(Get(cache, "jdoe").found);
  EXPECT_FALSE(cache.SetUserTime("nobody", 1));
  EXPECT_FALSE(Get(cache, "nobody").found);

  // A time-to-live above the clock does not wrap.
  cache.SetTTL(0xFFFFFFFFu);
  EXPECT_TRUE(Get(cache, "jdoe").found);
  cache.SetTTL(0);  // fresh only within the second it was stored
  ASSERT_TRUE(cache.AddUserGroups("mroe", groups.list, 0));
  EXPECT_TRUE(Get(cache, "mroe").found);
  KlvSetClock(kNow + 86402);
  EXPECT_FALSE(Get(cache, "mroe").found);

  // No user: nothing, found.
  Lookup none = Get(cache, "");
  EXPECT_TRUE(none.found);
  EXPECT_THAT(none.groups, IsEmpty());
  EXPECT_TRUE(Get(cache, nullptr).found);
  EXPECT_FALSE(cache.AddUserGroups(nullptr, groups.list, 0));
}

TEST_F(GroupCache, TheFileHasTheExactFormat) {
  Names jdoe{"sales", "staff"}, mroe{"staff"}, none{};
  cache.AddUserGroups("mroe", mroe.list, 10);
  cache.AddUserGroups("jdoe", jdoe.list, 0);
  cache.AddUserGroups("empty", none.list, 0);
  std::string path = dir.File("mapping_groups.dat");
  ASSERT_TRUE(cache.Store(path.c_str()));
  EXPECT_EQ(CTempDir::Read(path),
            "GROUPS+\nstaff+1\nsales+2\nUSERS+\nempty+1700000000\njdoe+1700000000+2+1\n"
            "mroe+1699999990+1\n");
  CCacheUserGroups empty;
  ASSERT_TRUE(empty.Store(path.c_str()));
  EXPECT_EQ(CTempDir::Read(path), "GROUPS+\nUSERS+\n");
}

TEST_F(GroupCache, StoreAfterLoadGivesTheSameFile) {
  std::string text =
      "GROUPS+\nsales+1\nC++ devs+2\nstaff+3\nUSERS+\njdoe+1700000000+1+2+3\nKim+1690000000\n"
      "mroe+1699999000+3\n";
  std::string path = dir.Write("mapping_groups.dat", text);
  ASSERT_TRUE(cache.Load(path.c_str()));
  EXPECT_THAT(Get(cache, "jdoe").groups, ElementsAre("sales", "C++ devs", "staff"));
  EXPECT_THAT(Get(cache, "kim").groups, IsEmpty());
  ASSERT_TRUE(cache.Store(path.c_str()));
  EXPECT_EQ(CTempDir::Read(path), text);
}

// A group line may repeat an earlier one; a user's id beyond the groups read names no
// group, and what is stored loads again to the same file.
TEST_F(GroupCache, RepeatedGroupLinesGiveNoRoomForIdsBeyondTheGroups) {
  std::string path = dir.Write("mapping_groups.dat",
                               "GROUPS+\nsales+1\nstaff+2\nsales+1\nstaff+2\nUSERS+\n"
                               "jdoe+1700000000+2+3\n");
  ASSERT_TRUE(cache.Load(path.c_str()));
  EXPECT_THAT(Get(cache, "jdoe").groups, ElementsAre("staff"));
  std::string first = dir.File("first.dat"), second = dir.File("second.dat");
  ASSERT_TRUE(cache.Store(first.c_str()));
  CCacheUserGroups again;
  ASSERT_TRUE(again.Load(first.c_str()));
  ASSERT_TRUE(again.Store(second.c_str()));
  EXPECT_EQ(CTempDir::Read(second), CTempDir::Read(first));
}

TEST_F(GroupCache, NamesHoldingPlusSurviveAndUsersTheFileCannotCarryAreLeftOut) {
  Names devs{"C++ devs", "a+1"};
  cache.AddUserGroups("jdoe", devs.list, 0);
  cache.AddUserGroups("odd+user", devs.list, 0);
  cache.AddUserGroups("tab\tuser", devs.list, 0);
  std::string path = dir.File("mapping_groups.dat");
  ASSERT_TRUE(cache.Store(path.c_str()));
  CCacheUserGroups loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_THAT(Get(loaded, "jdoe").groups, ElementsAre("C++ devs", "a+1"));
  EXPECT_FALSE(Get(loaded, "odd+user").found);
  EXPECT_FALSE(Get(loaded, "tab\tuser").found);
}

TEST_F(GroupCache, GroupsNamedLikeTheUsersMarkerSurvive) {
  Names groups{"USERS", "USERS+x", "GROUPS"};
  cache.AddUserGroups("jdoe", groups.list, 0);
  std::string path = dir.File("mapping_groups.dat");
  ASSERT_TRUE(cache.Store(path.c_str()));
  EXPECT_EQ(CTempDir::Read(path),
            "GROUPS+\nUSERS+1\nUSERS+x+2\nGROUPS+3\nUSERS+\njdoe+1700000000+1+2+3\n");
  CCacheUserGroups loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_THAT(Get(loaded, "jdoe").groups, ElementsAre("USERS", "USERS+x", "GROUPS"));
}

TEST_F(GroupCache, TheLoaderIsStrict) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"GROUPS+\nUSERS+\n", true},
      {"GROUPS+\nUSERS+", true},
      {"GROUPS+\na+1\nUSERS+\nu+5+1+9\n", true},  // id 9 > group count: dropped
      {"GROUPS+\na+1\nUSERS+\nu+5\n", true},
      {"", false},
      {"GROUPS+\n", false},  // ends before USERS+
      {"GROUPZ+\nUSERS+\n", false},
      {"GROUPS+\na+2\nUSERS+\n", false},       // numbered out of order
      {"GROUPS+\na+1\na+2\nUSERS+\n", false},  // a name twice
      {"GROUPS+\na\nUSERS+\n", false},         // no '+'
      {"GROUPS+\na+x\nUSERS+\n", false},       // no number
      {"GROUPS+\nUSERS+\nu\n", false},
      {"GROUPS+\nUSERS+\n+5\n", false},        // empty user
      {"GROUPS+\nUSERS+\nu+5\nU+6\n", false},  // repeated user
  };
  for (const Case &c : cases) {
    CCacheUserGroups loaded;
    Names old{"kept"};
    loaded.AddUserGroups("before", old.list, 0);
    EXPECT_EQ(loaded.Load(dir.Write("g.dat", c.text).c_str()), c.ok) << c.text;
    EXPECT_FALSE(Get(loaded, "before").found) << c.text;  // replaced or emptied
  }
  CCacheUserGroups loaded;
  ASSERT_TRUE(loaded.Load(dir.Write("g.dat", "GROUPS+\na+1\nUSERS+\nu+5+1+9\n").c_str()));
  EXPECT_THAT(Get(loaded, "u", true).groups, ElementsAre("a"));

  // A missing file changes nothing.
  Names kept{"kept"};
  loaded.AddUserGroups("before", kept.list, 0);
  EXPECT_FALSE(loaded.Load(dir.File("missing").c_str()));
  EXPECT_FALSE(loaded.Load(nullptr));
  EXPECT_TRUE(Get(loaded, "before").found);
}

TEST_F(GroupCache, AVeryLongUserLineLoadsWhole) {
  std::string text = "GROUPS+\n";
  std::string user = "\nbusy+1700000000";
  for (int i = 1; i <= 400; ++i) {
    text += "group number " + std::to_string(i) + "+" + std::to_string(i) + "\n";
    user += "+" + std::to_string(i);
  }
  text += "USERS+" + user + "\n";
  ASSERT_GT(user.size(), 1024u);
  ASSERT_TRUE(cache.Load(dir.Write("g.dat", text).c_str()));
  EXPECT_EQ(Get(cache, "busy").groups.size(), 400u);
}

TEST_F(GroupCache, ClearEmptiesUsersAndGroups) {
  Names a{"one"}, b{"two"};
  cache.AddUserGroups("u", a.list, 0);
  cache.Clear();
  EXPECT_FALSE(Get(cache, "u").found);
  cache.AddUserGroups("v", b.list, 0);
  std::string path = dir.File("g.dat");
  ASSERT_TRUE(cache.Store(path.c_str()));
  EXPECT_EQ(CTempDir::Read(path), "GROUPS+\ntwo+1\nUSERS+\nv+1700000000+1\n");
}

// The writer thread's store and a Clear with its store (the clearing pages): a snapshot
// taken before the Clear must not reach the file after it, and the two stores never
// write their shared temporary file at once; the Clear itself (and every look-up) does not
// wait for the disk. The temporary file is made a FIFO, so the first store stops in its
// write, past its snapshot, until the test reads it (and then fails, as a FIFO cannot be
// synced).
TEST_F(GroupCache, AClearsStoreWaitsForAStoreUnderWay) {
  Names groups{"sales"};
  for (int i = 0; i < 10000; ++i)
    cache.AddUserGroups(("user" + std::to_string(i)).c_str(), groups.list, 0);
  std::string path = dir.File("mapping_groups.dat");
  ASSERT_TRUE(cache.Store(path.c_str()));
  const std::string before = CTempDir::Read(path);
  ASSERT_EQ(mkfifo((path + ".tmp").c_str(), 0600), 0);
  FdCloser reader{open((path + ".tmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  ASSERT_GE(reader.fd, 0);
  ASSERT_GT(before.size(), static_cast<size_t>(fcntl(reader.fd, F_GETPIPE_SZ)));

  std::atomic<bool> cleared{false};
  std::string written;
  bool writing = false, clearedMeanwhile = false;
  std::vector<std::string> meanwhile;
  {
    klvtest::CJoiningThread writer([&] { cache.Store(path.c_str()); });
    pollfd p = {reader.fd, POLLIN, 0};
    writing = poll(&p, 1, klvtest::kLoadedMachineMs) == 1;
    klvtest::CJoiningThread reset([&] {
      cache.Clear();
      cleared = true;
      cache.Store(path.c_str());
    });
    clearedMeanwhile = klvtest::WaitUntil([&] { return cleared.load(); });
    meanwhile = Get(cache, "user7").groups;
    written = Drain(reader.fd);
  }
  ASSERT_TRUE(writing);
  EXPECT_TRUE(clearedMeanwhile);
  EXPECT_THAT(meanwhile, IsEmpty());
  // The writer's snapshot alone, not mixed with the second store's.
  EXPECT_TRUE(written == before) << written.size() << " bytes, not " << before.size();
  EXPECT_EQ(CTempDir::Read(path), "GROUPS+\nUSERS+\n");
}
