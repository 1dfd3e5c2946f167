// The Skype detection pages in-process: the settings page and its save into skype.conf,
// the cache pages, and the advanced-settings menu under -rpc.
#include "admin/skype/SkypePages.h"

#include <gtest/gtest.h>

#include "filter/skype/Skype.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "tests/admin/AdminTestKit.h"

using namespace klvtest;

namespace {

// A complete store query that carries every key the page reads, so the tests below can drop or
// corrupt one key at a time. SkypeTTL=10 is below what the page keeps and is expected back as
// 3600, while SkypeMAR=7 and SkypeTimeout=4 pass through unchanged.
const char kStore[] =
    "LANG=eng&SkypeOn=1&Use443=1&Use80=0&SkypeMAR=7&SkypeTTL=10&SkypeTimeout=4&"
    "AllowOverloaded=1&AllowInProcess=0&AllowTimeoutExpired=1&AllowCacheNegatives=0";

class SkypePages : public ::testing::Test {
 protected:
  // g_Skype is shared by every test, so SetUp gives it values that differ from kStore (disabled,
  // 7200, 2, 9). Any change the store makes then shows. An emptied skype.conf means that an empty
  // Conf() proves nothing was written.
  void SetUp() override {
    // An empty type clears every entry, as the last step of CachePages also expects.
    g_Skype.ClearCacheByType("");
    g_Skype.SetEnable(false);
    g_Skype.SetCacheTTL(7200);
    g_Skype.SetMaxActiveRequest(2);
    g_Skype.SetConnTimeout(9);
    m_install.Dir().Write("etc/skype.conf", "");
  }
  // The query is copied because the page takes a writable char buffer. Capture gives the page a
  // descriptor and returns the text written to it.
  std::string Page(void (*page)(char *, int), const std::string &query) {
    std::string q = query;
    return Capture([&](int s) { page(&q[0], s); });
  }
  std::string Conf() { return CTempDir::Read(m_install.File("etc/skype.conf")); }

  // A fresh installation directory for each test, holding etc/skype.conf.
  CAdminInstall m_install;
};

}  // namespace

