// The log server of kelvane_server on its own port, asked by a reporting-product client
// built on the project's protocol code, with a Reports_operator account stored by the
// profiles' own writer; plain and enciphered.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "admin/accounts/DefaultProfiles.h"
#include "auth/passwords/FilePassword.h"
#include "tests/support/TestDaemon.h"
#include "tests/updates/daemon/UpdatesDaemonKit.h"
#include "tests/updates/logserver/ReporterClient.h"
#include "web/accounts/ProfileManager.h"

namespace {

// A request log of lines of 100 bytes.
std::string LogLines(int count, char fill) {
  std::string text;
  for (int i = 0; i < count; i++) text += std::string(99, fill) + "\n";
  return text;
}

// The daily request log of `daysAgo` days before today: recent enough that the daemon's
// daily clean-up (which runs at start-up between midnight and two) keeps it.
std::string RequestLogName(int daysAgo) {
  time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
  tm t{};
  localtime_r(&when, &t);
  char name[32];
  strftime(name, sizeof name, "request%Y%m%d.log", &t);
  return name;
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class LogServerDaemon : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_inst.Ok()) << m_inst.Error();
    CProfileManager profiles;
    ASSERT_TRUE(klv::admin::MakeDefaultProfiles(profiles, "admin", "test-password"));
    ASSERT_TRUE(profiles.AddProfileUser("Reports_operator", "reports"));
    ASSERT_TRUE(profiles.SetProfileUser("Reports_operator", "reports", "reports", "r-pw"));
    ASSERT_TRUE(profiles.SetProfileUserStatus("Reports_operator", "reports", true));
    ASSERT_TRUE(profiles.AddProfileUser("Urls_Operator", "urls"));
    ASSERT_TRUE(profiles.SetProfileUser("Urls_Operator", "urls", "urls", "r-pw"));
    ASSERT_TRUE(profiles.SetProfileUserStatus("Urls_Operator", "urls", true));
    ASSERT_TRUE(profiles.StoreProfiles(m_inst.File("etc/admin.cfg").c_str()));

    // Answers of at most 10,000 bytes of log; enciphered or not.
    std::string config = m_inst.Read("etc/config.conf");
    config = Replace(config, "log_chunk_size 65536", "log_chunk_size 10000");
    if (GetParam())
      config = Replace(config, "encrypt_reporter_protocol FALSE", "encrypt_reporter_protocol TRUE");
    m_inst.Write("etc/config.conf", config);
    // Three days of request logs.
    m_inst.Write("log/" + RequestLogName(3), LogLines(500, 'a'));
    m_inst.Write("log/" + RequestLogName(2), LogLines(3, 'b'));
    m_inst.Write("log/" + RequestLogName(1), LogLines(1, 'c'));
    m_inst.Write("etc/test.pem", "-----BEGIN PRIVATE KEY-----\n");

    ASSERT_TRUE(m_daemon.Start(m_inst));
    ASSERT_TRUE(m_daemon.WaitForLog("KELVANE started successfully.")) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForPort(m_inst.logServerPort)) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForPort(m_inst.filterPort)) << m_daemon.Log();
  }
  void TearDown() override {
    if (m_daemon.Running()) {
      EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
    }
  }

  CTestInstallation m_inst;
  CTestDaemon m_daemon;
};

