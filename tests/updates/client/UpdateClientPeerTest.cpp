// The update client against a real HTTP server: python3's http.server on loopback serves
// the update replies and packages, made with the project's own encoder and package writer.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "auth/sessions/Authen.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crp/PackageKey.h"
#include "foundation/crp/Packer.h"
#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/system/Clock.h"
#include "process/settings/Config.h"
#include "tests/support/CatPackage.h"
#include "tests/support/Fifo.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "updates/client/Consolidation.h"
#include "updates/client/PackageFiles.h"
#include "updates/client/State.h"
#include "updates/client/UpdateClient.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"

namespace crp = klv::foundation::crp;

namespace {

// One rule denying the category pornografia. SetUp writes it to etc/kelvane.conf before the rules
// are loaded.
const char kRules[] =
    "rule DenyPorn\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n"
    "\t\t\tpornografia\n\t\t}\n\t}\n}\n";

using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

// The decision tables of the test's installation.
CDecisionTables *g_tables = nullptr;

// The shared pointer keeps the snapshot alive while another thread installs a new set.
std::shared_ptr<const CTableSet> InForce() {
  return g_tables->Snapshot();
}

// Matches the URL against the database and tests the yes mask against the pornografia bit of the
// categories in force.
bool InCategory(const CURLDatabaseO &db, const char *url) {
  auto coci = std::make_unique<CURLCoci>();
  coci->Create(url);
  CMask yes, no;
  db.CheckURL(*coci, yes, no);
  return static_cast<bool>(yes & InForce()->categories->GetMask("pornografia"));
}

// Whether the package of dir loads whole, as the daemon reads it.
bool PackageLoads(const std::string &dir) {
  // Reads into scratch databases, so the tables in force stay untouched.
  klv::updates::CPackageTables read;
  CURLDatabaseO general, user;
  return read.Read(dir, general, user);
}

class UpdateClientPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.Write("files/categoryuserex.edu", kCatEmptyUserEx);
    m_dir.Write("etc/kelvane.conf", kRules);
    m_dir.Write("logs/.keep", "");
    m_dir.Write("www/.keep", "");
    // The installed package lists old.example with state "3.100": list 3 at action 100, the Status
    // the first poll reports.
    ASSERT_TRUE(MakePackage(m_dir.File("files/list.crp"), "http://old.example/", "3.100"));
    WriteDist();
    g_Config.SetLogDirectory(m_dir.File("logs").c_str());
    // The package's tables, empty exceptions and the rules, as the daemon starts.
    g_tables = &m_tables;
    {
      // The change holds the tables for writing until the end of the block; Install puts the
      // assembled set in force.
      CDecisionTables::CChange change(m_tables);
      klv::updates::CPackageTables read;
      ASSERT_TRUE(
          read.Read(m_dir.File("files"), *change.Current().general, *change.Current().user));
      CTableSet next;
      read.PutInto(next);
      next.exceptions = std::make_shared<CURLDatabaseO>();
      // The exceptions start empty, sized to the number of categories.
      next.exceptions->Create(next.categories->Size(CAT_ANY));
      next.rules = std::make_shared<CPerfiles>(next.categories);
      ASSERT_TRUE(next.rules->Load());
      change.Install(std::move(next));
    }
    // g_State is shared with the client code, so it is reset and reloaded from the package.
    // Clearing the mark means no consolidation is pending.
    g_State.clear();
    g_State.getListIdFromCRP(m_dir.File("files/list.crp").c_str(), "status.edu");
    g_State.setModified(false);
    delete g_DistFile;
    // Rebuilt after WriteDist, so it sees this test's dist.conf.
    g_DistFile = new DistFile;
    ASSERT_TRUE(g_DistFile->isLoaded());

