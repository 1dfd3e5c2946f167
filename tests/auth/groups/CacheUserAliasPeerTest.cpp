// The user alias cache against slapd: a DN or an LDAP URL becomes the login name its
// entry holds, once per time-to-live; an expired alias is asked again.
#include <gtest/gtest.h>

#include <string>

#include "auth/directory/ListLDAP.h"
#include "auth/groups/CacheUserAlias.h"
#include "foundation/system/Clock.h"
#include "tests/auth/directory/DirectoryPeer.h"
#include "tests/support/TempDir.h"

namespace {

constexpr time_t kNow = 1700000000;
const char kJdoe[] = "uid=jdoe,ou=people,dc=example,dc=test";

std::string Alias(CCacheUserAlias &cache, CListLDAP &servers, const std::string &user) {
  char buffer[256] = "";
  cache.GetUserAlias(user.c_str(), servers, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace

TEST(AliasCachePeer, DnsAndUrlsBecomeTheirLoginNames) {
  KLV_NEED_SLAPD(slapd);
  KlvSetClock(kNow);
  CListLDAP servers;
  servers.AddLDAP(klvtest::TestServer(*slapd));
  CCacheUserAlias cache;
  cache.SetActive(true);
  cache.SetTTL(3600);
  EXPECT_EQ(Alias(cache, servers, kJdoe), "jdoe");
  EXPECT_EQ(Alias(cache, servers, "UID=JDOE,ou=people,dc=example,dc=test"), "jdoe");
  std::string url = "ldap://127.0.0.1:" + std::to_string(slapd->Port()) +
                    "/cn=Smith%20(IT),ou=people,dc=example,dc=test";
  EXPECT_EQ(Alias(cache, servers, url), "smith");
  EXPECT_EQ(Alias(cache, servers, "uid=ghost,ou=people,dc=example,dc=test"),
            "uid=ghost,ou=people,dc=example,dc=test");

  // An alias is kept for the time-to-live: a value planted in the cache is answered
  // until it expires, then the directory is asked again.
  cache.AddKeyVal(kJdoe, "planted", 0);
  KlvSetClock(kNow + 3599);
  EXPECT_EQ(Alias(cache, servers, kJdoe), "planted");
  KlvSetClock(kNow + 3600);
  EXPECT_EQ(Alias(cache, servers, kJdoe), "jdoe");

  CTempDir dir;
  std::string path = dir.File("mapping_alias.dat");
  ASSERT_TRUE(cache.Store(path.c_str()));
  std::string text = CTempDir::Read(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;  // jdoe in one line
  KlvResetClock();
}
