// The update client, the consolidation and the update settings in kelvane_server, on a
// test installation whose update server is python3's http.server on loopback. What the
// daemon decides is asked over ICAP; schedules run under libfaketime.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <regex>
#include <string>

#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crp/Packer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/updates/daemon/UpdatesDaemonKit.h"
#include "updates/client/State.h"
#include "updates/settings/Updates.h"

namespace {

using klvtest::CPoll;
using klvtest::CUpdatesConf;
using klvtest::DeniedByAdultRule;
using klvtest::WaitUntil;

const char kStarted[] = "KELVANE started successfully.";
const char kLoaded[] = "Updates package loaded successfully.";

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The package loads as start-up would load it.
bool PackageLoads(const CTestInstallation &inst) {
  std::string package = inst.File("files/list.crp");
  CCategorySet set;
  CURLDatabaseO db;
  return Packer().check(package.c_str()) &&
         LoadCategorySetExFromCRP(package.c_str(), "categoryex.edu",
                                  inst.File("files/categoryuserex.edu").c_str(), set) &&
         LoadURLDatabaseOFromCRP(set, package.c_str(), db);
}

class UpdatesDaemon : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_inst.Ok()) << m_inst.Error(); }
  void StartServer(int packageDelay = 0) {
    ASSERT_TRUE(m_server.Start(m_inst.updatePort, packageDelay))
        << "python3's http.server did not start";
  }
  void TearDown() override {
    if (m_daemon.Running()) {
      EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
    }
  }

  // updates.conf with the test's update server as the one server.
  void WriteConf(CUpdatesConf conf = CUpdatesConf()) {
    conf.servers = {"127.0.0.1:" + std::to_string(m_inst.updatePort)};
    ASSERT_TRUE(klvtest::WriteUpdatesConf(m_inst, conf));
  }
  void StartDaemon() {
    ASSERT_TRUE(m_daemon.Start(m_inst));
    ASSERT_TRUE(m_daemon.WaitForLog(kStarted)) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForPort(m_inst.filterPort)) << m_daemon.Log();
  }
  // Libfaketime for the daemon, its clock read from a file of this test.
  bool FakeTime(const std::string &spec) {
    SetFakeTime(spec);
    return klvtest::UseFakeTime(m_daemon, m_clock.File("spec"));
  }
  void SetFakeTime(const std::string &spec) {
    std::string temp = m_clock.Write("spec.new", spec + "\n");
    ASSERT_EQ(rename(temp.c_str(), m_clock.File("spec").c_str()), 0);
  }
  std::string UpdatesLog() const { return m_inst.Read("log/updates.log"); }
  std::string Icap(const std::string &url) const {
    return klvtest::IcapGet(m_inst.filterPort, url);
  }

  CTestInstallation m_inst;
  klvtest::CUpdateServer m_server;
  CTestDaemon m_daemon;
  CTempDir m_clock;
};

// The first poll, soon after start: the request id, the state of the installed package
// and the configured size.
TEST_F(UpdatesDaemon, FirstPollCarriesTheRequestIdTheStateAndTheSize) {
  StartServer();
  CUpdatesConf conf;
  conf.size = 33;
  WriteConf(conf);
  m_server.Reply("20260101\nFALSE\n");
  time_t before = time(nullptr);
  long long started = klvtest::NowMs();
  StartDaemon();
  CPoll poll;
  ASSERT_TRUE(m_server.WaitForPoll("", 0, &poll)) << m_daemon.Log();
  std::cout << "first poll " << klvtest::NowMs() - started << " ms after the daemon started\n";
  time_t after = time(nullptr);
  // Time, installation code and identifier (dist.conf lines 2 and 3: no code in the
  // sample, the identifier the installer wrote), product, version, distributor code, 1, 590.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      poll.id, m,
      std::regex("([0-9]{10})#( {10})#([0-9a-f-]{36})#KELVANE#  5\\.27\\.15L#SAMPLE01#   1#590")))
      << poll.id;
  time_t sent = static_cast<time_t>(std::stoll(m[1].str()));
  EXPECT_LE(before, sent);
  EXPECT_LE(sent, after);
  EXPECT_EQ(poll.status, "1.0");
  EXPECT_EQ(poll.size, "33");
}

