/*
 * Tests how pages are written out. GetTranslatedLine swaps $TR_...$ markers for catalogue text,
 * and ReplaceInLine swaps one marker for a value. The escape helpers are checked along with error
 * and refusal pages captured through a socket pair, where Body splits off the head. Finally, a
 * page template gets a history script in its head while a CHistoryEntry is alive.
 */
#include "web/pages/PageOutput.h"

#include <gtest/gtest.h>

#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"
#include "tests/web/WebTestKit.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/HistoryEntry.h"

using namespace klvtest;

namespace {

std::string Translate(CIdioma &catalogue, const std::string &text, const char *lang = "eng") {
  // fmemopen reads the string as a file; in "r" mode nothing is written through the cast pointer.
  FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  std::string out;
  // Each translated line is handed back as a new[] buffer; null ends the loop.
  while (char *line = GetTranslatedLine(f, lang, catalogue, "$TR_")) {
    out += line;
    delete[] line;
  }
  fclose(f);
  return out;
}

}  // namespace

TEST(PageOutput, TranslationMarkers) {
  CTempDir dir;
  CScopedInstallDir install(dir.Path());
  // The text of TR_HOLA holds its own marker, and the first case shows it is not translated again.
  dir.Write("manager/eng/Mensajes.txt", "TR_HOLA Hello $TR_HOLA$\nTR_B bee\n");
  CIdioma catalogue;
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"<p>$TR_HOLA$ $LANG$</p>\n", "<p>Hello $TR_HOLA$ $LANG$</p>\n"},
      {"$TR_B$$TR_B$ and $TR_NONE$\n", "beebee and TR_NONE\n"},
      {"$TR_HOLA x$ $TR_B$\n", "$TR_HOLA x$ bee\n"},
      {"open $TR_B\n", "open $TR_B\n"},
      {"cut\n$TR_B$ without line feed", "cut\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Translate(catalogue, c.in), c.out) << c.in;
  std::string longLine = std::string(3000, 'x') + "$TR_B$\n";
  // A 3000-character line is still translated whole.
  EXPECT_EQ(Translate(catalogue, longLine), std::string(3000, 'x') + "bee\n");
}

TEST(PageOutput, ReplaceInLine) {
  auto run = [](const char *line, const char *marker, const char *value) {
    char *copy = new char[strlen(line) + 1];
    strcpy(copy, line);
    char *out = ReplaceInLine(copy, marker, value);
    std::string s = out;
    delete[] out;
    return s;
  };
  EXPECT_EQ(run("a $LANG$ b $LANG$", "$LANG$", "eng"), "a eng b eng");
  // A value that itself holds the marker is not scanned again.
  EXPECT_EQ(run("a $LANG$", "$LANG$", "x$LANG$y"), "a $LANG$");
  EXPECT_EQ(run("nothing", "$LANG$", "eng"), "nothing");
}

TEST(PageOutput, Escapes) {
  EXPECT_EQ(klv::foundation::HtmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(klv::foundation::ScriptEscape("a'b\\c\nd\re</script>"),
            "a\\'b\\\\c\\nd\\re\\u003c/script>");
  EXPECT_EQ(klv::web::AlertAttribute("l'heure \"x\""),
            "onload=\"alert('l\\'heure \\&quot;x\\&quot;')\"");
  // Only the first %s is filled; the rest stay as written.
  EXPECT_EQ(klv::web::FormatWithOne("No %s here %s %d", "<x>"), "No <x> here %s %d");
}

TEST(PageOutput, ErrorPageLengthMatchesItsBody) {
  for (size_t n : {size_t(0), size_t(10), size_t(4900), size_t(20000)}) {
    std::string message(n, 'm');
    std::string page = Capture([&](int s) { WriteErrorPage(s, message.c_str()); });
    size_t at = page.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos);
    int length = atoi(page.c_str() + at + 16);
    EXPECT_EQ(static_cast<size_t>(length), Body(page).size()) << n;
    // The whole page stays within 4999 bytes, so the 20000-character message is cut, and
    // Content-Length still matches the body.
    EXPECT_LE(page.size(), 4999u);
    EXPECT_EQ(Body(page).compare(0, 12, "<html><body>"), 0);
  }
  // Content-Length 30 counts "<html><body>" (12), "Hi" (2), "</body></html>" (14) and CRLF (2).
  EXPECT_EQ(Capture([](int s) { WriteErrorPage(s, "Hi"); }),
            "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: "
            "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: "
            "30\r\n\r\n<html><body>Hi</body></html>\r\n");
}

TEST(PageOutput, RefusalPageIsAnErrorPageThatGoesBackToTheForm) {
  // The frame of every error page (what a client that reads answers looks for), the text,
  // and a script that can neither be ended nor broken by the text; a long text is cut
  // before the script, which stays whole.
  struct Case {
    std::string message, script;
  } cases[] = {
      {"Hi", "alert('Hi')"},
      {"l'heure </script><b>", "alert('l\\'heure \\u003c/script>\\u003cb>')"},
      {std::string(3000, 'm'), "alert('" + std::string(1500, 'm') + "')"},
  };
  for (const Case &c : cases) {
    std::string page = Capture([&](int s) { klv::web::WriteRefusalPage(s, c.message); });
    std::string body = Body(page);
    size_t at = page.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(static_cast<size_t>(atoi(page.c_str() + at + 16)), body.size());
    // The text is cut to 1500 characters, and the script carries the same cut text, escaped.
    std::string text = c.message.substr(0, 1500);
    EXPECT_EQ(body, "<html><body>" + text + "<script>" + c.script +
                        ";history.back();</script></body></html>\r\n")
        << c.message.substr(0, 40);
  }
}

TEST(PageOutput, APageThatAnswersAChangeKeepsTheAddressOfItsResultInTheHistory) {
  CTempDir dir;
  CScopedInstallDir install(dir.Path());
  const std::string head = "<html><head>\n<title>t</title></head>\n";
  const std::string rest = "<body></head></body></html>\n";
  dir.Write("manager/plantillas/p.htm", head + rest);
  // Renders template p for LANG=eng; the query is a writable array for the helpers.
  auto page = [&]() {
    char query[] = "LANG=eng";
    char lang[1024];
    return Capture([&](int s) {
      klv::web::RunPageLoop(GetLangAndOpenFile(query, s, "p", lang, false), s, lang, nullptr);
    });
  };
  // Without a change: the template as it is.
  EXPECT_EQ(page(), head + rest);
  struct Case {
    const char *address, *script;
  } cases[] = {
      {"/cgi-bin/reglas?LANG=eng&NombreRegla=R1", "/cgi-bin/reglas?LANG=eng&NombreRegla=R1"},
      // The request's own bytes cannot end the string or the script.
      {"/cgi-bin/reglas?LANG=eng&NombreRegla=a'b</script>",
       "/cgi-bin/reglas?LANG=eng&NombreRegla=a\\'b\\u003c/script>"},
  };
  for (const Case &c : cases) {
    klv::web::CHistoryEntry entry(c.address);
    // Once, before the end of the head, ahead of every script of the page.
    EXPECT_EQ(page(), "<html><head>\n<title>t</title><script>history.replaceState(null, '', '" +
                          std::string(c.script) + "');</script></head>\n" + rest)
        << c.address;
    // The entry is used up by the first page.
    EXPECT_EQ(page(), head + rest) << "a second page of the same request";
  }
  // After the entry is gone, pages are unchanged.
  EXPECT_EQ(page(), head + rest);
}
