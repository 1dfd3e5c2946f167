// The URL pages of a running kelvane_server: classifying URLs into the administrator's
// lists (and the decision that follows over ICAP), the lists of a category, the URL lists
// of a rule; URLs that a list could not carry are refused with URL_INCORRECTA.
#include <gtest/gtest.h>

#include <string>

#include "tests/admin/PagesTestKit.h"
#include "tests/auth/IdentityDaemon.h"

using namespace klvtest;

namespace {

// An ICAP answer that sends the browser to the block page.
bool Blocked(const std::string &answer) {
  // The block page's path appears in the ICAP answer only when the request is sent there.
  return answer.find("/cgi-bin/stop?") != std::string::npos;
}

}  // namespace

TEST(UrlPages, ClassifiedURLsGoToTheCategoryListAndDecideRequests) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  ASSERT_TRUE(d.Daemon().WaitForPort(d.Inst().filterPort));
  // The same request is sent before and after classifying, so the change in the decision comes
  // from the save alone.
  std::string before = Reqmod(d.Inst().filterPort, "http://server1.test/", "192.0.2.50");
  ASSERT_FALSE(before.empty());
  EXPECT_FALSE(Blocked(before)) << before;

  std::string page = d.Page(
      "/cgi-bin/GuardarClasificacionURL?LANG=eng&URL=ClasURL0%3Dserver1.test%26ClasURL1%3D"
      "HTTP%253A%252F%252FServer2.test%252Fa&pornografia_Pertenece=1");
  EXPECT_NE(page.find(AlertOf("eng", "URL_OK")), std::string::npos) << page;
  // pornografia_Pertenece=1 sends the URLs to the yes list of the category, the file "pornografia"
  // + "yesuser.edu".
  EXPECT_EQ(d.Read("files/pornografiayesuser.edu"), "server1.test\nserver2.test/a\n");
  std::string shown = d.Page("/cgi-bin/ClasificacionURLs?LANG=eng&URL=server1.test");
  EXPECT_NE(shown.find(CatalogueText("eng", "TR_CLASIF12") + " <b>server1.test</b>"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("<li>pornography</li>"), std::string::npos);
  std::string other = d.Page("/cgi-bin/ClasificacionURLs?LANG=eng&URL=unknown.test");
  EXPECT_NE(other.find("<li>" + CatalogueText("eng", "URL_WITHOUTH_CATEGORY") + "</li>"),
            std::string::npos);
  std::string after = Reqmod(d.Inst().filterPort, "http://server1.test/", "192.0.2.50");
  EXPECT_TRUE(Blocked(after)) << after;
  // The redirect names the category by its label and the rule that matched.
  EXPECT_NE(after.find("CAT=[pornography-lu]&RULE=[DenyAdult]"), std::string::npos) << after;
  // Only the save is relayed. The two pages that only show classifications are not.
  EXPECT_EQ(d.Relayed(), "GuardarClasificacionURL\n");
}

TEST(UrlPages, ClassificationRefusesWhatAListCannotCarry) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  // Without a category: the message, nothing stored, the request relayed all the same.
  std::string none = d.Page("/cgi-bin/GuardarClasificacionURL?LANG=eng&URL=ClasURL0%3Dx.test");
  EXPECT_NE(none.find(AlertOf("eng", "NO_CATEGORIA")), std::string::npos);
  EXPECT_EQ(d.Page("/cgi-bin/GuardarClasificacionURL?LANG=eng&juegos_Pertenece=1"),
            ErrorBody("eng", "NO_URL_CLASIFICACION"));
  // A blank, a line feed, a byte outside ASCII once decoded: refused, the good one kept;
  // the message is that of the last URL.
  std::string mixed = d.Page(
      "/cgi-bin/GuardarClasificacionURL?LANG=eng&juegos_NoPertenece=1&URL=ClasURL0%3Dgood.test"
      "%26ClasURL1%3Da%25250Ab.test%26ClasURL2%3Da%252520b.test%26ClasURL3%3D%2525E9.test");
  EXPECT_NE(mixed.find(AlertOf("eng", "URL_INCORRECTA")), std::string::npos) << mixed;
  EXPECT_EQ(d.Read("files/juegosnotuser.edu"), "good.test\n");
  // The save without a category was relayed, but the one without a URL, which gave an error page,
  // was not.
  EXPECT_EQ(d.Relayed(), "GuardarClasificacionURL\nGuardarClasificacionURL\n");
  // The Spanish page keeps category order, the others sort by label.
  std::string esp = d.Page("/cgi-bin/ClasificacionURLs?LANG=esp");
  // Each category's position is located by its input name. In English "azar" comes first, so the
  // order there follows the labels.
  EXPECT_LT(esp.find("name=\"pornografia_Pertenece\""), esp.find("name=\"azar_Pertenece\""));
  std::string eng = d.Page("/cgi-bin/ClasificacionURLs?LANG=eng");
  EXPECT_LT(eng.find("name=\"azar_Pertenece\""), eng.find("name=\"pornografia_Pertenece\""));
  EXPECT_NE(eng.find("models [C]</td>"), std::string::npos) << eng;
  EXPECT_NE(eng.find("translators [CR]</td>"), std::string::npos) << eng;
}

