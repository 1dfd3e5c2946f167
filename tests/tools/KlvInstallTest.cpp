// Black-box checks of tools/klvinstall's command line: help and usage errors write
// nothing, and the installation opens in the language it was made for.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"

namespace {

// The repository's sample tree, from the path compiled into the test.
const std::string kSample = std::string(KLV_SOURCE_DIR) + "/sample";

// status is -1 when the shell ended by a signal; out and err hold what the command printed.
struct Outcome {
  int status = -1;
  std::string out, err;
};

class KlvInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = std::string(KLV_BINARY_DIR) + "/tools/klvinstall";
    // The reason is empty when the installer is executable, so only a missing installer hands
    // KLV_NEED a reason.
    KLV_NEED(access(tool_.c_str(), X_OK) == 0 ? "" : "klvinstall, which this build did not make");
  }
  // "klvinstall <args>" through the shell with the folder "work" of the temp folder as
  // its current folder.
  Outcome Install(const std::string &args) {
    // mkdir -p creates work inside the command itself. out and err sit beside work, not in it, so
    // Written() counts only what klvinstall wrote.
    std::string work = dir_.File("work");
    std::string cmd = "mkdir -p '" + work + "' && cd '" + work + "' && '" + tool_ + "' " + args +
                      " > '" + dir_.File("out") + "' 2> '" + dir_.File("err") + "'";
    int rc = system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = CTempDir::Read(dir_.File("out"));
    r.err = CTempDir::Read(dir_.File("err"));
    return r;
  }
  // The names in the working folder.
  std::vector<std::string> Written() {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.File("work").c_str());
    if (!d) return names;
    // The order is readdir's, which does not matter because results are only compared with an
    // empty list.
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
    return names;
  }

  std::string tool_;
  CTempDir dir_;
};

}  // namespace

TEST_F(KlvInstall, HelpPrintsTheUsageAndWritesNothing) {
  // The third case puts --help after a complete valid command; help still wins and nothing is
  // installed.
  for (const char *args : {"--help", "-h", "inst --from '" KLV_SOURCE_DIR "/sample' --help"}) {
    Outcome r = Install(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    // rfind(…, 0) == 0 checks that the output starts with the usage line.
    EXPECT_EQ(r.out.rfind("usage: klvinstall <target> --from <sample>", 0), 0u) << args << r.out;
    EXPECT_NE(r.out.find("--language L"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_EQ(Written(), std::vector<std::string>()) << args;
  }
}

TEST_F(KlvInstall, UsageErrorsEndWithStatusTwoAndWriteNothing) {
  struct Case {
    std::string args, reason;
  } cases[] = {
      {"", "no installation folder"},
      {"inst", "--from <sample> is required"},
      {"inst --language deu", "--from <sample> is required"},
      {"inst --from '" + kSample + "' --colour red", "unknown option --colour"},
      {"inst --from '" + kSample + "' -x", "unknown option -x"},
      {"inst --from", "option --from needs a value"},
      {"--from '" + kSample + "' inst", "the installation folder comes first, not --from"},
      {"-v", "the installation folder comes first, not -v"},
  };
  for (const Case &c : cases) {
    Outcome r = Install(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    // stderr must start with "klvinstall: <reason>" followed at once by the usage text.
    EXPECT_EQ(r.err.rfind("klvinstall: " + c.reason + "\nusage: klvinstall", 0), 0u)
        << c.args << "\n"
        << r.err;
    // A successful install prints the administrator's password on standard output, so an empty
    // stdout also shows that none was made.
    EXPECT_EQ(r.out, "") << c.args;  // no password either
    EXPECT_EQ(Written(), std::vector<std::string>()) << c.args;
  }
  // A sample that is not there is a failure before anything is written.
  Outcome r = Install("inst --from '" + dir_.File("nowhere") + "'");
  // A failure needing the file system ends with status 1, which tells it apart from the usage
  // errors' 2.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Written(), std::vector<std::string>());
}

TEST_F(KlvInstall, TheFrontPageOpensInTheInstallationsLanguage) {
  struct Case {
    const char *language, *menuTitle;
  } cases[] = {{"deu", "title=\"Men\xFC\""}, {"eng", "title=\"Menu\""}};
  for (const Case &c : cases) {
    // Each language installs into its own folder inside work.
    std::string inst = std::string("inst-") + c.language;
    Outcome r = Install(inst + " --from '" + kSample + "' --language " + c.language);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("administrator: admin, password "), std::string::npos) << r.out;
    std::string index = CTempDir::Read(dir_.File("work/" + inst + "/manager/index.htm"));
    // The closing quote makes the language the last thing in the src attribute, so a longer value
    // would not match.
    std::string lang = std::string("LANG=") + c.language + "\"";
    for (const char *frame : {"menusup", "Menu", "inicio"})
      EXPECT_NE(index.find(std::string("src=\"/cgi-bin/") + frame + "?" + lang), std::string::npos)
          << frame << "\n"
          << index;
    EXPECT_NE(index.find(std::string("<html lang=\"") + c.language + "\">"), std::string::npos)
        << index;
    EXPECT_NE(index.find(c.menuTitle), std::string::npos) << index;
    // The page may contain no '$' character at all.
    EXPECT_EQ(index.find('$'), std::string::npos) << index;
    // For a language other than English, no frame may still link with LANG=eng.
    if (std::string(c.language) != "eng") {
      EXPECT_EQ(index.find("LANG=eng"), std::string::npos) << index;
    }
  }
}
