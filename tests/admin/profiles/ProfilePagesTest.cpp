// The administrator profile pages in-process: their fields and error pages, the list and
// the form, and what a change leaves in admin.cfg and adminlog.cfg.
#include "admin/profiles/ProfilePages.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/admin/AdminTestKit.h"
#include "web/accounts/ProfileManager.h"

using namespace klvtest;

namespace {

// Holds what a change page wrote and the bool it returned. The tests expect that bool true after a
// stored change and false after any refusal.
struct CPageResult {
  std::string answer;
  bool relay = false;
};

// Runs a change page on a writable copy of the query, passing "" as its third argument, and keeps
// both its output and its return value.
template <typename Fn>
CPageResult Change(Fn page, const std::string &query) {
  CPageResult r;
  std::string q = query;
  r.answer = Capture([&](int s) { r.relay = page(&q[0], s, ""); });
  return r;
}

// Runs a display page, which returns nothing, on a writable copy of the query and returns only its
// output.
std::string Show(void (*page)(char *, int, const char *), const std::string &query) {
  std::string q = query;
  return Capture([&](int s) { page(&q[0], s, ""); });
}

// Counts HTTP/1.0 status lines, so a test can check that a page wrote exactly one response.
// Restarting the search one byte past each hit counts every occurrence once.
int Answers(const std::string &text) {
  int n = 0;
  for (size_t at = text.find("HTTP/1.0 "); at != std::string::npos;
       at = text.find("HTTP/1.0 ", at + 1))
    ++n;
  return n;
}

// The five built-in profiles: admin/secret active and sleeper inactive in Administrator,
// urls in Urls_Operator, and empty others.
class ProfilePages : public ::testing::Test {
 protected:
  // g_ProfileManager is global. The three extra profiles are added and then stored, so admin.cfg
  // holds all five before each test reads or compares it.
  void SetUp() override {
    for (const char *p : {"Local_Administrator", "Reports_operator", "Information_operator"})
      g_ProfileManager.AddProfile(p);
    Store();
  }
  void Store() { g_ProfileManager.StoreProfiles(m_install.File("etc/admin.cfg").c_str()); }
  std::string AdminCfg() { return CTempDir::Read(m_install.File("etc/admin.cfg")); }
  // The accounts as a fresh load of admin.cfg sees them.
  bool StoredLogin(const char *profile, const char *user, const char *password) {
    // A separate manager reads admin.cfg from disk, so this checks what was stored, not the global
    // in-memory state.
    CProfileManager stored;
    return stored.LoadProfiles(m_install.File("etc/admin.cfg").c_str()) &&
           stored.CheckUserInProfile(user, password, profile);
  }

  CAdminInstall m_install;
};

}  // namespace

