// The relay with the real cluster manager: the query reaches nodegrid through its
// environment, and nodegrid's answer goes straight to the administrator's connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "admin/relay/ClusterRelay.h"
#include "tests/admin/AdminTestKit.h"
#include "web/pages/PageOutput.h"

using namespace klvtest;

TEST(Nodegrid, ClusterPagesAndTheClusterSwitchThroughTheServer) {
  CAdminInstall install;
  std::filesystem::create_directories(install.File("manager/nodegrid"));
  std::filesystem::copy_file(std::string(KLV_BINARY_DIR) + "/bin/nodegrid",
                             install.File("manager/nodegrid/nodegrid"));
  CAdminServer server;
  ASSERT_TRUE(server.Ok());
  std::string admin = Basic("admin", "secret");
  std::string page = Get(server.Port(), "/cgi-bin/nodegrid?option=0&LANG=eng", admin);
  EXPECT_EQ(page.compare(0, 15, "HTTP/1.0 200 OK"), 0) << page.substr(0, 200);
  EXPECT_NE(page.find("<html lang=\"eng\">"), std::string::npos) << page.substr(0, 400);
  // The menu's switch turns cluster management on; the menu then shows it.
  Get(server.Port(), "/cgi-bin/nodegrid?option=13&activar=1&LANG=eng", admin);
  EXPECT_EQ(CTempDir::Read(install.File("etc/cluster.conf")), "0\r\n1\r\n");
  std::string menu = Get(server.Port(), "/cgi-bin/Menu?LANG=eng", admin);
  EXPECT_NE(menu.find("/desactivar.gif"), std::string::npos);
  EXPECT_NE(menu.find("/clusters.gif"), std::string::npos);
  // With the flag on, a change is relayed: nodegrid runs and, without members, adds nothing.
  std::string q = "LANG=eng&name=x&passwd=s3cret";
  EXPECT_EQ(Capture([&](int s) { CGINodegrid(&q[0], s, "NuevaRegla", nullptr); }), "");
  std::string trace = CTempDir::Read(install.File("logs/cluster.log"));
  EXPECT_NE(trace.find("NuevaRegla"), std::string::npos);
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
}
