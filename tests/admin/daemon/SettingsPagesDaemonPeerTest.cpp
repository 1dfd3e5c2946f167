// The pages of administrators, update settings, user categories, blocking, Skype and
// system maintenance inside a running kelvane_server: raw requests and curl against its
// administration port, its files, its decisions over ICAP, and a restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "admin/accounts/DefaultProfiles.h"
#include "admin/server/PageTable.h"
#include "tests/admin/AdminTestKit.h"
#include "tests/admin/browser/BrowserKit.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"

using namespace klvtest;

namespace {

// The five built-in profiles with admin/test-password.
void WriteProfiles(const CTestInstallation &inst) {
  // The five profiles are built in memory and stored to etc/admin.cfg before any daemon starts on
  // this installation, so the daemon finds the admin/test-password account when it reads the file.
  CProfileManager m;
  // ASSERT_TRUE in a void helper only returns from the helper, so a failed build or store here
  // leaves the calling test running; its first request with these credentials then fails instead.
  ASSERT_TRUE(klv::admin::MakeDefaultProfiles(m, "admin", "test-password"));
  ASSERT_TRUE(m.StoreProfiles(inst.File("etc/admin.cfg").c_str()));
}

// A page as the administrator asks for it, sent byte for byte.
std::string Admin(const CTestInstallation &inst, const std::string &pathAndQuery) {
  // The query goes out exactly as given, so callers %-escape values themselves, e.g.
  // ProxyPass=s%26cret for s&cret; the returned answer starts with the status line, which
  // EveryPageOfTheTableAnswers checks, and holds the headers as well as the body.
  return Exchange(inst.adminPort, "GET /cgi-bin/" + pathAndQuery + " HTTP/1.0\r\n" +
                                      Basic("admin", "test-password") + "\r\n");
}

// The daemon's ICAP answer for a GET of url: "deny" (a redirection), "allow" or "?".
std::string Decide(const CTestInstallation &inst, const std::string &url) {
  return IcapVerdict(inst.filterPort, url);
}

// Eight URLs, so Decisions returns eight entries in this order; with the installation's default
// rules four are denied and four allowed, which UserCategoriesComeAndGoWithTheirListFiles checks
// before comparing whole vectors after the category's removal and after a restart.
const char *const kUrls[] = {"http://adult.example.com/x",    "http://casino.example.org/",
                             "http://models.example.com/",    "http://search.example.com/",
                             "http://school.example.org/",    "http://www.example.com/setup.exe",
                             "http://translate.example.com/", "http://mine.example.org/"};

std::vector<std::string> Decisions(const CTestInstallation &inst) {
  std::vector<std::string> out;
  for (const char *url : kUrls) out.push_back(std::string(url) + " " + Decide(inst, url));
  return out;
}

bool Exists(const std::string &path) {
  // This overload throws std::filesystem::filesystem_error when the path cannot be examined for a
  // reason other than its absence, rather than answering false.
  return std::filesystem::exists(path);
}

// A listening socket on 127.0.0.1:port that never accepts: a peer that connects waits
// for an answer until the socket closes.
class CSilentServer {
 public:
  // The constructor never throws: a failed socket, bind or listen shows only through Ok(); if
  // socket fails, m_fd is -1, bind on it fails and m_ok stays false.
  explicit CSilentServer(int port) {
    // Close-on-exec, or the daemon started meanwhile would hold the listener open.
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // SO_REUSEADDR lets the bind succeed on a port that still has connections in TIME_WAIT from an
    // earlier run.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes incoming connections into the backlog of 16 without any accept, so the
    // daemon's connection opens and then waits for bytes that never come.
    m_ok = bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(m_fd, 16) == 0;
  }
  ~CSilentServer() { Close(); }
  // Close can be called more than once: m_fd is set to -1, so the destructor after an explicit
  // Close closes nothing twice.
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  bool Ok() const { return m_ok; }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

}  // namespace

TEST(SettingsPagesDaemon, AccountsLogInAsTypedAndTheLastAdministratorStays) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  WriteProfiles(inst);
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  std::string base = "http://127.0.0.1:" + std::to_string(inst.adminPort);