TEST(UrlPages, ListsOfACategory) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string list = d.Page("/cgi-bin/EditarURLsUsuario?LANG=eng&Categoria=juegos&LISTA=Yes");
  EXPECT_NE(list.find("<option value=\"http://puzzles.example.org/*\">"), std::string::npos)
      << list;
  EXPECT_NE(list.find("<strong>games</strong>"), std::string::npos);
  std::string added = d.Page(
      "/cgi-bin/AgregarURLUsuario?LANG=eng&Categoria=juegos&LISTA=Yes&URL=&AgregarURLUsuario0="
      "www.play.test%2Fx&AgregarURLUsuario1=bad%2520url");
  EXPECT_NE(added.find(AlertOf("eng", "URL_OK")), std::string::npos) << added;
  EXPECT_NE(added.find("<option value=\"http://www.play.test/x/\">"), std::string::npos);
  EXPECT_NE(d.Read("files/juegosyesuser.edu").find("www.play.test/x/\n"), std::string::npos);
  EXPECT_EQ(d.Read("files/juegosyesuser.edu").find("bad"), std::string::npos);
  d.Page(
      "/cgi-bin/QuitarURLUsuario?LANG=eng&Categoria=juegos&LISTA=Yes&URL=&QuitarURLUsuario0="
      "http%3A%2F%2Fwww.play.test%2Fx");
  EXPECT_EQ(d.Read("files/juegosyesuser.edu").find("www.play.test"), std::string::npos);
  // yes in lower case names the not-list.
  d.Page(
      "/cgi-bin/AgregarURLUsuario?LANG=eng&Categoria=juegos&LISTA=yes&URL=&"
      "AgregarURLUsuario0=free.test");
  EXPECT_EQ(d.Read("files/juegosnotuser.edu"), "free.test/\n");
  // Emptying the list clears only the yes list; the not list keeps its entry.
  d.Page("/cgi-bin/QuitarAllURLsUsuario?LANG=eng&Categoria=juegos&LISTA=Yes");
  EXPECT_EQ(d.Read("files/juegosyesuser.edu"), "");
  EXPECT_EQ(d.Read("files/juegosnotuser.edu"), "free.test/\n");

  // A redirect category keeps a '#' pattern with its URL; emptying the list keeps the
  // patterns.
  std::string redirect = d.Page(
      "/cgi-bin/AgregarURLUsuario?LANG=eng&Categoria=traductores&LISTA=Yes&URL=&"
      "AgregarURLUsuario0=tr.test%2Fgo%2F%23");
  EXPECT_NE(redirect.find(AlertOf("eng", "URL_OK")), std::string::npos) << redirect;
  EXPECT_NE(d.Read("files/traductoresptnuser.edu").find("tr.test/go/#"), std::string::npos);
  std::string nohash = d.Page(
      "/cgi-bin/AgregarURLUsuario?LANG=eng&Categoria=traductores&LISTA=Yes&URL=&"
      "AgregarURLUsuario0=tr2.test%2Fgo");
  EXPECT_NE(nohash.find(AlertOf("eng", "URL_INCORRECTA")), std::string::npos);
  // Emptying the list leaves the '#' pattern lines in place.
  d.Page("/cgi-bin/QuitarAllURLsUsuario?LANG=eng&Categoria=traductores&LISTA=Yes");
  EXPECT_NE(d.Read("files/traductoresptnuser.edu").find("tr.test/go/#"), std::string::npos);

  // An unknown category, a missing category, a missing LISTA, and a missing URL parameter each
  // answer with their own error page. An empty URL= counts as present.
  EXPECT_EQ(d.Page("/cgi-bin/EditarURLsUsuario?LANG=eng&Categoria=nosuch&LISTA=Yes"),
            ErrorBody("eng", "NO_ENCONTRADA_CATEGORIA"));
  EXPECT_EQ(d.Page("/cgi-bin/EditarURLsUsuario?LANG=eng&LISTA=Yes"),
            ErrorBody("eng", "NO_CATEGORIA_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/AgregarURLUsuario?LANG=eng&Categoria=juegos&URL="),
            ErrorBody("eng", "NO_LISTA"));
  EXPECT_EQ(d.Page("/cgi-bin/AgregarURLUsuario?LANG=eng&Categoria=juegos&LISTA=Yes"),
            ErrorBody("eng", "NO_URL"));
}

