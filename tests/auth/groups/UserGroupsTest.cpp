// The group lookup of a request's user: fresh entries from memory, the source by type,
// the grace period that shields a failing source, a failed first lookup asked again
// after the grace period, a lookup under way when the cache is cleared, and the
// writer's store of both caches.
#include "auth/groups/UserGroups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/ListLDAP.h"
#include "auth/groups/CacheUserAlias.h"
#include "foundation/system/Clock.h"
#include "process/settings/ProcessSettings.h"
#include "tests/auth/agents/FakeDCAgent.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr time_t kNow = 1700000000;

class GroupLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    KlvSetClock(kNow);
    ASSERT_TRUE(fake.Start());
    fake.SetUserGroups("ann", "DOM+sales+staff");
    CDCServer agent;
    agent.SetServer("127.0.0.1");
    agent.SetPort(fake.Port());
    agent.SetName("DC000000001");
    agents.AddDC(agent);
  }
  void TearDown() override { KlvResetClock(); }

  std::vector<std::string> Groups(const char *user) {
    CPtrList list;
    groups.GetUserGroups(user, agents, directories, list);
    std::vector<std::string> out;
    while (!list.IsEmpty()) {
      char *text = static_cast<char *>(list.RemoveHead());
      out.emplace_back(text);
      delete[] text;
    }
    return out;
  }
  size_t Asked() { return fake.RequestTexts().size(); }

  CFakeDCAgent fake;
  CListDCServer agents;
  CListLDAP directories;
  CUserGroups groups;
};

}  // namespace

TEST_F(GroupLookup, TypesWithoutSourceStoreNoGroups) {
  EXPECT_EQ(groups.GetAuthType(), AUTHEN_KLVPROXY);
  for (eAuthenType type : {AUTHEN_KLVPROXY, AUTHEN_NTLM, AUTHEN_NCSASQUID}) {
    groups.SetAuthType(type);
    EXPECT_THAT(Groups("ann"), IsEmpty());
  }
  EXPECT_EQ(Asked(), 0u);
  groups.SetAuthType(AUTHEN_DCSERVER);
  EXPECT_THAT(Groups("ann"), IsEmpty());  // the empty entry is fresh
  EXPECT_EQ(Asked(), 0u);
}

TEST_F(GroupLookup, AFreshEntryAnswersFromMemory) {
  groups.SetAuthType(AUTHEN_DCSERVER);
  g_bRemoveDomain = true;
  EXPECT_THAT(Groups("ann"), ElementsAre("sales", "staff"));
  EXPECT_THAT(Groups("ANN"), ElementsAre("sales", "staff"));
  EXPECT_EQ(Asked(), 1u);
  EXPECT_THAT(Groups(""), IsEmpty());
  EXPECT_THAT(Groups(nullptr), IsEmpty());
  EXPECT_EQ(Asked(), 1u);

  KlvSetClock(kNow + 86401);  // stale: asked again, new groups
  fake.SetUserGroups("ann", "DOM+staff");
  EXPECT_THAT(Groups("ann"), ElementsAre("staff"));
  EXPECT_EQ(Asked(), 2u);
}

TEST_F(GroupLookup, AFailingSourceServesTheOldGroupsAndIsAskedOncePerGracePeriod) {
  groups.SetAuthType(AUTHEN_DCSERVER);
  g_bRemoveDomain = true;
  EXPECT_THAT(Groups("ann"), ElementsAre("sales", "staff"));
  fake.SetUserGroups("ann", "");  // from now on the agent fails
  KlvSetClock(kNow + 2 * 86400);
  EXPECT_THAT(Groups("ann"), ElementsAre("sales", "staff"));
  EXPECT_EQ(Asked(), 2u);
  KlvSetClock(kNow + 2 * 86400 + 299);
  EXPECT_THAT(Groups("ann"), ElementsAre("sales", "staff"));
  EXPECT_EQ(Asked(), 2u);
  KlvSetClock(kNow + 2 * 86400 + 301);
  EXPECT_THAT(Groups("ann"), ElementsAre("sales", "staff"));
  EXPECT_EQ(Asked(), 3u);
}

TEST_F(GroupLookup, AFailedFirstLookupIsAskedAgainAfterTheGracePeriod) {
  groups.SetAuthType(AUTHEN_DCSERVER);
  EXPECT_THAT(Groups("bob"), IsEmpty());  // the agent knows no groups of bob
  EXPECT_EQ(Asked(), 1u);
  KlvSetClock(kNow + 299);
  EXPECT_THAT(Groups("bob"), IsEmpty());
  EXPECT_EQ(Asked(), 1u);
  fake.SetUserGroups("bob", "DOM+staff");
  KlvSetClock(kNow + 301);
  EXPECT_THAT(Groups("bob"), ElementsAre("staff"));
  EXPECT_EQ(Asked(), 2u);
}

TEST_F(GroupLookup, DirectoriesAnswerUnderTypeOne) {
  groups.SetAuthType(AUTHEN_LDAP);
  // No directory server: the lookup fails, so it is retried after the grace period.
  EXPECT_THAT(Groups("ann"), IsEmpty());
  EXPECT_EQ(Asked(), 0u);
}

// The groups a lookup brings after a Clear answer its request but are not cached: the
// cleared cache must not get the old membership back for a whole time-to-live.
TEST_F(GroupLookup, ALookupUnderWayWhenTheCacheIsClearedIsNotCached) {
  groups.SetAuthType(AUTHEN_DCSERVER);
  g_bRemoveDomain = true;
  fake.Hold(CDCProtocol::kUserGroups, true);
  std::vector<std::string> answer;
  klvtest::CJoiningThread lookup([&] { answer = Groups("ann"); });
  const bool asked = klvtest::WaitUntil([&] { return Asked() == 1; });
  groups.Clear();
  fake.Hold(CDCProtocol::kUserGroups, false);
  lookup.Join();
  ASSERT_TRUE(asked);
  EXPECT_THAT(answer, ElementsAre("sales", "staff"));
  CPtrList cached;
  EXPECT_FALSE(groups.CCacheUserGroups::GetUserGroups("ann", cached, true));
}

TEST(UserCachesWriter, StoresTheGroupCacheAndTheAliasCacheWhenActive) {
  KlvSetClock(kNow);
  CTempDir dir;
  CScopedInstallDir install(dir.Path());
  dir.Write("etc/.keep", "");
  g_UserGroups.Clear();
  g_CacheUserAlias.Clear();
  g_CacheUserAlias.SetActive(false);
  g_CacheUserAlias.AddKeyVal("uid=jdoe,o=x", "jdoe", 0);
  klv::auth::StoreUserCaches();
  EXPECT_EQ(CTempDir::Read(dir.File("etc/mapping_groups.dat")), "GROUPS+\nUSERS+\n");
  EXPECT_EQ(CTempDir::Read(dir.File("etc/mapping_alias.dat")), "");
  g_CacheUserAlias.SetActive(true);
  klv::auth::StoreUserCaches();
  EXPECT_EQ(CTempDir::Read(dir.File("etc/mapping_alias.dat")), "uid=jdoe,o=x\tjdoe\t1700000000\n");
  g_CacheUserAlias.SetActive(false);
  g_CacheUserAlias.Clear();
  KlvResetClock();
}