    m_port = FreeLoopbackPort();
    // http.server serves the www folder and writes its request lines to server.log, which
    // LastRequest reads.
    ASSERT_TRUE(m_server.Start({"python3", "-m", "http.server", std::to_string(m_port), "--bind",
                                "127.0.0.1", "--directory", m_dir.File("www")},
                               m_dir.File("server.log")));
    ASSERT_TRUE(m_server.WaitForPort(m_port));
    g_Updates.SetServers({"127.0.0.1:" + std::to_string(m_port)});
    // 20 is what the first request sends as Size.
    g_Updates.SetSize(20);
  }
  void TearDown() override {
    // Undoes any KlvSetClock and stops the server; g_tables is cleared before m_tables goes.
    KlvResetClock();
    m_server.Stop();
    g_tables = nullptr;
    delete g_DistFile;
    g_DistFile = nullptr;
  }

  bool MakePackage(const std::string &path, const std::string &url, const std::string &state) {
    return CatMakePackage(path, {{"categoryex.edu", kCatSampleCategoryEx},
                                 {"pornografiayes.edu", url},
                                 {"status.edu", state}});
  }
  void WriteDist() {
    FILE *f = fopen(m_dir.File("etc/dist.conf").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    CDESCtl des;
    des.SetKey(KlvKeys().dist.c_str());
    // Five lines, the first empty, each encrypted on its own with the dist key. The non-empty ones
    // appear again in the request ID the test checks.
    for (const char *line :
         {"", "DIST", "INSTCODE01", "0123456789abcdef0123456789abcdef0123", "PROD"})
      des.EncryptLine(f, line);
    fclose(f);
  }
  void Serve(const std::string &reply, bool encode) {
    std::string body = reply;
    // Replies are served either encoded with the package key or as plain text, and the tests
    // expect the same handling of both.
    if (encode) {
      StringEncoder w(crp::PackageKey());
      w.putBuffer(reply.data(), reply.size());
      w.flush();
      body.assign(w.getString(), w.getStringLen());
    }
    // Every request for /gettrans.dll gets this file, whatever its query.
    m_dir.Write("www/gettrans.dll", body);
  }
  // The decoded fields of the last update request in the server's log.
  bool LastRequest(std::string &id, std::string &status, std::string &size) {
    std::string log = CTempDir::Read(m_dir.File("server.log"));
    // The three fields are the hexadecimal digits of the query. Only the last request in the log
    // counts, and its fields are decoded with UriCode and the package key.
    std::regex re("GET /gettrans\\.dll\\?ID=([0-9a-f]*)&Status=([0-9a-f]*)&Size=([0-9a-f]*)");
    std::smatch m;
    std::string last;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator();
         ++it)
      m = *it, last = m.str(0);
    if (last.empty()) return false;
    UriCode coder(KlvKeys().package.c_str());
    id = coder.decode(m.str(1).c_str());
    status = coder.decode(m.str(2).c_str());
    size = coder.decode(m.str(3).c_str());
    return true;
  }
  std::string UpdatesLog() { return CTempDir::Read(m_dir.File("logs/updates.log")); }

  CTempDir m_dir;
  // Members are built in declaration order, so m_dir already exists when its path is taken here.
  CScopedInstallDir m_inst{m_dir.Path()};
  CLocalPeer m_server;
  int m_port = 0;
  CDecisionTables m_tables;
};

TEST_F(UpdateClientPeer, PollAppliesListActionsAndReportsThem) {
  // List 3, action 120, adds bad.example to pornografia. The poll returns 1 and records 120.
  Serve("20260101\nTRUE\n3 120 list add pornografia yes http://bad.example/\n", true);
  EXPECT_EQ(trataEvento(m_tables), 1);
  // The added URL goes into the exceptions in force, not the general database, until a
  // consolidation.
  EXPECT_TRUE(InCategory(*InForce()->exceptions, "http://bad.example/"));
  EXPECT_EQ(g_State.getActionId(3), 120);
  std::string id, status, size;
  ASSERT_TRUE(LastRequest(id, status, size));
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9]{10}#INSTCODE01#0123456789abcdef0123456789abcdef0123#"
                                      "PROD#  5.27.15L#DIST#   1#590")))
      << id;
  // Status reports the state before the poll; the second poll reports 3.120.
  EXPECT_EQ(status, "3.100");
  EXPECT_EQ(size, "20");
  // A plain FALSE reply applies nothing and returns 0, and the new size 50 goes out in that
  // request.
  Serve("20260101\nFALSE\n", false);
  g_Updates.SetSize(50);
  EXPECT_EQ(trataEvento(m_tables), 0);
  ASSERT_TRUE(LastRequest(id, status, size));
  EXPECT_EQ(status, "3.120");
  EXPECT_EQ(size, "50");
}