  // The form sends "p w&x:%" escaped once, whatever the profile.
  std::string answer = Admin(inst,
                             "AddProfileUser?LANG=eng&profile=Urls_Operator&enabled=1&"
                             "newuser=op&passwd=p+w%26x%3A%25");
  EXPECT_NE(answer.find("The account has been saved."), std::string::npos) << answer;
  // With -o /dev/null the body is dropped and -w prints only the status code; 200 for the plain
  // password and 401 for the escaped text show the page decoded the field exactly once before
  // storing it.
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' -u 'op:p w&x:%' '" + base +
                  "/cgi-bin/Menu?LANG=eng'"),
            "200");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' -u 'op:p+w%26x%3A%25' '" + base +
                  "/cgi-bin/Menu?LANG=eng'"),
            "401");

  // The only active administrator cannot be deleted, and still logs in.
  answer = Admin(inst, "DeleteProfileUser?LANG=eng&profile=Administrator&user=admin");
  EXPECT_NE(answer.find("The operation could not be done."), std::string::npos) << answer;
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' -u admin:test-password '" + base +
                  "/cgi-bin/EditProfile?LANG=eng'"),
            "200");

  // The form of an account never holds its stored password.
  std::string form = Admin(inst, "EditProfileAdmin?LANG=eng&profile=Administrator&user=admin");
  EXPECT_NE(form.find("value=\"admin\""), std::string::npos) << form;
  // The stored password must appear nowhere in the form's bytes, not only outside the value
  // attribute of the user field.
  EXPECT_EQ(form.find("test-password"), std::string::npos);
  std::string list = Admin(inst, "EditProfile?LANG=eng");
  EXPECT_NE(list.find("> [*]op </option>"), std::string::npos) << list;
  EXPECT_EQ(d.Stop(), 15);
}

TEST(SettingsPagesDaemon, UpdateSettingsKeepTheProxyPasswordAndSurviveARestart) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  std::string fields =
      "Frecuencia=2&DiaSemana=fri&DiaMes=7&HoraInicio=1&HoraFin=5&IntervaloIntentos=900&"
      "HayProxy=1&Proxy=127.0.0.1&Puerto=3128&lSleepBetweenActions=60&lSleepNoActions=600&"
      "HayProxyAuth=1&ProxyUser=pu";
  // The first save stores s&cret; the second sends ProxyPass empty, and the later read through
  // CUpdates expects s&cret still, so an empty password field keeps the stored one instead of
  // clearing it.
  Admin(inst, "GuardarActualizaciones?LANG=eng&" + fields + "&ProxyPass=s%26cret");
  std::string page = Admin(inst, "GuardarActualizaciones?LANG=eng&" + fields + "&ProxyPass=");
  EXPECT_NE(page.find("The update settings have been saved."), std::string::npos) << page;
  // The answer to the save with an empty password must not echo the stored one.
  EXPECT_EQ(page.find("s&cret"), std::string::npos);
  std::string stored = inst.Read("etc/updates.conf");
  // fields.substr(fields.find("DiaMes")) drops Frecuencia and DiaSemana from fields, so the query
  // holds each once, with DiaSemana=xyz as its only week day.
  std::string refused = Admin(inst, "GuardarActualizaciones?LANG=eng&Frecuencia=2&DiaSemana=xyz&" +
                                        fields.substr(fields.find("DiaMes")));
  EXPECT_NE(refused.find("day of the week is missing or not valid"), std::string::npos);
  // The refused save leaves etc/updates.conf byte for byte as the accepted save wrote it.
  EXPECT_EQ(inst.Read("etc/updates.conf"), stored);
  {
    CScopedInstallDir install(inst.Path());
    CUpdates updates;
    ASSERT_TRUE(LoadUpdates(inst.File("etc/updates.conf").c_str(), updates));
    bool use, auth;
    int port;
    char host[1024], user[128], pass[128];
    updates.GetProxy(use, host, port, auth, user, pass);
    EXPECT_STREQ(pass, "s&cret");
    EXPECT_STREQ(user, "pu");
  }
  EXPECT_EQ(d.Stop(), 15);

  // A second daemon on the same installation reads the file at start: the saved week day fri and
  // frequency 2 must come back selected on the form.
  CTestDaemon again;
  ASSERT_TRUE(again.Start(inst));
  ASSERT_TRUE(again.WaitForAllPorts()) << again.Log();
  page = Admin(inst, "Actualizaciones?LANG=eng");
  EXPECT_NE(page.find("<option value=\"fri\" selected>"), std::string::npos) << page;
  EXPECT_NE(page.find("value=\"2\" checked>"), std::string::npos);
  EXPECT_EQ(again.Stop(), 15);
}