// A list action: the URL is denied at once by the rule on its category, and the next
// poll reports the action.
TEST_F(UpdatesDaemon, ListAddDeniesTheUrlAndTheNextPollReportsIt) {
  StartServer();
  WriteConf();
  m_server.Reply("20260101\nTRUE\n" + klvtest::FastPolls());
  StartDaemon();
  ASSERT_TRUE(m_server.WaitForPoll("1.2")) << m_daemon.Log();
  EXPECT_FALSE(DeniedByAdultRule(Icap("http://bad.example/")));

  m_server.Reply("20260101\nTRUE\n" + klvtest::FastPolls() +
                 "3 120 list add pornografia yes http://bad.example/\n");
  size_t now = m_server.Polls().size();
  ASSERT_TRUE(m_server.WaitForPoll("1.2,3.120", now)) << m_daemon.Log();
  std::string answer = Icap("http://bad.example/");
  EXPECT_TRUE(DeniedByAdultRule(answer)) << answer;
  EXPECT_NE(answer.find("CAT=[porn"), std::string::npos) << answer;
  // Only that URL.
  EXPECT_FALSE(DeniedByAdultRule(Icap("http://good.example/")));
}

// A restore: a damaged package is refused, the old one stays in force and on disk, and
// the next poll asks for it again; once the server holds a sound package it replaces
// files/list.crp (the old one kept as .bak) and its data and state are in force.
TEST_F(UpdatesDaemon, RestoreInstallsASoundPackageAndRetriesADamagedOne) {
  StartServer();
  WriteConf();
  std::string original = m_inst.Read("files/list.crp");
  m_server.Reply("1\nTRUE\n" + klvtest::FastPolls());
  StartDaemon();
  ASSERT_TRUE(m_server.WaitForPoll("1.2")) << m_daemon.Log();

  // Five seconds between polls from here on: time to put the next reply in place.
  const std::string restore = "1\nTRUE\n1 3 config wait 5\n3 150 restore files /listall3.crp\n";
  m_server.Put("listall3.crp", "not a package\n");
  m_server.Reply(restore);
  ASSERT_TRUE(WaitUntil([&] { return m_server.Requests("/listall3.crp") >= 2; }))
      << m_server.Log() << m_daemon.Log();
  EXPECT_NE(UpdatesLog().find("Error unpacking updates package."), std::string::npos)
      << UpdatesLog();
  EXPECT_EQ(UpdatesLog().find(kLoaded), std::string::npos);
  EXPECT_EQ(m_inst.Read("files/list.crp"), original);
  for (const CPoll &p : m_server.Polls()) EXPECT_EQ(p.status.find("3.150"), std::string::npos);
  EXPECT_TRUE(DeniedByAdultRule(Icap("http://adult.example.com/x")));
  EXPECT_FALSE(DeniedByAdultRule(Icap("http://restored.example/")));

  std::string package = klvtest::SamplePackage("restored.example/*\n", "3.150");
  ASSERT_FALSE(package.empty());
  m_server.Put("listall3.crp", package);
  ASSERT_TRUE(WaitUntil([&] { return UpdatesLog().find(kLoaded) != std::string::npos; }))
      << UpdatesLog() << m_daemon.Log();
  m_server.Reply("1\nFALSE\n");
  std::string log = UpdatesLog();
  ASSERT_GT(log.size(), sizeof(kLoaded));
  EXPECT_EQ(log.substr(log.size() - sizeof(kLoaded)), std::string(kLoaded) + "\n") << log;
  EXPECT_EQ(klvtest::Count(log, kLoaded), 1) << log;
  EXPECT_EQ(m_inst.Read("files/list.crp"), package);
  EXPECT_EQ(m_inst.Read("files/list.crp.bak"), original);
  EXPECT_TRUE(DeniedByAdultRule(Icap("http://restored.example/")));
  // The state is the package's own.
  ASSERT_TRUE(m_server.WaitForPoll("3.150", m_server.Polls().size())) << m_daemon.Log();
}

