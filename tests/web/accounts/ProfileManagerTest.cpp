/*
 * Tests the account store behind the web pages. Profiles hold users, each with a password and an
 * active flag, plus a list of refused actions, and CProfileManager answers login and permission
 * checks from them. StoreProfiles writes the profiles as enciphered text lines and LoadProfiles
 * reads them back. The tests round-trip data, check file modes, and feed hand-written files
 * through WriteLines. This shows which contents load, which are refused on store, and that a
 * failed load leaves the accounts already in force untouched.
 */
#include "web/accounts/ProfileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "tests/support/TempDir.h"

namespace {

// The user's display name is set to the login name itself, then the password, then the active
// flag.
void AddAccount(CProfileManager &m, const char *profile, const char *user, const char *password,
                bool active) {
  m.AddProfileUser(profile, user);
  m.SetProfileUser(profile, user, user, password);
  m.SetProfileUserStatus(profile, user, active);
}

// Writes the given lines as an admin.cfg under the installation key.
void WriteLines(const std::string &path, const std::vector<std::string> &lines) {
  CDESCtl des;
  // The same installation key the manager reads with, so LoadProfiles accepts these lines as it
  // accepts a stored file.
  des.SetKey(KlvKeys().uricode.c_str());
  FILE *f = fopen(path.c_str(), "wb");
  // Each text line becomes one enciphered record.
  for (const auto &l : lines) des.EncryptLine(f, l.c_str());
  fclose(f);
}

// Gives a comparable text per manager: profiles in order, each user as name:password with + for
// active and - for inactive, then each refused action after "!".
std::string Dump(CProfileManager &m) {
  std::string out;
  for (const std::string &name : m.ProfileNames()) {
    CProfile *p = m.FindProfile(name.c_str());
    out += "[" + name + "]";
    for (const CUser &u : p->Users())
      out += " " + u.Name() + ":" + u.Password() + (u.GetStatus() ? "+" : "-");
    for (const std::string &a : p->NoActions()) out += " !" + a;
    out += "\n";
  }
  return out;
}

}  // namespace

TEST(ProfileManager, ChecksFollowFileOrderAndActiveFlags) {
  CProfileManager m;
  m.AddProfile("Reports_operator");
  m.AddProfile("Administrator");
  AddAccount(m, "Reports_operator", "ana", "pw", true);
  AddAccount(m, "Administrator", "ana", "pw", true);
  AddAccount(m, "Administrator", "bob", "pw2", false);
  m.AddProfileNoAction("Reports_operator", "/cgi-bin/Reglas");
  // ana is active in both profiles, and the password compares case sensitively.
  EXPECT_TRUE(m.CheckUser("ana", "pw"));
  EXPECT_FALSE(m.CheckUser("ana", "PW"));
  EXPECT_FALSE(m.CheckUser("bob", "pw2"));                          // inactive
  // The refused action was added as /cgi-bin/Reglas yet blocks /cgi-bin/reglas, so actions compare
  // ignoring case.
  EXPECT_FALSE(m.CheckUserAction("ana", "pw", "/cgi-bin/reglas"));  // first profile decides
  EXPECT_TRUE(m.CheckUserAction("ana", "pw", "/cgi-bin/config"));
  EXPECT_FALSE(m.CheckUserAction("nobody", "x", "/cgi-bin/config"));
  EXPECT_TRUE(m.CheckUserInProfile("ana", "pw", "Reports_operator"));
  // The profile name compares case sensitively, unlike actions.
  EXPECT_FALSE(m.CheckUserInProfile("ana", "pw", "reports_operator"));
}