TEST_F(ProfilePages, MissingOrRefusedFieldsAnswerTheirErrorAndStoreNothing) {
  struct Case {
    bool (*page)(char *, int, const char *);
    const char *query;
    const char *text;
  } cases[] = {
      {AddProfileUser, "profile=Administrator&enabled=1&newuser=x&passwd=y", "names no language"},
      {AddProfileUser, "LANG=eng&enabled=1&newuser=x&passwd=y", "names no profile"},
      {AddProfileUser, "LANG=eng&profile=Administrator&newuser=x&passwd=y",
       "whether the account is active"},
      {AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&passwd=y",
       "account name is missing"},
      {AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&newuser=x", "password is missing"},
      {AddProfileUser, "LANG=eng&profile=Nobody&enabled=1&newuser=x&passwd=y",
       "profile does not exist"},
      {AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&newuser=a%22b&passwd=y",
       "account name is missing"},
      {AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&newuser=&passwd=y",
       "account name is missing"},
      {AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&newuser=x&passwd=a%23b",
       "password is missing"},
      {AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&newuser=x&passwd=a%0Ab",
       "password is missing"},
      {AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&newuser=x&passwd=a%00b",
       "password is missing"},
      // A new account needs a password.
      {AddProfileUser,
       "LANG=eng&profile=Administrator&enabled=1&newuser=x&passwd=", "password is missing"},
      {SetProfileUser, "LANG=eng&enabled=1&user=admin&newuser=admin&passwd=", "names no profile"},
      {SetProfileUser, "LANG=eng&profile=Administrator&user=admin&newuser=admin&passwd=",
       "whether the account is active"},
      {SetProfileUser,
       "LANG=eng&profile=Administrator&enabled=1&newuser=admin&passwd=", "account name is missing"},
      {SetProfileUser,
       "LANG=eng&profile=Administrator&enabled=1&user=admin&passwd=", "account name is missing"},
      {SetProfileUser, "LANG=eng&profile=Administrator&enabled=1&user=admin&newuser=admin",
       "password is missing"},
      {SetProfileUser, "LANG=eng&profile=Administrator&enabled=1&user=admin&newuser=a%0Db&passwd=",
       "account name is missing"},
      {DeleteProfileUser, "LANG=eng&user=admin", "names no profile"},
      {DeleteProfileUser, "LANG=eng&profile=Administrator", "names no account"},
  };
  // Every refusal must leave admin.cfg byte for byte as it was before the loop.
  std::string before = AdminCfg();
  for (const Case &c : cases) {
    CPageResult r = Change(c.page, c.query);
    EXPECT_NE(r.answer.find(c.text), std::string::npos) << c.query << "\n" << r.answer;
    // An error is the whole answer: no second response may follow it.
    EXPECT_EQ(Answers(r.answer), 1) << c.query;
    EXPECT_FALSE(r.relay) << c.query;
    EXPECT_EQ(AdminCfg(), before) << c.query;
  }
  // After every refusal, the fixture's administrator still logs in with its original password.
  EXPECT_TRUE(g_ProfileManager.CheckUser("admin", "secret"));
}

TEST_F(ProfilePages, AddProfileUserDecodesThePasswordOnceForEveryProfile) {
  // What a browser or kelvanecli sends for the password "a b&c:d%e+".
  const std::string sent = "a+b%26c%3Ad%25e%2B";
  const char *typed = "a b&c:d%e+";
  for (const char *profile : {"Administrator", "Local_Administrator", "Urls_Operator",
                              "Reports_operator", "Information_operator"}) {
    CPageResult r = Change(AddProfileUser, std::string("LANG=eng&profile=") + profile +
                                               "&enabled=1&newuser=new+one&passwd=" + sent);
    EXPECT_TRUE(r.relay) << profile;
    EXPECT_NE(r.answer.find("onload=\"alert('The account has been saved.')\""), std::string::npos)
        << r.answer;
    // The account must be usable both in memory and from a fresh load of admin.cfg.
    EXPECT_TRUE(g_ProfileManager.CheckUserInProfile("new one", typed, profile)) << profile;
    EXPECT_TRUE(StoredLogin(profile, "new one", typed)) << profile;
  }
  // The sensitive-information passwords reach adminlog.cfg as typed.
  char **list = nullptr;
  // ReadAdminLog returns the entry count and allocates the list, which Libera frees. Five accounts
  // were added, but only one entry is written.
  int n = ReadAdminLog(m_install.File("etc/adminlog.cfg").c_str(), list);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(list[0], typed);
  Libera(list, n);
  // Adding an existing account changes its password and flag and adds nothing.
  Change(AddProfileUser, "LANG=eng&profile=Urls_Operator&enabled=0&newuser=new+one&passwd=z");
  EXPECT_FALSE(g_ProfileManager.GetProfileUserStatus("Urls_Operator", "new one"));
  // GetProfileUserPasswd hands over an array that the caller must release. Holding it in
  // unique_ptr<char[]> frees it with delete[].
  std::unique_ptr<char[]> pw(g_ProfileManager.GetProfileUserPasswd("Urls_Operator", "new one"));
  EXPECT_STREQ(pw.get(), "z");
  // An existing account keeps its password when the field is empty.
  Change(AddProfileUser, "LANG=eng&profile=Urls_Operator&enabled=1&newuser=new+one&passwd=");
  EXPECT_TRUE(g_ProfileManager.CheckUserInProfile("new one", "z", "Urls_Operator"));
}

TEST_F(ProfilePages, SetProfileUserKeepsAnEmptyPasswordAndDecodesTheSensitiveOneTwice) {
  CPageResult r = Change(
      SetProfileUser, "LANG=eng&profile=Urls_Operator&enabled=1&user=urls&newuser=url%2Bs&passwd=");
  EXPECT_TRUE(r.relay);
  EXPECT_TRUE(g_ProfileManager.CheckUserInProfile("url+s", "pw u&rl", "Urls_Operator"));
  EXPECT_TRUE(StoredLogin("Urls_Operator", "url+s", "pw u&rl"));
  Change(SetProfileUser,
         "LANG=eng&profile=Urls_Operator&enabled=1&user=url%2Bs&newuser=urls&passwd=n%26w");
  EXPECT_TRUE(g_ProfileManager.CheckUserInProfile("urls", "n&w", "Urls_Operator"));

  Change(AddProfileUser, "LANG=eng&profile=Information_operator&enabled=1&newuser=io&passwd=one");
  // The form escapes this profile's password twice: "p&q" -> "p%26q" -> "p%2526q".
  Change(SetProfileUser,
         "LANG=eng&profile=Information_operator&enabled=1&user=io&newuser=io&passwd=p%2526q");
  EXPECT_TRUE(g_ProfileManager.CheckUserInProfile("io", "p&q", "Information_operator"));
  char **list = nullptr;
  int n = ReadAdminLog(m_install.File("etc/adminlog.cfg").c_str(), list);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(list[0], "p&q");
  Libera(list, n);
}

TEST_F(ProfilePages, TheLastActiveAdministratorCannotBeDeletedOrSwitchedOff) {
  std::string before = AdminCfg();
  // admin is the only active account in Administrator, so deleting it is refused and it still logs
  // in, both in memory and from the file.
  CPageResult r = Change(DeleteProfileUser, "LANG=eng&profile=Administrator&user=admin");
  EXPECT_NE(r.answer.find("The operation could not be done."), std::string::npos) << r.answer;
  EXPECT_TRUE(g_ProfileManager.CheckUser("admin", "secret"));
  EXPECT_TRUE(StoredLogin("Administrator", "admin", "secret"));

  // Switching the last active administrator off is refused too, even together with a rename and a
  // new password, and nothing is stored.
  r = Change(SetProfileUser,
             "LANG=eng&profile=Administrator&enabled=0&user=admin&newuser=root&passwd=x");
  EXPECT_NE(r.answer.find("The operation could not be done."), std::string::npos);
  EXPECT_FALSE(r.relay);
  EXPECT_EQ(AdminCfg(), before);
  EXPECT_TRUE(g_ProfileManager.CheckUser("admin", "secret"));
  // Adding over the existing admin with enabled=0 would also switch it off, so that is refused as
  // well.
  r = Change(AddProfileUser, "LANG=eng&profile=Administrator&enabled=0&newuser=admin&passwd=x");
  EXPECT_NE(r.answer.find("The operation could not be done."), std::string::npos);
  EXPECT_TRUE(g_ProfileManager.CheckUser("admin", "secret"));

  // An inactive account goes; with a second active administrator the first one may go.
  r = Change(DeleteProfileUser, "LANG=eng&profile=Administrator&user=sleeper");
  EXPECT_NE(r.answer.find("The account has been deleted."), std::string::npos);
  Change(AddProfileUser, "LANG=eng&profile=Administrator&enabled=1&newuser=second&passwd=two");
  // Once second is active, admin is no longer the last active administrator, and its deletion goes
  // through and is relayed.
  r = Change(DeleteProfileUser, "LANG=eng&profile=Administrator&user=admin");
  EXPECT_NE(r.answer.find("The account has been deleted."), std::string::npos);
  EXPECT_TRUE(r.relay);
  EXPECT_FALSE(g_ProfileManager.CheckUser("admin", "secret"));
  EXPECT_TRUE(StoredLogin("Administrator", "second", "two"));
}

TEST_F(ProfilePages, ListAndForm) {
  // An inactive account whose name needs escaping, used to check both the list marks and the HTML
  // escaping.
  Change(AddProfileUser, "LANG=eng&profile=Reports_operator&enabled=0&newuser=a%3Cb%3E&passwd=r");
  std::string list = Show(EditProfile, "LANG=eng");
  EXPECT_EQ(list.compare(0, 15, "HTTP/1.0 200 OK"), 0);
  // [*] marks an active account and [ ] an inactive one.
  EXPECT_NE(list.find("<option value=\"admin\"> [*]admin </option>\n"), std::string::npos) << list;
  EXPECT_NE(list.find("<option value=\"sleeper\"> [ ]sleeper </option>\n"), std::string::npos);
  EXPECT_NE(list.find("<option value=\"urls\"> [*]urls </option>\n"), std::string::npos);
  EXPECT_NE(list.find("<option value=\"a&lt;b&gt;\"> [ ]a&lt;b&gt; </option>\n"),
            std::string::npos);
  // Every $USERS... and $MENSAJE$ marker must have been replaced.
  EXPECT_EQ(list.find("$USERS"), std::string::npos);
  EXPECT_EQ(list.find("$MENSAJE$"), std::string::npos);

  // The form of an existing account never holds a password.
  std::string form = Show(EditProfileUser, "LANG=eng&profile=Urls_Operator&user=urls");
  EXPECT_EQ(Answers(form), 1);
  EXPECT_NE(form.find("value=\"urls\""), std::string::npos);
  EXPECT_NE(form.find("value=\"Urls_Operator\""), std::string::npos);
  EXPECT_NE(form.find("<strong>URL Administrators</strong>"), std::string::npos);
  EXPECT_NE(form.find(" checked>"), std::string::npos);
  // The stored password appears neither raw nor HTML-escaped, and its marker is gone.
  EXPECT_EQ(form.find("pw u&rl"), std::string::npos);
  EXPECT_EQ(form.find("pw u&amp;rl"), std::string::npos);
  EXPECT_EQ(form.find("$PASSWD$"), std::string::npos);
  // In esp the profile shows its Spanish display name. The account is inactive, so no box is
  // checked.
  form = Show(EditProfileUser, "LANG=esp&profile=Reports_operator&user=a%3Cb%3E");
  EXPECT_NE(form.find("value=\"a&lt;b&gt;\""), std::string::npos) << form;
  EXPECT_NE(form.find("<strong>Operadores Informes</strong>"), std::string::npos);
  EXPECT_EQ(form.find(" checked>"), std::string::npos);

  // Errors come alone, before any page header.
  struct Case {
    const char *query, *text;
  } errors[] = {{"LANG=eng&user=urls", "names no profile"},
                {"LANG=eng&profile=Nobody&user=urls", "profile does not exist"},
                {"LANG=eng&profile=Urls_Operator", "names no account"},
                {"LANG=eng&profile=Urls_Operator&user=ghost", "names no profile"}};
  for (const Case &c : errors) {
    std::string page = Show(EditProfileUser, c.query);
    EXPECT_EQ(Answers(page), 1) << c.query;
    EXPECT_NE(page.find(c.text), std::string::npos) << c.query << page;
    // Each error page carries its own Content-Length.
    EXPECT_NE(page.find("Content-Length"), std::string::npos) << c.query;
  }
  std::string fresh = Show(NewProfileUser, "LANG=fra&profile=Information_operator");
  EXPECT_NE(fresh.find("Op\xe9rateurs cl\xe9 des informations sensibles"), std::string::npos);
  // A new account's form leaves the original name empty.
  EXPECT_NE(fresh.find("id=\"original\" value=\"\""), std::string::npos);
}

TEST(ProfileNames, DisplayNamesByLanguage) {
  using klv::admin::ProfileDisplayName;
  using klv::admin::ProfileFormName;
  EXPECT_STREQ(ProfileDisplayName("Administrator", "esp"), "Administradores");
  EXPECT_STREQ(ProfileDisplayName("Local_Administrator", "fra"), "Administrateurs locaux");
  EXPECT_STREQ(ProfileDisplayName("Urls_Operator", "deu"), "URL Administrators");
  EXPECT_STREQ(ProfileDisplayName("Reports_operator", "fra"), "Op\xe9rateurs Rapports");
  // An unknown profile takes the Administrator names. ProfileFormName maps it to "Administrator"
  // and leaves known names as they are.
  EXPECT_STREQ(ProfileDisplayName("Custom", "esp"), "Administradores");
  EXPECT_STREQ(ProfileFormName("Custom"), "Administrator");
  EXPECT_STREQ(ProfileFormName("Reports_operator"), "Reports_operator");
}