// The consolidation follows the schedule (libfaketime sets the daemon's day and hour):
// outside it the change waits in memory; inside it one run merges the change into
// files/list.crp with the state, so the URL stays denied after a restart while the
// update server is down.
TEST_F(UpdatesDaemon, ConsolidationRunsInTheScheduleAndItsChangeSurvivesARestart) {
  StartServer();
  // Mondays from 10:00 to 11:00, every second; the daemon starts on Monday at 09:30.
  CUpdatesConf conf;
  conf.interval = 1;
  conf.frequency = 2;
  conf.weekDay = "mon";
  conf.start = 10;
  conf.end = 11;
  WriteConf(conf);
  KLV_NEED(FakeTime("@2026-01-05 09:30:00") ? "" : "libfaketime (package faketime)");
  m_server.Reply("1\nTRUE\n" + klvtest::FastPolls() +
                 "3 130 list add pornografia yes http://consolidated.example/\n");
  StartDaemon();
  const std::string url = "http://consolidated.example/";
  // Three polls after the one that applied the change: the consolidation thread looked
  // at least twice meanwhile.
  ASSERT_TRUE(m_server.WaitForPoll("1.2,3.130")) << m_daemon.Log();
  size_t applied = m_server.Polls().size();
  ASSERT_TRUE(WaitUntil([&] { return m_server.Polls().size() >= applied + 2; }));
  EXPECT_EQ(UpdatesLog(), "");
  EXPECT_TRUE(DeniedByAdultRule(Icap(url)));

  SetFakeTime("@2026-01-05 10:30:00");
  ASSERT_TRUE(WaitUntil([&] {
    return UpdatesLog().find("Lists reloaded successfully.") != std::string::npos;
  })) << UpdatesLog();
  applied = m_server.Polls().size();
  ASSERT_TRUE(WaitUntil([&] { return m_server.Polls().size() >= applied + 2; }));
  std::string log = UpdatesLog();
  std::regex lines(
      "\\[ [^\\]]+ \\] Starting Consolidation\\.\n"
      "\\[ [^\\]]+ \\] Consolidation terminated\\.\n"
      "\\[ [^\\]]+ \\] Configuration stored successfully\\.\n"
      "\\[ [^\\]]+ \\] Lists reloaded successfully\\.\n");
  EXPECT_TRUE(std::regex_match(log, lines)) << "one run only\n" << log;
  CState saved;
  ASSERT_TRUE(saved.getListIdFromCRP(m_inst.File("files/list.crp").c_str(), "status.edu"));
  EXPECT_EQ(saved.getActionId(3), 130);
  EXPECT_TRUE(PackageLoads(m_inst));

  EXPECT_EQ(m_daemon.Stop(), 15);
  m_server.Stop();
  StartDaemon();
  EXPECT_TRUE(DeniedByAdultRule(Icap(url)));
  EXPECT_FALSE(DeniedByAdultRule(Icap("http://other.example/")));
  EXPECT_TRUE(m_daemon.WaitForLog("Cannot contact URL database server: 127.0.0.1 : "))
      << m_daemon.Log();
}

// updates.conf as the settings' writer stores the defaults (no proxy, no server: empty
// values written as "") loads at start-up; the built-in server pair is the
// installation's, here the test's server, so nothing leaves the machine.
TEST_F(UpdatesDaemon, SettingsStoredWithDefaultsLoadAtStartUp) {
  StartServer();
  CUpdates defaults;
  ASSERT_TRUE(StoreUpdates(m_inst.File("etc/updates.conf").c_str(), defaults));
  std::string text = m_inst.Read("etc/updates.conf");
  EXPECT_NE(text.find("\nproxy \"\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhosts \"\"\n"), std::string::npos) << text;
  std::string server = "127.0.0.1:" + std::to_string(m_inst.updatePort);
  m_inst.Write("etc/keys.conf", "update_host " + server + "\nupdate_host2 " + server + "\n");
  m_server.Reply("1\nFALSE\n");
  StartDaemon();
  CPoll poll;
  ASSERT_TRUE(m_server.WaitForPoll("", 0, &poll)) << m_daemon.Log();
  EXPECT_EQ(poll.size, "20");
}