TEST_F(UpdateClientPeer, ConfigActionsAndFailedBatches) {
  Serve("1\nTRUE\n1 5 config time 1\n1 6 config wait 0\n1 7 restore other x\n1 8 confirm\n", false);
  EXPECT_EQ(trataEvento(m_tables), 0);
  EXPECT_EQ(g_Updates.GetBetActions(), 1);
  EXPECT_EQ(g_Updates.GetBetNoActions(), 0);
  // List 1 ends at 6: neither the restore of an unknown target (7) nor confirm (8) is recorded.
  EXPECT_EQ(g_State.getActionId(1), 6);
  EXPECT_EQ(klv::updates::SleepSeconds(g_Updates.GetBetNoActions()), 1);
  // Action 1 for list 12000: the poll returns 1, but no id is recorded for that list.
  Serve("1\nTRUE\n12000 1 confirm\n", false);
  EXPECT_EQ(trataEvento(m_tables), 1);
  EXPECT_EQ(g_State.getActionId(12000), 0);
}

TEST_F(UpdateClientPeer, RestoreInstallsACheckedPackage) {
  // The served package lists new.example and carries state "3.200,4.1".
  ASSERT_TRUE(MakePackage(m_dir.File("www/listall3.crp"), "http://new.example/", "3.200,4.1"));
  Serve("20260101\nTRUE\n3 150 restore files /listall3.crp\n", true);
  std::string before = CTempDir::Read(m_dir.File("files/list.crp"));
  EXPECT_EQ(trataEvento(m_tables), 0);
  // The download replaces list.crp byte for byte, and the former package is kept as list.crp.bak.
  EXPECT_EQ(CTempDir::Read(m_dir.File("files/list.crp")),
            CTempDir::Read(m_dir.File("www/listall3.crp")));
  EXPECT_EQ(CTempDir::Read(m_dir.File("files/list.crp.bak")), before);
  EXPECT_TRUE(InCategory(*InForce()->general, "http://new.example/"));
  EXPECT_FALSE(InCategory(*InForce()->general, "http://old.example/"));
  // The state is replaced wholly by the new package's status.edu.
  EXPECT_EQ(g_State.SerializeCopy(), "3.200,4.1");
  std::string log = UpdatesLog();
  EXPECT_NE(log.find("Updates package loaded successfully.\n"), std::string::npos) << log;
  // "Updates package loaded successfully." has 36 characters. Finding it 37 before the end means
  // only the newline follows, so it is the last entry.
  EXPECT_EQ(log.substr(log.rfind('[')).find("Updates package loaded successfully."),
            log.substr(log.rfind('[')).size() - 37);
}

TEST_F(UpdateClientPeer, DamagedOrMissingPackageIsNotInstalledAndIsAskedAgain) {
  std::string before = CTempDir::Read(m_dir.File("files/list.crp"));
  // Not a package: it is refused, the old tables and id 100 stay, and the unpacking error is
  // logged.
  m_dir.Write("www/listall3.crp", "not a package\n");
  Serve("1\nTRUE\n3 150 restore files /listall3.crp\n", false);
  EXPECT_EQ(trataEvento(m_tables), 0);
  EXPECT_EQ(CTempDir::Read(m_dir.File("files/list.crp")), before);
  EXPECT_TRUE(InCategory(*InForce()->general, "http://old.example/"));
  EXPECT_EQ(g_State.getActionId(3), 100);
  EXPECT_NE(UpdatesLog().find("Error unpacking updates package."), std::string::npos);
  // A package that passes the structural check but does not load is refused as well.
  ASSERT_TRUE(CatMakePackage(m_dir.File("www/listall3.crp"), {{"status.edu", "3.300"}}));
  EXPECT_EQ(trataEvento(m_tables), 0);
  EXPECT_EQ(CTempDir::Read(m_dir.File("files/list.crp")), before);
  // A download that fails.
  Serve("1\nTRUE\n3 150 restore files /missing.crp\n", false);
  EXPECT_EQ(trataEvento(m_tables), 0);
  EXPECT_EQ(g_State.getActionId(3), 100);
  EXPECT_NE(UpdatesLog().find("Error getting update package."), std::string::npos);
  EXPECT_EQ(CTempDir::Read(m_dir.File("files/list.crp")), before);
}

