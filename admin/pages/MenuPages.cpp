/*
 * Serves the menu frames, the plain template pages, the counters page and the request-log flush.
 * Each handler reads its fields from the query, writes its whole answer to the socket and keeps no
 * state. Template pages get mgrHdr and then RunPageLoop over the open file, with an edit function
 * where markers need filling; Menu asks ReadClusterFlag first, and its flag picks the button
 * images.
 */
#include "admin/pages/MenuPages.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "admin/relay/ClusterRelay.h"
#include "filter/rules/UsageCounters.h"
#include "foundation/text/WebEscape.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using klv::foundation::HtmlEscape;
using namespace klv::web;

void TextoHtml(char *query, int socket, const char *name) {
  char lang[1024];
  if (!GetInput(query, "LANG", lang)) {
    WriteCatalogueError(socket, g_Config.GetDefLang().c_str(), "MANAGER_ERROR");
    return;
  }
  FILE *file = nullptr;
  // A null name, or one holding '/' or '..', opens nothing and falls to the NO_PLANTILLA_HTM page;
  // the 'e' mode flag (glibc) opens the file close-on-exec.
  if (name && !strchr(name, '/') && !strstr(name, ".."))
    file = fopen(TemplatePath(name).c_str(), "re");
  if (!file) {
    WriteErrorPage(socket, FormatWithOne(g_clIdioma.Mensaje(lang, "NO_PLANTILLA_HTM"),
                                         HtmlEscape(name ? name : ""))
                               .c_str());
    return;
  }
  WriteText(socket, mgrHdr);
  RunPageLoop(file, socket, lang, nullptr);
}

void Menu(char *query, int socket) {
  int flag = ReadClusterFlag(socket);
  // Flag 2 ends the handler with no page written here.
  if (flag == 2) return;
  char lang[1024];
  FILE *file = GetLangAndOpenFile(query, socket, "menu", lang);
  if (!file) return;
  // Flag 1 gives desactivar.gif, clusters.gif and "1"; any other value gives activar.gif,
  // clusters3.gif and "0".
  RunPageLoop(file, socket, lang, [flag](std::string &line) {
    ReplaceAll(line, "$IMG_ACTIVAR$", flag == 1 ? "desactivar.gif" : "activar.gif");
    ReplaceAll(line, "$IMG_CLUSTER$", flag == 1 ? "clusters.gif" : "clusters3.gif");
    ReplaceAll(line, "$FLAG_ACTIVAR$", flag == 1 ? "1" : "0");
  });
}

void Menusup(char *query, int socket) {
  char lang[1024];
  FILE *file = GetLangAndOpenFile(query, socket, "menusup", lang);
  if (!file) return;
  RunPageLoop(file, socket, lang, nullptr);
}

void Estadisticas(char *query, int socket) {
  char id[1024];
  if (!GetInput(query, "id", id)) return;
  std::string body;
  // Any id other than "1" or "2", including an empty one, answers the blocked count.
  if (strcmp(id, "1") == 0)
    body = "1";
  else if (strcmp(id, "2") == 0)
    body = std::to_string(g_Service.getTotalPeticion());
  else
    body = std::to_string(g_Service.getTotalBloqueos());
  WriteText(socket, std::string(mgrHdr) + body);
}

void CGIFlushLogs(char *query, int socket) {
  g_RequestLog.Flush();
  char lang[1024];
  // The log is already flushed, so a missing LANG only falls back to the default language instead
  // of giving an error page.
  if (!GetInput(query, "LANG", lang))
    snprintf(lang, sizeof lang, "%s", g_Config.GetDefLang().c_str());
  std::string message = g_clIdioma.Mensaje(lang, "TR_COMUN9");
  std::string body =
      "<html><head><title>KELVANE</title><META NAME=\"pragma\" CONTENT=\"no-cache\"><META "
      "HTTP-EQUIV=\"Cache-Control\" CONTENT=\"no-cache\"><META HTTP-EQUIV=\"expires\" "
      "CONTENT=\"Tue, 26 Aug 1997 02:15:00 GMT\"></head><body " +
      AlertAttribute(message).substr(0, AlertAttribute(message).size() - 1) +
      ";history.back();\";></body></html>";
  std::string answer =
      "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nContent-Type: text/html\r\n\r\n" + body;
  WriteText(socket, answer);
}
