// The user alias cache without a directory: off means untouched, a text no directory
// resolves becomes its own alias 300 s older than a found one, keys ignore case, and a
// stale alias outlives a failing directory.
#include "auth/groups/CacheUserAlias.h"

#include <gtest/gtest.h>

#include <string>

#include "auth/directory/ListLDAP.h"
#include "foundation/system/Clock.h"
#include "tests/support/TempDir.h"

namespace {

constexpr time_t kNow = 1700000000;

class AliasCache : public ::testing::Test {
 protected:
  void SetUp() override {
    KlvSetClock(kNow);
    cache.SetActive(true);
    cache.SetTTL(3600);
  }
  void TearDown() override { KlvResetClock(); }
  std::string Alias(const char *user, int size = 256) {
    char buffer[512] = "untouched";
    int n = cache.GetUserAlias(user, none, buffer, size);
    EXPECT_EQ(n, static_cast<int>(strlen(buffer)));
    return buffer;
  }
  std::string File() {
    std::string path = dir.File("mapping_alias.dat");
    EXPECT_TRUE(cache.Store(path.c_str()));
    return CTempDir::Read(path);
  }
  CCacheUserAlias cache;
  CListLDAP none;  // no directory: every lookup fails
  CTempDir dir;
};

}  // namespace

TEST_F(AliasCache, OffLeavesTheBufferUntouched) {
  cache.SetActive(false);
  char buffer[16] = "untouched";
  EXPECT_EQ(cache.GetUserAlias("uid=jdoe,o=x", none, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(File(), "");
}

TEST_F(AliasCache, AnUnresolvedTextIsItsOwnAliasForLessTime) {
  EXPECT_EQ(Alias("uid=nobody,o=x"), "uid=nobody,o=x");
  EXPECT_EQ(File(), "uid=nobody,o=x\tuid=nobody,o=x\t1699999700\n");
  // Found aliases live 3,600 s; this one 3,300 s, then it is looked up again.
  KlvSetClock(kNow + 3299);
  char value[64];
  EXPECT_GT(cache.GetKeyVal("uid=nobody,o=x", value, sizeof(value)), 0);
  KlvSetClock(kNow + 3300);
  EXPECT_EQ(cache.GetKeyVal("uid=nobody,o=x", value, sizeof(value)), 0);
  EXPECT_EQ(Alias("UID=NOBODY,O=X"), "uid=nobody,o=x");  // the old entry, revived
  EXPECT_EQ(Alias(""), "");
  EXPECT_EQ(Alias("tab\there"), "tab\there");                         // answered, never cached
  EXPECT_EQ(File(), "uid=nobody,o=x\tuid=nobody,o=x\t1700000000\n");  // revived
}

TEST_F(AliasCache, KeysIgnoreCaseAndAStaleAliasOutlivesAFailingDirectory) {
  cache.AddKeyVal("uid=jdoe,ou=people,dc=example,dc=test", "jdoe", 0);
  EXPECT_EQ(Alias("UID=JDoe,ou=People,dc=example,dc=test"), "jdoe");
  KlvSetClock(kNow + 7200);  // stale; the directory fails
  EXPECT_EQ(Alias("uid=jdoe,ou=people,dc=example,dc=test"), "jdoe");
  // Revived for 300 s: its time is now - 3,600 + 300.
  EXPECT_EQ(File(), "uid=jdoe,ou=people,dc=example,dc=test\tjdoe\t1700003900\n");
}

TEST_F(AliasCache, LongAliasesAreCutAndNoTimeToLiveMeansForever) {
  cache.AddKeyVal("k", std::string(300, 'a').c_str(), 0);
  EXPECT_EQ(Alias("k", 512), std::string(255, 'a'));
  EXPECT_EQ(Alias("k", 4), "aaa");
  cache.SetTTL(0);
  KlvSetClock(kNow + 100 * 86400);
  EXPECT_EQ(Alias("k", 4), "aaa");
}
