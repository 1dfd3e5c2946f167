// An administrator's change made while a reload is under way is not undone by it: the
// daemon's start-up runs in this test process on a test installation, and a reload is
// held after it has read the user URL lists and the rule file, in its reading of
// catpriority.txt (a pipe that the test fills), while the pages add a URL to a user
// list, add a URL to a rule and move a category in the priority order. Every change must
// be in force and on disk once both are done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "admin/config/ConfigPages.h"
#include "admin/urls/UrlPages.h"
#include "daemon/Startup.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLDatabaseO.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/daemon/RunPage.h"
#include "tests/support/Fifo.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace {

std::shared_ptr<const klv::filter::CTableSet> InForce() {
  return klvtest::DaemonCore().tables.Snapshot();
}

// The entries of a category's yes-list in the user URL database in force.
std::vector<std::string> UserYesList(const char *category) {
  std::vector<std::string> out;
  auto tables = InForce();
  int index = tables->categories->GetIdx(category);
  if (index < 0) return out;
  uint16_t code = static_cast<uint16_t>(index);
  const CListO &urls = tables->user->GetList();
  char url[1024];
  for (int p = urls.GetFirstPosition(code); p >= 0; p = urls.GetNextPosition(p, code)) {
    urls.GetAtPosition(p, url, sizeof url);
    out.push_back(url);
  }
  return out;
}

std::vector<std::string> RuleYesList(const char *rule) {
  std::vector<std::string> out;
  char url[1024];
  auto tables = InForce();
  for (int n = 1; tables->rules->GetUrlYesFromOption(rule, n, url); ++n) out.push_back(url);
  return out;
}

bool Holds(const std::vector<std::string> &list, const std::string &text) {
  for (const std::string &s : list)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

TEST(EditsDuringReload, ChangesMadeWhileAReloadReadsTheFilesStayInForceAndOnDisk) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_daemon");
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  const int gamesAt = InForce()->priority->GetIdx("juegos");
  ASSERT_GT(gamesAt, 0);
  ASSERT_FALSE(Holds(UserYesList("juegos"), "www.play.test/x/"));
  ASSERT_FALSE(Holds(RuleYesList("AllowStaff"), "staff.test"));

  // The reload reads catpriority.txt last: as a pipe, it holds the reload there until
  // the test writes the file's bytes into it.
  const std::string priorityPath = inst.File("etc/catpriority.txt");
  const std::string priority = inst.Read("etc/catpriority.txt");
  ASSERT_FALSE(priority.empty());
  ASSERT_TRUE(inst.Remove("etc/catpriority.txt"));
  ASSERT_EQ(mkfifo(priorityPath.c_str(), 0600), 0);
  int reloaded = -1;
  klvtest::CJoiningThread reload(
      [&] { reloaded = ReloadAllConfiguration(klvtest::DaemonCore().tables); });
  bool opened = false;
  int in = klvtest::OpenFifoForWriting(priorityPath, opened);
  EXPECT_TRUE(opened);

  std::atomic<int> done{0};
  std::vector<klvtest::CJoiningThread> pages;
  pages.emplace_back([&] {
    klvtest::RunPage(AgregarURLUsuario,
                     "LANG=eng&Categoria=juegos&LISTA=Yes&URL=&AgregarURLUsuario0="
                     "www.play.test%2Fx");
    done++;
  });
  pages.emplace_back([&] {
    klvtest::RunPage(AgregarURLYes,
                     "LANG=eng&NombreRegla=AllowStaff&URLYes=&AgregarURLYes0=staff.test");
    done++;
  });
  pages.emplace_back([&] {
    klvtest::RunPage(OrdenarCats, "LANG=eng&Ordenar=Subir&NombreCat=juegos");
    done++;
  });
  // The pages wait for the reload to end. Pages that do not wait are done within this
  // bound, and the reload then puts back what it had read before them (only a machine
  // slower than the bound could hide that).
  klvtest::WaitUntil([&] { return done.load() == 3; }, 2000);
  size_t written = 0;
  while (written < priority.size()) {
    ssize_t n = write(in, priority.data() + written, priority.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  EXPECT_EQ(written, priority.size());
  close(in);
  reload.Join();
  for (klvtest::CJoiningThread &page : pages) page.Join();
  EXPECT_EQ(reloaded, 1);

  // In force.
  EXPECT_TRUE(Holds(UserYesList("juegos"), "www.play.test/x/"));
  EXPECT_TRUE(Holds(RuleYesList("AllowStaff"), "staff.test"));
  EXPECT_EQ(InForce()->priority->GetIdx("juegos"), gamesAt - 1);
  // On disk.
  EXPECT_NE(inst.Read("files/juegosyesuser.edu").find("www.play.test/x/\n"), std::string::npos);
  EXPECT_NE(inst.Read("etc/kelvane.conf").find("staff.test"), std::string::npos);
  CCategorySet stored;
  ASSERT_TRUE(LoadCategorySet(priorityPath.c_str(), nullptr, stored));
  EXPECT_EQ(stored.GetIdx("juegos"), gamesAt - 1);
}

}  // namespace
