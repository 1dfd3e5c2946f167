// An administrator's edit never opens or closes the filter, not even for a moment: the
// daemon's start-up runs in this test process on a test installation, proxies' requests go
// through the real ICAP front end on several connections, and meanwhile every page that
// changes what a decision reads is saved in turn between two settings, again and again,
// with a reload now and then. Neither setting of any page changes the verdict of the two
// URLs asked (an adult site that DenyAdult denies, a neutral site that passes), so every
// answer must be that verdict. A page that changed its rule in steps would let the adult
// site through (a rule above DenyAdult left without its criterion for a moment holds for
// every request) or block the neutral one (the same below it). Each edit also has a
// question of its own whose answer its two settings tell apart (a request the edited
// rule or list decides, or what a page shows of the tables where no answer carries the
// change), so that an edit that changes nothing fails. Meanwhile another thread shows the
// pages that read the tables, for the thread sanitizer to see them read while the tables
// are replaced.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "admin/config/ConfigPages.h"
#include "admin/identity/DirectoryPages.h"
#include "admin/rules/ConditionPages.h"
#include "admin/rules/RulePages.h"
#include "admin/system/SystemPages.h"
#include "admin/urls/UrlPages.h"
#include "admin/usercat/UserCatPages.h"
#include "daemon/Startup.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "foundation/system/Clock.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/daemon/RunPage.h"
#include "tests/service/icap/IcapTestSupport.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TestDaemon.h"
#include "tests/web/WebTestKit.h"