TEST_F(UpdateClientPeer, ConsolidationMergesTheIncrementalChanges) {
  // Settings changed after any earlier update: the schedule is open.
  KlvSetClock(time(nullptr) + 100);
  g_Updates.SetData(5, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
  Serve("1\nTRUE\n3 130 list add pornografia yes http://bad.example/\n", false);
  ASSERT_EQ(trataEvento(m_tables), 1);
  g_State.setModified(true);
  // True because a change was pending and the run took place.
  ASSERT_TRUE(klv::updates::ConsolidateOnce(m_tables));
  std::string log = UpdatesLog();
  for (const char *line : {"Starting Consolidation.", "Consolidation terminated.",
                           "Configuration stored successfully.", "Lists reloaded successfully."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_FALSE(g_State.getModified());
  EXPECT_TRUE(Packer().check(m_dir.File("files/list.crp").c_str()));
  CState saved;
  ASSERT_TRUE(saved.getListIdFromCRP(m_dir.File("files/list.crp").c_str(), "status.edu"));
  EXPECT_EQ(saved.getActionId(3), 130);
  // In force, and in the package (as after a restart).
  EXPECT_TRUE(InForce()->exceptions->GetList().IsEmpty());
  EXPECT_TRUE(InCategory(*InForce()->general, "http://bad.example/"));
  klv::updates::CPackageTables read;
  // A fresh read of the written package finds bad.example too.
  ASSERT_TRUE(read.Read(m_dir.File("files"), *InForce()->general, *InForce()->user));
  CTableSet reread;
  read.PutInto(reread);
  EXPECT_TRUE(InCategory(*reread.general, "http://bad.example/"));
  // Nothing pending: no run, no line.
  EXPECT_FALSE(klv::updates::ConsolidateOnce(m_tables));
  EXPECT_EQ(UpdatesLog(), log);
}

TEST_F(UpdateClientPeer, InstallAndConsolidationAtOnceLeaveASoundPackage) {
  g_Updates.SetData(5, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
  ASSERT_TRUE(MakePackage(m_dir.File("www/listall3.crp"), "http://new.example/", "3.200"));
  // In each round a poll adds one URL to list 5. A consolidation then runs on its own thread while
  // doUpdate installs listall3.crp, and the package must check and load however the two
  // interleave.
  for (int round = 0; round < 3; ++round) {
    Serve("1\nTRUE\n5 " + std::to_string(round + 1) + " list add pornografia yes http://r" +
              std::to_string(round) + ".example/\n",
          false);
    ASSERT_EQ(trataEvento(m_tables), 1);
    g_State.setModified(true);
    // The clock moves further each round, so each SetData counts as later than the last update.
    KlvSetClock(time(nullptr) + 100 * (round + 2));
    g_Updates.SetData(5, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
    klvtest::CJoiningThread consolidate([this] { klv::updates::ConsolidateOnce(m_tables); });
    EXPECT_EQ(doUpdate(m_tables, "/listall3.crp"), 0);
    consolidate.Join();
    EXPECT_TRUE(Packer().check(m_dir.File("files/list.crp").c_str()));
    EXPECT_TRUE(PackageLoads(m_dir.File("files")));
  }
}

// A poll answered while an installation is under way: the consolidation has written the
// package and reads it back, or a full update has read the package's state and reads its
// tables. A pipe in place of a user list holds the installation there, with the
// database-writer lock. The poll's action goes in only after the installation, so its id
// is recorded with its effect in force.
TEST_F(UpdateClientPeer, AnActionWaitsForAnInstallationUnderWay) {
  ASSERT_TRUE(MakePackage(m_dir.File("www/listall3.crp"), "http://new.example/", "3.200"));
  struct Case {
    const char *what;
    std::function<bool()> install;
    std::string action;
    int id;
    const char *url;
    bool listed;
  } cases[] = {
      {"consolidation", [this] { return klv::updates::ConsolidateOnce(m_tables); },
       "3 130 list remove pornografia yes http://old.example/", 130, "http://old.example/", false},
      {"full update", [this] { return doUpdate(m_tables, "/listall3.crp") == 0; },
       "3 210 list add pornografia yes http://added.example/", 210, "http://added.example/", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The schedule opens and a change waits, for the consolidation: settings changed after
    // every update of the earlier tests.
    KlvSetClock(time(nullptr) + 1000);
    g_Updates.SetData(5, 1, 0, 24, "mon", 1, false, "", 0, 30, 300, 20, false, "", "");
    g_State.setModified(true);
    Serve("1\nTRUE\n" + c.action + "\n", false);
    std::atomic<bool> installed{false}, polled{false};
    int poll = -1;
    klvtest::CJoiningThread installer, poller;
    // Released before the threads are joined, on every way out.
    klvtest::CFifo list(m_dir.File("files/pornografiayesuser.edu"));
    ASSERT_TRUE(list.Ok());
    installer = klvtest::CJoiningThread([&] { installed = c.install(); });
    // Wait until the installer has reached the pipe, so it already holds the lock when the poll
    // starts.
    ASSERT_TRUE(klvtest::WaitUntil([&] { return list.Openers() > 0; }));
    poller = klvtest::CJoiningThread([&] {
      poll = trataEvento(m_tables);
      polled = true;
    });
    // Only a slow poll can let this pass without the lock.
    EXPECT_FALSE(klvtest::WaitUntil([&] { return polled.load(); }, 1000));
    // Unblocks the installation; the poll can go on only after that.
    list.Release();
    installer.Join();
    poller.Join();
    EXPECT_TRUE(installed);
    EXPECT_EQ(poll, 1);
    // The consolidation case ends at action 130 with old.example removed. The full update takes
    // the package's 3.200 and then applies 210, adding added.example.
    EXPECT_EQ(g_State.getActionId(3), c.id);
    EXPECT_EQ(InCategory(*InForce()->general, c.url) || InCategory(*InForce()->exceptions, c.url),
              c.listed);
  }
}

// A package's download holds no lock that the administration pages' changes take: a change
// of the decision tables can be made while the package is on its way, and the package is
// installed once it has come.
TEST_F(UpdateClientPeer, TheTablesCanChangeWhileAPackageDownloads) {
  ASSERT_TRUE(MakePackage(m_dir.File("listall3.crp"), "http://new.example/", "3.200"));
  const std::string package = CTempDir::Read(m_dir.File("listall3.crp"));
  CRecordingHttpServer server;
  ASSERT_TRUE(server.Start());
  // A raw HTTP/1.0 reply whose Content-Length is the package's size.
  server.SetReplyFor("/listall3.crp", "HTTP/1.0 200 OK\r\nContent-Length: " +
                                          std::to_string(package.size()) + "\r\n\r\n" + package);
  // The server takes the request but keeps back the reply until Release.
  server.HoldRepliesFor("/listall3.crp");
  g_Updates.SetServers({"127.0.0.1:" + std::to_string(server.Port())});
  int updated = -1;
  bool asked = false;
  std::atomic<bool> changed{false};
  bool writerFree = false;
  {
    klvtest::CJoiningThread update([&] { updated = doUpdate(m_tables, "/listall3.crp"); });
    // The request has arrived, so the download is under way.
    asked = server.WaitForRequests(1);
    klvtest::CJoiningThread change;
    if (asked) {
      change = klvtest::CJoiningThread([&] {
        // Takes the writer side of the tables. If the download held it, this would block and
        // changed would stay false past the 10-second wait.
        CDecisionTables::CChange held(m_tables);
        changed = true;
      });
      writerFree = klvtest::WaitUntil([&] { return changed.load(); }, 10000);
    }
    // The threads are joined as they go out of scope, change first and then update. Release comes
    // first so the held download can end.
    server.Release();  // before the joins, on every way out
  }
  ASSERT_TRUE(asked);
  EXPECT_TRUE(writerFree);
  EXPECT_EQ(updated, 0);
  EXPECT_TRUE(InCategory(*InForce()->general, "http://new.example/"));
  EXPECT_EQ(g_State.SerializeCopy(), "3.200");
}

TEST_F(UpdateClientPeer, UnreachableServerRotates) {
  // Nothing listens on port 1, so the first poll fails with 0. The second goes to the next server
  // and applies the confirm.
  g_Updates.SetServers({"127.0.0.1:1", "127.0.0.1:" + std::to_string(m_port)});
  Serve("1\nTRUE\n1 1 confirm\n", false);
  EXPECT_EQ(trataEvento(m_tables), 0);
  EXPECT_EQ(trataEvento(m_tables), 1);
  EXPECT_TRUE(g_Authen.IsException("http://127.0.0.1/gettrans.dll"));
}

TEST_F(UpdateClientPeer, OversizedReplyIsRefused) {
  std::string reply = "1\nTRUE\n";
  while (reply.size() < 12000) reply += "1 1 confirm\n";
  Serve(reply, false);
  EXPECT_EQ(trataEvento(m_tables), 0);
  EXPECT_EQ(g_State.getActionId(1), 0);
}

}  // namespace