TEST(ProfileManager, ProtectedProfilesKeepOneActiveAccount) {
  // Both spellings act as protected profiles, so the protection rule is not tied to one exact case
  // of the name.
  for (const char *profile : {"Administrator", "information_OPERATOR"}) {
    CProfileManager m;
    m.AddProfile(profile);
    AddAccount(m, profile, "one", "a", true);
    AddAccount(m, profile, "idle", "b", false);
    // The only active account can be neither disabled nor deleted, while the inactive one can be
    // deleted.
    EXPECT_FALSE(m.SetProfileUserStatus(profile, "one", false)) << profile;
    EXPECT_FALSE(m.DelProfileUser(profile, "one")) << profile;
    EXPECT_TRUE(m.DelProfileUser(profile, "idle")) << profile;
    AddAccount(m, profile, "two", "c", true);
    // After a second active account exists, the first may be disabled and then deleted.
    EXPECT_TRUE(m.SetProfileUserStatus(profile, "one", false)) << profile;
    EXPECT_TRUE(m.DelProfileUser(profile, "one")) << profile;
  }
  CProfileManager m;
  m.AddProfile("Urls_Operator");
  // Urls_Operator is not protected, so its only account can be deleted.
  AddAccount(m, "Urls_Operator", "solo", "a", true);
  EXPECT_TRUE(m.DelProfileUser("Urls_Operator", "solo"));
}

TEST(ProfileManager, RefusesValuesThatWouldBreakTheFile) {
  CProfileManager m;
  m.AddProfile("Administrator");
  // A quote, '#', CR or LF in a name is refused before it reaches the file.
  for (const char *bad : {"a\"b", "a#b", "a\nb", "a\rb"}) {
    EXPECT_FALSE(m.AddProfileUser("Administrator", bad)) << bad;
  }
  ASSERT_TRUE(m.AddProfileUser("Administrator", "ok"));
  EXPECT_FALSE(m.SetProfileUser("Administrator", "ok", "ok", "pa\"ss"));
  // A 901-character password is refused; blanks and '&' are accepted.
  EXPECT_FALSE(m.SetProfileUser("Administrator", "ok", "ok", std::string(901, 'x').c_str()));
  EXPECT_TRUE(m.SetProfileUser("Administrator", "ok", "ok", "with blank & amp"));
  // Adding to an unknown profile fails.
  EXPECT_FALSE(m.AddProfileUser("Nobody", "x"));
}

