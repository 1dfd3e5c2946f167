/*
 * Reporter pages. The launch page loads etc/reporter.conf, or defaults with the local address, and
 * probes the reporter's index page over HTTP. It then shows the reporter page, whose onload
 * handler redirects when an answer came and alerts when none did. The store page decodes and
 * checks the form's address, writes the address and port to the same file, and shows the page
 * again. ServeReporter fills the template with HTML-escaped copies of both values.
 */
#include "admin/system/ReporterPages.h"

#include <string.h>

#include <string>

#include "admin/pages/PageFields.h"
#include "foundation/net/HttpClient.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "process/settings/Config.h"
#include "updates/settings/Reporter.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using klv::foundation::HtmlEscape;
using namespace klv::web;

namespace {

constexpr size_t kMaxAddress = 255;

std::string ReporterFile() {
  return KlvInstallPath("etc/reporter.conf");
}

void ServeReporter(char *query, int socket, const std::string &ip, const std::string &port,
                   const char *onload) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "reporter", lang);
  if (!file) return;
  // Escaped because the address and port come from the form or the file and go into the page's
  // HTML.
  std::string shownIp = HtmlEscape(ip);
  std::string shownPort = HtmlEscape(port);
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$REPORTER_IP$", shownIp);
    ReplaceAll(line, "$REPORTER_PORT$", shownPort);
    ReplaceAll(line, "$INSERT_ONLOAD$", onload);
  });
}

bool IsStorableAddress(const char *text) {
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p, ++n)
    if (*p < ' ' || *p == 127 || *p == '"' || *p == '#') return false;
  return n <= kMaxAddress;
}

}  // namespace

void CGILaunchReporter(char *query, int socket) {
  char lang[kFieldSize];
  if (!ReadLang(query, socket, lang)) return;
  CReporter reporter;
  if (!reporter.Load(ReporterFile().c_str())) {
    reporter.SetDefaultValues();
    char local[64] = "";
    // Only when the file could not be loaded: a loaded file keeps its own address.
    if (g_Config.GetLocalIP(local) && local[0]) reporter.SetReporterIp(local);
  }
  char ip[kMaxAddress + 1];
  reporter.GetReporterIp(ip, sizeof ip);
  int port = reporter.GetReporterPort();
  std::string path = std::string("/cgi-bin/index?LANG=") + lang;
  char answer[4096];
  int size = sizeof answer;
  GetInetFullResponse(ip, port, nullptr, nullptr, nullptr, 0, nullptr, nullptr, path.c_str(), size,
                      answer);
  // A positive size after the call is taken to mean the reporter answered the probe.
  ServeReporter(query, socket, ip, std::to_string(port),
                size > 0 ? "onload=fnRedirectReporter()" : "onload=fnShowAlert()");
}

bool CGIStoreReporter(char *query, int socket) {
  char lang[kFieldSize], ip[kFieldSize], port[kFieldSize];
  int number = 0;
  if (!ReadField(query, "LANG", lang) || !ReadField(query, "ReporterIp", ip) ||
      !ReadField(query, "ReporterPort", port) || !ParseNumber(port, number)) {
    WriteCatalogueError(socket, g_Config.GetDefLang().c_str(), "MANAGER_ERROR");
    return false;
  }
  // The form sends the address escaped as its page's ISO-8859-1 (an IPv6 address's ':' as
  // %3A); decoded once, the file holds the address typed, which the probe and the page's
  // link to the product use, and a later save sends it back unchanged.
  if (!DecodeInPlace(ip) || !IsStorableAddress(ip)) {
    WriteCatalogueRefusal(socket,
                          g_clIdioma.IsValidLang(lang) ? lang : g_Config.GetDefLang().c_str(),
                          "NO_REPORTER_DIRECCION");
    return false;
  }
  CReporter reporter;
  // The onload argument records whether a file existed before this save: 1 when reporter.conf
  // loaded, 0 when it did not. Loading first also keeps the file's other settings in what Store
  // writes.
  const char *onload = reporter.Load(ReporterFile().c_str()) ? "onload=fnRedirectFilter(1)"
                                                             : "onload=fnRedirectFilter(0)";
  reporter.SetReporterIp(ip);
  reporter.SetReporterPort(number);
  // The not-saved page's own result becomes this page's result.
  if (!reporter.Store(ReporterFile().c_str())) return WriteNotSavedPage(socket, lang);
  // Shows the decoded address and the port text as the form sent it.
  ServeReporter(query, socket, ip, port, onload);
  return true;
}
