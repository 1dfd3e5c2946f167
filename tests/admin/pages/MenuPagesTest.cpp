/*
 * Runs the manager's menu and utility pages in-process and compares what each writes to its
 * socket. It covers template pages with translated markers, the top and side menus that follow the
 * cluster flag in etc/cluster.conf, the counters page and the log-flush page. Each test builds its
 * own CAdminInstall, and Capture hands a socket to the page function and returns everything
 * written to it.
 */
#include "admin/pages/MenuPages.h"

#include <gtest/gtest.h>

#include "filter/rules/UsageCounters.h"
#include "tests/admin/AdminTestKit.h"
#include "web/pages/PageOutput.h"

using namespace klvtest;

TEST(PageOutput, TemplatesFromTheSampleContent) {
  CAdminInstall install;
  install.Dir().Write("manager/plantillas/prueba.htm",
                      "<p>$TR_STOP_TITULO$ $LANG$ $TR_NO_SUCH_KEY$</p>\n");
  // The page functions take a char *, so every call gets its own writable copy of the query
  // instead of a pointer into a literal.
  auto page = [](const char *name, const char *query) {
    std::string q = query;
    return Capture([&](int s) { TextoHtml(&q[0], s, name); });
  };
  // $TR_...$ markers come from the language catalogue and $LANG$ becomes the code itself. A key
  // the catalogue lacks is left as its bare name, without the dollar signs.
  EXPECT_EQ(page("prueba", "LANG=eng"),
            std::string(mgrHdr) + "<p>Access denied eng TR_NO_SUCH_KEY</p>\n");
  EXPECT_EQ(page("prueba", "LANG=esp"),
            std::string(mgrHdr) + "<p>Acceso denegado esp TR_NO_SUCH_KEY</p>\n");
  // An unknown code keeps its (escaped) text and finds no texts.
  EXPECT_EQ(page("prueba", "LANG=z<z"),
            std::string(mgrHdr) + "<p>TR_STOP_TITULO z&lt;z TR_NO_SUCH_KEY</p>\n");
  // No LANG: MANAGER_ERROR in the default language; missing template: its name, escaped.
  EXPECT_NE(page("prueba", "a=1").find("the request names no language"), std::string::npos);
  std::string missing = page("no<such>", "LANG=esp");
  EXPECT_NE(missing.find("no se encuentra la plantilla de p\xe1gina no&lt;such&gt;"),
            std::string::npos)
      << missing;
  // A name that climbs out of the template directory is answered like any missing template.
  EXPECT_NE(page("../etc/admin", "LANG=eng").find("cannot be found"), std::string::npos);
  // A page with a code the catalogue does not know is shown in the default language.
  std::string q = "LANG=xyz";
  std::string menusup = Capture([&](int s) { Menusup(&q[0], s); });
  EXPECT_NE(menusup.find("lang=\"eng\""), std::string::npos);
}

TEST(PageOutput, MenuFollowsTheClusterFlag) {
  CAdminInstall install;
  auto menu = [] {
    std::string q = "LANG=eng";
    return Capture([&](int s) { Menu(&q[0], s); });
  };
  std::string off = menu();
  EXPECT_NE(off.find("/activar.gif"), std::string::npos);
  EXPECT_NE(off.find("/clusters3.gif"), std::string::npos);
  // The menu script compares the flag with '1' as quoted text, so the flag's value shows up in the
  // page as '0' or '1'.
  EXPECT_NE(off.find("'0' === '1'"), std::string::npos);
  install.SetClusterFlag("1");
  std::string on = menu();
  EXPECT_NE(on.find("/desactivar.gif"), std::string::npos);
  EXPECT_NE(on.find("/clusters.gif"), std::string::npos);
  EXPECT_NE(on.find("'1' === '1'"), std::string::npos);
  EXPECT_EQ(on.find("$"), std::string::npos) << "every marker of the menu is replaced";
  // Without cluster.conf the menu answer is empty; with one token, the flag error page.
  std::remove(install.File("etc/cluster.conf").c_str());
  // With no cluster.conf, ReadClusterFlag returns 2 and writes nothing (see ClusterRelayTest), so
  // the menu writes nothing either.
  EXPECT_EQ(menu(), "");
  install.Dir().Write("etc/cluster.conf", "0\r\n");
  EXPECT_NE(menu().find("Error: Reading cluster flag from cluster.conf"), std::string::npos);
}

TEST(PageOutput, CountersAndLogFlush) {
  CAdminInstall install;
  auto page = [](void (*fn)(char *, int), const char *query) {
    std::string q = query;
    return Capture([&](int s) { fn(&q[0], s); });
  };
  // id=1 answers the literal 1 and id=2 the total of requests. Any other id value answers the
  // total of blocks, and a query without id answers nothing at all.
  EXPECT_EQ(page(Estadisticas, "id=1"), std::string(mgrHdr) + "1");
  EXPECT_EQ(page(Estadisticas, "id=2"),
            std::string(mgrHdr) + std::to_string(g_Service.getTotalPeticion()));
  EXPECT_EQ(page(Estadisticas, "id=x"),
            std::string(mgrHdr) + std::to_string(g_Service.getTotalBloqueos()));
  EXPECT_EQ(page(Estadisticas, "other=1"), "");
  std::string flush = page(CGIFlushLogs, "LANG=esp");
  std::string body = Body(flush);
  // The header's Content-Length has to equal the size of the body that follows it.
  EXPECT_NE(flush.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("onload=\"alert('La operaci\xf3n se ha realizado.');history.back();\";"),
            std::string::npos)
      << body;
}