TEST(ProfileManager, StoreThenLoadGivesTheSameProfiles) {
  CTempDir dir;
  std::string path = dir.File("admin.cfg");
  CProfileManager m;
  m.AddProfile("Administrator");
  m.AddProfile("Urls_Operator");
  m.AddProfile("Information_operator");
  AddAccount(m, "Administrator", "admin", "s3cret word", true);
  AddAccount(m, "Administrator", "old", "", false);
  AddAccount(m, "Urls_Operator", "u", "p&q", true);
  AddAccount(m, "Information_operator", "i1", "info1", true);
  AddAccount(m, "Information_operator", "i2", "info2", false);
  m.AddProfileNoAction("Urls_Operator", "/cgi-bin/config");
  m.AddProfileNoAction("Urls_Operator", "/cgi-bin/EditProfile");
  ASSERT_TRUE(m.StoreProfiles(path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The stored file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  CProfileManager back;
  ASSERT_TRUE(back.LoadProfiles(path.c_str()));
  // The refused actions come back as EditProfile before config, not in the order they were added.
  EXPECT_EQ(Dump(back), Dump(m));
  EXPECT_EQ(Dump(back),
            "[Administrator] admin:s3cret word+ old:-\n"
            "[Urls_Operator] u:p&q+ !/cgi-bin/EditProfile !/cgi-bin/config\n"
            "[Information_operator] i1:info1+ i2:info2-\n");

  // The lines are the file format's, each an enciphered record.
  CDESCtl des;
  des.SetKey("p29m8301");
  FILE *f = fopen(path.c_str(), "rb");
  std::vector<std::string> lines;
  char *text = nullptr;
  while (des.DecryptLine(f, text) && text) lines.push_back(text);
  delete[] text;
  fclose(f);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "profile \"Administrator\"");
  EXPECT_EQ(lines[1], "{");
  EXPECT_EQ(lines[2], "\tuser \"admin\"");
  EXPECT_EQ(lines[3], "\t{");
  EXPECT_EQ(lines[4], "\t\tpassword \"s3cret word\"");
  EXPECT_EQ(lines[5], "\t\tactive TRUE");
  EXPECT_EQ(lines[6], "\t}");
  // The inactive user "old" fills records 7 to 11 (user, brace, password, active, brace), so
  // record 12 closes Administrator with no no_actions block before it.
  EXPECT_EQ(lines[12], "}");  // no no_actions block for Administrator

  // adminlog.cfg: the active Information_operator passwords only, mode 0600.
  char **list = nullptr;
  // Only i1 is active in Information_operator, so one password comes back.
  int n = m.GetPasswords("Information_operator", list);
  ASSERT_EQ(n, 1);
  ASSERT_TRUE(WriteAdminLog(dir.File("adminlog.cfg").c_str(), list, n));
  // Libera frees the n strings and the list.
  Libera(list, n);
  ASSERT_EQ(stat(dir.File("adminlog.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char **read = nullptr;
  // ReadAdminLog returns how many passwords it read.
  ASSERT_EQ(ReadAdminLog(dir.File("adminlog.cfg").c_str(), read), 1);
  EXPECT_STREQ(read[0], "info1");
  Libera(read, 1);
}

TEST(ProfileManager, LoadedValuesThatWouldNotReadBackAreNotStored) {
  // Files made elsewhere may hold what the pages refuse; storing them would write a file
  // that no longer loads (and a daemon that no longer starts), so the old file stays.
  CTempDir dir;
  std::string path = dir.File("admin.cfg");
  std::string stored = dir.Write("stored.cfg", "old");
  // Builds a file's records for one profile with name and user written exactly as given, quoted or
  // bare, and the password as a whole record.
  auto profile = [](const std::string &name, const std::string &user, const std::string &password,
                    const std::vector<std::string> &actions) {
    std::vector<std::string> lines = {"profile " + name, "{",  "\tuser " + user, "\t{", password,
                                      "\t\tactive TRUE", "\t}"};
    if (!actions.empty()) {
      lines.push_back("\tno_actions");
      lines.push_back("\t{");
      for (const std::string &a : actions) lines.push_back("\t\t" + a);
      lines.push_back("\t}");
    }
    lines.push_back("}");
    return lines;
  };
  const std::string pw = "\t\tpassword \"pw\"";
  struct Case {
    const char *what;
    std::vector<std::string> lines;
  } cases[] = {
      {"a quote in a bare name", profile("Admin\"x", "\"a\"", pw, {})},
      {"a quote in a bare user", profile("\"A\"", "a\"b", pw, {})},
      {"a password whose line is too long",
       profile("\"A\"", "\"a\"", "\t\tpassword " + std::string(1013, 'p'), {})},
      {"an action with a blank", profile("\"A\"", "\"a\"", pw, {"\"/cgi-bin/a b\""})},
      {"an empty action", profile("\"A\"", "\"a\"", pw, {"\"\""})},
  };
  // Each file loads, yet storing its content fails and the file already at the target keeps its
  // old bytes.
  for (const auto &c : cases) {
    WriteLines(path, c.lines);
    CProfileManager m;
    ASSERT_TRUE(m.LoadProfiles(path.c_str())) << c.what;
    // The password case is a 1024-character record: two tabs, "password ", then 1013 characters.
    EXPECT_FALSE(m.StoreProfiles(stored.c_str())) << c.what;
    EXPECT_EQ(CTempDir::Read(stored), "old") << c.what;
  }
  // The same profiles with values that read back store and load again.
  WriteLines(path, profile("\"A\tB\"", "\"a b\"", "\t\tpassword \"" + std::string(1000, 'p') + "\"",
                           {"/cgi-bin/a\"b", "\"/cgi-bin/c\""}));
  CProfileManager m;
  // These values do read back: a tab in the name, a blank in the user, a 1000-character quoted
  // password, a bare action holding a quote, and a quoted action.
  ASSERT_TRUE(m.LoadProfiles(path.c_str()));
  ASSERT_TRUE(m.StoreProfiles(stored.c_str()));
  CProfileManager back;
  ASSERT_TRUE(back.LoadProfiles(stored.c_str()));
  EXPECT_EQ(Dump(back), Dump(m));
  // The quoted action comes back without its quotes, while the bare action keeps its inner quote.
  EXPECT_EQ(Dump(back), "[A\tB] a b:" + std::string(1000, 'p') + "+ !/cgi-bin/a\"b !/cgi-bin/c\n");
}

TEST(ProfileManager, MalformedOrMissingFileKeepsTheAccountsInForce) {
  CTempDir dir;
  std::string path = dir.File("admin.cfg");
  CProfileManager m;
  m.AddProfile("Administrator");
  AddAccount(m, "Administrator", "admin", "pw", true);
  ASSERT_TRUE(m.StoreProfiles(path.c_str()));
  ASSERT_TRUE(m.LoadProfiles(path.c_str()));
  // The bytes of a sound file, later cut short to make broken files.
  std::string sound = CTempDir::Read(path);

  struct Case {
    const char *what;
    std::vector<std::string> lines;
  } cases[] = {
      {"no closing brace",
       {"profile \"Administrator\"", "{", "\tuser \"x\"", "\t{", "\t\tpassword \"y\"",
        "\t\tactive TRUE", "\t}"}},
      {"unknown keyword", {"profile \"A\"", "{", "\tgroup \"x\"", "}"}},
      {"no password", {"profile \"A\"", "{", "\tuser \"x\"", "\t{", "\t\tactive TRUE", "\t}", "}"}},
      {"actions cut", {"profile \"A\"", "{", "\tno_actions", "\t{", "\t\t/cgi-bin/x"}},
  };
  for (const auto &c : cases) {
    WriteLines(path, c.lines);
    // Each malformed file fails to load, and the accounts loaded before stay in force.
    EXPECT_FALSE(m.LoadProfiles(path.c_str())) << c.what;
    EXPECT_TRUE(m.CheckUser("admin", "pw")) << c.what;
  }
  // Garbage bytes, and a missing file.
  for (size_t cut : {size_t(1), size_t(7), sound.size() - 3}) {
    // Cuts at 1 byte, 7 bytes and 3 bytes short of the end.
    dir.Write("admin.cfg", sound.substr(0, cut));
    EXPECT_FALSE(m.LoadProfiles(path.c_str())) << cut;
    EXPECT_TRUE(m.CheckUser("admin", "pw")) << cut;
  }
  dir.Write("admin.cfg", std::string("\x10\0\0\0garbage!garbage!", 20));
  EXPECT_FALSE(m.LoadProfiles(path.c_str()));
  EXPECT_TRUE(m.CheckUser("admin", "pw"));
  // A missing file fails in the same way and changes nothing.
  EXPECT_FALSE(m.LoadProfiles(dir.File("none.cfg").c_str()));
  EXPECT_TRUE(m.CheckUser("admin", "pw"));
  // An empty file is sound: no profiles.
  WriteLines(path, {});
  // An empty file is a valid load and replaces everything, so admin no longer logs in.
  EXPECT_TRUE(m.LoadProfiles(path.c_str()));
  EXPECT_FALSE(m.CheckUser("admin", "pw"));
}

TEST(ProfileManager, StoreIntoAMissingFolderFails) {
  CTempDir dir;
  CProfileManager m;
  m.AddProfile("Administrator");
  AddAccount(m, "Administrator", "admin", "pw", true);
  // The store fails when the target folder does not exist.
  EXPECT_FALSE(m.StoreProfiles(dir.File("missing/admin.cfg").c_str()));
}