namespace {

// Allow rules above DenyAdult and deny rules below it, each restricted by the one
// condition a page edits; neither of a page's two settings makes its rule hold for the
// URLs asked (on a Saturday at 10:00, from 0.0.0.0, without user or group). AllowYes
// lets through an address under the adult site, right above DenyAdult; DenyFiles denies
// a file type that AllowFiles does not allow.
const char kRules[] =
    "rule AllowFiles\n{\n\taction allow\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\tzip\n\t\t}\n\t}\n}\n\n"
    "rule AllowCats\n{\n\taction allow\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tjuegos\n\t\t}\n"
    "\t}\n}\n\n"
    "rule AllowDays\n{\n\taction allow\n\tday\n\t{\n\t\tmon\n\t}\n}\n\n"
    "rule AllowHours\n{\n\taction allow\n\thour\n\t{\n\t\t01:00-02:00\n\t}\n}\n\n"
    "rule AllowUsers\n{\n\taction allow\n\tuser\n\t{\n\t\talice\n\t}\n}\n\n"
    "rule AllowGroups\n{\n\taction allow\n\tgroup\n\t{\n\t\tstaff\n\t}\n}\n\n"
    "rule AllowIps\n{\n\taction allow\n\tip\n\t{\n\t\t10.9.9.9\n\t}\n}\n\n"
    "rule AllowQuota\n{\n\taction allow\n\turl\n\t{\n\t\thour\n\t\t{\n\t\t\t2\n\t\t}\n\t}\n}\n\n"
    "rule AllowYes\n{\n\taction allow\n\turl\n\t{\n\t\tyes\n\t\t{\n\t\t\t"
    "listed0.adult.example.com/*\n\t\t}\n\t}\n}\n\n"
    "rule DenyAdult\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tpornografia\n\t\t}\n"
    "\t}\n}\n\n"
    "rule DenyFiles\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\tzip\n\t\t\trar\n\t\t}\n"
    "\t}\n}\n\n"
    "rule DenyCats\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tjuegos\n\t\t}\n"
    "\t}\n}\n\n"
    "rule DenyDays\n{\n\taction deny\n\tday\n\t{\n\t\tmon\n\t}\n}\n\n"
    "rule AllowAll\n{\n\taction allow\n}\n";

using Page = bool (*)(char *, int, klv::filter::CDecisionTables &);

// One page saved with one query (made when the page is saved: a query may name what an
// earlier save made).
struct Save {
  Page page;
  std::function<std::string()> query;
  Save(Page p, std::string text) : page(p), query([text] { return text; }) {}
  Save(Page p, std::function<std::string()> make) : page(p), query(std::move(make)) {}
};

// The name of the last rule in force (the one a new rule page made).
std::string LastRule() {
  auto tables = klvtest::DaemonCore().tables.Snapshot();
  char name[1024] = "";
  int count = tables->rules->GetCount();
  tables->rules->GetOptionByIndex(count, name);
  return name;
}

// A page's two settings: the saves that lead from the first to the second and back, and
// the edit's own question, whose answer differs between the two.
struct Edit {
  const char *what;
  std::vector<Save> there, back;
  std::function<std::string()> question;
  bool askedAlone = false;  // at another time than the test's: not under load
};

constexpr time_t kSaturday10 = 1679133600;  // Saturday 18 March 2023, 10:00

std::string Reqmod(const std::string &host, const std::string &path = "/x",
                   const std::string &icapHeaders = "") {
  const std::string head = "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\n" + icapHeaders +
         "Encapsulated: req-hdr=0, null-body=" + std::to_string(head.size()) + "\r\n\r\n" + head;
}

bool DeniedByDenyAdult(const std::string &answer) {
  return IcapAnswerComplete(answer) &&
         answer.find("HTTP/1.0 302 Object moved") != std::string::npos &&
         answer.find("RULE=[DenyAdult]") != std::string::npos;
}

bool Passed(const std::string &answer, const std::string &request) {
  return IcapAnswerComplete(answer) &&
         answer.find(request.substr(request.find("GET http://"))) != std::string::npos;
}

// What an answer decides: passed, or denied by which rule for which categories.
std::string Verdict(const std::string &answer, const std::string &request) {
  if (!IcapAnswerComplete(answer)) return "no answer";
  if (answer.find("HTTP/1.0 302 Object moved") != std::string::npos) {
    auto field = [&](const char *name) {
      size_t at = answer.find(name);
      return at == std::string::npos ? std::string()
                                     : answer.substr(at, answer.find(']', at) + 1 - at);
    };
    return "denied " + field("RULE=[") + " " + field("CAT=[");
  }
  return Passed(answer, request) ? "passed" : "answered " + answer.substr(0, answer.find('\r'));
}

// The verdict of request, asked at time (the test's Saturday when 0). A question asked
// at another time is asked only while no other request is on its way.
std::function<std::string()> Asked(const std::string &request, time_t time = 0) {
  return [request, time] {
    if (time) KlvSetClock(time);
    CServedConnection conn;
    std::string verdict = Verdict(IcapRoundTrip(conn.fd, request, 20000), request);
    if (time) KlvSetClock(kSaturday10);
    return verdict;
  };
}

// Whether a page showing the tables holds text.
std::function<std::string()> Shows(void (*page)(char *, int, const char *,
                                                klv::filter::CDecisionTables &),
                                   const char *query, const char *text) {
  return [page, query, text] {
    std::string shown = klvtest::Capture([&](int fd) {
      std::string q = query;
      page(&q[0], fd, "", klvtest::DaemonCore().tables);
    });
    return std::string(shown.find(text) == std::string::npos ? "lacks " : "shows ") + text;
  };
}

// The number of rules in force.
std::string RuleCount() {
  return std::to_string(klvtest::DaemonCore().tables.Snapshot()->rules->GetCount()) + " rules";
}

// Which of games and models the priority page lists first.
std::string PriorityOfGames() {
  std::string shown = klvtest::Capture([](int fd) {
    std::string q = "LANG=eng";
    EditCatPriority(&q[0], fd, klvtest::DaemonCore().tables);
  });
  size_t games = shown.find(">games<"), models = shown.find(">models<");
  if (games == std::string::npos || models == std::string::npos) return "not listed";
  return games < models ? "games first" : "models first";
}

const char kLang[] = "LANG=eng";

std::vector<Edit> Edits() {
  auto q = [](const std::string &rest) { return std::string(kLang) + "&" + rest; };
  const time_t day = 24 * 3600;
  const std::string adult = "adult.example.com", neutral = "neutral.example";
  return {
      {"file types of a rule above",
       {{GuardarFichero, q("NombreRegla=AllowFiles&FicherosSi=zip,rar")}},
       {{GuardarFichero, q("NombreRegla=AllowFiles&FicherosSi=zip")}},
       Asked(Reqmod(adult, "/x.rar"))},
      {"file types of a rule below",
       {{GuardarFichero, q("NombreRegla=DenyFiles&FicherosSi=zip")}},
       {{GuardarFichero, q("NombreRegla=DenyFiles&FicherosSi=zip,rar")}},
       Asked(Reqmod(neutral, "/x.rar"))},
      {"categories of a rule above",
       {{GuardarCategoria, q("NombreRegla=AllowCats&educacion=on")}},
       {{GuardarCategoria, q("NombreRegla=AllowCats&juegos=on")}},
       Asked(Reqmod("games.example.com"))},
      {"categories of a rule below",
       {{GuardarCategoria, q("NombreRegla=DenyCats&azar=on")}},
       {{GuardarCategoria, q("NombreRegla=DenyCats&juegos=on")}},
       Asked(Reqmod("casino.example.org"))},
      {"days of a rule above",
       {{GuardarDia, q("NombreRegla=AllowDays&DIA2=on")}},
       {{GuardarDia, q("NombreRegla=AllowDays&DIA1=on")}},
       Asked(Reqmod(adult), kSaturday10 + 2 * day),
       true},
      {"days of a rule below",
       {{GuardarDia, q("NombreRegla=DenyDays&DIA2=on")}},
       {{GuardarDia, q("NombreRegla=DenyDays&DIA1=on")}},
       Asked(Reqmod(neutral), kSaturday10 + 3 * day),
       true},
      {"time windows",
       {{AgregarIntervaloHoras,
         q("NombreRegla=AllowHours&HoraInicio=3&MinutoInicio=0&HoraFin=4&MinutoFin=0")},
        {QuitarIntervaloHoras, q("NombreRegla=AllowHours&Horas=01:00-02:00")}},
       {{AgregarIntervaloHoras,
         q("NombreRegla=AllowHours&HoraInicio=1&MinutoInicio=0&HoraFin=2&MinutoFin=0")},
        {QuitarIntervaloHoras, q("NombreRegla=AllowHours&Horas=03:00-04:00")}},
       Asked(Reqmod(adult), kSaturday10 - 6 * 3600 - 1800),
       true},
      {"users",
       {{AgregarUsuario, q("NombreRegla=AllowUsers&UsuarioNo=bob")},
        {QuitarUsuario, q("NombreRegla=AllowUsers&UsuariosSi=alice")}},
       {{AgregarUsuario, q("NombreRegla=AllowUsers&UsuarioNo=alice")},
        {QuitarUsuario, q("NombreRegla=AllowUsers&UsuariosSi=bob")}},
       Asked(Reqmod(adult, "/x", "X-Authenticated-User: YWxpY2U=\r\n"))},  // alice
      {"groups",
       {{AgregarGrupo, q("NombreRegla=AllowGroups&GrupoNo=teachers")},
        {QuitarGrupo, q("NombreRegla=AllowGroups&GruposSi=staff")}},
       {{AgregarGrupo, q("NombreRegla=AllowGroups&GrupoNo=staff")},
        {QuitarGrupo, q("NombreRegla=AllowGroups&GruposSi=teachers")}},
       Asked(Reqmod(adult, "/x", "X-Authenticated-Groups: c3RhZmY=\r\n"))},  // staff
      {"addresses",
       {{AgregarIPs, q("NombreRegla=AllowIps&DesdeIP=10.8.8.8&HastaIP=")},
        {QuitarIPs, q("NombreRegla=AllowIps&IPs=10.9.9.9")}},
       {{AgregarIPs, q("NombreRegla=AllowIps&DesdeIP=10.9.9.9&HastaIP=")},
        {QuitarIPs, q("NombreRegla=AllowIps&IPs=10.8.8.8")}},
       Asked(Reqmod(adult, "/x", "X-Client-IP: 10.9.9.9\r\n"))},
      {"URLs of a rule",
       // Added as typed; removed as the page lists them, encoded as the form sends them.
       {{AgregarURLYes,
         q("NombreRegla=AllowYes&URLYes=&AgregarURLYes0=listed1.adult.example.com%2F*&"
           "AgregarURLYes1=listed2.adult.example.com%2F*")},
        {QuitarURLYes, q("NombreRegla=AllowYes&URLYes=&QuitarURLYes0=http%3A%2F%2Flisted0.adult."
                         "example.com%2F*")}},
       {{AgregarURLYes,
         q("NombreRegla=AllowYes&URLYes=&AgregarURLYes0=listed0.adult.example.com%2F*")},
        {QuitarURLYes,
         q("NombreRegla=AllowYes&URLYes=&QuitarURLYes0=http%3A%2F%2Flisted1.adult."
           "example.com%2F*&QuitarURLYes1=http%3A%2F%2Flisted2.adult.example.com%2F*")}},
       Asked(Reqmod("listed0.adult.example.com"))},
      {"URLs a rule leaves out",
       {{AgregarURLNot,
         q("NombreRegla=AllowYes&URLNot=&AgregarURLNot0=listed0.adult.example.com/out")}},
       {{QuitarURLNot,
         q("NombreRegla=AllowYes&URLNot=&QuitarURLNot0=listed0.adult.example.com/out")}},
       Asked(Reqmod("listed0.adult.example.com", "/out"))},
      {"daily quota",
       {{GuardarHoraMaxima, q("NombreRegla=AllowQuota&HoraMaxima=3")}},
       {{GuardarHoraMaxima, q("NombreRegla=AllowQuota&HoraMaxima=2")}},
       Shows(EditarHoraMaxima, "LANG=eng&NombreRegla=AllowQuota", "value=\"3\"")},
      {"action",
       {{RuleAction, q("NombreRegla=AllowFiles&action=1")}},
       {{RuleAction, q("NombreRegla=AllowFiles&action=0")}},
       Asked(Reqmod(adult, "/x.zip"))},
      {"order",
       {{OrdenarReglas, q("NombreRegla=DenyAdult&Ordenar=Subir")}},
       {{OrdenarReglas, q("NombreRegla=DenyAdult&Ordenar=Bajar")}},
       Asked(Reqmod("listed0.adult.example.com"))},
      {"name",
       {{RenombrarRegla, q("NombreRegla=DenyFiles&NuevoNombreRegla=DenyFiles2")}},
       {{RenombrarRegla, q("NombreRegla=DenyFiles2&NuevoNombreRegla=DenyFiles")}},
       Asked(Reqmod(neutral, "/x.rar"))},
      {"a new rule and its removal",
       {{NuevaRegla, q("x=1")}},
       {{BorrarRegla, std::function<std::string()>(
                          [] { return std::string(kLang) + "&NombreRegla=" + LastRule(); })}},
       RuleCount},
      {"the administrator's lists",
       {{AgregarURLUsuario, q("Categoria=pornografia&LISTA=Yes&URL=&AgregarURLUsuario0=listed1."
                              "example&AgregarURLUsuario1=listed2.example")}},
       {{QuitarURLUsuario, q("Categoria=pornografia&LISTA=Yes&URL=&QuitarURLUsuario0=listed1."
                             "example&QuitarURLUsuario1=listed2.example")}},
       Asked(Reqmod("listed1.example", "/"))},
      {"a URL classified",
       // The form sends its URLs as one field, itself a query of ClasURL0, ClasURL1, ...
       {{GuardarClasificacionURL, q("URL=ClasURL0%3Dclassified.example&pornografia_Pertenece=on")}},
       {{QuitarURLUsuario,
         q("Categoria=pornografia&LISTA=Yes&URL=&QuitarURLUsuario0=classified.example")}},
       Asked(Reqmod("classified.example", "/"))},
      {"priority",
       {{OrdenarCats, q("NombreCat=games&Ordenar=Subir")}},
       {{OrdenarCats, q("NombreCat=games&Ordenar=Bajar")}},
       PriorityOfGames},
      {"a user category",
       {{AddUserCat, q("cat=tempcat&types=C")}},
       {{DelUserCat, q("cat=tempcat")}},
       Shows(EditUserCat, "LANG=eng", "tempcat")},
  };
}

// The pages that show the tables.
std::vector<std::function<void(int)>> DisplayPages() {
  using klvtest::DaemonCore;
  auto show = [](void (*page)(char *, int, klv::filter::CDecisionTables &), const char *query) {
    return [page, query](int fd) {
      std::string q = query;
      page(&q[0], fd, DaemonCore().tables);
    };
  };
  auto showWith = [](void (*page)(char *, int, const char *, klv::filter::CDecisionTables &),
                     const char *query) {
    return [page, query](int fd) {
      std::string q = query;
      page(&q[0], fd, "", DaemonCore().tables);
    };
  };
  return {
      show(Reglas, "LANG=eng"),
      show(ModificarRegla, "LANG=eng&NombreRegla=AllowFiles"),
      show(EditarFicheros, "LANG=eng&NombreRegla=AllowFiles"),
      show(EditarCategorias, "LANG=eng&NombreRegla=AllowCats"),
      show(EditarDiasHoras, "LANG=eng&NombreRegla=AllowHours"),
      show(EditarUsuarios, "LANG=eng&NombreRegla=AllowUsers"),
      show(EditarGrupos, "LANG=eng&NombreRegla=AllowGroups"),
      show(EditCatPriority, "LANG=eng"),
      show(CGIRulePreview, "LANG=eng&NombreRegla=AllowYes"),
      showWith(EditarIPs, "LANG=eng&NombreRegla=AllowIps"),
      showWith(EditarURLsYes, "LANG=eng&NombreRegla=AllowYes"),
      showWith(EditarHoraMaxima, "LANG=eng&NombreRegla=AllowQuota"),
      showWith(EditarURLsUsuario, "LANG=eng&Categoria=juegos&LISTA=Yes"),
      showWith(ClasificacionURLs, "LANG=eng&URL=www.adult.example.com"),
      showWith(EditUserCat, "LANG=eng"),
  };
}

TEST(PageEditsKeepFiltering, EveryAnswerIsTheVerdictOfBothSettingsOfEveryPage) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  inst.Write("etc/kelvane.conf", kRules);
  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_daemon");
  KlvSetClock(kSaturday10);
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  ASSERT_TRUE(klvtest::ServeIcapInProcess(inst));

