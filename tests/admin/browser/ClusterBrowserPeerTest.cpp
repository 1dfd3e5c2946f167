// The cluster pages in a real browser against a running kelvane_server with the real
// nodegrid: Debian's chromium driven by playwright-core (cluster_pages.cjs beside this
// file). The screenshot of the empty cluster page is kept under the build folder
// (artefacts/admin-browser/).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/admin/PagesTestKit.h"
#include "tests/admin/browser/BrowserKit.h"

using namespace klvtest;

TEST(ClusterBrowser, MenuSwitchFollowsEachClickAndTheEmptyPageKeepsItsLists) {
  KLV_NEED_BROWSER();
  CPagesDaemon d;
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  ASSERT_EQ(access(d.Inst().File("manager/nodegrid/nodegrid").c_str(), X_OK), 0);
  ASSERT_TRUE(d.Start());
  std::string printed;
  int status = RunBrowserScript(d.Inst(), "cluster_pages.cjs", "", printed);
  EXPECT_EQ(status, 0) << printed;
  for (const char *lang : {"esp", "eng", "fra", "deu", "eus", "ita", "por"})
    EXPECT_NE(printed.find(std::string("ok: removeServer is a button with a label (") + lang),
              std::string::npos)
        << lang;
  // Switched on and off again: the flag (second token of cluster.conf) is off.
  std::string conf = d.Read("etc/cluster.conf");
  EXPECT_EQ(conf.substr(0, 6), "0\r\n0\r\n") << conf;
  // The cluster created once, whatever went back in the history.
  size_t at = conf.find("cluster \"c1\"\r\n");
  EXPECT_NE(at, std::string::npos) << conf;
  EXPECT_EQ(conf.find("cluster \"", at + 1), std::string::npos) << conf;
}

// Names beyond ASCII, with a blank and a '+', chosen from the cluster pages' lists reach
// nodegrid in the bytes their forms stored (cluster_names.cjs beside this file).
TEST(ClusterBrowser, NamesChosenFromTheListsAreFound) {
  KLV_NEED_BROWSER();
  CPagesDaemon d;
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  ASSERT_TRUE(d.Start());
  std::string printed;
  int status = RunBrowserScript(d.Inst(), "cluster_names.cjs", "", printed);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find("ok: the cluster is deleted"), std::string::npos) << printed;
  std::string conf = d.Read("etc/cluster.conf");
  EXPECT_EQ(conf.find("cluster \""), std::string::npos) << conf;
}