TEST(SettingsPagesDaemon, UserCategoriesComeAndGoWithTheirListFiles) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForAllPorts()) << d.Log();
  // Verdicts taken before any change; the same vector is expected after the category is deleted
  // and again after the restart.
  std::vector<std::string> before = Decisions(inst);
  auto count = [&](const char *what) {
    return std::count_if(before.begin(), before.end(), [&](const std::string &s) {
      // The tail of length strlen(what) is compared, e.g. " deny" is 5 bytes; every entry holds a
      // URL before its verdict, so s.size() is always larger than the suffix.
      return s.compare(s.size() - strlen(what), std::string::npos, what) == 0;
    });
  };
  EXPECT_EQ(count(" deny"), 4) << ::testing::PrintToString(before);
  EXPECT_EQ(count(" allow"), 4) << ::testing::PrintToString(before);

  std::string page = Admin(inst, "AddUserCat?LANG=eng&cat=mine&types=BC");
  EXPECT_NE(page.find("The category has been added."), std::string::npos) << page;
  EXPECT_NE(page.find("<option value=\"mine [CB]\">mine [CB]</option>"), std::string::npos);
  EXPECT_NE(inst.Read("files/categoryuserex.edu").find("mine"), std::string::npos);
  EXPECT_NE(inst.Read("etc/catpriority.txt").find("mine"), std::string::npos);
  // A second add of an existing name is refused whatever its types.
  EXPECT_NE(Admin(inst, "AddUserCat?LANG=eng&cat=mine&types=W").find("exists already"),
            std::string::npos);
  // "..%2Fetc" reaches the page as "../etc"; the name is refused, and no file is created under
  // files/ by the raw name either.
  EXPECT_NE(Admin(inst, "AddUserCat?LANG=eng&cat=..%2Fetc&types=W").find("category name"),
            std::string::npos);
  EXPECT_FALSE(Exists(inst.File("files/..%2Fetc")));

  // URLs in the category and a rule that uses it, reloaded.
  inst.Write("files/mineyesuser.edu", "mine.example.org/*\n");
  // Both list files of the category, its yes and not lists, exist before the delete, which must
  // remove each.
  inst.Write("files/minenotuser.edu", "");
  std::string rules = inst.Read("etc/kelvane.conf");
  inst.Write(
      "etc/kelvane.conf",
      "rule DenyMine\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tmine\n\t\t}\n\t}\n}"
      "\n\n" +
          rules);
  // The reload makes the new DenyMine rule and the list file take effect, which the deny verdict
  // on mine.example.org then proves.
  page = Admin(inst, "resetconf?LANG=eng");
  ASSERT_NE(page.find("alert('The operation has been carried out.')"), std::string::npos) << page;
  EXPECT_EQ(Decide(inst, "http://mine.example.org/"), "deny");

  // In use: the page shows why and goes back to the list; nothing changes.
  page = Admin(inst, "DelUserCat?LANG=eng&cat=mine");
  // A category named by a rule is not deleted: the answer alerts and redirects to the list page,
  // and the list file and the deny verdict stay.
  EXPECT_NE(page.find("fnRedirect(){Accion=\"/cgi-bin/EditUserCat?LANG=eng\";"), std::string::npos)
      << page;
  EXPECT_NE(page.find("alert('The category is used by an access rule."), std::string::npos);
  EXPECT_TRUE(Exists(inst.File("files/mineyesuser.edu")));
  EXPECT_EQ(Decide(inst, "http://mine.example.org/"), "deny");

  // Restoring the original rules and reloading leaves no rule naming mine, so the next delete goes
  // through.
  inst.Write("etc/kelvane.conf", rules);
  Admin(inst, "resetconf?LANG=eng");
  page = Admin(inst, "DelUserCat?LANG=eng&cat=mine");
  EXPECT_NE(page.find("The category has been deleted."), std::string::npos) << page;
  EXPECT_EQ(page.find("mine ["), std::string::npos);
  EXPECT_FALSE(Exists(inst.File("files/mineyesuser.edu")));
  EXPECT_FALSE(Exists(inst.File("files/minenotuser.edu")));
  EXPECT_EQ(inst.Read("files/categoryuserex.edu").find("mine"), std::string::npos);
  EXPECT_EQ(inst.Read("etc/catpriority.txt").find("mine"), std::string::npos);
  // A built-in category such as juegos cannot be deleted through this page.
  EXPECT_NE(Admin(inst, "DelUserCat?LANG=eng&cat=juegos").find("not one of your own"),
            std::string::npos);
  EXPECT_EQ(Decisions(inst), before);

  // The rewritten package loads at the next start.
  EXPECT_EQ(d.Stop(), 15);
  CTestDaemon again;
  ASSERT_TRUE(again.Start(inst));
  ASSERT_TRUE(again.WaitForAllPorts()) << again.Log();
  EXPECT_EQ(Decisions(inst), before);
  EXPECT_EQ(again.Stop(), 15);
}

