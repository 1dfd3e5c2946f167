// The catalogue under identification type 1, from a real slapd: one server's names in
// the reverse of its case-insensitive order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/CacheDomains.h"
#include "auth/directory/Domains.h"
#include "auth/directory/ListLDAP.h"
#include "auth/passwords/FilePassword.h"
#include "tests/auth/directory/DirectoryPeer.h"

using ::testing::ElementsAre;

// Loads the catalogue from one directory server on the shared slapd, users first and then groups.
// The domain, agent and password lists stay empty and no squid settings are given, so the LDAP
// server is the only source. The users should come back in descending case-insensitive order, and
// loading groups should give ten of them, with the name that begins with a non-ASCII byte first.
TEST(CataloguePeer, OneDirectoryGivesItsNamesInDescendingOrder) {
  KLV_NEED_SLAPD(slapd);
  CListLDAP ldaps;
  ldaps.AddLDAP(klvtest::TestServer(*slapd));
  CListDCServer dcs;
  CDomains domains;
  CFilePassword passwords;
  CCacheDomains catalogue;
  catalogue.LoadCacheDomains(domains, ldaps, dcs, nullptr, passwords, AUTHEN_LDAP, true);
  std::vector<std::string> users;
  char buffer[256];
  // GetUser writes each name into the 256-byte buffer, which is ample for these short names.
  for (int i = 0; i < catalogue.GetNumUsers(); ++i) {
    catalogue.GetUser(i, buffer, sizeof(buffer));
    users.push_back(buffer);
  }
  EXPECT_THAT(users, ElementsAre("smith", "mroe", "Kim", "jos\xe9", "jdoe", "jane"));
  // The false argument reloads only the group array, so the users read above are not touched.
  catalogue.LoadCacheDomains(domains, ldaps, dcs, nullptr, passwords, AUTHEN_LDAP, false);
  EXPECT_EQ(catalogue.GetNumGroups(), 10);
  catalogue.GetGroup(0, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "\xe9quipe");
}
