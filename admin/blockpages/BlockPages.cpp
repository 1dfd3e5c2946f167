/*
 * Serves the pages a filtered user is sent to. CGIStop gathers the decision fields from the query
 * and blanks the IP and user unless g_bSendIpUser is set. Before the template is chosen, it forces
 * the configured block-page language into the query. It then streams the translated "stop"
 * template with the language and a script block of escaped assignments filled in. CGIStopRepetidos
 * does the same for "stop2" with only the language, and GetQueuedStopPage hands out one queued
 * answer.
 */
#include "admin/blockpages/BlockPages.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "foundation/text/WebEscape.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/URLQueue.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace klv::admin {

// Each value is script-escaped and set between single quotes, one assignment per line, in the
// order code, rule, url, date, file, cat, ip, user.
std::string StopScriptBlock(const std::string &code, const std::string &rule,
                            const std::string &url, const std::string &date,
                            const std::string &file, const std::string &cat, const std::string &ip,
                            const std::string &user) {
  return "code = '" + ScriptEscape(code) + "';\nrule = '" + ScriptEscape(rule) + "';\nurl = '" +
         ScriptEscape(url) + "';\ndate = '" + ScriptEscape(date) + "';\nfile = '" +
         ScriptEscape(file) + "';\ncat = '" + ScriptEscape(cat) + "';\nip = '" + ScriptEscape(ip) +
         "';\nuser = '" + ScriptEscape(user) + "';\n";
}

// Copies exactly three bytes over the existing value, so the query keeps its length; e.g. marker
// "&LANG=" with lang "xyz" turns "A=1&LANG=abc&B=2" into "A=1&LANG=xyz&B=2".
void OverwriteLang(char *query, const char *marker, const std::string &lang) {
  if (!query || lang.size() != 3) return;
  char *at = strstr(query, marker);
  if (!at) return;
  char *value = at + strlen(marker);
  // A value shorter than three characters before the next '&' or the end, such as in "&LANG=ab&",
  // is left alone, so the copy never writes over the '&' or the terminator.
  if (strcspn(value, "&") < 3) return;
  memcpy(value, lang.data(), 3);
}

}  // namespace klv::admin

using namespace klv::admin;

// value must hold 1,024 bytes: snprintf cuts a longer value to 1,023 characters and always
// terminates it. A null value returns false without looking at the query.
bool GetInputStopURL(const char *query, const char *name, char *value) {
  const char *v = value ? FindInput(query, name) : nullptr;
  if (!v) return false;
  snprintf(value, 1024, "%s", v);
  return true;
}

namespace {

// A missing field becomes the empty string in the script block.
std::string Field(const char *query, const char *name) {
  char value[1024];
  return GetInput(query, name, value) ? value : "";
}

}  // namespace

void CGIStop(char *query, int socket) {
  std::string code = Field(query, "CODE"), rule = Field(query, "RULE"),
              date = Field(query, "DATETIME"), file = Field(query, "FILE"),
              cat = Field(query, "CAT"), user = Field(query, "USER"), ip = Field(query, "IP");
  char url[1024];
  if (!GetInputStopURL(query, "URL", url)) url[0] = 0;
  // With g_bSendIpUser off, the page's ip and user are sent as empty strings.
  if (!g_bSendIpUser) ip.clear(), user.clear();

  std::string blockLang = g_Config.GetBlockPageLang();
  // Must come before GetLangAndOpenFile, which reads LANG from the query to pick the template's
  // catalogue.
  OverwriteLang(query, "&LANG=", blockLang);
  char lang[1024];
  FILE *tmpl = GetLangAndOpenFile(query, socket, "stop", lang);
  if (!tmpl) return;
  std::string script = StopScriptBlock(code, rule, url, date, file, cat, ip, user);
  std::string shownLang = HtmlEscape(blockLang);
  for (;;) {
    std::unique_ptr<char[]> raw(GetTranslatedLine(tmpl, lang, g_clIdioma, "$TR_"));
    if (!raw) break;
    std::string line = raw.get();
    // The language first, so that a URL holding the marker text stays as it was sent.
    ReplaceAll(line, "$LANG$", shownLang);
    ReplaceAll(line, "$INSERT$", script);
    // A failed write to the socket ends the page early; the template is closed either way.
    if (!WriteText(socket, line)) break;
  }
  fclose(tmpl);
}

void CGIStopRepetidos(char *query, int socket) {
  // Here the marker is "LANG=" without the '&', so the first place that text appears in the query
  // is the one overwritten.
  OverwriteLang(query, "LANG=", g_Config.GetBlockPageLang());
  char lang[1024];
  FILE *tmpl = GetLangAndOpenFile(query, socket, "stop2", lang);
  if (!tmpl) return;
  // The language the page is shown in, for the page's lang attribute.
  std::string shownLang = HtmlEscape(lang);
  for (;;) {
    std::unique_ptr<char[]> raw(GetTranslatedLine(tmpl, lang, g_clIdioma, "$TR_"));
    if (!raw) break;
    std::string line = raw.get();
    ReplaceAll(line, "$LANG$", shownLang);
    if (!WriteText(socket, line)) break;
  }
  fclose(tmpl);
}

// Extract takes the entry out of the queue, so each queued answer is sent once; an empty queue
// sends nothing.
void GetQueuedStopPage(char *, int socket) {
  URLQueue::CURL entry = g_urlqueuetimeout.Extract();
  if (entry.IsEmpty()) return;
  WriteText(socket, entry.URL());
}
