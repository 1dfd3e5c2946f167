// The system pages in-process: the information text and script, the manual update's
// running mark (with a manual update the test controls), the reload page (with a reload
// the test controls), the log archive and the rule preview.
#include "admin/system/SystemPages.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "admin/system/ConfigurationReload.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/system/Stat.h"
#include "tests/admin/AdminTestKit.h"
#include "tests/support/JoiningThread.h"
#include "updates/settings/DistFile.h"
#include "web/pages/PageOutput.h"

using namespace klvtest;

namespace {

// Copies the query into a writable buffer and returns what the page wrote.
std::string Page(void (*page)(char *, int), const std::string &query) {
  std::string q = query;
  return Capture([&](int s) { page(&q[0], s); });
}

// A page of the decision tables, on tables.
std::string Page(void (*page)(char *, int, klv::filter::CDecisionTables &),
                 klv::filter::CDecisionTables &tables, const std::string &query) {
  // The same as above, for pages that also take the decision tables.
  std::string q = query;
  return Capture([&](int s) { page(&q[0], s, tables); });
}

// A manual update that runs until the test lets it end, or whose thread never starts.
class CHeldUpdate : public klv::admin::IManualUpdate {
 public:
  // When m_canStart is false this acts as a thread that could not be created. Otherwise fn(arg)
  // runs on a thread that Release later joins.
  bool Start(void *(*fn)(void *), void *arg) override {
    if (!m_canStart) return false;
    m_thread = klvtest::CJoiningThread([fn, arg] { fn(arg); });
    return true;
  }
  // Counts the run, then blocks until Release. The wait releases the mutex while blocked, so Runs
  // and Release can still lock it.
  void Update() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_runs;
    m_released.wait(lock, [this] { return m_release; });
  }
  // The flag is set under the lock before notifying so the waiter cannot miss it. The join makes
  // sure the update has ended before Release returns, which the test relies on when it checks the
  // running mark.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_release = true;
    }
    m_released.notify_all();
    if (m_thread.Joinable()) m_thread.Join();
  }
  int Runs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runs;
  }
  bool m_canStart = true;

 private:
  klvtest::CJoiningThread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_release = false;
  int m_runs = 0;
};

// relay is optional, and the third argument to UpdateMan is always an empty string.
std::string Update(const char *query, bool *relay = nullptr) {
  std::string q = query;
  bool r = false;
  std::string out = Capture([&](int s) { r = UpdateMan(&q[0], s, ""); });
  if (relay) *relay = r;
  return out;
}

}  // namespace

TEST(SystemPages, InformationTextHasEveryLineAndAWellFormedPercentage) {
  CAdminInstall install;
  DistFile *saved = g_DistFile;
  // With no DistFile the page must still answer, and it shows an empty installation identifier.
  g_DistFile = nullptr;
  // With both counters at zero, the line reads 0/0=0.00%.
  g_Stat.SetUploadBytes(0);
  g_Stat.SetUploadBytesRec(0);
  std::string text = Page(CGISysInfoTxt, "LANG=eng");
  EXPECT_EQ(text.compare(0, strlen(mgrHdr), mgrHdr), 0);
  std::string body = text.substr(strlen(mgrHdr));
  EXPECT_NE(body.find("Version: 5.27.15L\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Installation identifier: \n"), std::string::npos);
  EXPECT_NE(body.find("Bytes received / size: 0/0=0.00%\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Last download: "), std::string::npos);
  // Seventeen lines, each "label: value".
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 17);
  // Each line's label holds no colon and is followed by ": ".
  EXPECT_TRUE(std::regex_match(body, std::regex("([^:\n]+: [^\n]*\n){17}"))) << body;

  // 1000 of 3000 bytes gives 33.33%, with two decimals.
  g_Stat.SetUploadBytes(3000);
  g_Stat.SetUploadBytesRec(1000);
  // Status 3 is shown as the download error, here in Spanish because of LANG=esp.
  g_Stat.SetUploadStatus(3);
  body = Page(CGISysInfoTxt, "LANG=esp");
  EXPECT_NE(body.find("Bytes recibidos / tama\xf1o: 1000/3000=33.33%\n"), std::string::npos)
      << body;
  EXPECT_NE(body.find(": Error en la descarga\n"), std::string::npos);
  EXPECT_NE(Page(CGISysInfoTxt, "a=b").find("names no language"), std::string::npos);
  // These globals are shared, so they are reset along with g_DistFile.
  g_Stat.SetUploadBytes(0);
  g_Stat.SetUploadBytesRec(0);
  g_Stat.SetUploadStatus(0);
  g_DistFile = saved;
}

