// The update settings pages in-process: the markers of the settings page, the fields of
// a save with their error pages, the values the settings' loader would refuse, and the
// stored proxy password.
#include "admin/updates/UpdatePages.h"

#include <gtest/gtest.h>

#include "tests/admin/AdminTestKit.h"
#include "updates/settings/Updates.h"

using namespace klvtest;

namespace {

// The eleven fields of a complete, valid save. Query, `with` and keyTexts all address them by
// index, so reordering this table shifts which field each case drops or replaces. Each entry fits
// the 40-byte row with its NUL.
const char kFields[][40] = {
    "Frecuencia=2", "DiaSemana=fri",           "DiaMes=12",          "HoraInicio=3",
    "HoraFin=22",   "IntervaloIntentos=600",   "HayProxy=1",         "Proxy=proxy.local",
    "Puerto=3128",  "lSleepBetweenActions=40", "lSleepNoActions=400"};

// Builds "LANG=eng" followed by every field except the one at index `without`, then appends extra
// unchanged, so extra must start with "&". For example, Query(2) leaves out "DiaMes=12", and the
// default -1 matches no index, so all eleven fields are sent.
std::string Query(int without = -1, const std::string &extra = "") {
  std::string q = "LANG=eng";
  for (int i = 0; i < 11; ++i)
    if (i != without) q += std::string("&") + kFields[i];
  return q + extra;
}

class UpdatePages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A baseline that differs from every saved choice: frequency 1, day "mon", no proxy, and proxy
    // authentication on with a password holding a quote. This lets the tests tell a replaced value
    // from a kept one. The save sends no size field, so the 20 here is what the first test expects
    // to read back.
    g_Updates.SetData(3600, 1, 0, 24, "mon", 0, false, "", 0, 30, 300, 20, true, "pu", "s3cr\"et");
    // Writes the baseline file first. The refusal test compares its bytes before and after each
    // save.
    ASSERT_TRUE(StoreUpdates(Conf().c_str(), g_Updates));
  }
  std::string Conf() { return m_install.File("etc/updates.conf"); }
  // The handler takes a writable char*, so it gets a copy and the caller's query stays intact. The
  // handler's bool result is passed back through relay when the caller asks for it.
  std::string Save(const std::string &query, bool *relay = nullptr) {
    std::string q = query;
    bool r = false;
    std::string out = Capture([&](int s) { r = GuardarActualizaciones(&q[0], s); });
    if (relay) *relay = r;
    return out;
  }
  // Renders the settings page from the settings as they now stand, without saving anything.
  std::string Show() {
    std::string q = "LANG=eng";
    return Capture([&](int s) { Actualizaciones(&q[0], s, ""); });
  }
  // Reads the password held in g_Updates in memory, not the file on disk.
  std::string StoredPassword() {
    bool use, auth;
    int port;
    char host[1024], user[128], pass[128];
    g_Updates.GetProxy(use, host, port, auth, user, pass);
    return pass;
  }

  CAdminInstall m_install;
};

}  // namespace

TEST_F(UpdatePages, SettingsPageMarksTheStoredChoices) {
  bool relay = false;
  std::string saved = Save(Query(), &relay);
  EXPECT_TRUE(relay);
  EXPECT_NE(saved.find("<script>alert('The update settings have been saved.')</script>"),
            std::string::npos)
      << saved;
  // Both the page the save answered with and a freshly shown page must mark the same choices.
  for (const std::string &page : {saved, Show()}) {
    EXPECT_NE(page.find("value=\"2\" checked>"), std::string::npos);
    // An option that was not chosen keeps its placeholder unfilled. Only the stored choice is
    // marked.
    EXPECT_NE(page.find("value=\"1\" $FRECUENCIA_DIARIA$>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"fri\" selected>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"mon\" $DIA_SEMANA_1$>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"12\" selected>12</option>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"3\" selected>03:00</option>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"22\" selected>22:00</option>"), std::string::npos);
    EXPECT_NE(page.find("value=\"600\""), std::string::npos);
    EXPECT_NE(page.find("iHayProxy=1;"), std::string::npos);
    // The query sends no HayProxyAuth, so authentication reads as off even though the baseline had
    // it on.
    EXPECT_NE(page.find("iHayProxyAuth=0;"), std::string::npos);
    EXPECT_NE(page.find("value=\"proxy.local\""), std::string::npos);
    EXPECT_NE(page.find("value=\"3128\""), std::string::npos);
    EXPECT_NE(page.find("value=\"40\""), std::string::npos);
    EXPECT_NE(page.find("value=\"400\""), std::string::npos);
    // The stored password never reaches the page.
    EXPECT_EQ(page.find("s3cr"), std::string::npos);
    EXPECT_NE(page.find("id=\"ProxyPass\" value=\"\""), std::string::npos);
  }
  CUpdates stored;
  ASSERT_TRUE(LoadUpdates(Conf().c_str(), stored));
  // Still the baseline's size, because no field of the save carries it.
  EXPECT_EQ(stored.GetSize(), 20);
  int interval, frequency, start, end, monthDay, port, between, none, size;
  bool useProxy, useAuth;
  char day[4], host[1024], user[128], pass[128];
  std::vector<char> servers(10 * 1024);
  stored.GetData(interval, frequency, start, end, day, monthDay, useProxy, host, port,
                 servers.data(), between, none, size, useAuth, user, pass);
  EXPECT_EQ(frequency, 2);
  EXPECT_STREQ(day, "fri");
  EXPECT_EQ(monthDay, 12);
  EXPECT_TRUE(useProxy);
  EXPECT_STREQ(host, "proxy.local");
  // Authentication was turned off and the user emptied, yet the password was left as it was.
  EXPECT_FALSE(useAuth);
  EXPECT_STREQ(user, "");
  // An absent password field kept the stored password.
  EXPECT_STREQ(pass, "s3cr\"et");
}