// An update install and a consolidation want to rewrite files/list.crp at once. Every
// poll adds a URL and reloads the whole package (an install); the package takes the
// update server three seconds to send. While a download is under way the test moves the
// daemon's date to the next day (libfaketime), which opens the schedule: the consolidation
// thread sees a pending change and runs, during the download (which holds no lock of the
// database) or after the install (whose installation holds the database-writer lock).
// Nothing fails, no run is interleaved with an installation, and the package left behind
// checks, loads and serves a restarted daemon.
TEST_F(UpdatesDaemon, AnInstallAndAConsolidationAtOnceLeaveASoundPackage) {
  StartServer(3);
  CUpdatesConf conf;
  conf.interval = 1;
  WriteConf(conf);
  KLV_NEED(FakeTime("+0d") ? "" : "libfaketime (package faketime)");
  std::string package = klvtest::SamplePackage("writers.example/*\n", "3.150");
  ASSERT_FALSE(package.empty());
  m_server.Put("listall3.crp", package);
  m_server.Reply("1\nTRUE\n" + klvtest::FastPolls() +
                 "5 1 list add pornografia yes http://added.example/\n"
                 "5 2 list reload pornografia yes all\n");
  StartDaemon();
  // The first install starts before any change is pending; from the second poll on, the
  // previous poll's change is.
  const int kRuns = 3;
  int runs = 0;
  for (int day = 1; day <= 10 && runs < kRuns; day++) {
    int downloads = m_server.PackageRequests();
    ASSERT_TRUE(WaitUntil([&] { return m_server.PackageRequests() > std::max(downloads, 1); }))
        << m_server.Log() << m_daemon.Log();
    int loaded = klvtest::Count(UpdatesLog(), kLoaded);
    SetFakeTime("+" + std::to_string(day) + "d");
    // This day's run, or (when the schedule opened too late for it) two more installs.
    ASSERT_TRUE(WaitUntil([&] {
      std::string log = UpdatesLog();
      return klvtest::Count(log, "Lists reloaded successfully.") > runs ||
             klvtest::Count(log, kLoaded) >= loaded + 2;
    })) << UpdatesLog()
        << m_daemon.Log();
    runs = klvtest::Count(UpdatesLog(), "Lists reloaded successfully.");
  }
  EXPECT_EQ(runs, kRuns) << UpdatesLog();
  m_server.Reply("1\nFALSE\n");
  size_t polls = m_server.Polls().size();
  ASSERT_TRUE(m_server.WaitForPoll("", polls)) << m_daemon.Log();
  EXPECT_EQ(m_daemon.Stop(), 15);

  std::string log = UpdatesLog();
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  // Each run waited for the install under way and then ran whole.
  std::regex run(
      "Updates package loaded successfully\\.\n"
      "\\[ [^\\]]+ \\] Starting Consolidation\\.\n"
      "\\[ [^\\]]+ \\] Consolidation terminated\\.\n"
      "\\[ [^\\]]+ \\] Configuration stored successfully\\.\n"
      "\\[ [^\\]]+ \\] Lists reloaded successfully\\.\n");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(log.begin(), log.end(), run), std::sregex_iterator()),
      klvtest::Count(log, "Starting Consolidation."))
      << log;
  EXPECT_TRUE(PackageLoads(m_inst));
  EXPECT_FALSE(Exists(m_inst.File("files/list.crp.tmp")));

  m_server.Stop();
  StartDaemon();
  EXPECT_TRUE(DeniedByAdultRule(Icap("http://writers.example/")));
  EXPECT_TRUE(DeniedByAdultRule(Icap("http://adult.example.com/x")));
}

}  // namespace
