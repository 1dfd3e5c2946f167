// The rule condition pages of a running kelvane_server: addresses, categories, days and
// time windows, users, file types and the daily quota, each checked in etc/kelvane.conf;
// the values refused before the rule set sees them; the error page of every field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/admin/PagesTestKit.h"

using namespace klvtest;

namespace {

// Each test starts from one rule, R1, that denies two url categories. The later checks look for
// changes inside its block.
CTestInstallOptions OneRule() {
  CTestInstallOptions o;
  o.files["etc/kelvane.conf"] =
      "rule R1\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n\t\t\tjuegos\n\t\t\tbuscadores\n"
      "\t\t}\n\t}\n}\n";
  return o;
}

class ConditionPages : public ::testing::Test {
 protected:
  // If the daemon does not start, the test stops and reports the install's error text.
  void SetUp() override { ASSERT_TRUE(d.Start(true)) << d.Inst().Error(); }
  // Returns the named rule's block as it currently stands in etc/kelvane.conf.
  std::string Rule(const std::string &name = "R1") {
    return RuleBlock(d.Read("etc/kelvane.conf"), name);
  }
  // gtest makes a new fixture for every test, so each test gets a fresh daemon and a fresh copy of
  // the rule file.
  CPagesDaemon d{OneRule()};
};

}  // namespace

TEST_F(ConditionPages, Addresses) {
  std::string page =
      d.Page("/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=R1&DesdeIP=10.0.0.1&HastaIP=");
  EXPECT_NE(Rule().find("\tip\n\t{\n\t\t10.0.0.1\n\t}\n"), std::string::npos) << Rule();
  EXPECT_NE(page.find("<option value=\"10.0.0.1\">10.0.0.1</option>"), std::string::npos);
  EXPECT_EQ(page.find("onload="), std::string::npos);
  d.Page("/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=R1&DesdeIP=10.0.0.1&HastaIP=10.0.0.9");
  EXPECT_NE(Rule().find("\t\t10.0.0.1-10.0.0.9\n"), std::string::npos) << Rule();
  std::string before = d.Read("etc/kelvane.conf");
  // A range whose start is above its end is refused with the NO_AGREGAR_IPS alert, and the file
  // stays unchanged.
  std::string reversed =
      d.Page("/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=R1&DesdeIP=10.0.0.9&HastaIP=10.0.0.1");
  EXPECT_NE(reversed.find("onload=\"" + AlertOf("eng", "NO_AGREGAR_IPS") + "\""),
            std::string::npos);
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  // An address refused on a rule that does not exist leaves no empty rule behind; a good
  // one creates the rule (deny).
  d.Page("/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=R9&DesdeIP=300.0.0.1&HastaIP=");
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  d.Page("/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=R9&DesdeIP=192.0.2.7&HastaIP=");
  EXPECT_EQ(Rule("R9"), "rule R9\n{\n\taction deny\n\tip\n\t{\n\t\t192.0.2.7\n\t}\n}\n");
  d.Page("/cgi-bin/QuitarIPs?LANG=eng&NombreRegla=R1&IPs=10.0.0.1");
  EXPECT_EQ(Rule().find("\t\t10.0.0.1\n"), std::string::npos) << Rule();
  std::string missing = d.Page("/cgi-bin/QuitarIPs?LANG=eng&NombreRegla=R1&IPs=10.9.9.9");
  EXPECT_NE(missing.find(AlertOf("eng", "NO_QUITAR_IPS")), std::string::npos);
  // A missing HastaIP field, unlike an empty one, is a form error that answers only the
  // NO_IP_REGLA error body.
  EXPECT_EQ(d.Page("/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=R1&DesdeIP=10.0.0.1"),
            ErrorBody("eng", "NO_IP_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/QuitarIPs?LANG=eng&NombreRegla=R1"), ErrorBody("eng", "NO_IP_REGLA"));
  // Seven relays: the five AgregarIPs and two QuitarIPs calls that reached the rule set, including
  // those refused with an alert. The two form errors are not relayed.
  EXPECT_EQ(d.Relayed(),
            "AgregarIPs\nAgregarIPs\nAgregarIPs\nAgregarIPs\nAgregarIPs\nQuitarIPs\nQuitarIPs\n");
}

