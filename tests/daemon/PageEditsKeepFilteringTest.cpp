// An administrator's edit never opens or closes the filter, not even for a moment: the
// daemon's start-up runs in this test process on a test installation, proxies' requests go
// through the real ICAP front end on several connections, and meanwhile every page that
// changes what a decision reads is saved in turn between two settings, again and again,
// with a reload now and then. Neither setting of any page changes the verdict of the two
// URLs asked (an adult site that DenyAdult denies, a neutral site that passes), so every
// answer must be that verdict. A page that changed its rule in steps would let the adult
// site through (a rule above DenyAdult left without its criterion for a moment holds for
// every request) or block the neutral one (the same below it). Meanwhile another thread
// shows the pages that read the tables, for the thread sanitizer to see them read while
// the tables are replaced.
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
// URLs asked (on a Saturday at 10:00, from 0.0.0.0, without user or group).
const char kRules[] =
    "rule AllowFiles\n{\n\taction allow\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\tzip\n\t\t}\n\t}\n}\n\n"
    "rule AllowCats\n{\n\taction allow\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tjuegos\n\t\t}\n"
    "\t}\n}\n\n"
    "rule AllowDays\n{\n\taction allow\n\tday\n\t{\n\t\tmon\n\t}\n}\n\n"
    "rule AllowHours\n{\n\taction allow\n\thour\n\t{\n\t\t01:00-02:00\n\t}\n}\n\n"
    "rule AllowUsers\n{\n\taction allow\n\tuser\n\t{\n\t\talice\n\t}\n}\n\n"
    "rule AllowGroups\n{\n\taction allow\n\tgroup\n\t{\n\t\tstaff\n\t}\n}\n\n"
    "rule AllowIps\n{\n\taction allow\n\tip\n\t{\n\t\t10.9.9.9\n\t}\n}\n\n"
    "rule AllowYes\n{\n\taction allow\n\turl\n\t{\n\t\tyes\n\t\t{\n\t\t\tlisted0.example/*\n"
    "\t\t}\n\t}\n}\n\n"
    "rule AllowQuota\n{\n\taction allow\n\turl\n\t{\n\t\thour\n\t\t{\n\t\t\t2\n\t\t}\n\t}\n}\n\n"
    "rule DenyAdult\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tpornografia\n\t\t}\n"
    "\t}\n}\n\n"
    "rule DenyFiles\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\tzip\n\t\t}\n\t}\n}\n\n"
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

// A page's two settings: the saves that lead from the first to the second and back.
struct Edit {
  const char *what;
  std::vector<Save> there, back;
};