TEST(SystemPages, InformationScriptCarriesTheInstallationIdentifier) {
  CAdminInstall install;
  CDESCtl des;
  // dist.conf is written one encrypted line at a time with the dist key. The fourth line is the
  // identifier that the script and text must carry.
  ASSERT_TRUE(des.SetKey(KlvKeys().dist.c_str()));
  {
    FILE *f = fopen(install.File("etc/dist.conf").c_str(), "wb");
    ASSERT_TRUE(f);
    for (const char *l : {"d", "SAMPLE01", "", "123e4567-e89b-42d3-a456-426614174000", "KLV"})
      des.EncryptLine(f, l);
    fclose(f);
  }
  DistFile *saved = g_DistFile;
  DistFile dist;
  g_DistFile = &dist;
  std::string script = klv::admin::SystemInformationScript();
  // rfind with position 0 checks that the script begins with these assignments.
  EXPECT_EQ(script.rfind("szVersion='5.27.15L';\nszComputer='123e4567-e89b-", 0), 0u) << script;
  EXPECT_NE(script.find("\ncPlatform = 'L';\niSkypeBusyThreads = "), std::string::npos);
  EXPECT_NE(script.find("\niRequestsList = "), std::string::npos);
  // Every line is one assignment.
  EXPECT_TRUE(std::regex_match(script, std::regex("([A-Za-z]+ ?= ?('[^'\n]*'|[0-9]+);\n){30}")))
      << script;
  // The information page embeds the same script, with no $INSERT$ or $TR_ placeholder left.
  std::string page = Page(CGISysInfo, "LANG=eng");
  EXPECT_NE(page.find("szComputer='123e4567-e89b-42d3-a456-426614174000';"), std::string::npos);
  EXPECT_EQ(page.find("$INSERT$"), std::string::npos);
  EXPECT_EQ(page.find("$TR_"), std::string::npos);
  EXPECT_NE(klv::admin::SystemInformationText("eng").find(
                "Installation identifier: 123e4567-e89b-42d3-a456-426614174000\n"),
            std::string::npos);
  g_DistFile = saved;
}

TEST(SystemPages, OneManualUpdateAtATime) {
  CAdminInstall install;
  CHeldUpdate held;
  // Every update page call goes through held until it is unregistered.
  klv::admin::SetManualUpdate(&held);
  bool relay = false;
  std::string first = Update("LANG=eng", &relay);
  EXPECT_TRUE(relay);
  EXPECT_NE(first.find("alert('The update of the URL database has started.')"), std::string::npos)
      << first;
  EXPECT_EQ(first.find("$TR_"), std::string::npos);
  // While held blocks, the running mark stays set and the upload status is 1.
  EXPECT_TRUE(klv::admin::ManualUpdateRunning());
  EXPECT_EQ(g_Stat.GetUploadStatus(), 1);
  std::string second = Update("LANG=eng", &relay);
  EXPECT_NE(second.find("alert('An update is running already."), std::string::npos) << second;
  EXPECT_TRUE(relay) << "each member starts its own update";
  held.Release();
  // Only the first call ran an update, because the second found the mark set.
  EXPECT_EQ(held.Runs(), 1);
  EXPECT_FALSE(klv::admin::ManualUpdateRunning());
  EXPECT_NE(Update("a=b", &relay).find("names no language"), std::string::npos);
  EXPECT_FALSE(relay);

  // A thread that cannot start leaves no running mark behind.
  CHeldUpdate broken;
  broken.m_canStart = false;
  klv::admin::SetManualUpdate(&broken);
  // Status 2 is preset, so an unchanged value shows that the failed start did not set it to 1.
  g_Stat.SetUploadStatus(2);
  std::string page = Update("LANG=eng");
  EXPECT_NE(page.find("The update could not be started."), std::string::npos) << page;
  EXPECT_FALSE(klv::admin::ManualUpdateRunning());
  EXPECT_EQ(g_Stat.GetUploadStatus(), 2);
  klv::admin::SetManualUpdate(nullptr);
  g_Stat.SetUploadStatus(0);
}