TEST_F(ConditionPages, DaysAndTimeWindows) {
  d.Page(
      "/cgi-bin/AgregarIntervaloHoras?LANG=eng&NombreRegla=R1&HoraInicio=8&HoraFin=17&"
      "MinutoInicio=5&MinutoFin=30");
  // Hours and minutes are zero-padded: 8 and 5 become 08:05, and 17 and 30 become 17:30.
  EXPECT_NE(Rule().find("\thour\n\t{\n\t\t08:05-17:30\n\t}\n"), std::string::npos) << Rule();
  std::string before = d.Read("etc/kelvane.conf");
  // A window ending before it starts is refused without an alert. The page still lists the
  // existing window, and the file is unchanged.
  std::string page = d.Page(
      "/cgi-bin/AgregarIntervaloHoras?LANG=eng&NombreRegla=R1&HoraInicio=18&HoraFin=9&"
      "MinutoInicio=0&MinutoFin=0");
  EXPECT_EQ(page.find("onload="), std::string::npos);
  EXPECT_NE(page.find("<option value=\"08:05-17:30\">08:05-17:30</option>"), std::string::npos);
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  // Sent with %3A for each colon, the window matches nothing. Only the literal 08:05-17:30 removes
  // it.
  d.Page("/cgi-bin/QuitarIntervaloHoras?LANG=eng&NombreRegla=R1&Horas=08%3A05-17%3A30");
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  d.Page("/cgi-bin/QuitarIntervaloHoras?LANG=eng&NombreRegla=R1&Horas=08:05-17:30");
  EXPECT_EQ(Rule().find("08:05"), std::string::npos);

  std::string days = d.Page("/cgi-bin/GuardarDia?LANG=eng&NombreRegla=R1&DIA1=on&DIA7=on");
  // DIA3 gives wed, so DIA1 is mon and DIA7 is sun, and the rule lists sun before mon.
  EXPECT_NE(Rule().find("\tday\n\t{\n\t\tsun\n\t\tmon\n\t}\n"), std::string::npos) << Rule();
  EXPECT_NE(days.find("name=\"DIA1\" checked>"), std::string::npos);
  EXPECT_NE(days.find("name=\"DIA2\" >"), std::string::npos);
  EXPECT_NE(days.find("name=\"DIA7\" checked>"), std::string::npos);
  // Saving replaces the whole day set: only wed remains.
  d.Page("/cgi-bin/GuardarDia?LANG=eng&NombreRegla=R1&DIA3=on");
  EXPECT_NE(Rule().find("\tday\n\t{\n\t\twed\n\t}\n"), std::string::npos) << Rule();

  struct Case {
    const char *query, *key;
  } errors[] = {
      {"NombreRegla=R1&HoraFin=9&MinutoInicio=0&MinutoFin=0", "NO_HORA_INICIO"},
      {"NombreRegla=R1&HoraInicio=8&MinutoInicio=0&MinutoFin=0", "NO_HORA_FIN"},
      {"NombreRegla=R1&HoraInicio=8&HoraFin=9&MinutoFin=0", "NO_MINUTO_INICIO"},
      {"NombreRegla=R1&HoraInicio=8&HoraFin=9&MinutoInicio=0", "NO_MINUTO_FIN"},
      {"HoraInicio=8&HoraFin=9&MinutoInicio=0&MinutoFin=0", "NO_NOMBRE_REGLA"},
  };
  // Each missing field answers its own key, and the rule name's error only shows once every time
  // field is present.
  for (const Case &c : errors)
    EXPECT_EQ(d.Page(std::string("/cgi-bin/AgregarIntervaloHoras?LANG=eng&") + c.query),
              ErrorBody("eng", c.key))
        << c.query;
  // Removing a window without the Horas field answers NO_HORA_INICIO.
  EXPECT_EQ(d.Page("/cgi-bin/QuitarIntervaloHoras?LANG=eng&NombreRegla=R1"),
            ErrorBody("eng", "NO_HORA_INICIO"));
}