TEST(SettingsPagesDaemon, BlockingAndSkypeSettings) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  std::string page = Admin(inst,
                           "blockingwrite?LANG=eng&blocking_type=2&control_time=60&max_blockings=3&"
                           "blocking_time=300&stop_requests=1&stop_url=&send_mail=0&mail_server=&"
                           "mail_address=");
  EXPECT_NE(page.find("'2'"), std::string::npos) << page;
  const std::string conf =
      "blocking_type 2\ncontrol_time 60\nmax_blockings 3\nblocking_time 300\n"
      "stop_requests TRUE\nstop_url \"\"\nsend_mail FALSE\nmail_server \"\"\nmail_address \"\"\n";
  // Checkbox values 1 and 0 are stored as TRUE and FALSE and empty fields as "", in this order and
  // nothing else.
  EXPECT_EQ(inst.Read("etc/blocking.conf"), conf);
  page = Admin(inst,
               "blockingwrite?LANG=eng&blocking_type=5&control_time=60&max_blockings=3&"
               "blocking_time=300&stop_requests=1&stop_url=&send_mail=0&mail_server=&"
               "mail_address=");
  EXPECT_NE(page.find("names no language"), std::string::npos) << page;
  // The refused save of blocking_type 5 leaves the file exactly as the first save wrote it.
  EXPECT_EQ(inst.Read("etc/blocking.conf"), conf);
  // Saved with the address left empty, a client blocked for its repeated denials is sent
  // to this server's page, not to an empty address that its browser reloads for ever.
  Admin(inst,
        "blockingwrite?LANG=eng&blocking_type=2&control_time=60&max_blockings=1&"
        "blocking_time=300&stop_requests=1&stop_url=&send_mail=0&mail_server=&mail_address=");
  // With max_blockings=1 this first denial reaches the limit, so the next request from the same
  // client, for another host, is answered with a refresh to stop2 on this server's admin port.
  EXPECT_EQ(Decide(inst, "http://adult.example.com/x"), "deny");
  std::string repeated = IcapGetAnswer(inst.filterPort, "http://school.example.org/");
  EXPECT_NE(repeated.find("<meta http-equiv=\"refresh\" content=\"0; url=http://"),
            std::string::npos)
      << repeated;
  EXPECT_NE(repeated.find(":" + std::to_string(inst.adminPort) + "/cgi-bin/stop2?LANG=eng\">"),
            std::string::npos)
      << repeated;
  page = Admin(inst, "unblockingwrite?LANG=eng&unblocking_type=0");
  // unblocking_type 0 answers with the page that lists blocked clients, found by its bloqueados
  // element.
  EXPECT_NE(page.find("id=\"bloqueados\""), std::string::npos) << page;

  page = Admin(inst,
               "StoreSkypeConf?LANG=eng&SkypeOn=0&Use443=1&Use80=1&SkypeMAR=5&SkypeTTL=10&"
               "SkypeTimeout=5&AllowOverloaded=1&AllowInProcess=1&AllowTimeoutExpired=1&"
               "AllowCacheNegatives=1");
  // The TTL of 10 sent is not what is kept: the form and skype.conf both hold 3600.
  EXPECT_NE(page.find("id=\"SkypeTTL\" min=\"0\" value=\"3600\""), std::string::npos) << page;
  EXPECT_NE(inst.Read("etc/skype.conf").find("TTL 3600\n"), std::string::npos);
  EXPECT_NE(Admin(inst, "AdvancedConf?LANG=eng").find("data-pagina=\"SkypeConf\" >"),
            std::string::npos);
  // The reload reads the stored files again.
  EXPECT_NE(Admin(inst, "resetconf?LANG=eng").find("alert('The operation has been carried out.')"),
            std::string::npos);
  EXPECT_EQ(d.Stop(), 15);
}

