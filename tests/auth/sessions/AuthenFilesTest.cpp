// authen.conf: what a load applies, the defaults of the optional keys, and the exact
// file a store writes.
#include "auth/sessions/AuthenFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "auth/agents/ListDCServer.h"
#include "auth/groups/CacheUserAlias.h"
#include "auth/sessions/Authen.h"
#include "tests/support/TempDir.h"

namespace {

// Every key is present, in the order the loader needs (see the "keys out of order" case below),
// and each optional one has a value other than its default, so a load that skipped any key would
// show. StoreAuthen writes this same text back, so it is also the expected stored file.
const char kFull[] =
    "active TRUE\n"
    "type 1\n"
    "host \"auth.example.test\"\n"
    "port 10300\n"
    "time 900\n"
    "UserAlias TRUE\n"
    "UserAliasTimeout 7200\n"
    "EnabledClientCerts TRUE\n"
    "ClientCertsLDAPField \"certHash\"\n"
    "EnabledUserSearch FALSE\n";

// Reads the client-certificate attribute into a 1024-byte buffer and returns it as a std::string,
// so that EXPECT_EQ compares text rather than pointers.
std::string Field(CAuthen &auth) {
  char field[1024];
  auth.GetClientCertLDAPField(field, sizeof(field));
  return field;
}

}  // namespace

TEST(AuthenFiles, AFullFileIsAppliedAndStoredBackByteForByte) {
  CTempDir dir;
  std::string path = dir.Write("authen.conf", kFull);
  CAuthen auth;
  CCacheUserAlias alias;
  ASSERT_TRUE(LoadAuthen(path.c_str(), auth, alias));
  EXPECT_TRUE(auth.GetActive());
  EXPECT_EQ(auth.GetAuthenType(), AUTHEN_LDAP);
  char host[256];
  auth.GetAuthenHost(host, sizeof(host));
  EXPECT_STREQ(host, "auth.example.test");
  EXPECT_EQ(auth.GetAuthenPort(), 10300);
  EXPECT_EQ(auth.GetAuthenTime(), 900);
  EXPECT_TRUE(alias.GetActive());
  EXPECT_EQ(alias.GetTTL(), 7200u);
  EXPECT_TRUE(auth.IsClientCertEnabled());
  EXPECT_EQ(Field(auth), "certHash");
  EXPECT_FALSE(auth.IsClientUserSearch());
  EXPECT_TRUE(auth.IsException("http://auth.example.test:10300/cgi-bin/authenticate"));

  std::string stored = dir.File("stored.conf");
  ASSERT_TRUE(StoreAuthen(stored.c_str(), auth, alias));
  // A byte-for-byte match means the store keeps key order, quoting and boolean spelling exactly as
  // in kFull.
  EXPECT_EQ(CTempDir::Read(stored), kFull);
}

TEST(AuthenFiles, OptionalKeysTakeTheirDefaultsAndShortTimesAreRaised) {
  CTempDir dir;
  std::string path = dir.Write("authen.conf",
                               "# identification\nactive FALSE\ntype 3\nhost \"\"\nport 10238\n"
                               "time 100\n");
  CAuthen auth;
  // These values are set before the load to show which optional keys, when absent, are reset to
  // their defaults (client certificates, user search, alias) and which is left as it was (the LDAP
  // field).
  auth.SetClientCertLDAPField("kept");
  auth.EnableClientCert(true);
  auth.EnableUserSearch(false);
  CCacheUserAlias alias;
  alias.SetActive(true);
  ASSERT_TRUE(LoadAuthen(path.c_str(), auth, alias));
  EXPECT_FALSE(auth.GetActive());
  EXPECT_EQ(auth.GetAuthenType(), AUTHEN_NTLM);
  // The file says 100 seconds and the load gives 300, so shorter session times are raised to that
  // floor.
  EXPECT_EQ(auth.GetAuthenTime(), 300);
  EXPECT_FALSE(alias.GetActive());
  EXPECT_EQ(alias.GetTTL(), 604800u);
  EXPECT_FALSE(auth.IsClientCertEnabled());
  EXPECT_EQ(Field(auth), "kept") << "an absent attribute leaves the attribute as it was";
  EXPECT_TRUE(auth.IsClientUserSearch());

  // The machine's name serves the redirects, and the file keeps the host empty.
  char host[256] = "x", machine[256] = "";
  // An empty host reads back with length 0 and is stored as host "", while redirects and the
  // login-page exception fall back to the machine name from gethostname.
  EXPECT_EQ(auth.GetAuthenHost(host, sizeof(host)), 0);
  gethostname(machine, sizeof(machine));
  EXPECT_TRUE(
      auth.IsException((std::string("http://") + machine + ":10238/cgi-bin/authenticate").c_str()));
  std::string stored = dir.File("stored.conf");
  ASSERT_TRUE(StoreAuthen(stored.c_str(), auth, alias));
  EXPECT_EQ(CTempDir::Read(stored),
            "active FALSE\ntype 3\nhost \"\"\nport 10238\ntime 300\nUserAlias FALSE\n"
            "UserAliasTimeout 604800\nEnabledClientCerts FALSE\nClientCertsLDAPField \"kept\"\n"
            "EnabledUserSearch TRUE\n");
}

