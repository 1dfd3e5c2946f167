/*
 * Checks how the cluster flag is read from etc/cluster.conf and how CGINodegrid runs the program
 * at manager/nodegrid/nodegrid. It covers the arguments the program receives, the query passed in
 * QUERY_STRING rather than on the command line, the descriptors the child keeps, and its standard
 * output reaching the administrator's socket. InstallRecorder puts a shell script in the program's
 * place, and the script writes what it received into files beside itself for the tests to read
 * back.
 */
#include "admin/relay/ClusterRelay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/admin/AdminTestKit.h"

using namespace klvtest;

namespace {

// A stand-in for nodegrid that records its arguments, its query and the descriptors it
// inherited, and answers on its standard output.
void InstallRecorder(CAdminInstall &install) {
  // The script writes one argument per line to args, the query to query, and its open descriptors,
  // listed from /proc/self/fd, to fds. It then prints a fixed answer.
  std::string script =
      "#!/bin/sh\n"
      "d=\"$(dirname \"$0\")\"\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
      "printf '%s' \"$QUERY_STRING\" > \"$d/query\"\n"
      "ls /proc/self/fd > \"$d/fds\"\n"
      "printf 'from nodegrid'\n";
  std::string path = install.Dir().Write("manager/nodegrid/nodegrid", script);
  // The file has to be executable for the child to run it.
  chmod(path.c_str(), 0755);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string RunNodegrid(const char *query, const char *cgi) {
  std::string q = query;
  return Capture([&](int s) { CGINodegrid(&q[0], s, cgi, nullptr); });
}

}  // namespace

TEST(ClusterRelay, ReadsTheSecondTokenOfClusterConf) {
  CAdminInstall install;
  struct Case {
    const char *text;
    int flag;
    const char *page;
  } cases[] = {
      {"0\r\n0\r\n", 0, ""},
      {"0\r\n1\r\n", 1, ""},
      {"1 yes", 1, ""},
      {"0\r\n", 2, "Error: Reading cluster flag from cluster.conf"},
      {"", 2, "Error: Reading https flag from cluster.conf"},
  };
  // A file with only one token returns 2 and writes the cluster-flag error page. An empty file
  // returns 2 and writes the https-flag error page, which is reported first.
  for (const auto &c : cases) {
    install.Dir().Write("etc/cluster.conf", c.text);
    int flag = -1;
    std::string page = Capture([&](int s) { flag = ReadClusterFlag(s); });
    EXPECT_EQ(flag, c.flag) << c.text;
    if (*c.page)
      EXPECT_NE(page.find(c.page), std::string::npos) << c.text;
    else
      EXPECT_EQ(page, "") << c.text;
  }
  std::remove(install.File("etc/cluster.conf").c_str());
  // A missing file also returns 2, but writes nothing.
  EXPECT_EQ(Capture([](int s) { EXPECT_EQ(ReadClusterFlag(s), 2); }), "");
}

TEST(ClusterRelay, RelayRunsNodegridWithTheCommandLine) {
  CAdminInstall install;
  InstallRecorder(install);
  std::string logs = install.File("logs");
  // Log directories given with no, one or two trailing slashes must all reach the program as a
  // single trailing slash.
  for (const char *dir : {"", "/", "//"}) {
    g_Config.SetLogDirectory((logs + dir).c_str());
    install.SetClusterFlag("0");
    // With the flag at 0, a change page is not relayed and nothing is written.
    EXPECT_EQ(RunNodegrid("LANG=eng&passwd=s3cret", "NuevaRegla"), "");
    install.SetClusterFlag("1");
    EXPECT_EQ(RunNodegrid("LANG=eng&passwd=s3cret", "NuevaRegla"), "from nodegrid");
    std::vector<std::string> args = Lines(CTempDir::Read(install.File("manager/nodegrid/args")));
    ASSERT_EQ(args.size(), 7u);
    // The first argument is empty: the query travels only in QUERY_STRING, so the process list
    // does not show the password.
    EXPECT_EQ(args[0], "");  // the query is not in the process list
    EXPECT_EQ(args[1], install.Dir().Path());
    EXPECT_EQ(args[2], "NuevaRegla");
    EXPECT_EQ(args[3], logs + "/") << dir;
    EXPECT_EQ(args[4], "(null)");
    EXPECT_EQ(args[5], "0");
    EXPECT_EQ(args[6], std::to_string(g_WebPort));
    EXPECT_EQ(CTempDir::Read(install.File("manager/nodegrid/query")), "LANG=eng&passwd=s3cret");
    std::remove(install.File("manager/nodegrid/args").c_str());
  }
  // The child inherits standard input, output and error only.
  for (const std::string &fd : Lines(CTempDir::Read(install.File("manager/nodegrid/fds"))))
    EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3") << fd;
}

TEST(ClusterRelay, ClusterPagesRunNodegridWhateverTheFlag) {
  CAdminInstall install;
  InstallRecorder(install);
  install.SetClusterFlag("0");
  // Cluster pages, called with an empty page name, run the program whether the flag is 0 or
  // cluster.conf is missing.
  EXPECT_EQ(RunNodegrid("option=0&LANG=eng", ""), "from nodegrid");
  EXPECT_EQ(Lines(CTempDir::Read(install.File("manager/nodegrid/args")))[2], "(null)");
  std::remove(install.File("etc/cluster.conf").c_str());
  EXPECT_EQ(RunNodegrid("option=0&LANG=eng", ""), "from nodegrid");
  // A missing program ends the child; the answer stays what was written before.
  std::remove(install.File("manager/nodegrid/nodegrid").c_str());
  // When the program is missing, the child writes nothing, so the answer is empty.
  EXPECT_EQ(RunNodegrid("option=0", ""), "");
}

TEST(ClusterRelay, NodegridPageThroughTheServer) {
  CAdminInstall install;
  InstallRecorder(install);
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  // Through the HTTP server with Basic authentication, the query reaches the program unchanged.
  EXPECT_EQ(Get(server.Port(), "/cgi-bin/nodegrid?option=0&LANG=eng", Basic("admin", "secret")),
            "from nodegrid");
  EXPECT_EQ(CTempDir::Read(install.File("manager/nodegrid/query")), "option=0&LANG=eng");
}
