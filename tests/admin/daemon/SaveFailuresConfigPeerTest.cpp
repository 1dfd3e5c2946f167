// The filter settings, URL list, user category, update, Skype and reporter pages write
// their file before anything goes into force: with the installation's etc/ or files/ on
// a full file system (a small tmpfs in a mount namespace of the test's own), each save
// answers that nothing was saved, leaves the file's bytes as they were, logs the file and
// the reason, and the daemon decides and shows what it did before; the same save with
// room goes through.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/admin/PagesTestKit.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/PrivateMounts.h"

using namespace klvtest;

namespace {

// A rule denying a file type, whose verdict shows whether the filter is on, and one
// denying a category of the URL database, whose verdict on a host below a listed domain
// shows whether the parent-domain search is on.
const char kRules[] =
    "rule Files\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\texe\n\t\t}\n\t}\n}\n\n"
    "rule Adult\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tpornografia\n\t\t}\n\t}\n}"
    "\n";

// The daemon's ICAP verdict on a GET of url from 10.1.1.1: "deny", "allow" or "?".
std::string Decide(const CTestInstallation &inst, const std::string &url) {
  return IcapVerdict(inst.filterPort, url);
}

// The quoted value of key in config.conf's text.
std::string ConfigText(const std::string &config, const std::string &key) {
  size_t at = config.find("\n" + key + " \"");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  return config.substr(at, config.find('"', at) - at);
}

// text with every byte but letters and digits %-escaped, as a form sends it.
std::string FormEscaped(const std::string &text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Case {
  std::string page;  // what is saved, with its query
  std::string file;  // the file it stores, under the installation (in etc/ or files/)
  // What the daemon has in force for it: a decision, or the page that shows the setting.
  std::function<std::string(CPagesDaemon &)> inForce;
  // The save leaves the file empty, which takes no room: its new file is refused instead,
  // by taking the folder's last inode too.
  bool empties = false;
};

}  // namespace

TEST(SaveFailures, AFullFolderChangesNoSettingInForce) {
  const std::string notSaved = CatalogueText("eng", "NO_GUARDA_NADA");
  ASSERT_NE(notSaved, "NO_GUARDA_NADA");
  auto decision = [](const char *url) {
    return [url](CPagesDaemon &d) { return Decide(d.Inst(), url); };
  };
  auto shown = [](const char *target) {
    return [target](CPagesDaemon &d) { return d.Page(target); };
  };
  std::string refused = RunWithPrivateMounts([&] {
    CTestInstallOptions options;
    options.files["etc/kelvane.conf"] = kRules;
    // Its page asks the reporting product at this address: a closed port of loopback.
    options.files["etc/reporter.conf"] = "dir_ip \"127.0.0.1\"\nport 1\n";
    CPagesDaemon d(options);
    ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
    // The log folder as it is: the save changes the filter's state, not where it logs.
    std::string logDir = ConfigText(d.Read("etc/config.conf"), "log_dir");
    ASSERT_NE(logDir, "");
    // The user categories as the page lists them, with the file that defines them.
    auto userCategories = [](CPagesDaemon &d) {
      return d.Page("/cgi-bin/EditUserCat?LANG=eng") + d.Read("files/categoryuserex.edu");
    };
    const std::vector<Case> cases = {
        {"GuardarClasificacionURL?LANG=eng&URL=ClasURL0%3Dserver1.test%26ClasURL1%3Dserver3."
         "test&pornografia_Pertenece=1",
         "files/pornografiayesuser.edu", decision("http://server1.test/"), true},
        {"AgregarURLUsuario?LANG=eng&Categoria=pornografia&LISTA=Yes&URL=&AgregarURLUsuario0="
         "server2.test",
         "files/pornografiayesuser.edu", decision("http://server2.test/")},
        {"QuitarURLUsuario?LANG=eng&Categoria=pornografia&LISTA=Yes&URL=&QuitarURLUsuario0="
         "http%3A%2F%2Fserver2.test%2F",
         "files/pornografiayesuser.edu", decision("http://server2.test/")},
        // The list emptied: the URL the classification listed goes with it.
        {"QuitarAllURLsUsuario?LANG=eng&Categoria=pornografia&LISTA=Yes",
         "files/pornografiayesuser.edu", decision("http://server1.test/"), true},
        {"AddUserCat?LANG=eng&cat=mine&types=BC", "etc/catpriority.txt", userCategories},
        {"DelUserCat?LANG=eng&cat=mine", "etc/catpriority.txt", userCategories},
        {"GuardarActualizaciones?LANG=eng&Frecuencia=2&DiaSemana=fri&DiaMes=7&HoraInicio=1&"
         "HoraFin=5&IntervaloIntentos=900&HayProxy=1&Proxy=127.0.0.1&Puerto=3128&"
         "lSleepBetweenActions=60&lSleepNoActions=600&HayProxyAuth=1&ProxyUser=pu&ProxyPass=pp",
         "etc/updates.conf", shown("/cgi-bin/Actualizaciones?LANG=eng")},
        {"StoreSkypeConf?LANG=eng&SkypeOn=1&Use443=0&Use80=1&SkypeMAR=7&SkypeTTL=7200&"
         "SkypeTimeout=4&AllowOverloaded=1&AllowInProcess=1&AllowTimeoutExpired=1&"
         "AllowCacheNegatives=1",
         "etc/skype.conf", shown("/cgi-bin/SkypeConf?LANG=eng")},
        // The daemon keeps no reporter settings but the file, which its page reads.
        {"StoreReporter?LANG=eng&ReporterIp=127.0.0.2&ReporterPort=2", "etc/reporter.conf",
         [](CPagesDaemon &d) { return d.Read("etc/reporter.conf"); }},
        // Parent-domain search off: a host below a listed domain no longer takes its
        // category.
        {"AdvancedConfiguration?LANG=eng&domain_search=FALSE", "etc/config.conf",
         decision("http://deep.adult.example.com/")},
        // The filter off: a denied file type passes. Last, as it lets everything pass.
        {"writeconfig?LANG=eng&EstadoFiltro=OFF&URLBloqueo=http%3A%2F%2Fblock.test%2F&"
         "BloqueoLang=eng&DirectorioLogs=" +
             FormEscaped(logDir) + "&RequestLog=1&RequestFormat=1111&CryptStatus=0&LogDays=7",
         "etc/config.conf", decision("http://www.example.com/a.exe")},
    };
    CFullableFolder etc(d.Inst().File("etc"));
    ASSERT_EQ(etc.Error(), "");
    CFullableFolder files(d.Inst().File("files"));
    ASSERT_EQ(files.Error(), "");
    ASSERT_TRUE(d.Start()) << d.Daemon().Log();
    for (const Case &c : cases) {
      SCOPED_TRACE(c.page);
      std::string file = d.Read(c.file);
      std::string before = c.inForce(d);
      CFullableFolder &folder = c.file.compare(0, 4, "etc/") == 0 ? etc : files;
      ASSERT_TRUE(folder.Fill(c.empties));
      std::string answer = d.Page("/cgi-bin/" + c.page);
      EXPECT_NE(answer.find(notSaved), std::string::npos) << answer;
      EXPECT_EQ(d.Read(c.file), file);
      EXPECT_EQ(c.inForce(d), before);
      EXPECT_TRUE(d.Daemon().WaitForLog(c.empties ? "Unable to create " + d.Inst().File(c.file)
                                                  : "Unable to write " + d.Inst().File(c.file) +
                                                        ": No space left on device"))
          << d.Daemon().Log();
      ASSERT_TRUE(folder.Free());
      answer = d.Page("/cgi-bin/" + c.page);
      EXPECT_EQ(answer.find(notSaved), std::string::npos) << answer;
      EXPECT_NE(d.Read(c.file), file);
      EXPECT_NE(c.inForce(d), before);
    }
    // Saving the Skype result cache changes nothing in force: the page says whether the
    // cache file holds the entries.
    d.Page("/cgi-bin/SetSkypeCacheEntrie?LANG=eng&entrie=10.9.9.9&value=1");
    std::string cache = d.Read("etc/skype_cache.dat");
    ASSERT_TRUE(etc.Fill());
    EXPECT_NE(d.Page("/cgi-bin/SaveSkypeCache?LANG=eng").find(notSaved), std::string::npos);
    EXPECT_EQ(d.Read("etc/skype_cache.dat"), cache);
    ASSERT_TRUE(etc.Free());
    EXPECT_EQ(d.Page("/cgi-bin/SaveSkypeCache?LANG=eng").find(notSaved), std::string::npos);
    EXPECT_NE(d.Read("etc/skype_cache.dat").find("10.9.9.9\t1\t"), std::string::npos);
    d.Daemon().Stop();
  });
  KLV_NEED(refused);
}