TEST(SettingsPagesDaemon, SystemInformationReloadAndManualUpdate) {
  CTestInstallOptions options;
  options.language = "esp";
  CTestInstallation inst(options);
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  std::string identifier;
  {
    CScopedInstallDir install(inst.Path());
    DistFile dist;
    // getValue is checked for null before it builds a std::string, since constructing one from a
    // null pointer is undefined.
    ASSERT_TRUE(dist.getValue(DistFile::INSTALLATION_ID));
    identifier = dist.getValue(DistFile::INSTALLATION_ID);
  }
  // The identifier must be a version 4 UUID: 8-4-4-4-12 hex digits, the third group starting with
  // 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      identifier,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << identifier;
  // The installer keeps the identifier of an installation it writes again.
  ProgramResult again = RunProgram(
      {KlvProgram("klvinstall"), inst.Path(), "--from", KlvSourceDir() + "/sample", "--update-port",
       std::to_string(inst.updatePort), "--auth-port", std::to_string(inst.authPort), "--language",
       "esp", "--admin-password", "test-password"},
      {}, inst.Path(), 60);
  EXPECT_EQ(again.status, 0) << again.output;
  {
    CScopedInstallDir install(inst.Path());
    DistFile dist;
    // After klvinstall writes the installation again, the identifier read back equals the one read
    // before.
    EXPECT_STREQ(dist.getValue(DistFile::INSTALLATION_ID), identifier.c_str());
  }

  // The silent listener holds the update port before the daemon starts, so the first manual update
  // connects and stays waiting.
  CSilentServer updates(inst.updatePort);
  ASSERT_TRUE(updates.Ok());
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();

  std::string text = Admin(inst, "sysinfotxt?LANG=eng");
  // "\r\n\r\n" anchors the Version line to the start of the body, just after the headers.
  EXPECT_NE(text.find("\r\n\r\nVersion: 5.27.15L\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Installation identifier: " + identifier + "\n"), std::string::npos);
  // The figure is received bytes over size as a percentage with two decimals, e.g. "Bytes received
  // / size: 512/1024=50.00%".
  EXPECT_TRUE(std::regex_search(text, std::regex("\nBytes received / size: [0-9]+/[0-9]+=[0-9]+"
                                                 "\\.[0-9]{2}%\n")))
      << text;
  std::string page = Admin(inst, "sysinfo?LANG=eng");
  EXPECT_NE(page.find("szComputer='" + identifier + "';"), std::string::npos);

  // Without LANG the reload answers in the default language.
  page = Admin(inst, "resetconf?x=1");
  EXPECT_NE(page.find("alert('La operaci\xf3n se ha realizado.');history.back();"),
            std::string::npos)
      << page;

  // The first manual update waits on the silent update server; a second one is refused.
  page = Admin(inst, "update?LANG=eng");
  EXPECT_NE(page.find("alert('The update of the URL database has started.')"), std::string::npos)
      << page;
  // The first update still waits on the silent server, so this second request is refused.
  page = Admin(inst, "update?LANG=eng");
  EXPECT_NE(page.find("alert('An update is running already. Try again when it has finished.')"),
            std::string::npos)
      << page;
  // Closing the listener resets the connections waiting in its backlog, which ends the hanging
  // update; the loop then asks again until an answer says a new one has started, and the result is
  // checked after WaitUntil returns.
  updates.Close();
  // Once the server is gone the update ends and the next one starts.
  std::string next;
  klvtest::WaitUntil(
      [&] {
        next = Admin(inst, "update?LANG=eng");
        return next.find("has started") != std::string::npos;
      },
      klvtest::kLoadedMachineMs, 100);
  EXPECT_NE(next.find("has started"), std::string::npos) << next << d.Log();
  EXPECT_EQ(d.Stop(), 15);
}

