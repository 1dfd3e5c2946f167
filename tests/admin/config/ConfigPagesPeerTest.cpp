// The filter configuration pages of a running kelvane_server: the settings page and its
// save into config.conf, the category priority and its moves into catpriority.txt, the
// parent-domain search settings; what each refused request leaves untouched, and which
// requests are replayed on the cluster members.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "tests/admin/PagesTestKit.h"

using namespace klvtest;

namespace {

// Percent-encodes every byte except ASCII letters, digits, '.', '-' and '_', as a browser would in
// a query; for example '/' (0x2F) becomes "%2F", so "/tmp/x" becomes "%2Ftmp%2Fx". The four-byte
// buffer holds the three characters of "%XX" and the terminator.
std::string Encoded(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

TEST(ConfigPages, SaveStoresEveryFieldAndARefusedFieldChangesNothing) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string logs = d.Inst().File("logs2");
  std::string fields =
      "EstadoFiltro=MONITOR&URLBloqueo=http%3A%2F%2Fblock.test%2Fstop%3Fa%3D1&"
      "BloqueoLang=esp&DirectorioLogs=" +
      Encoded(logs) + "&RequestLog=1&RequestFormat=0101&CryptStatus=10";
  // The shared fields lack LogDays on purpose: this save adds it, while the refusal cases below
  // reuse the fields alone to reach NO_LOG_DAYS.
  std::string page = d.Page("/cgi-bin/writeconfig?LANG=eng&" + fields + "&LogDays=7");
  EXPECT_NE(page.find(AlertOf("eng", "CONFIG_OK")), std::string::npos) << page;
  std::string config = d.Read("etc/config.conf");
  for (const char *line : {"active MONITOR\n", "stop_url \"http://block.test/stop?a=1\"\n",
                           "request_log 1\n", "request_format \"0101\"\n", "crypt_state TRUE\n",
                           "log_days 7\n", "block_page_lang \"esp\"\n"})
    EXPECT_NE(config.find(line), std::string::npos) << line << config;
  // The log folder is stored decoded, as the plain path that Encoded turned into the query.
  EXPECT_NE(config.find("log_dir \"" + logs + "\"\n"), std::string::npos) << config;
  // The page shows what is now in force.
  EXPECT_EQ(ScriptVar(page, "szBlockPageLang"), "'esp'");
  EXPECT_EQ(ScriptVar(page, "EstadoFiltro"), "'MONITOR'");
  EXPECT_EQ(ScriptVar(page, "LogDays"), "7");
  EXPECT_NE(page.find("value=\"http://block.test/stop?a=1\""), std::string::npos);
  // Relayed lists one line per request replayed on the cluster members, so one good save gives
  // exactly one "WriteConfig" line.
  EXPECT_EQ(d.Relayed(), "WriteConfig\n");

  // Each missing or unstorable field gives its own page (for an unstorable one it also
  // takes the browser back to the form); config.conf stays as it is and nothing is
  // relayed.
  struct Case {
    // The key names the catalogue entry of the expected page; unstorable picks the refusal page,
    // which also sends the browser back, over the plain error page.
    std::string query, key;
    bool unstorable;
  } cases[] = {
      {"EstadoFiltro=ON&LANG=eng", "NO_URL_BLOQUEO", false},
      {fields, "NO_LOG_DAYS", false},
      {"URLBloqueo=local", "NO_ESTADO_FILTRO", false},
      {"EstadoFiltro=ON&URLBloqueo=x%22y&BloqueoLang=eng", "NO_URL_BLOQUEO", true},
      {"EstadoFiltro=ON&URLBloqueo=x%0Ay&BloqueoLang=eng", "NO_URL_BLOQUEO", true},
      {"EstadoFiltro=ON&URLBloqueo=http://x/%23frag&BloqueoLang=eng", "NO_URL_BLOQUEO", true},
      {"EstadoFiltro=ON&URLBloqueo=local&BloqueoLang=ENG", "NO_LANG_BLOQUEO", false},
      {"EstadoFiltro=ON&URLBloqueo=local&BloqueoLang=xx", "NO_LANG_BLOQUEO", false},
      {"EstadoFiltro=ON&URLBloqueo=local&BloqueoLang=eng&DirectorioLogs=%2Ftmp%0D",
       "NO_DIRECTORIO_LOGS", true},
      {"EstadoFiltro=ON&URLBloqueo=local&BloqueoLang=eng&DirectorioLogs=%2Ftmp", "NO_REQUEST_LOG",
       false},
      {"EstadoFiltro=ON&URLBloqueo=local&BloqueoLang=eng&DirectorioLogs=%2Ftmp&RequestLog=1",
       "NO_REQUEST_FORMAT", false},
      {"EstadoFiltro=ON&URLBloqueo=local&BloqueoLang=eng&DirectorioLogs=%2Ftmp&RequestLog=1&"
       "RequestFormat=1\"1",
       "NO_REQUEST_FORMAT", true},
      {"EstadoFiltro=ON&URLBloqueo=local&BloqueoLang=eng&DirectorioLogs=%2Ftmp&RequestLog=1&"
       "RequestFormat=11",
       "NO_ESTADO_CRYPT", false},
  };
  // A query without its own LANG gets "LANG=eng&" in front, so "URLBloqueo=local" becomes
  // "LANG=eng&URLBloqueo=local"; each refusal must leave config.conf equal to the text saved by
  // the first request.
  for (const Case &c : cases) {
    std::string query =
        c.query.find("LANG=") == std::string::npos ? "LANG=eng&" + c.query : c.query;
    EXPECT_EQ(d.Page("/cgi-bin/writeconfig?" + query),
              c.unstorable ? RefusalBody("eng", c.key) : ErrorBody("eng", c.key))
        << c.query;
    EXPECT_EQ(d.Read("etc/config.conf"), config) << c.query;
  }
  // Without LANG the same fields fail earlier, with MANAGER_ERROR and not NO_LOG_DAYS; no refusal
  // added a line to the relay list.
  EXPECT_EQ(d.Page("/cgi-bin/writeconfig?" + fields), ErrorBody("eng", "MANAGER_ERROR"));
  EXPECT_EQ(d.Relayed(), "WriteConfig\n");

  // Filtering on, off and monitoring follow the exact words.
  for (const auto &status : std::vector<std::pair<std::string, std::string>>{
           {"ON", "active TRUE\n"}, {"on", "active FALSE\n"}, {"MONITOR", "active MONITOR\n"}}) {
    // The substring starts at the first '&', which drops "EstadoFiltro=MONITOR", so only the
    // status under test is sent with the other fields. The lowercase "on" must be stored as FALSE.
    std::string q = "/cgi-bin/writeconfig?LANG=eng&EstadoFiltro=" + status.first +
                    fields.substr(fields.find('&')) + "&LogDays=7";
    d.Page(q);
    EXPECT_NE(d.Read("etc/config.conf").find(status.second), std::string::npos) << status.first;
  }
}

TEST(ConfigPages, ConfigPageEscapesWhatItShows) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  std::string config = d.Read("etc/config.conf");
  // The new stop_url holds '<', '>', a single quote, '&' and a backslash before the closing quote,
  // all of which the page must turn into harmless text.
  config.replace(config.find("stop_url \"local\""), strlen("stop_url \"local\""),
                 "stop_url \"http://x/<b>'&\\\"");
  config.replace(config.find("request_format \""), strlen("request_format \""),
                 "request_format \"'</script>");
  d.Write("etc/config.conf", config);
  ASSERT_TRUE(d.Start());
  std::string page = d.Page("/cgi-bin/config?LANG=eng");
  EXPECT_NE(page.find("value=\"http://x/&lt;b&gt;&#39;&amp;\\\""), std::string::npos) << page;
  EXPECT_EQ(ScriptVar(page, "RequestFormat").substr(0, 17), "'\\'\\u003c/script>");
}