namespace {

// A reload that answers as told and counts its calls.
class CCountedReload : public klv::admin::IConfigurationReload {
 public:
  // Counts each call and answers with m_result.
  bool ReloadAll() override {
    ++m_calls;
    return m_result;
  }
  bool m_result = true;
  int m_calls = 0;
};

}  // namespace

TEST(SystemPages, TheReloadPageReportsWhatTheRegisteredReloadDid) {
  CAdminInstall install;
  const std::string done = "alert('The operation has been carried out.');history.back();";
  const std::string failed =
      "alert('Nothing has been changed (where something failed, the system "
      "log says why).');history.back();";
  // Without a registered reload nothing is reloaded, and the page says so.
  std::string page = Page(CGIResetConf, "LANG=eng");
  EXPECT_NE(page.find(failed), std::string::npos) << page;
  CCountedReload reload;
  klv::admin::SetConfigurationReload(&reload);
  page = Page(CGIResetConf, "LANG=eng");
  EXPECT_NE(page.find(done), std::string::npos) << page;
  reload.m_result = false;
  page = Page(CGIResetConf, "LANG=eng");
  EXPECT_NE(page.find(failed), std::string::npos) << page;
  // Only the two calls made after registration reached ReloadAll.
  EXPECT_EQ(reload.m_calls, 2);
  klv::admin::SetConfigurationReload(nullptr);
}

TEST(SystemPages, LogArchive) {
  CAdminInstall install;
  // 66 is the length of the body including its closing CRLF.
  std::string notFound =
      "HTTP/1.0 404 Object not found\r\nServer: KELVANE server manager\r\nContent-Type: "
      "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: 66\r\n\r\n<html><body><h1>HTTP/1.0 "
      "404 Object not found</h1></body></html>\r\n";
  EXPECT_EQ(Page(GetKelvaneTotal, ""), notFound);
  // The bytes i*7 wrap and include NULs (the first byte is 0), so the exact match proves the file
  // is sent whole rather than as a C string.
  std::string archive(12345, '\0');
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 7);
  install.Dir().Write("logs/kelvane_total.tgz", archive);
  EXPECT_EQ(Page(GetKelvaneTotal, ""),
            "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: "
            "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: 12345\r\n\r\n" +
                archive);
}

TEST(SystemPages, RulePreview) {
  CAdminInstall install;
  // A single rule named Staff whose user entry holds markup, to check that the preview escapes it.
  install.Dir().Write("etc/kelvane.conf",
                      "rule Staff\n{\n\taction allow\n\tuser\n\t{\n\t\t<b>ob\n\t}\n}\n");
  klv::filter::CDecisionTables tables;
  {
    // The change starts from the current tables, swaps in freshly loaded rules and installs them.
    klv::filter::CDecisionTables::CChange change(tables);
    klv::filter::CTableSet next = change.Current();
    next.rules = std::make_shared<CPerfiles>();
    ASSERT_TRUE(next.rules->Load());
    change.Install(std::move(next));
  }
  std::string page = Page(CGIRulePreview, tables, "LANG=eng&NombreRegla=Staff");
  EXPECT_NE(page.find("<strong>Staff</strong>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;b&gt;ob"), std::string::npos);
  EXPECT_EQ(page.find("<b>ob"), std::string::npos);
  // A percent sequence in the name is not decoded and is shown as sent.
  page = Page(CGIRulePreview, tables, "LANG=eng&NombreRegla=%3Cx%3E");
  EXPECT_NE(page.find("That rule does not exist."), std::string::npos);
  EXPECT_NE(page.find("<strong>%3Cx%3E</strong>"), std::string::npos);
  page = Page(CGIRulePreview, tables, "LANG=eng&NombreRegla=<x>");
  EXPECT_NE(page.find("<strong>&lt;x&gt;</strong>"), std::string::npos);
  // Without a rule name the answer is a short refusal, not a full HTML page.
  page = Page(CGIRulePreview, tables, "LANG=eng");
  EXPECT_NE(page.find("names no rule"), std::string::npos);
  EXPECT_EQ(page.find("<html lang"), std::string::npos);
}
