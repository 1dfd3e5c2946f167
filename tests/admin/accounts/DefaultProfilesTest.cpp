/*
 * Checks the built-in account setup three ways. MakeDefaultProfiles fills a CProfileManager with
 * five profiles and one administrator, and the test checks what users added to the other profiles
 * may open. GeneratePassword is checked for length, alphabet and variety. The kelvane_admincfg
 * tool is run through the shell and must write etc/admin.cfg with mode 0600 and print the account
 * line once. It takes the password from KELVANE_ADMIN_PASSWORD, or makes one up when that variable
 * is unset.
 */
#include "admin/accounts/DefaultProfiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "admin/server/PageTable.h"
#include "tests/support/TempDir.h"

TEST(DefaultProfiles, RightsOfTheBuiltInProfiles) {
  CProfileManager m;
  ASSERT_TRUE(klv::admin::MakeDefaultProfiles(m, "root", "pw"));
  EXPECT_EQ(m.ProfileNames(),
            (std::vector<std::string>{"Administrator", "Local_Administrator", "Urls_Operator",
                                      "Reports_operator", "Information_operator"}));
  EXPECT_TRUE(m.CheckUserAction("root", "pw", "/cgi-bin/EditProfile"));
  // Each added user gets its own name as login and "x" as password, and its status set to true
  // before any right is checked.
  auto add = [&](const char *profile, const char *user) {
    m.AddProfileUser(profile, user);
    m.SetProfileUser(profile, user, user, "x");
    m.SetProfileUserStatus(profile, user, true);
  };
  add("Local_Administrator", "local");
  add("Urls_Operator", "urls");
  add("Reports_operator", "reports");
  EXPECT_TRUE(m.CheckUserAction("local", "x", "/cgi-bin/reglas"));
  EXPECT_FALSE(m.CheckUserAction("local", "x", "/cgi-bin/EditProfileUser"));
  EXPECT_FALSE(m.CheckUserAction("local", "x", "/cgi-bin/nodegrid"));
  EXPECT_TRUE(m.CheckUserAction("urls", "x", "/cgi-bin/Menu"));
  EXPECT_TRUE(m.CheckUserAction("urls", "x", "/cgi-bin/AgregarURLYes"));
  EXPECT_FALSE(m.CheckUserAction("urls", "x", "/cgi-bin/reglas"));
  // The reports user is refused every page in the page table, yet the check below shows that its
  // login and profile are right, so these refusals come from the profile's rights.
  for (int i = 0; i < PageEntryCount(); ++i)
    EXPECT_FALSE(m.CheckUserAction("reports", "x",
                                   (std::string("/cgi-bin/") + PageEntryAt(i).name).c_str()));
  EXPECT_TRUE(m.CheckUserInProfile("reports", "x", "Reports_operator"));
  // Both calls run on the manager already filled above: a user name holding a double quote is
  // refused, and so is an empty one.
  EXPECT_FALSE(klv::admin::MakeDefaultProfiles(m, "a\"b", "pw"));
  EXPECT_FALSE(klv::admin::MakeDefaultProfiles(m, "", "pw"));
}

TEST(DefaultProfiles, GeneratedPasswordsDiffer) {
  std::set<std::string> seen;
  // Twenty passwords of 16 characters each; the alphabet leaves out l, I, O, 0 and 1, and the set
  // must end with 20 entries, so no password repeats.
  for (int i = 0; i < 20; ++i) {
    std::string p = klv::admin::GeneratePassword(16);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p.find_first_not_of("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"),
              std::string::npos);
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(DefaultProfiles, ToolWritesTheFileAndPrintsThePasswordOnce) {
  CTempDir dir;
  mkdir(dir.File("etc").c_str(), 0700);
  std::string tool = std::string(KLV_BINARY_DIR) + "/bin/kelvane_admincfg";
  std::string out = dir.File("out.txt");
  // The variable is set for this one command only; "boss" is the account name the tool takes as
  // its second argument.
  std::string cmd =
      "KELVANE_ADMIN_PASSWORD='given pw' " + tool + " " + dir.Path() + " boss > " + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(CTempDir::Read(out), "Administrator account: boss  password: given pw\n");
  CProfileManager m;
  ASSERT_TRUE(m.LoadProfiles(dir.File("etc/admin.cfg").c_str()));
  EXPECT_TRUE(m.CheckUser("boss", "given pw"));
  struct stat st;
  ASSERT_EQ(stat(dir.File("etc/admin.cfg").c_str(), &st), 0);
  // Only the permission bits are compared, so the file type bits in st_mode do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // env -u removes the variable, so the tool must make up the password; with no name given, the
  // account is "admin".
  cmd = "env -u KELVANE_ADMIN_PASSWORD " + tool + " " + dir.Path() + " > " + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string printed = CTempDir::Read(out);
  const std::string prefix = "Administrator account: admin  password: ";
  ASSERT_EQ(printed.compare(0, prefix.size(), prefix), 0) << printed;
  // The password sits between the prefix and the trailing newline, hence the extra 1 taken off the
  // length.
  std::string password = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
  EXPECT_EQ(password.size(), 16u);
  ASSERT_TRUE(m.LoadProfiles(dir.File("etc/admin.cfg").c_str()));
  EXPECT_TRUE(m.CheckUser("admin", password.c_str()));
  // The second run replaced the file, so the first account is gone.
  EXPECT_FALSE(m.CheckUser("boss", "given pw"));
  // With no arguments the tool must exit with a nonzero status; its output is thrown away.
  EXPECT_NE(WEXITSTATUS(system((tool + " > /dev/null 2>&1").c_str())), 0);
}
