/*
 * Checks the page writers against templates written into a temporary installation: salida writes
 * the CGI header and fills $NAME$ markers from parallel name and value arrays, leePlantilla loads
 * a template, and the cluster manager and clusters fill their pages from globals such as
 * g_InstallDir and g_Language. Each page starts with the same header, which Body strips; a missing
 * template gives nothing or a one-line message, depending on the page. The message tables and the
 * connection-test and alert pages come last.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "cluster/model/ClusterManager.h"
#include "cluster/nodegrid/Messages.h"
#include "cluster/nodegrid/NodegridSettings.h"
#include "cluster/pages/Template.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kHeader =
    "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-type: text/html\r\n\r\n";

// What write puts on a stream.
std::string Written(const std::function<void(FILE *)> &write) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  write(out);
  fclose(out);
  std::string result(text, size);
  free(text);
  return result;
}

// An installation whose templates the test writes.
class ClusterPages : public ::testing::Test {
 protected:
  // The page writers read these globals; templates are looked up under
  // g_InstallDir/manager/plantillas.
  void SetUp() override {
    g_InstallDir = m_dir.Path();
    g_Language = "eng";
    g_IpMaster = "127.0.0.1";
    g_LocalPort = "10237";
  }
  void Template(const std::string &name, const std::string &text) {
    m_dir.Write("manager/plantillas/" + name + ".htm", text);
  }
  std::string Path(const std::string &name) {
    return m_dir.Path() + "/manager/plantillas/" + name + ".htm";
  }
  // The page body after the header (the header is checked once per page).
  static std::string Body(const std::string &page) {
    EXPECT_EQ(page.compare(0, kHeader.size(), kHeader), 0) << page;
    // A page shorter than the header comes back whole, so the failed check above can show it.
    return page.size() >= kHeader.size() ? page.substr(kHeader.size()) : page;
  }

  CTempDir m_dir;
};

}  // namespace

// Unknown markers are dropped, a '$' with no closing one stays, and each page ends with a newline,
// even an empty template.
TEST_F(ClusterPages, TemplateEngineReplacesKnownMarkersAndDropsUnknownOnes) {
  const char *names[] = {"A", "B"};
  const char *values[] = {"1", "2"};
  struct Case {
    const char *text, *body;
  } cases[] = {
      {"plain page", "plain page\n"},
      {"a$X$b", "ab\n"},
      {"x$A$y$B$z", "x1y2z\n"},
      {"$A$$B$", "12\n"},
      {"cost: 5$", "cost: 5$\n"},
      {"$A$ and a lone $", "1 and a lone $\n"},
      {"", "\n"},
  };
  // The last argument is the number of name and value pairs.
  for (const Case &c : cases)
    EXPECT_EQ(Written([&](FILE *out) { salida(out, c.text, names, values, 2); }), kHeader + c.body)
        << c.text;
  std::string path = m_dir.Write("t.htm", "$A$\n");
  // The template comes back as a new[] array, freed with delete[]; a missing file gives null.
  char *text = leePlantilla(path.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "$A$\n");
  delete[] text;
  EXPECT_EQ(leePlantilla(m_dir.File("missing.htm").c_str()), nullptr);
}

// Unknown codes and upper-case ENG fall back to English, and the LANG marker then shows eng as
// well.
TEST_F(ClusterPages, LanguageSetsFollowTheRunsCode) {
  Template("clusterDisabled", "$LANG$|$TR_CLUSTER_DISABLED$");
  CClusterManager manager;
  struct Case {
    const char *code, *body;
  } cases[] = {
      {"eng", "eng|'Working with clusters' disabled\n"},
      {"xyz", "eng|'Working with clusters' disabled\n"},
      {"ENG", "eng|'Working with clusters' disabled\n"},
      {"deu", "deu|Clustermanagement deaktiviert\n"},
      {"esp", "esp|Gesti\xF3n en cluster deshabilitada\n"},
      {"fra",
       "fra|Gestion en cluster d\xE9sactiv\xE9"
       "e\n"},
  };
  for (const Case &c : cases) {
    g_Language = c.code;
    EXPECT_EQ(Body(Written([&](FILE *out) { manager.writeClusterDisabledPageFromTemplate(out); })),
              c.body)
        << c.code;
  }
}

TEST_F(ClusterPages, MainPageListsClustersAndTheSelectedClustersServers) {
  Template("indexClusters", "[$ONLOAD_ALERT$][$SELECT_CLUSTERS$][$SELECT_SERVERS$][$TR_VOLVER$]");
  CClusterManager manager;
  manager.CreateCluster("one");
  CCluster *two = manager.CreateCluster("two words");
  manager.CreateCluster("<b>&\"x'");
  two->crearServidor("a", "10.0.0.1", "u", "p", "Linux", "10237", "GET", "UNKNOWN", "/", "0", true);
  two->crearServidor("<i>", "h\"", "u", "p", "Linux", "1", "GET", "UNKNOWN", "/", "0", true);

  // With no selected cluster even the cluster list stays empty; TR_VOLVER gives the English Back.
  EXPECT_EQ(Body(Written([&](FILE *out) { manager.writeMainPageFromTemplate(nullptr, "", out); })),
            "[][][][Back]\n");
  // Message 0 of the English table is the creation alert, an onload attribute.
  std::string alert = GetMessageByLang("eng", 0);
  // Names and addresses are HTML-escaped in attributes and text alike; servers are listed as ip -
  // name - [ip:port].
  EXPECT_EQ(
      Body(Written([&](FILE *out) { manager.writeMainPageFromTemplate(two, alert.c_str(), out); })),
      "[onload=window.alert(\"Cluster_created\")]["
      "<OPTION value =\"one\">one</OPTION>\n"
      "<OPTION selected value =\"two words\">two words</OPTION>\n"
      "<OPTION value =\"&lt;b&gt;&amp;&quot;x&#39;\">&lt;b&gt;&amp;&quot;x&#39;</OPTION>\n]["
      "<OPTION value =\"a\">10.0.0.1 - a - [10.0.0.1:10237]</OPTION>\n"
      "<OPTION value =\"&lt;i&gt;\">h&quot; - &lt;i&gt; - [h&quot;:1]</OPTION>\n][Back]\n");
  // Without its template the main page writes nothing at all.
  remove(Path("indexClusters").c_str());
  // No header and no message either, unlike the name and disabled pages below.
  EXPECT_EQ(Written([&](FILE *out) { manager.writeMainPageFromTemplate(two, "", out); }), "");
}

TEST_F(ClusterPages, ClusterNameFormForNewAndExistingClusters) {
  Template("nameCluster", "$EDIT_CLUSTER_NAME$|$TR_NAME_CLUSTER$|$TR_LISTA_CLUSTERS$|$TR_NAME$");
  CClusterManager manager;
  // A new cluster gives edit flag 0 and, with no clusters yet, empty lists.
  EXPECT_EQ(Body(Written(
                [&](FILE *out) { manager.writeClusterNamePageFromTemplate(false, out, nullptr); })),
            "0|||Name\n");
  manager.CreateCluster("x");
  CCluster *y = manager.CreateCluster("y");
  manager.CreateCluster("</script>\"'");
  EXPECT_EQ(
      Body(Written([&](FILE *out) { manager.writeClusterNamePageFromTemplate(true, out, y); })),
      "1|y|\"x\", \"y\", \"\\u003c/script>\\\"\\'\"|Name\n");
  y->rename("a<b");
  EXPECT_EQ(Body(Written([&](FILE *out) {
              manager.writeClusterNamePageFromTemplate(true, out, y);
            })).substr(0, 8),
            "1|a&lt;b");
  remove(Path("nameCluster").c_str());
  // These two pages answer a missing template with a Spanish line naming its path.
  EXPECT_EQ(
      Written([&](FILE *out) { manager.writeClusterNamePageFromTemplate(false, out, nullptr); }),
      "No encuentro la plantilla " + Path("nameCluster") + "\n");
  EXPECT_EQ(Written([&](FILE *out) { manager.writeClusterDisabledPageFromTemplate(out); }),
            "No encuentro la plantilla " + Path("clusterDisabled") + "\n");
}

TEST_F(ClusterPages, ServerFormNeverShowsThePassword) {
  Template("dataServer",
           "$LABEL_SRV$|$LABEL_IP$|$LABEL_PORT$|$LABEL_USER$|$LABEL_PASS$|$LABEL_OBJ$|"
           "$LABEL_PORT_SECURE$|$SERVER_NAME$|$SERVER_IP$|$LAB_HTTP_CHECKED$|$LAB_HTTPS_CHECKED$|"
           "$LAB_SELECTED1$|$IP_LOCAL$|$CURRENT_CLUSTER$|$SERVER_PORT$|$TR_LISTA_SERVERS$|"
           "$TR_HTTP_RADIO$|$TR_TITULO_DATA_SERVER$|$TR_PUERTO_SEGURO$");
  CClusterManager manager;
  CCluster *c = manager.CreateCluster("c");
  // A blank object and a false last flag here; the second server has an object with '&' and a true
  // flag.
  c->crearServidor("s\"1", "10.0.0.1", "admin", "secret", "Linux", "10237", "GET", "UNKNOWN", " ",
                   "10247", false);
  c->crearServidor("t", "10.0.0.2", "admin", "secret", "Linux", "10237", "GET", "UNKNOWN",
                   "/cgi-bin/index?a=1&b=2", "0", true);
  g_Language = "deu";
  EXPECT_EQ(
      Body(Written(
          [&](FILE *out) { c->writeSrvPageFromTemplate(false, out, nullptr, "c", nullptr); })),
      "\"\"|\"\"|\"\"|\"\"|\"\"|\"\"|\"\"|||checked|||127.0.0.1|c|10237|\"s\\\"1\", \"t\"|HTTP|"
      "Parameter des Server|Https Port\n");
  std::string existing = Body(Written(
      [&](FILE *out) { c->writeSrvPageFromTemplate(true, out, nullptr, "c", c->front()); }));
  // Values are quoted and escaped, the password field is always empty, a blank object shows as
  // empty, and a false flag checks the second radio.
  EXPECT_EQ(existing.substr(0, existing.find("|127.0.0.1")),
            "\"s&quot;1\"|\"10.0.0.1\"|\"10237\"|\"admin\"|\"\"|\"\"|\"10247\"|s&quot;1|10.0.0.1||"
            "checked|");
  EXPECT_EQ(existing.find("secret"), std::string::npos);
  std::string other = Body(
      Written([&](FILE *out) { c->writeSrvPageFromTemplate(true, out, nullptr, "c", c->back()); }));
  // '&' in the object is escaped inside the quotes, and a true flag checks the first radio.
  EXPECT_NE(other.find("|\"/cgi-bin/index?a=1&amp;b=2\"|\"0\"|t|10.0.0.2|checked||"),
            std::string::npos);
  remove(Path("dataServer").c_str());
  EXPECT_EQ(
      Written([&](FILE *out) { c->writeSrvPageFromTemplate(false, out, nullptr, "c", nullptr); }),
      "");
}

TEST_F(ClusterPages, ReportRowsPerServerAndPerObject) {
  Template("inform", "<table>$STATUS_TABLE_ELEMENTS$</table>$TR_IP_URL$ $TR_ESTADO$");
  CClusterManager manager;
  CCluster *empty = manager.CreateCluster("empty");
  // An empty cluster gives an empty table.
  EXPECT_EQ(
      Body(Written([&](FILE *out) { empty->writeHttpclustplFromTemplate(nullptr, nullptr, out); })),
      "<table></table>IP/URL State\n");
  CCluster *c = manager.CreateCluster("c");
  c->crearServidor("a", "10.0.0.1", "u", "p", "Linux", "10237", "GET", "HTTP_OK", "x", "0", true);
  c->crearServidor("b", "10.0.0.2", "u", "p", "Win<", "1", "GET", "ERR_HTTP_REQUEST", "/obj", "0",
                   true);
  // g_InstallDir only builds log links here, so a made-up folder serves.
  g_InstallDir = "/inst";
  std::unique_ptr<char[]> rows(c->genTableObjectsElement(nullptr, nullptr));
  // Per server: one row with rowspan 0; a's object x shows as UNKNOWN with no link, b's /obj links
  // to logs/<ip>1.html, and ERR_HTTP_REQUEST is styled orangered while HTTP_OK is plain.
  EXPECT_STREQ(rows.get(),
               "<tr><td rowspan=0>10.0.0.1</td><td rowspan=0>a</td><td rowspan=0>Linux</td>"
               "<td rowspan=0>10237</td><td>UNKNOWN</td><td>HTTP_OK</td></tr>"
               "<tr><td rowspan=0>10.0.0.2</td><td rowspan=0>b</td><td rowspan=0>Win&lt;</td>"
               "<td rowspan=0>1</td><td><a href=\"/inst/logs/10.0.0.21.html\">/obj</a></td>"
               "<td style=\"COLOR:orangered\">ERR_HTTP_REQUEST</td></tr>");
  CStringLista objects;
  objects.push_back("/one");
  objects.push_back("/two");
  c->front()->results.push_back("HTTP_ERROR");
  // For one server and an object list, its cells span one row per object, each object links to
  // logs/<ip><n>.htm, and results pair with objects by position, '-' where none is stored.
  rows.reset(c->genTableObjectsElement(c->front(), &objects));
  EXPECT_STREQ(rows.get(),
               "<tr><td rowspan=2>10.0.0.1</td><td rowspan=2>a</td><td rowspan=2>Linux</td>"
               "<td rowspan=2>10237</td><td><a href=\"/inst/logs/10.0.0.11.htm\">/one</a></td>"
               "<td>HTTP_ERROR</td></tr><tr><td><a href=\"/inst/logs/10.0.0.12.htm\">/two</a>"
               "</td><td>-</td></tr>");
  g_InstallDir = m_dir.Path();
  remove(Path("inform").c_str());
  // This page's missing-template line is in English and names the path.
  EXPECT_EQ(Written([&](FILE *out) { c->writeHttpclustplFromTemplate(nullptr, nullptr, out); }),
            "html file is not created " + Path("inform") + "\n");
}

TEST_F(ClusterPages, SampleTemplatesHoldOnlyMarkersTheirPagesFill) {
  // The installed templates: every $NAME$ is a marker of its page, nothing is left over,
  // and they are plain ASCII (the texts arrive as ISO-8859-1 through the markers).
  std::string sample = std::string(KLV_SOURCE_DIR) + "/sample";
  g_InstallDir = sample;
  CClusterManager manager;
  CCluster *c = manager.CreateCluster("c");
  c->crearServidor("a", "10.0.0.1", "u", "p", "Linux", "10237", "GET", "HTTP_OK", "/x", "0", true);
  for (const char *code : {"esp", "por", "ita", "fra", "deu", "eus", "eng"}) {
    g_Language = code;
    std::string pages[] = {
        Written([&](FILE *out) {
          manager.writeMainPageFromTemplate(c, GetMessageByLang(code, 1), out);
        }),
        Written([&](FILE *out) { manager.writeClusterNamePageFromTemplate(true, out, c); }),
        Written([&](FILE *out) { manager.writeClusterDisabledPageFromTemplate(out); }),
        Written(
            [&](FILE *out) { c->writeSrvPageFromTemplate(true, out, nullptr, "c", c->front()); }),
        Written([&](FILE *out) { c->writeHttpclustplFromTemplate(nullptr, nullptr, out); }),
    };
    for (const std::string &page : pages) {
      ASSERT_GT(page.size(), kHeader.size()) << code;
      // No '$' left means every marker was known to its page.
      EXPECT_EQ(page.find('$'), std::string::npos) << code << page;
      EXPECT_EQ(page.find("\"\"\""), std::string::npos) << code;
      // Every page carries the run's language code in a lang attribute.
      EXPECT_NE(page.find("lang=\"" + std::string(code) + "\""), std::string::npos) << code;
    }
  }
}

TEST(ClusterMessages, TablesConnectionTestAndAlertPage) {
  // A code missing from the tables, such as ger or upper-case ESP, gets English; numbers past the
  // end or below zero give null.
  EXPECT_STREQ(GetMessageByLang("deu", 8), "Cluster nicht gefunden");
  EXPECT_STREQ(GetMessageByLang("ger", 8), "Cluster not found");
  EXPECT_STREQ(GetMessageByLang("eus", 3), "onload=window.alert(\"Cluster-a_ez_da aurkitu\")");
  EXPECT_STREQ(GetMessageByLang("fra", 4), "onload=window.alert(\"Cluster_cr\xE9\xE9\")");
  EXPECT_STREQ(GetMessageByLang("esp", 10), "Envio multiple realizado");
  EXPECT_STREQ(GetMessageByLang("ESP", 10), "Multiple requesting done");
  EXPECT_EQ(GetMessageByLang("eng", 11), nullptr);
  EXPECT_EQ(GetMessageByLang("eng", -1), nullptr);

  g_Language = "esp";
  const std::string open =
      "<html>\n<head>\n<META HTTP-EQUIV=\"PRAGMA\" Content=\"NO-CACHE\">\n</head>\n<body>\n";
  // The common head, then a heading chosen by the code: 1 accepted, 0 no connection, -7 Unknown, 5
  // none at all.
  EXPECT_EQ(Written([](FILE *out) { jscriptNavigate(1, out); }),
            open + "<h1>Conexi\xF3n Aceptada</h1></body>\n</html>\n");
  g_Language = "deu";
  EXPECT_EQ(Written([](FILE *out) { jscriptNavigate(0, out); }),
            open + "<h1>Fehler: Anschluss nicht hergestellt</h1></body>\n</html>\n");
  g_Language = "xx";
  EXPECT_EQ(Written([](FILE *out) { jscriptNavigate(-7, out); }),
            open + "<h1>Error:Unknown</h1></body>\n</html>\n");
  EXPECT_EQ(Written([](FILE *out) { jscriptNavigate(5, out); }), open + "</body>\n</html>\n");
  // The alert page shows the text, then closes its window.
  EXPECT_EQ(Written([](FILE *out) { messagePage("Cluster not found", out); }),
            "<html>\n<META HTTP-EQUIV=\"PRAGMA\" Content=\"NO-CACHE\">\n"
            "<SCRIPT LANGUAGE=\"JavaScript\">\n alert(\"Cluster not found\");\n"
            " window.close();\n</SCRIPT>\n</html>\n");
}