TEST_F(SkypePages, StoreAppliesTheSettingsAndRaisesAShortTimeToLive) {
  std::string q = kStore;
  bool relay = true;
  // relay starts true, so a false result can only come from the page.
  std::string page = Capture([&](int s) { relay = CGIStoreSkypeConf(&q[0], s); });
  // The page relays by itself, before its answer: the table must not relay again.
  EXPECT_FALSE(relay);
  EXPECT_TRUE(g_Skype.IsEnable());
  // The requested 10 is raised to 3600.
  EXPECT_EQ(g_Skype.GetCacheTTL(), 3600u);
  EXPECT_EQ(g_Skype.GetMaxActiveRequest(), 7u);
  EXPECT_TRUE(g_Skype.UsePort443());
  EXPECT_FALSE(g_Skype.UsePort80());
  EXPECT_EQ(g_Skype.GetConnTimeout(), 4);
  EXPECT_TRUE(g_Skype.AreRequestsOverloadedAllowed());
  EXPECT_FALSE(g_Skype.AreRequestsInProcessAllowed());
  EXPECT_TRUE(g_Skype.AreRequestsTimeoutExpiredAllowed());
  EXPECT_FALSE(g_Skype.AreNegativesInCacheInserted());
  std::string conf = Conf();
  // The file holds the raised value, not the 10 that was sent.
  EXPECT_NE(conf.find("TTL 3600\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("MAR 7\n"), std::string::npos) << conf;
  // The answer is the settings form again, filled from the stored values with no $SKYPE
  // placeholder left.
  EXPECT_NE(page.find("id=\"SkypeTTL\" min=\"0\" value=\"3600\""), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"SkypeOn\" data-valor=\"1\""), std::string::npos);
  EXPECT_NE(page.find("id=\"Use80\" data-valor=\"0\""), std::string::npos);
  EXPECT_NE(page.find("value=\"7\""), std::string::npos);
  EXPECT_EQ(page.find("$SKYPE"), std::string::npos);
  // A separate CSkype loading the written file reads 3600 back, so what the page writes is what
  // Load accepts.
  CSkype loaded;
  EXPECT_TRUE(loaded.Load(m_install.File("etc/skype.conf").c_str()));
  EXPECT_EQ(loaded.GetCacheTTL(), 3600u);
}

// Each query either lacks one key or holds an out-of-range value. Every one must get the generic
// refusal, write nothing, and leave g_Skype as SetUp set it.
TEST_F(SkypePages, MissingOrNegativeValuesChangeNothing) {
  std::vector<std::string> queries;
  std::string all = kStore;
  for (const char *key :
       {"LANG=", "SkypeOn=", "Use443=", "Use80=", "SkypeMAR=", "SkypeTTL=", "SkypeTimeout=",
        "AllowOverloaded=", "AllowInProcess=", "AllowTimeoutExpired=", "AllowCacheNegatives="}) {
    std::string q = all;
    // Renaming the key keeps its value but hides it from the page, for example "SkypeTTL=10"
    // becomes "x_10".
    q.replace(q.find(key), strlen(key), "x_");
    queries.push_back(q);
  }
  // 9999999999 does not fit in 32 bits, so it is refused like the negatives.
  for (const char *bad : {"SkypeTTL=-1", "SkypeMAR=-2", "SkypeTimeout=-3", "SkypeTTL=9999999999"}) {
    std::string q = all;
    // The key with its '=', for example "SkypeTTL=".
    std::string key = std::string(bad).substr(0, std::string(bad).find('=') + 1);
    size_t at = q.find(key);
    // The whole pair up to the next '&' is replaced, so "SkypeTTL=10" becomes "SkypeTTL=-1". None
    // of these three keys is last in kStore, so the '&' is always found.
    q.replace(at, q.find('&', at) - at, bad);
    queries.push_back(q);
  }
  for (const std::string &q : queries) {
    std::string copy = q;
    bool relay = true;
    std::string page = Capture([&](int s) { relay = CGIStoreSkypeConf(&copy[0], s); });
    EXPECT_NE(page.find("names no language"), std::string::npos) << q;
    EXPECT_FALSE(relay);
    EXPECT_EQ(Conf(), "") << q;
    EXPECT_FALSE(g_Skype.IsEnable()) << q;
    EXPECT_EQ(g_Skype.GetCacheTTL(), 7200u) << q;
  }
}

// Verdict "1" is listed with the positives, "0" after the t-negativos marker, and "2" is not
// listed at all.
TEST_F(SkypePages, CachePages) {
  g_Skype.AddCacheEntrie("10.0.0.1:443", "1");
  g_Skype.AddCacheEntrie("10.0.0.2:80", "0");
  g_Skype.AddCacheEntrie("10.0.0.3:80", "2");
  std::string page = Page(CGIViewSkypeCache, "LANG=eng");
  size_t pos = page.find("<option value=\"10.0.0.1:443\">");
  size_t neg = page.find("<option value=\"10.0.0.2:80\">");
  ASSERT_NE(pos, std::string::npos) << page;
  ASSERT_NE(neg, std::string::npos);
  EXPECT_LT(pos, page.find("t-negativos"));
  EXPECT_GT(neg, page.find("t-negativos"));
  EXPECT_EQ(page.find("10.0.0.3"), std::string::npos);

  // A verdict set by hand: a value that begins with 0 or 1 is stored whole; others
  // change nothing; a TAB could break skype_cache.dat and is refused.
  page = Page(CGISetSkypeCacheEntrie, "LANG=eng&entrie=10.0.0.4:443&value=1x");
  // "1x" begins with 1, so it is accepted and listed.
  EXPECT_NE(page.find("<option value=\"10.0.0.4:443\">"), std::string::npos);
  page = Page(CGISetSkypeCacheEntrie, "LANG=eng&entrie=10.0.0.5:443&value=yes");
  // "yes" is not stored, yet a full page still comes back rather than a refusal.
  EXPECT_EQ(page.find("10.0.0.5"), std::string::npos);
  EXPECT_NE(page.find("<html"), std::string::npos);
  page = Page(CGISetSkypeCacheEntrie, "LANG=eng&entrie=10.0.0.6\t:443&value=1");
  EXPECT_NE(page.find("names no language"), std::string::npos);
  page = Page(CGISetSkypeCacheEntrie, "LANG=eng&entrie=10.0.0.6:443");
  EXPECT_NE(page.find("names no language"), std::string::npos);

  // Clearing by verdict, then everything.
  page = Page(CGIClearSkypeCache, "LANG=eng&type=0");
  EXPECT_EQ(page.find("10.0.0.2"), std::string::npos);
  EXPECT_NE(page.find("10.0.0.1:443"), std::string::npos);
  page = Page(CGISaveSkypeCache, "LANG=eng");
  // The saved line holds the entry, a TAB, its verdict and a further TAB-separated field.
  EXPECT_NE(CTempDir::Read(m_install.File("etc/skype_cache.dat")).find("10.0.0.1:443\t1\t"),
            std::string::npos);
  page = Page(CGIClearSkypeCache, "LANG=eng&type=");
  EXPECT_EQ(page.find("<option value=\"10."), std::string::npos);
  EXPECT_EQ(page.find("$SKYPE_CACHE"), std::string::npos);
}

TEST_F(SkypePages, AdvancedMenuDisablesSkypeUnderRpc) {
  std::string page = Page(CGIAdvancedConfPage, "LANG=eng");
  EXPECT_EQ(page.find("disabled"), std::string::npos);
  EXPECT_EQ(page.find("$SKYPE_BUTTON_DISABLED$"), std::string::npos);
  // cinfo.rpc is restored right after the call, so the global is back to 0 before any expectation
  // runs.
  cinfo.rpc = 1;
  page = Page(CGIAdvancedConfPage, "LANG=eng");
  cinfo.rpc = 0;
  EXPECT_NE(page.find("data-pagina=\"SkypeConf\" disabled>"), std::string::npos) << page;
}

TEST_F(SkypePages, AdvancedMenuShowsTheDomainSearchInForce) {
  // The global domain-search settings are saved here and restored at the end, so later tests see
  // them unchanged.
  const bool search = g_Config.GetDomainSearch();
  const int levels = g_Config.GetDomainSearchLen();
  struct Case {
    bool search;
    int levels;
    const char *selected, *unselected, *shownLevels;
  } cases[] = {
      {false, 4, "<option value=\"FALSE\" selected>", "<option value=\"TRUE\" >",
       "id=\"domain_search_len\" min=\"0\" value=\"4\""},
      {true, 3, "<option value=\"TRUE\" selected>", "<option value=\"FALSE\" >",
       "id=\"domain_search_len\" min=\"0\" value=\"3\""},
      {true, 0, "<option value=\"TRUE\" selected>", "<option value=\"FALSE\" >",
       "id=\"domain_search_len\" min=\"0\" value=\"0\""},
  };
  // In every case the selected option follows the search flag, and the level count is shown as
  // set, 0 included.
  for (const Case &c : cases) {
    g_Config.SetDomainSearch(c.search);
    g_Config.SetDomainSearchLen(c.levels);
    std::string page = Page(CGIAdvancedConfPage, "LANG=eng");
    EXPECT_NE(page.find(c.selected), std::string::npos) << c.levels << page;
    EXPECT_NE(page.find(c.unselected), std::string::npos) << c.levels;
    EXPECT_NE(page.find(c.shownLevels), std::string::npos) << c.levels;
    EXPECT_EQ(page.find("$DOMAIN_SEARCH"), std::string::npos);
  }
  g_Config.SetDomainSearch(search);
  g_Config.SetDomainSearchLen(levels);
}