TEST(ConfigPages, PriorityListMovesAndStoresTheCategory) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string list = d.Page("/cgi-bin/EditCatPriority?LANG=eng&NombreCat=games");
  // In priority order, by the texts of the language, the named one selected.
  size_t porn = list.find("<option value=\"pornography\">pornography</option>");
  size_t games = list.find("<option value=\"games\" selected>games</option>");
  ASSERT_NE(porn, std::string::npos) << list;
  ASSERT_NE(games, std::string::npos) << list;
  EXPECT_LT(porn, games);
  EXPECT_EQ(list.find("nazismo"), std::string::npos);

  std::string before = d.Read("etc/catpriority.txt");
  // The category goes by its Spanish entry name, here in capitals, and "Subir" moves it one place
  // up, which puts juegos ahead of modelos in the file.
  std::string moved = d.Page("/cgi-bin/OrdenarCats?LANG=eng&Ordenar=Subir&NombreCat=JUEGOS");
  EXPECT_NE(moved.find("<option value=\"games\">games</option>"), std::string::npos);
  std::string after = d.Read("etc/catpriority.txt");
  EXPECT_NE(after, before);
  EXPECT_LT(after.find("\njuegos "), after.find("\nmodelos ")) << after;
  // The text sent by the Spanish list, encoded as the browser sends it, finds the entry.
  std::string esp = d.Page("/cgi-bin/OrdenarCats?LANG=esp&Ordenar=Bajar&NombreCat=juegos");
  EXPECT_NE(esp.find("<option value=\"juegos\" selected>juegos</option>"), std::string::npos);
  EXPECT_EQ(d.Read("etc/catpriority.txt"), before);

  // An unknown name, a missing Ordenar and a missing NombreCat each give their own error, and the
  // file is left as the two moves left it.
  EXPECT_EQ(d.Page("/cgi-bin/OrdenarCats?LANG=eng&Ordenar=Subir&NombreCat=nosuch"),
            ErrorBody("eng", "NO_NOMBRE_CAT"));
  EXPECT_EQ(d.Page("/cgi-bin/OrdenarCats?LANG=eng&NombreCat=games"),
            ErrorBody("eng", "NO_ORDENAR_CATS"));
  EXPECT_EQ(d.Page("/cgi-bin/OrdenarCats?LANG=eng&Ordenar=Subir"),
            ErrorBody("eng", "NO_NOMBRE_CAT"));
  EXPECT_EQ(d.Read("etc/catpriority.txt"), before);
  // Only the two moves that changed the list were replayed.
  EXPECT_EQ(d.Relayed(), "OrdenarCats\nOrdenarCats\n");
}

TEST(ConfigPages, DomainSearchSettings) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start()) << d.Inst().Error();
  // A request with no settings answers with an alert and a step back in the history instead of a
  // save.
  std::string none = d.Get("/cgi-bin/AdvancedConfiguration?LANG=eng");
  EXPECT_NE(none.find("alert('" + CatalogueText("eng", "TR_COMUN10") + "');history.back();"),
            std::string::npos)
      << none;
  std::string set =
      d.Get("/cgi-bin/AdvancedConfiguration?LANG=esp&domain_search=TRUE&domain_search_len=3");
  EXPECT_NE(set.find("alert('" + CatalogueText("esp", "TR_COMUN9") + "')"), std::string::npos);
  std::string config = d.Read("etc/config.conf");
  EXPECT_NE(config.find("domain_search TRUE\n"), std::string::npos) << config;
  EXPECT_NE(config.find("domain_search_len 3\n"), std::string::npos) << config;
  // Only the exact word TRUE turns the search on; "true" is stored as FALSE.
  d.Get("/cgi-bin/AdvancedConfiguration?LANG=eng&domain_search=true");
  EXPECT_NE(d.Read("etc/config.conf").find("domain_search FALSE\n"), std::string::npos);
}
