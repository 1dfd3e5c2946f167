// The user and group catalogue for the pickers, by identification type, and the
// domain list with its settings file.
#include "auth/directory/CacheDomains.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/Domains.h"
#include "auth/directory/ListLDAP.h"
#include "auth/passwords/ConfSquid.h"
#include "auth/passwords/FilePassword.h"
#include "tests/auth/agents/FakeDCAgent.h"
#include "tests/support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Copies every user name in index order through a 256-byte buffer, so GetUser would cut any longer
// name to fit.
std::vector<std::string> Users(CCacheDomains &c) {
  std::vector<std::string> out;
  char buffer[256];
  for (int i = 0; i < c.GetNumUsers(); ++i) {
    c.GetUser(i, buffer, sizeof(buffer));
    out.push_back(buffer);
  }
  return out;
}

// Walks the group array the same way Users walks the users.
std::vector<std::string> Groups(CCacheDomains &c) {
  std::vector<std::string> out;
  char buffer[256];
  for (int i = 0; i < c.GetNumGroups(); ++i) {
    c.GetGroup(i, buffer, sizeof(buffer));
    out.push_back(buffer);
  }
  return out;
}

// Holds one of each source the catalogue reads: a password list of three entries, a squid
// configuration whose basic_ncsa_auth line names a passwd file, and empty domain, directory and
// agent lists.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    passwords.Add("zed:pw1");
    passwords.Add("amy:pw2");
    // An entry without a colon is still expected whole as a user name under AUTHEN_KLVPROXY.
    passwords.Add("nocolon");
    // The file order is bob, carl, ann, so the expected ann, carl, bob is the reverse of the file
    // order and not of the alphabet.
    std::string file = dir.Write("passwd", "bob:x\ncarl:y\nann:z\n");
    dir.Write("squid.conf",
              "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + file + "\n");
    squid = std::make_unique<CConfSquid>(dir.File("squid.conf").c_str());
  }
  // The bool picks the array: true reloads users, false reloads groups, and each load replaces
  // only that one array.
  void Load(eAuthenType type, bool users) {
    catalogue.LoadCacheDomains(domains, ldaps, dcs, squid.get(), passwords, type, users);
  }
  CTempDir dir;
  CCacheDomains catalogue;
  CDomains domains;
  CListLDAP ldaps;
  CListDCServer dcs;
  CFilePassword passwords;
  std::unique_ptr<CConfSquid> squid;
};

}  // namespace

TEST_F(Catalogue, EachTypeHasItsSourceAndOrder) {
  Load(AUTHEN_KLVPROXY, true);
  EXPECT_THAT(Users(catalogue), ElementsAre("zed", "amy", "nocolon"));  // file order
  Load(AUTHEN_NCSASQUID, true);
  EXPECT_THAT(Users(catalogue), ElementsAre("ann", "carl", "bob"));  // reversed
  // AUTHEN_KLVPROXY gives no groups, so this load empties the groups and keeps the users from the
  // NCSA load.
  Load(AUTHEN_KLVPROXY, false);
  EXPECT_THAT(Groups(catalogue), IsEmpty());
  EXPECT_THAT(Users(catalogue), ElementsAre("ann", "carl", "bob"));  // the other array stays
  Load(AUTHEN_NTLM, true);
  EXPECT_THAT(Users(catalogue), IsEmpty());
  // With no directory server in the list, the load yields nothing and the earlier users are gone.
  Load(AUTHEN_LDAP, true);  // no directory server
  EXPECT_THAT(Users(catalogue), IsEmpty());
}