TEST_F(ConditionPages, UsersAndFileTypes) {
  // '+' decodes to a space. The second name is stored lowercase, with its byte above 0x7f kept as
  // it is.
  d.Page("/cgi-bin/AgregarUsuario?LANG=eng&NombreRegla=R1&UsuarioNo=john+smith");
  d.Page("/cgi-bin/AgregarUsuario?LANG=eng&NombreRegla=R1&UsuarioNo=Ana%F1a");
  EXPECT_NE(Rule().find("\tuser\n\t{\n\t\tana\xf1"
                        "a\n\t\tjohn smith\n\t}\n"),
            std::string::npos)
      << Rule();
  std::string before = d.Read("etc/kelvane.conf");
  // A NUL cannot even be read as the value: that one is answered as a missing user.
  for (const char *bad : {"a%22b", "a%0Ab", "a%00b", "a%7Bb"}) {
    // A quote, a line feed and '{' each get the refusal body, and the file is left unchanged.
    EXPECT_EQ(
        d.Page(std::string("/cgi-bin/AgregarUsuario?LANG=eng&NombreRegla=R1&UsuarioNo=") + bad),
        std::string(bad) == "a%00b" ? ErrorBody("eng", "NO_USUARIO_REGLA")
                                    : RefusalBody("eng", "NO_USUARIO_REGLA"))
        << bad;
  }
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  std::string users =
      d.Page("/cgi-bin/QuitarUsuario?LANG=eng&NombreRegla=R1&UsuariosSi=john%20smith");
  EXPECT_EQ(Rule().find("john smith"), std::string::npos);
  EXPECT_NE(users.find("<option value=\"ana\xf1"
                       "a\">"),
            std::string::npos)
      << users;
  EXPECT_EQ(d.Page("/cgi-bin/QuitarUsuario?LANG=eng&NombreRegla=R1"),
            ErrorBody("eng", "NO_NOMBRE_REGLA"));

  // The empty item between the two commas is dropped.
  std::string files = d.Page("/cgi-bin/GuardarFichero?LANG=eng&NombreRegla=R1&FicherosSi=exe,,zip");
  EXPECT_NE(Rule().find("\t\tfile\n\t\t{\n\t\t\texe\n\t\t\tzip\n\t\t}\n"), std::string::npos)
      << Rule();
  // The types of files.conf that the rule lacks on the left, the rule's on the right.
  size_t left = files.find("<option value=\"avi\">");
  size_t right = files.find("<option value=\"exe\">");
  ASSERT_NE(left, std::string::npos) << files;
  ASSERT_NE(right, std::string::npos);
  EXPECT_LT(left, right);
  // exe is listed once, on the rule's side only.
  EXPECT_EQ(files.find("<option value=\"exe\">", right + 1), std::string::npos);
  before = d.Read("etc/kelvane.conf");
  // A quote in the list answers the rule-name error body and stores nothing.
  EXPECT_EQ(d.Page("/cgi-bin/GuardarFichero?LANG=eng&NombreRegla=R1&FicherosSi=exe,a\"b"),
            ErrorBody("eng", "NO_NOMBRE_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/GuardarFichero?LANG=eng&NombreRegla=R1"),
            ErrorBody("eng", "NO_NOMBRE_REGLA"));
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  // An empty list removes the whole file block from the rule.
  d.Page("/cgi-bin/GuardarFichero?LANG=eng&NombreRegla=R1&FicherosSi=");
  EXPECT_EQ(Rule().find("\t\tfile\n"), std::string::npos) << Rule();
}