// An empty ProxyPass keeps the stored password. A given one is form-decoded: "n+w%25" becomes "n
// w%", with '+' turning into a blank and %25 into '%'.
TEST_F(UpdatePages, ProxyPasswordIsKeptWhenEmptyAndDecodedWhenGiven) {
  Save(Query(-1, "&HayProxyAuth=1&ProxyUser=DOM%5Cann&ProxyPass="));
  EXPECT_EQ(StoredPassword(), "s3cr\"et");
  Save(Query(-1, "&HayProxyAuth=1&ProxyUser=ann&ProxyPass=n+w%25"));
  EXPECT_EQ(StoredPassword(), "n w%");
  // Reloading from the file shows the decoded user and password were written to disk, not only
  // kept in memory.
  CUpdates stored;
  ASSERT_TRUE(LoadUpdates(Conf().c_str(), stored));
  bool use, auth;
  int port;
  char host[1024], user[128], pass[128];
  stored.GetProxy(use, host, port, auth, user, pass);
  EXPECT_TRUE(auth);
  EXPECT_STREQ(user, "ann");
  EXPECT_STREQ(pass, "n w%");
}

TEST_F(UpdatePages, MissingOrRefusedValuesChangeNothing) {
  // keyTexts[i] is the text the error page must show when field i is missing. HayProxy and Proxy
  // both report "proxy settings".
  const char *keyTexts[] = {"update frequency",
                            "day of the week",
                            "day of the month",
                            "start hour",
                            "end hour",
                            "a waiting time",
                            "proxy settings",
                            "proxy settings",
                            "proxy port",
                            "a waiting time",
                            "waiting time without actions"};
  struct Case {
    std::string query;
    const char *text;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 11; ++i) cases.push_back({Query(i), keyTexts[i]});
  // Sends every field but replaces the one at index with the given text, so exactly one value is
  // wrong per case.
  auto with = [](int index, const std::string &field) {
    std::string q = "LANG=eng";
    for (int i = 0; i < 11; ++i) q += "&" + (i == index ? field : std::string(kFields[i]));
    return q;
  };
  // The value 4 is out of range and "xyz" is not a number. Both are refused the same way.
  cases.push_back({with(0, "Frecuencia=4"), "update frequency"});
  cases.push_back({with(0, "Frecuencia=xyz"), "update frequency"});
  cases.push_back({with(1, "DiaSemana=xyz"), "day of the week"});
  // Only the short day name is accepted; "friday" is refused.
  cases.push_back({with(1, "DiaSemana=friday"), "day of the week"});
  cases.push_back({with(2, "DiaMes=29"), "day of the month"});
  cases.push_back({with(3, "HoraInicio=24"), "start hour"});
  cases.push_back({with(4, "HoraFin=0"), "end hour"});
  cases.push_back({with(5, "IntervaloIntentos=-1"), "a waiting time"});
  // This value is beyond the 32-bit int range and is refused, not wrapped round.
  cases.push_back({with(5, "IntervaloIntentos=99999999999"), "a waiting time"});
  // A host containing a quote or a '#' is refused.
  cases.push_back({with(7, "Proxy=a\"b"), "proxy settings"});
  cases.push_back({with(7, "Proxy=a#b"), "proxy settings"});
  // 65536 is one above the highest TCP port.
  cases.push_back({with(8, "Puerto=65536"), "proxy port"});
  cases.push_back({with(9, "lSleepBetweenActions=-3"), "a waiting time"});
  cases.push_back({with(10, "lSleepNoActions=-3"), "waiting time without actions"});
  // The user name is checked after decoding, so a quote (%22) or a line feed (%0A) is refused.
  cases.push_back({Query(-1, "&ProxyUser=a%22b"), "proxy settings"});
  cases.push_back({Query(-1, "&ProxyUser=a%0Ab"), "proxy settings"});
  // 128 characters plus the NUL do not fit the 128-byte password buffer, so the save is refused.
  cases.push_back({Query(-1, "&ProxyPass=" + std::string(128, 'p')), "proxy settings"});
  cases.push_back({"Frecuencia=1", "names no language"});
  // Every refused save must leave these bytes exactly as they are.
  std::string before = CTempDir::Read(Conf());
  for (const Case &c : cases) {
    bool relay = true;
    std::string page = Save(c.query, &relay);
    EXPECT_NE(page.find(c.text), std::string::npos) << c.query << "\n" << page;
    // An error answer is a bare message and never a full HTML page.
    EXPECT_EQ(page.find("<html lang"), std::string::npos) << c.query;
    EXPECT_FALSE(relay) << c.query;
    EXPECT_EQ(CTempDir::Read(Conf()), before) << c.query;
  }
  // A refused save also leaves the in-memory password untouched, and the file still loads.
  EXPECT_EQ(StoredPassword(), "s3cr\"et");
  CUpdates stored;
  EXPECT_TRUE(LoadUpdates(Conf().c_str(), stored));
}