TEST_P(LogServerDaemon, ServesLogsMonitorDataAndFilesToAReportsAccount) {
  CReporterTestClient client(GetParam());
  ASSERT_TRUE(client.Connect(m_inst.logServerPort));

  // The oldest file from its start: two whole blocks and the third up to its last line end.
  ASSERT_TRUE(client.Ask("reports", "r-pw", "GetLog", "NULL\n0\n"));
  ASSERT_EQ(client.Type(), CReporterProtocol::kLogData);
  EXPECT_EQ(client.Param(0), RequestLogName(3));
  EXPECT_EQ(client.Param(1), "0000000012200");
  EXPECT_EQ(client.Data(), LogLines(122, 'a'));
  // Walking on reads every file whole, in order, and ends in NoData.
  std::string all = client.Data();
  std::string name = client.Param(0), offset = client.Param(1);
  for (int i = 0; i < 20 && client.Type() == CReporterProtocol::kLogData; i++) {
    name = client.Param(0);
    offset = client.Param(1);
    ASSERT_TRUE(client.Ask("reports", "r-pw", "GetLog", name + "\n" + offset + "\n"));
    if (client.Type() == CReporterProtocol::kLogData) all += client.Data();
  }
  EXPECT_EQ(client.Type(), CReporterProtocol::kNoData);
  EXPECT_EQ(name, RequestLogName(1));
  EXPECT_EQ(offset, "0000000000100");
  EXPECT_EQ(all, LogLines(500, 'a') + LogLines(3, 'b') + LogLines(1, 'c'));

  // A wrong password and an account of another profile are refused; the same
  // connection then serves a good request.
  for (const char *user : {"reports", "urls"}) {
    ASSERT_TRUE(
        client.Ask(user, std::string(user) == "reports" ? "wrong" : "r-pw", "GetLog", "NULL\n0\n"));
    EXPECT_EQ(client.Type(), CReporterProtocol::kBadUser) << user;
  }
  ASSERT_TRUE(client.Ask("reports", "r-pw", "GetLog", "NULL\n0\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kLogData);

  // The request log's lines not yet written to its file.
  std::string answer = klvtest::IcapGet(m_inst.filterPort, "http://adult.example.com/monitored");
  ASSERT_TRUE(klvtest::DeniedByAdultRule(answer)) << answer;
  ASSERT_TRUE(client.Ask("reports", "r-pw", "GetMonitor", "0\n0\n"));
  ASSERT_EQ(client.Type(), CReporterProtocol::kMonitorData) << client.Data();
  EXPECT_NE(client.Data().find("adult.example.com/monitored"), std::string::npos) << client.Data();

  // Files of the installation, but never secrets nor anything outside it.
  ASSERT_TRUE(client.Ask("reports", "r-pw", "GetKelvaneFile", "etc/catpriority.txt\n"));
  EXPECT_EQ(client.Type(), CReporterProtocol::kKelvaneFile);
  EXPECT_EQ(client.Data(), m_inst.Read("etc/catpriority.txt"));
  for (const char *file : {"etc/admin.cfg", "etc/test.pem", "../x", "etc/updates.conf"}) {
    ASSERT_TRUE(client.Ask("reports", "r-pw", "GetKelvaneFile", std::string(file) + "\n"));
    EXPECT_EQ(client.Type(), CReporterProtocol::kNoData) << file;
  }
}

// Every regular file below folder (links not followed), as paths relative to base.
void FilesBelow(const std::string &base, const std::string &relative,
                std::vector<std::string> &files) {
  DIR *dir = opendir((base + "/" + relative).c_str());
  if (!dir) return;
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat((base + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      FilesBelow(base, path, files);
    else if (S_ISREG(st.st_mode))
      files.push_back(path);
  }
  closedir(dir);
}

// A reports account reads the files that explain the request logs and nothing else of
// the installation: no file that holds a password, and no file kept readable by its
// owner only, whoever wrote it.
TEST_P(LogServerDaemon, AReportsAccountGetsOnlyTheFilesOfTheReports) {
  // The files that hold secrets, as their writers keep them: the cluster members'
  // passwords (hex-coded), the command-line client's account, the proxy accounts, the
  // sensitive-information operators' passwords and a TLS key; klvinstall already wrote
  // admin.cfg, updates.conf and dist.conf.
  m_inst.Write("etc/cluster.conf",
               "0\r\n1\r\ncluster \"c\"\r\n{\r\nserver \"m\"\r\n{\r\nip \"192.0.2.7\"\r\n"
               "port \"10237\"\r\nuser \"admin\"\r\npassword \"6d656d6265722d7077\"\r\n"
               "type \"KELVANE\"\r\nportstunnel \"10247\"\r\nhttpflag \"1\"\r\n"
               "state \"UNKNOWN\"\r\n}\r\n}\r\n");
  m_inst.Write("cli.conf", "admin\ntest-password\n127.0.0.1\n10237\n");
  m_inst.Write("etc/serverkey.pem", "-----BEGIN PRIVATE KEY-----\n");
  for (const char *file : {"etc/cluster.conf", "cli.conf", "etc/serverkey.pem"})
    ASSERT_EQ(chmod(m_inst.File(file).c_str(), 0600), 0) << file;
  CFilePassword accounts;
  ASSERT_TRUE(accounts.Add("ana:secret"));
  ASSERT_TRUE(StorePasswordFile(m_inst.File("etc/auth.conf").c_str(), accounts));
  char operatorPassword[] = "op-secret";
  char *operators[] = {operatorPassword};
  ASSERT_TRUE(WriteAdminLog(m_inst.File("etc/adminlog.cfg").c_str(), operators, 1));

  const std::set<std::string> reports = {"etc/config.conf", "etc/kelvane.conf",
                                         "etc/catpriority.txt", "etc/files.conf",
                                         "files/categoryuserex.edu"};
  CReporterTestClient client(GetParam());
  ASSERT_TRUE(client.Connect(m_inst.logServerPort));
  std::set<std::string> served;
  int ownerOnly = 0;
  std::vector<std::string> files;
  FilesBelow(m_inst.Path(), "", files);
  for (const std::string &file : files) {
    ASSERT_TRUE(client.Ask("reports", "r-pw", "GetKelvaneFile", file + "\n")) << file;
    struct stat st;
    ASSERT_EQ(stat(m_inst.File(file).c_str(), &st), 0) << file;
    if ((st.st_mode & 077) == 0) {
      ++ownerOnly;
      EXPECT_EQ(client.Type(), CReporterProtocol::kNoData) << file << " is kept from others";
    }
    if (client.Type() == CReporterProtocol::kKelvaneFile) {
      served.insert(file);
      EXPECT_EQ(client.Data(), m_inst.Read(file)) << file;
    } else {
      EXPECT_EQ(client.Type(), CReporterProtocol::kNoData) << file;
    }
  }
  EXPECT_EQ(served, reports);
  EXPECT_GE(ownerOnly, 8) << "admin.cfg, adminlog.cfg, auth.conf, updates.conf, dist.conf, "
                             "cluster.conf, cli.conf, serverkey.pem";
}

// On the wire, an answer's body is one crp1.0 block exactly when the daemon enciphers,
// whatever form the request came in.
TEST_P(LogServerDaemon, AnswersAreEncipheredAsConfigured) {
  CReporterTestClient raw(false);
  ASSERT_TRUE(raw.Connect(m_inst.logServerPort));
  CReporterProtocol sender;
  sender.SetCrypt(false);
  CBuf request;
  request.BufAlloc();
  std::string text = "reports\nr-pw\nGetKelvaneFile\netc/catpriority.txt\n";
  request.BufConcat(text.data(), text.size());
  ASSERT_GT(sender.Write(raw.Socket(), request), 0);
  std::string head;
  char buffer[16];
  try {
    while (head.size() < 15) {
      int n = raw.Socket().Read(buffer, static_cast<int>(15 - head.size()), 30);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
  } catch (CBlockingSocketException *e) {
    delete e;
  }
  ASSERT_EQ(head.size(), 15u);
  EXPECT_EQ(head.substr(0, 4), std::string("0\0"
                                           "0\0",
                                           4));
  EXPECT_EQ(head.substr(8, 7) == std::string("crp1.0\0", 7), GetParam()) << head.substr(8);
  if (!GetParam()) {
    EXPECT_EQ(head.substr(8, 7), "Kelvane");
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, LogServerDaemon, ::testing::Bool());

}  // namespace