TEST_F(ConditionPages, DailyQuota) {
  std::string saved = d.Page("/cgi-bin/GuardarHoraMaxima?LANG=eng&NombreRegla=R1&HoraMaxima=1.5");
  EXPECT_NE(saved.find(AlertOf("eng", "TR_HMAX8")), std::string::npos) << saved;
  EXPECT_NE(saved.find("value=\"1.5\""), std::string::npos);
  std::string rule = Rule();
  EXPECT_NE(rule.find("1.5"), std::string::npos) << rule;
  std::string before = d.Read("etc/kelvane.conf");
  // These are the IsQuotaText refusals sent URL-encoded, with %0A for a line feed and %20 for the
  // leading space. Each one answers TR_HMAX7.
  for (const char *bad : {"0", "-2", "abc", "1.5%0A2", "1.5x", "%201.5", "1..5", "", "1e3"})
    EXPECT_EQ(
        d.Page(std::string("/cgi-bin/GuardarHoraMaxima?LANG=eng&NombreRegla=R1&HoraMaxima=") + bad),
        ErrorBody("eng", "TR_HMAX7"))
        << bad;
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  EXPECT_EQ(d.Page("/cgi-bin/GuardarHoraMaxima?LANG=eng&NombreRegla=R1"),
            ErrorBody("eng", "NO_NOMBRE_REGLA"));
  std::string removed = d.Page("/cgi-bin/EliminarHoraMaxima?LANG=eng&NombreRegla=R1");
  EXPECT_NE(removed.find(AlertOf("eng", "TR_HMAX9")), std::string::npos);
  EXPECT_EQ(Rule().find("1.5"), std::string::npos);
  std::string again = d.Page("/cgi-bin/EliminarHoraMaxima?LANG=eng&NombreRegla=R1");
  // Removing a quota the rule no longer has still answers the TR_HMAX9 alert. An unknown rule
  // answers ACTUALIZACION_INCORRECTA instead.
  EXPECT_NE(again.find(AlertOf("eng", "TR_HMAX9")), std::string::npos);
  std::string none = d.Page("/cgi-bin/EliminarHoraMaxima?LANG=eng&NombreRegla=R7");
  EXPECT_NE(none.find(AlertOf("eng", "ACTUALIZACION_INCORRECTA")), std::string::npos);
  // Without LANG, the answer is the MANAGER_ERROR body in eng.
  EXPECT_EQ(d.Page("/cgi-bin/EditarHoraMaxima?NombreRegla=R1"), ErrorBody("eng", "MANAGER_ERROR"));
  // Only the successful save is relayed; the TR_HMAX7 refusals and the missing rule name are not.
  // All three removals are relayed, including the one on R7.
  EXPECT_EQ(d.Relayed(),
            "GuardarHoraMaxima\nEliminarHoraMaxima\nEliminarHoraMaxima\nEliminarHoraMaxima\n");
}

TEST_F(ConditionPages, Categories) {
  std::string page = d.Page("/cgi-bin/EditarCategorias?LANG=eng&NombreRegla=R1");
  EXPECT_NE(
      page.find("games<input type=\"checkbox\" class=\"Texto_normal\" name=\"juegos\" checked >"),
      std::string::npos)
      << page;
  // Content categories only, by label: gambling before games before models.
  size_t gambling = page.find("gambling<input");
  size_t games = page.find("games<input");
  size_t models = page.find("models<input");
  ASSERT_NE(gambling, std::string::npos);
  EXPECT_LT(gambling, games);
  EXPECT_LT(games, models);
  EXPECT_NE(page.find("<table border=\"0\" width=\"100%\"><tr><td align=\"right\""),
            std::string::npos);
  // A category counts once its field is present, even with an empty value as for azar, and
  // categories left out are removed.
  d.Page("/cgi-bin/GuardarCategoria?LANG=eng&NombreRegla=R1&Uncategorized=on&azar=&modelos=on");
  std::string rule = Rule();
  EXPECT_NE(rule.find("\t\t\tazar\n"), std::string::npos) << rule;
  EXPECT_NE(rule.find("\t\t\tmodelos\n"), std::string::npos);
  EXPECT_EQ(rule.find("juegos"), std::string::npos);
  EXPECT_EQ(rule.find("buscadores"), std::string::npos);
  std::string checked = d.Page("/cgi-bin/EditarCategorias?LANG=eng&NombreRegla=R1");
  EXPECT_NE(checked.find("name=\"Uncategorized\" checked>"), std::string::npos);
  // Uncategorized is only checked for the exact value "on", so "ON" clears it.
  d.Page("/cgi-bin/GuardarCategoria?LANG=eng&NombreRegla=R1&Uncategorized=ON");
  EXPECT_NE(
      d.Page("/cgi-bin/EditarCategorias?LANG=eng&NombreRegla=R1").find("name=\"Uncategorized\" >"),
      std::string::npos);
  // An unknown rule answers the ERROR_CAMPO_UNCATEGORIZED_REGLA error body.
  EXPECT_EQ(d.Page("/cgi-bin/EditarCategorias?LANG=eng&NombreRegla=Nobody"),
            ErrorBody("eng", "ERROR_CAMPO_UNCATEGORIZED_REGLA"));
}