TEST(UrlPages, ListsOfARule) {
  CTestInstallOptions o;
  // A configuration holding one rule, R1, whose URL lists the page edits.
  o.files["etc/kelvane.conf"] = "rule R1\n{\n\taction deny\n}\n";
  CPagesDaemon d(o);
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  // Numbered fields up to the first number missing; a bad URL followed by a good one
  // leaves no message.
  std::string page = d.Page(
      "/cgi-bin/AgregarURLYes?LANG=eng&NombreRegla=R1&URLYes=&AgregarURLYes0=bad%20url&"
      "AgregarURLYes1=HTTP%3A%2F%2FWWW.Site.test%3A8080%2FA%2Fb.html%3Bx%3D1%3Fq%3D2&"
      "AgregarURLYes3=skipped.test");
  // No onload attribute means the page carries no alert message.
  EXPECT_EQ(page.find("onload="), std::string::npos) << page;
  std::string rule = RuleBlock(d.Read("etc/kelvane.conf"), "R1");
  EXPECT_NE(rule.find("www.site.test/a/b.html"), std::string::npos) << rule;
  EXPECT_EQ(rule.find("skipped"), std::string::npos);
  EXPECT_EQ(rule.find("bad"), std::string::npos);
  EXPECT_NE(page.find("<option value=\"http://www.site.test/a/b.html\">"), std::string::npos);
  // A line feed left after decoding is refused, and as the only URL its message is shown.
  std::string last =
      d.Page("/cgi-bin/AgregarURLNot?LANG=eng&NombreRegla=R1&URLNot=&AgregarURLNot0=a%0Ab.test");
  EXPECT_NE(last.find(AlertOf("eng", "URL_INCORRECTA")), std::string::npos);
  d.Page("/cgi-bin/AgregarURLNot?LANG=eng&NombreRegla=R1&URLNot=&AgregarURLNot0=ok.test%2F*");
  EXPECT_NE(RuleBlock(d.Read("etc/kelvane.conf"), "R1").find("ok.test/*"), std::string::npos);
  d.Page(
      "/cgi-bin/QuitarURLYes?LANG=eng&NombreRegla=R1&URLYes=&QuitarURLYes0="
      "http%3A%2F%2Fwww.site.test%2Fa%2Fb.html");
  EXPECT_EQ(RuleBlock(d.Read("etc/kelvane.conf"), "R1").find("www.site.test"), std::string::npos);
  // A missing URLYes list, URLNot list or rule name gives its own error page.
  EXPECT_EQ(d.Page("/cgi-bin/AgregarURLYes?LANG=eng&NombreRegla=R1&AgregarURLYes0=x.test"),
            ErrorBody("eng", "NO_URLYES_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/QuitarURLNot?LANG=eng&NombreRegla=R1"),
            ErrorBody("eng", "NO_URLNOT_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/EditarURLsNot?LANG=eng"), ErrorBody("eng", "NO_NOMBRE_REGLA"));
  // The four changes were relayed, including the refused URLNot, but none of the three error pages
  // were.
  EXPECT_EQ(d.Relayed(), "AgregarURLYes\nAgregarURLNot\nAgregarURLNot\nQuitarURLYes\n");
}