TEST(SettingsPagesDaemon, BrowserWorkflows) {
  KLV_NEED_BROWSER();
  std::string scripts = BrowserScriptDir();
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  WriteProfiles(inst);
  // The reporting product is nowhere: a loopback port where nothing listens.
  inst.Write("etc/reporter.conf",
             "dir_ip \"127.0.0.1\"\nport " + std::to_string(FreeLoopbackPort()) + "\n");
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForAllPorts()) << d.Log();
  std::string out = std::string(KLV_BINARY_DIR) + "/artefacts/settings-pages-browser";
  std::string log = inst.File("browser.log");
  // system returns the shell's wait status, which is 0 only when the script exits with 0; a run
  // stopped by timeout after 240 seconds gives a nonzero status, and browser.log then holds the
  // script's output.
  int status = system(
      ("cd " + scripts + " && timeout 240 node maintenance_pages.cjs --base http://127.0.0.1:" +
       std::to_string(inst.adminPort) + " --user admin --password test-password --out " + out +
       " > " + log + " 2>&1")
          .c_str());
  EXPECT_EQ(status, 0) << CTempDir::Read(log);

  // What the workflows left in the installation's files.
  {
    CScopedInstallDir install(inst.Path());
    CUpdates updates;
    ASSERT_TRUE(LoadUpdates(inst.File("etc/updates.conf").c_str(), updates));
    bool use, auth;
    int port;
    char host[1024], user[128], pass[128];
    updates.GetProxy(use, host, port, auth, user, pass);
    EXPECT_TRUE(use && auth);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(user, "proxy user");
    // The proxy user and password typed in the browser, with a space and &, are stored as typed,
    // not in their escaped form.
    EXPECT_STREQ(pass, "x y&z");
    CProfileManager accounts;
    ASSERT_TRUE(accounts.LoadProfiles(inst.File("etc/admin.cfg").c_str()));
    EXPECT_TRUE(accounts.CheckUserInProfile("op", "p w&x:%", "Urls_Operator"));
    EXPECT_TRUE(accounts.CheckUserInProfile("io", "c&d%25 e", "Information_operator"));
  }
  std::string blocking = inst.Read("etc/blocking.conf");
  EXPECT_NE(blocking.find("stop_url \"http://block.example/stop page\"\n"), std::string::npos)
      << blocking;
  // Stored as typed (ISO-8859-1) however often they were saved.
  EXPECT_NE(blocking.find("mail_server \"smtp relay+1.example\"\n"), std::string::npos) << blocking;
  EXPECT_NE(blocking.find("mail_address \"it+alerts&r%d@ex\xe4mple.org\"\n"), std::string::npos);
  EXPECT_NE(inst.Read("etc/skype.conf").find("TTL 3600\n"), std::string::npos);
  // The Skype cache entry saved during the workflows is in the cache file, with a tab after its
  // address and after its value.
  EXPECT_NE(inst.Read("etc/skype_cache.dat").find("192.0.2.1:443\t0\t"), std::string::npos);
  // No user category named mine remains in the list file once the workflows have ended.
  EXPECT_EQ(inst.Read("files/categoryuserex.edu").find("mine"), std::string::npos);
  EXPECT_EQ(d.Stop(), 15);
}

// Every entry of the page table, asked for with nothing but the language, reaches its page:
// an answer of its own (the page, or its error page for the missing fields), never the
// answer for an unknown page, and no catalogue marker left in it. The manual update, the
// reporting product's probe, the cluster manager and the log archive have tests of their own.
TEST(SettingsPagesDaemon, EveryPageOfTheTableAnswers) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CTestDaemon d;
  ASSERT_TRUE(d.Start(inst));
  ASSERT_TRUE(d.WaitForPort(inst.adminPort)) << d.Log();
  const std::set<std::string> elsewhere = {"update", "LaunchReporter", "nodegrid",
                                           "GetKelvaneTotal"};
  int asked = 0;
  for (int i = 0; i < PageEntryCount(); ++i) {
    const CPageEntry &e = PageEntryAt(i);
    // closeOnly entries and the four pages tested elsewhere are skipped; every other entry must
    // have a handler.
    if (e.closeOnly || elsewhere.count(e.name)) continue;
    ASSERT_NE(e.handler, nullptr) << e.name;
    std::string page = Admin(inst, std::string(e.name) + "?LANG=eng");
    ++asked;
    // rfind with position 0 is a prefix test: the answer must begin with this status line.
    EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << e.name << "\n" << page;
    EXPECT_EQ(page.find("$TR_"), std::string::npos) << e.name << "\n" << page;
    EXPECT_EQ(page.find("NO_PLANTILLA"), std::string::npos) << e.name;
  }
  // The count is pinned, so adding or removing a table entry that is neither closeOnly nor in
  // elsewhere fails here until the number follows it.
  EXPECT_EQ(asked, 98);
  EXPECT_EQ(d.Stop(), 15);
}