std::string Reqmod(const std::string &host) {
  const std::string head = "GET http://" + host + "/x HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\nEncapsulated: req-hdr=0, "
         "null-body=" +
         std::to_string(head.size()) + "\r\n\r\n" + head;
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

const char kLang[] = "LANG=eng";

std::vector<Edit> Edits() {
  auto q = [](const std::string &rest) { return std::string(kLang) + "&" + rest; };
  return {
      {"file types of a rule above",
       {{GuardarFichero, q("NombreRegla=AllowFiles&FicherosSi=zip,rar")}},
       {{GuardarFichero, q("NombreRegla=AllowFiles&FicherosSi=zip")}}},
      {"file types of a rule below",
       {{GuardarFichero, q("NombreRegla=DenyFiles&FicherosSi=zip,rar")}},
       {{GuardarFichero, q("NombreRegla=DenyFiles&FicherosSi=zip")}}},
      {"categories of a rule above",
       {{GuardarCategoria, q("NombreRegla=AllowCats&educacion=on")}},
       {{GuardarCategoria, q("NombreRegla=AllowCats&juegos=on")}}},
      {"categories of a rule below",
       {{GuardarCategoria, q("NombreRegla=DenyCats&educacion=on")}},
       {{GuardarCategoria, q("NombreRegla=DenyCats&juegos=on")}}},
      {"days of a rule above",
       {{GuardarDia, q("NombreRegla=AllowDays&DIA2=on")}},
       {{GuardarDia, q("NombreRegla=AllowDays&DIA1=on")}}},
      {"days of a rule below",
       {{GuardarDia, q("NombreRegla=DenyDays&DIA2=on")}},
       {{GuardarDia, q("NombreRegla=DenyDays&DIA1=on")}}},
      {"time windows",
       {{AgregarIntervaloHoras,
         q("NombreRegla=AllowHours&HoraInicio=3&MinutoInicio=0&HoraFin=4&MinutoFin=0")},
        {QuitarIntervaloHoras, q("NombreRegla=AllowHours&Horas=01:00-02:00")}},
       {{AgregarIntervaloHoras,
         q("NombreRegla=AllowHours&HoraInicio=1&MinutoInicio=0&HoraFin=2&MinutoFin=0")},
        {QuitarIntervaloHoras, q("NombreRegla=AllowHours&Horas=03:00-04:00")}}},
      {"users",
       {{AgregarUsuario, q("NombreRegla=AllowUsers&UsuarioNo=bob")},
        {QuitarUsuario, q("NombreRegla=AllowUsers&UsuariosSi=alice")}},
       {{AgregarUsuario, q("NombreRegla=AllowUsers&UsuarioNo=alice")},
        {QuitarUsuario, q("NombreRegla=AllowUsers&UsuariosSi=bob")}}},
      {"groups",
       {{AgregarGrupo, q("NombreRegla=AllowGroups&GrupoNo=teachers")},
        {QuitarGrupo, q("NombreRegla=AllowGroups&GruposSi=staff")}},
       {{AgregarGrupo, q("NombreRegla=AllowGroups&GrupoNo=staff")},
        {QuitarGrupo, q("NombreRegla=AllowGroups&GruposSi=teachers")}}},
      {"addresses",
       {{AgregarIPs, q("NombreRegla=AllowIps&DesdeIP=10.8.8.8&HastaIP=")},
        {QuitarIPs, q("NombreRegla=AllowIps&IPs=10.9.9.9")}},
       {{AgregarIPs, q("NombreRegla=AllowIps&DesdeIP=10.9.9.9&HastaIP=")},
        {QuitarIPs, q("NombreRegla=AllowIps&IPs=10.8.8.8")}}},
      {"URLs of a rule",
       {{AgregarURLYes,
         q("NombreRegla=AllowYes&URLYes=&AgregarURLYes0=listed1.example&AgregarURLYes1=listed2."
           "example")},
        {QuitarURLYes, q("NombreRegla=AllowYes&URLYes=&QuitarURLYes0=listed0.example")}},
       {{AgregarURLYes, q("NombreRegla=AllowYes&URLYes=&AgregarURLYes0=listed0.example")},
        {QuitarURLYes,
         q("NombreRegla=AllowYes&URLYes=&QuitarURLYes0=listed1.example&QuitarURLYes1=listed2."
           "example")}}},
      {"URLs a rule leaves out",
       {{AgregarURLNot, q("NombreRegla=AllowYes&URLNot=&AgregarURLNot0=notlisted.example")}},
       {{QuitarURLNot, q("NombreRegla=AllowYes&URLNot=&QuitarURLNot0=notlisted.example")}}},
      {"daily quota",
       {{GuardarHoraMaxima, q("NombreRegla=AllowQuota&HoraMaxima=3")}},
       {{GuardarHoraMaxima, q("NombreRegla=AllowQuota&HoraMaxima=2")}}},
      {"action",
       {{RuleAction, q("NombreRegla=AllowFiles&action=1")}},
       {{RuleAction, q("NombreRegla=AllowFiles&action=0")}}},
      {"order",
       {{OrdenarReglas, q("NombreRegla=AllowDays&Ordenar=Subir")}},
       {{OrdenarReglas, q("NombreRegla=AllowDays&Ordenar=Bajar")}}},
      {"name",
       {{RenombrarRegla, q("NombreRegla=AllowQuota&NuevoNombreRegla=AllowQuota2")}},
       {{RenombrarRegla, q("NombreRegla=AllowQuota2&NuevoNombreRegla=AllowQuota")}}},
      {"a new rule and its removal",
       {{NuevaRegla, q("x=1")}},
       {{BorrarRegla, std::function<std::string()>(
                          [] { return std::string(kLang) + "&NombreRegla=" + LastRule(); })}}},
      {"the administrator's lists",
       {{AgregarURLUsuario, q("Categoria=juegos&LISTA=Yes&URL=&AgregarURLUsuario0=games1.example&"
                              "AgregarURLUsuario1=games2.example")}},
       {{QuitarURLUsuario, q("Categoria=juegos&LISTA=Yes&URL=&QuitarURLUsuario0=games1.example&"
                             "QuitarURLUsuario1=games2.example")}}},
      {"a URL classified",
       {{GuardarClasificacionURL, q("URL=classified.example&educacion_Pertenece=on")}},
       {{QuitarURLUsuario,
         q("Categoria=educacion&LISTA=Yes&URL=&QuitarURLUsuario0=classified.example")}}},
      {"priority",
       {{OrdenarCats, q("NombreCat=games&Ordenar=Subir")}},
       {{OrdenarCats, q("NombreCat=games&Ordenar=Bajar")}}},
      {"a user category",
       {{AddUserCat, q("cat=tempcat&types=C")}},
       {{DelUserCat, q("cat=tempcat")}}},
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
  KlvSetClock(1679133600);  // Saturday 18 March 2023, 10:00
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  ASSERT_TRUE(klvtest::ServeIcapInProcess(inst));

  const std::string adult = Reqmod("adult.example.com");
  const std::string neutral = Reqmod("neutral.example");
  std::vector<Edit> edits = Edits();
  // Each setting of each page, alone, gives the two verdicts; each page then stands at its
  // first setting again, in the rule file as written from then on.
  for (const Edit &e : edits) {
    for (const std::vector<Save> *saves : {&e.there, &e.back}) {
      for (const Save &s : *saves) klvtest::RunPage(s.page, s.query());
      CServedConnection conn;
      EXPECT_TRUE(DeniedByDenyAdult(IcapRoundTrip(conn.fd, adult, 20000))) << e.what;
      EXPECT_TRUE(Passed(IcapRoundTrip(conn.fd, neutral, 20000), neutral)) << e.what;
    }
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
    for (const Edit &e : edits) {
      for (const std::vector<Save> *saves : {&e.there, &e.back})
        for (const Save &s : *saves) klvtest::RunPage(s.page, s.query());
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