  const std::string adult = Reqmod("adult.example.com");
  const std::string neutral = Reqmod("neutral.example");
  std::vector<Edit> edits = Edits();
  // Each setting of each page, alone, gives the two verdicts, and its own question two
  // different answers; each page then stands at its first setting again, in the rule file
  // as written from then on.
  std::vector<std::string> answerThere(edits.size()), answerBack(edits.size());
  for (size_t i = 0; i < edits.size(); i++) {
    const Edit &e = edits[i];
    for (const std::vector<Save> *saves : {&e.there, &e.back}) {
      for (const Save &s : *saves) klvtest::RunPage(s.page, s.query());
      CServedConnection conn;
      EXPECT_TRUE(DeniedByDenyAdult(IcapRoundTrip(conn.fd, adult, 20000))) << e.what;
      EXPECT_TRUE(Passed(IcapRoundTrip(conn.fd, neutral, 20000), neutral)) << e.what;
      (saves == &e.there ? answerThere : answerBack)[i] = e.question();
    }
    EXPECT_NE(answerThere[i], answerBack[i])
        << e.what << ": the edit changed nothing its question asks";
  }

  const std::string rules = inst.Read("etc/kelvane.conf");
  std::atomic<bool> done{false};
  std::atomic<int> asked{0}, wrong{0};
  std::atomic<int> shown{0};
  std::vector<klvtest::CJoiningThread> clients;
  for (int t = 0; t < 12; t++) {
    clients.emplace_back([&, t] {
      CServedConnection conn;
      for (int i = 0; i < 200000 && !done.load(); i++) {
        bool isAdult = (i + t) % 2 == 0;
        const std::string &request = isAdult ? adult : neutral;
        std::string answer = IcapRoundTrip(conn.fd, request, 20000);
        bool right = isAdult ? DeniedByDenyAdult(answer) : Passed(answer, request);
        asked++;
        if (!right && wrong++ < 5)
          ADD_FAILURE() << "wrong answer to " << request << ":\n" << answer;
      }
    });
  }
  klvtest::CJoiningThread viewer([&] {
    std::vector<std::function<void(int)>> pages = DisplayPages();
    for (int i = 0; i < 100000 && !done.load(); i++) {
      klvtest::Capture(pages[static_cast<size_t>(i) % pages.size()]);
      shown++;
    }
  });

  const int kRounds = 10;
  for (int round = 0; round < kRounds; round++) {
    for (size_t i = 0; i < edits.size(); i++) {
      const Edit &e = edits[i];
      for (const std::vector<Save> *saves : {&e.there, &e.back}) {
        for (const Save &s : *saves) klvtest::RunPage(s.page, s.query());
        if (!e.askedAlone) {
          EXPECT_EQ(e.question(), (saves == &e.there ? answerThere : answerBack)[i])
              << e.what << ", round " << round;
        }
      }
    }
    EXPECT_EQ(ReloadAllConfiguration(klvtest::DaemonCore().tables), 1) << round;
  }
  done = true;
  for (klvtest::CJoiningThread &t : clients) t.Join();
  viewer.Join();
  KlvResetClock();
  printf("%d answers during %d rounds of the pages' saves; %d pages shown\n", asked.load(), kRounds,
         shown.load());
  EXPECT_EQ(wrong.load(), 0) << "of " << asked.load() << " answers";
  EXPECT_GT(asked.load(), 0);
  EXPECT_GT(shown.load(), 0);
  // Every page is back at its first setting.
  EXPECT_EQ(inst.Read("etc/kelvane.conf"), rules);
}

}  // namespace