TEST_F(Catalogue, AgentsGiveUsersAndGroupsInReverse) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  // The agent answers with the domain and then the names, joined by +. Only the names are kept,
  // and they come back in reverse order.
  fake.SetUsers("DOM+ann+bob");
  fake.SetGroups("DOM+sales+admins");
  CDCServer agent;
  agent.SetServer("127.0.0.1");
  agent.SetPort(fake.Port());
  agent.SetName("DC000000001");
  dcs.AddDC(agent);
  Load(AUTHEN_DCSERVER, true);
  // A group load after a user load keeps the users, so both arrays are filled at once.
  Load(AUTHEN_DCSERVER, false);
  EXPECT_THAT(Users(catalogue), ElementsAre("bob", "ann"));
  EXPECT_THAT(Groups(catalogue), ElementsAre("admins", "sales"));
  // Clear takes the same bool as the load, and false empties only the groups.
  catalogue.Clear(false);
  EXPECT_THAT(Groups(catalogue), IsEmpty());
  EXPECT_EQ(catalogue.GetNumUsers(), 2);
}

TEST_F(Catalogue, NamesAreReadByIndexWithinBounds) {
  Load(AUTHEN_KLVPROXY, true);
  char buffer[8] = "x";
  // Index 3 is one past the three users. An out-of-range index, like -1 below, writes an empty
  // string and returns 0.
  EXPECT_EQ(catalogue.GetUser(3, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(catalogue.GetUser(-1, buffer, sizeof(buffer)), 0);
  strcpy(buffer, "x");
  // An index in range returns the full length of the name, 7 for nocolon, whatever the buffer
  // size.
  EXPECT_EQ(catalogue.GetUser(2, buffer, 0), 7);  // size 0: nothing copied
  EXPECT_STREQ(buffer, "x");
  // A size of 4 holds three characters and the terminator.
  EXPECT_EQ(catalogue.GetUser(2, buffer, 4), 7);
  EXPECT_STREQ(buffer, "noc");
  // A null buffer still reports the length, 3 for zed.
  EXPECT_EQ(catalogue.GetUser(0, nullptr, 10), 3);
}

TEST(Domains, NamesAreUpperCasedAndTheFileRoundTrips) {
  CDomains domains;
  EXPECT_TRUE(domains.GetUseLocal());
  // Names are passed as new[] arrays, and the test frees none of them itself, leaving that to
  // Clear at the end.
  domains.Add(new char[5]{'c', 'o', 'r', 'p', 0});
  domains.Add(new char[4]{'l', 'a', 'b', 0});
  // Remove ignores case: lab is stored upper-cased, so Lab removes it and the second try finds
  // nothing left.
  EXPECT_TRUE(domains.Remove("Lab"));
  EXPECT_FALSE(domains.Remove("lab"));
  domains.Add(new char[5]{'s', 'a', 'l', 'e', 0});
  domains.SetUseLocal(false);
  CTempDir dir;
  std::string path = dir.File("domains");
  ASSERT_TRUE(StoreDomains(path.c_str(), domains));
  // The file holds use_local, then the domains in insertion order, each on a tab-indented line
  // inside braces.
  EXPECT_EQ(CTempDir::Read(path), "use_local FALSE\ndomains\n{\n\tCORP\n\tSALE\n}\n");
  CDomains loaded;
  ASSERT_TRUE(LoadDomains(path.c_str(), loaded));
  EXPECT_FALSE(loaded.GetUseLocal());
  CPtrList names;
  // GetDomainsList hands out new[] copies, which the caller frees with delete[].
  loaded.GetDomainsList(names);
  ASSERT_EQ(names.GetCount(), 2);
  char *first = static_cast<char *>(names.RemoveHead());
  EXPECT_STREQ(first, "CORP");
  delete[] first;
  delete[] static_cast<char *>(names.RemoveHead());
  // A brace that is never closed fails the load.
  EXPECT_FALSE(LoadDomains(dir.Write("bad", "use_local TRUE\ndomains\n{\nA\n").c_str(), loaded));
  EXPECT_FALSE(LoadDomains(dir.File("missing").c_str(), loaded));
  // After the failed loads, loaded is reset, and use_local is back to its default of true.
  EXPECT_TRUE(loaded.GetUseLocal());  // emptied
  loaded.Clear();
}
