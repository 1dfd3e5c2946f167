#include "auth/server/AuthPages.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/containers/Buf.h"
#include "process/settings/Config.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

namespace {

// The error page: the message framed like every error page of the web servers, the
// whole answer held to 5,000 bytes with a Content-Length that matches what is sent.
void ErrorPage(CBuf &out, const std::string &message) {
  static const char kHead[] =
      "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: text/html\r\n"
      "Accept-Ranges: bytes\r\nContent-Length: %d\r\n\r\n";
  static const char kOpen[] = "<html><body>";
  static const char kClose[] = "</body></html>\r\n";
  std::string body = message;
  // Head (at most 150 bytes with its number) and frame must fit beside the message.
  const size_t room = 5000 - 150 - (sizeof(kOpen) - 1) - (sizeof(kClose) - 1);
  if (body.size() > room) body.resize(room);
  char head[200];
  int n = snprintf(head, sizeof(head), kHead,
                   static_cast<int>(body.size() + sizeof(kOpen) - 1 + sizeof(kClose) - 1));
  out.BufConcat(head, static_cast<unsigned long>(n));
  out.BufConcat(kOpen, sizeof(kOpen) - 1);
  out.BufConcat(body.data(), body.size());
  out.BufConcat(kClose, sizeof(kClose) - 1);
}

// Builds a template page into out: mgrHdr, then every translated line with the page's
// markers replaced. The missing-template page names the template by name.
void TemplatePage(CBuf &out, const char *name, const std::string &lang,
                  const std::vector<std::pair<const char *, std::string>> &markers) {
  std::string path = klv::web::TemplatePath(name);
  FILE *file = fopen(path.c_str(), "r");
  if (!file) {
    ErrorPage(out,
              klv::web::FormatWithOne(g_clIdioma.Mensaje(lang.c_str(), "NO_PLANTILLA_HTM"), name));
    return;
  }
  out.BufConcat(mgrHdr, strlen(mgrHdr));
  while (char *line = GetTranslatedLine(file, lang.c_str(), g_clIdioma, "$TR_")) {
    std::string text = line;
    delete[] line;
    for (const auto &marker : markers) klv::web::ReplaceAll(text, marker.first, marker.second);
    out.BufConcat(text.data(), text.size());
  }
  fclose(file);
}

// LANG of the query, or the MANAGER_ERROR page (in the default language) and false.
bool QueryLanguage(const char *query, CBuf &out, std::string &lang) {
  char value[1024];
  if (!query || !GetInput(query, "LANG", value)) {
    std::string def = g_Config.GetDefLang();
    ErrorPage(out, g_clIdioma.Mensaje(def.c_str(), "MANAGER_ERROR"));
    return false;
  }
  lang = value;
  return true;
}

}  // namespace

void CGILoggedConsole(const char *url, CBuf &out) {
  std::string lang = g_Config.GetDefLang();
  TemplatePage(out, "logConsole", lang,
               {{"$LANG$", klv::foundation::HtmlEscape(lang)},
                {"$REDIRECTION$", klv::foundation::HtmlEscape(url ? url : "")}});
}

void CGIAuthSession(const char *query, CBuf &out) {
  std::string lang;
  if (!QueryLanguage(query, out, lang)) return;
  TemplatePage(out, "authsession", lang, {{"$LANG$", klv::foundation::HtmlEscape(lang)}});
}

void CGIAuthLogOut(const char *query, CBuf &out) {
  std::string lang;
  if (!QueryLanguage(query, out, lang)) return;
  TemplatePage(out, "authlogout", lang, {});
}