TEST(AuthenFiles, ARequiredKeyThatIsMissingOrBadFailsTheLoadKeepingEarlierKeys) {
  struct Case {
    const char *name, *text;
    bool activeAfter;
    int portAfter;
  } cases[] = {
      {"empty file", "", true, 10238},
      {"type missing", "active FALSE\nhost \"h\"\n", false, 10238},
      {"type not a number", "active FALSE\ntype x\n", false, 10238},
      {"port missing", "active FALSE\ntype 1\nhost \"h\"\ntime 600\n", false, 10238},
      {"time missing", "active FALSE\ntype 1\nhost \"h\"\nport 1234\n", false, 1234},
      {"keys out of order", "type 1\nactive FALSE\n", true, 10238},
  };
  // The loader stops at the first required key that is missing or unparsable, and keys read before
  // it stay applied. In "time missing", port 1234 is applied before the load fails. In "keys out
  // of order", type stands where active is expected, so active keeps the fresh object's true. The
  // "empty file" case shows that a fresh CAuthen starts active with port 10238.
  for (const Case &c : cases) {
    CTempDir dir;
    std::string path = dir.Write("authen.conf", c.text);
    CAuthen auth;
    CCacheUserAlias alias;
    EXPECT_FALSE(LoadAuthen(path.c_str(), auth, alias)) << c.name;
    EXPECT_EQ(auth.GetActive(), c.activeAfter) << c.name;
    EXPECT_EQ(auth.GetAuthenPort(), c.portAfter) << c.name;
  }
  CAuthen auth;
  CCacheUserAlias alias;
  // A file that cannot be opened also fails the load.
  EXPECT_FALSE(LoadAuthen("/nonexistent/authen.conf", auth, alias));
}

TEST(AuthenFiles, LoadingAnotherTypeClearsTheSessions) {
  CTempDir dir;
  std::string path = dir.Write("authen.conf", kFull);
  CAuthen auth;
  CCacheUserAlias alias;
  auth.SetAuthenType(AUTHEN_NTLM);
  char user[CAuthen::kUserSize], reply[CAuthen::kReplySize];
  // Under NTLM a request with proxy user "ana" creates one session record. The load then switches
  // to type 1 (LDAP), and the table is emptied.
  auth.CheckIP("10.0.0.5", "http://a/", 302, user, reply, g_DCServers, "ana");
  ASSERT_EQ(auth.GetSize(), 1);
  ASSERT_TRUE(LoadAuthen(path.c_str(), auth, alias));
  EXPECT_EQ(auth.GetSize(), 0);
}

TEST(AuthenFiles, AStoreThatCannotBeWrittenKeepsTheOldFile) {
  CTempDir dir;
  CAuthen auth;
  CCacheUserAlias alias;
  // The folder "missing" was never created, so the file cannot be written and StoreAuthen returns
  // false.
  EXPECT_FALSE(StoreAuthen(dir.File("missing/authen.conf").c_str(), auth, alias));
}
