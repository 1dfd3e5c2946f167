// A settings page whose file cannot be written changes nothing in force: with the
// installation's etc/ on a full file system (a small tmpfs in a mount namespace of the
// test's own), each page that stores a file answers that nothing was saved, leaves the
// file's bytes as they were, logs the file and the reason, and the daemon decides and
// shows what it did before; the same save with room on etc/ goes through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/admin/PagesTestKit.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/PrivateMounts.h"

using namespace klvtest;

namespace {

// A rule for each page that changes one, each denying by a file type of its own, so that
// a page's change shows in the decision on a URL of that type.
const char kRules[] =
    "rule Files\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\texe\n\t\t}\n\t}\n}\n\n"
    "rule Action\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\tmsi\n\t\t}\n\t}\n}\n\n"
    "rule Gone\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\trar\n\t\t}\n\t}\n}\n";

// The daemon's ICAP verdict on a GET of url from 10.1.1.1: "deny", "allow" or "?".
std::string Decide(const CTestInstallation &inst, const std::string &url) {
  return IcapVerdict(inst.filterPort, url);
}

struct Case {
  const char *page;  // what is saved, with its query
  const char *file;  // the file it stores, under the installation
  // What the daemon has in force for it: a decision, or the page that shows the setting.
  std::function<std::string(CPagesDaemon &)> inForce;
};

}  // namespace

TEST(SaveFailures, AFullEtcChangesNothingInForce) {
  const std::string notSaved = CatalogueText("eng", "NO_GUARDA_NADA");
  ASSERT_NE(notSaved, "NO_GUARDA_NADA");
  auto decision = [](const char *url) {
    return [url](CPagesDaemon &d) { return Decide(d.Inst(), url); };
  };
  auto shown = [](const char *target) {
    return [target](CPagesDaemon &d) { return d.Page(target); };
  };
  const Case cases[] = {
      // Adding zip to a rule's file types must not deny zip while kelvane.conf lacks it.
      {"GuardarFichero?LANG=eng&NombreRegla=Files&FicherosSi=exe,zip", "etc/kelvane.conf",
       decision("http://www.example.com/a.zip")},
      {"RuleAction?LANG=eng&NombreRegla=Action&action=0", "etc/kelvane.conf",
       decision("http://www.example.com/a.msi")},
      {"BorrarRegla?LANG=eng&NombreRegla=Gone", "etc/kelvane.conf",
       decision("http://www.example.com/a.rar")},
      {"NuevaRegla?LANG=eng", "etc/kelvane.conf", shown("/cgi-bin/reglas?LANG=eng")},
      {"OrdenarCats?LANG=eng&Ordenar=Subir&NombreCat=JUEGOS", "etc/catpriority.txt",
       shown("/cgi-bin/EditCatPriority?LANG=eng")},
      {"blockingwrite?LANG=eng&blocking_type=2&control_time=60&max_blockings=3&"
       "blocking_time=300&stop_requests=1&stop_url=&send_mail=0&mail_server=&mail_address=",
       "etc/blocking.conf", shown("/cgi-bin/block_page?LANG=eng")},
  };
  std::string refused = RunWithPrivateMounts([&] {
    CTestInstallOptions options;
    options.files["etc/kelvane.conf"] = kRules;
    CPagesDaemon d(options);
    ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
    CFullableFolder etc(d.Inst().File("etc"));
    ASSERT_EQ(etc.Error(), "");
    ASSERT_TRUE(d.Start()) << d.Daemon().Log();
    for (const Case &c : cases) {
      SCOPED_TRACE(c.page);
      std::string file = d.Read(c.file);
      std::string before = c.inForce(d);
      ASSERT_TRUE(etc.Fill());
      std::string answer = d.Page(std::string("/cgi-bin/") + c.page);
      EXPECT_NE(answer.find(notSaved), std::string::npos) << answer;
      EXPECT_EQ(d.Read(c.file), file);
      EXPECT_EQ(c.inForce(d), before);
      EXPECT_TRUE(d.Daemon().WaitForLog("Unable to write " + d.Inst().File(c.file) +
                                        ": No space left on device"))
          << d.Daemon().Log();
      ASSERT_TRUE(etc.Free());
      answer = d.Page(std::string("/cgi-bin/") + c.page);
      EXPECT_EQ(answer.find(notSaved), std::string::npos) << answer;
      EXPECT_NE(d.Read(c.file), file);
      EXPECT_NE(c.inForce(d), before);
    }
    d.Daemon().Stop();
  });
  KLV_NEED(refused);
}
