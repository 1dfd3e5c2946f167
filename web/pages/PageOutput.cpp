/*
 * Streams the manager's HTML templates to a client socket and writes the shared error and refusal
 * pages. GetLangAndOpenFile settles the language and opens the template, writing mgrHdr unless
 * told not to. RunPageLoop then takes each line from GetTranslatedLine, which swaps "$TR_key$"
 * markers for catalogue texts, applies "$LANG$" and the caller's edit, inserts the history script
 * before the first "</head>", and writes the line. Lines returned by GetTranslatedLine and
 * ReplaceInLine are new[] buffers that the caller frees with delete[].
 */
#include "web/pages/PageOutput.h"

#include <string.h>

#include <memory>

#include "foundation/system/ProgramSettings.h"
#include "foundation/text/TextHelpers.h"
#include "process/settings/Config.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/HistoryEntry.h"

const char mgrHdr[] =
    "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: text/html\r\n\r\n";

using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;

namespace {

// The whole error page, headers included, stays below this many bytes.
constexpr size_t kErrorPageSize = 5000;

// Copies text with its terminating NUL into a new[] buffer that the caller releases with delete[].
char *NewCopy(const std::string &text) {
  char *out = new char[text.size() + 1];
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

namespace klv::web {

std::string AlertText(const std::string &text) {
  std::string out;
  // Script escaping comes first and attribute escaping second, because the browser decodes the
  // attribute's character references before it runs the script.
  for (char c : ScriptEscape(text)) {
    if (c == '"')
      out += "&quot;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

std::string AlertAttribute(const std::string &message) {
  return "onload=\"alert('" + AlertText(message) + "')\"";
}

void ReplaceAll(std::string &line, const char *marker, const std::string &value) {
  size_t n = strlen(marker);
  // An empty marker would match at every position, so it leaves line untouched, as does a value
  // containing the marker.
  if (n == 0 || value.find(marker) != std::string::npos) return;
  size_t pos = 0;
  while ((pos = line.find(marker, pos)) != std::string::npos) {
    line.replace(pos, n, value);
    // The search resumes after the inserted value, so value is never rescanned: "$A$x$A$" with
    // value "1" gives "1x1".
    pos += value.size();
  }
}

std::string FormatWithOne(const char *format, const std::string &arg) {
  std::string out = format ? format : "";
  // Only the first "%s" is replaced: "No %s (%s)" with arg "x" gives "No x (%s)". A null format
  // gives an empty string.
  size_t pos = out.find("%s");
  if (pos != std::string::npos) out.replace(pos, 2, arg);
  return out;
}

bool WriteText(int socket, const std::string &text) {
  if (text.empty()) return true;
  // An empty text counts as written without calling mywrite.
  return mywrite(socket, text.data(), static_cast<int>(text.size())) > 0;
}

void WriteCatalogueError(int socket, const char *lang, const char *key) {
  WriteErrorPage(socket, g_clIdioma.Mensaje(lang, key));
}

void WriteRefusalPage(int socket, std::string message) {
  // The message appears twice within the error page's 5,000 bytes; the script stays whole.
  if (message.size() > 1500) message.resize(1500);
  WriteErrorPage(
      socket, (message + "<script>alert('" + ScriptEscape(message) + "');history.back();</script>")
                  .c_str());
}

void WriteCatalogueRefusal(int socket, const char *lang, const char *key) {
  WriteRefusalPage(socket, g_clIdioma.Mensaje(lang, key));
}

std::string TemplatePath(const char *name) {
  return KlvInstallPath((std::string("manager/plantillas/") + name + ".htm").c_str());
}

void RunPageLoop(FILE *file, int socket, const char *lang,
                 const std::function<void(std::string &)> &edit, bool stopOnFailure) {
  if (!file) return;
  std::string escapedLang = HtmlEscape(lang ? lang : "");
  // Stays true until the history script has gone in, so the script is inserted at most once even
  // if later lines hold "</head>".
  bool headOpen = true;
  for (;;) {
    // A null result means the end of the file, or a last line without a line feed, and ends the
    // loop.
    std::unique_ptr<char[]> raw(GetTranslatedLine(file, lang, g_clIdioma, "$TR_"));
    if (!raw) break;
    std::string line = raw.get();
    // Translated texts are searched for "$LANG$", but values that edit inserts afterwards are not.
    ReplaceAll(line, "$LANG$", escapedLang);
    if (edit) edit(line);
    // A page that answers a change keeps the address of its result in the history, set
    // in its head, before its body and the body's scripts.
    size_t headEnd = headOpen ? line.find("</head>") : std::string::npos;
    if (headEnd != std::string::npos) {
      line.insert(headEnd, CHistoryEntry::TakeScript());
      headOpen = false;
    }
    // Without stopOnFailure the rest of the template is still read and written. The file is closed
    // either way.
    if (!WriteText(socket, line) && stopOnFailure) break;
  }
  fclose(file);
}

}  // namespace klv::web

using namespace klv::web;

void WriteErrorPage(int socket, const char *message) {
  static const char kHead[] =
      "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: text/html\r\n"
      "Accept-Ranges: bytes\r\nContent-Length: ";
  std::string body = message ? message : "";
  // Cut the message first, so that the announced length is the length sent.
  size_t room = kErrorPageSize - 1 - (sizeof kHead - 1) - 8 - 4 - 28;
  if (body.size() > room) body.resize(room);
  // Content-Length counts the body plus its 28 bytes of markup, not the header lines.
  std::string page = kHead + std::to_string(body.size() + 28) + "\r\n\r\n<html><body>" + body +
                     "</body></html>\r\n";
  WriteText(socket, page);
}

FILE *GetLangAndOpenFile(char *query, int socket, const char *name, char *lang, bool writeHeader) {
  if (!GetInput(query, "LANG", lang)) {
    std::string def = g_Config.GetDefLang();
    WriteCatalogueError(socket, def.c_str(), "MANAGER_ERROR");
    return nullptr;
  }
  // The bound of 1024 relies on lang having the size the header requires.
  if (!g_clIdioma.IsValidLang(lang)) snprintf(lang, 1024, "%s", g_Config.GetDefLang().c_str());
  // The "e" in the mode sets close-on-exec on the descriptor.
  FILE *file = fopen(TemplatePath(name).c_str(), "re");
  if (!file) {
    WriteErrorPage(
        socket,
        FormatWithOne(g_clIdioma.Mensaje(lang, "NO_PLANTILLA_HTM"), HtmlEscape(name)).c_str());
    return nullptr;
  }
  if (writeHeader) WriteText(socket, mgrHdr);
  return file;
}

char *GetTranslatedLine(FILE *file, const char *lang, CIdioma &catalogue, const char *prefix) {
  if (!file) return nullptr;
  std::string line;
  char piece[1024];
  bool whole = false;
  // Pieces of up to 1023 characters are joined until the text ends in a line feed, so long lines
  // still arrive whole.
  while (fgets(piece, sizeof piece, file)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') {
      whole = true;
      break;
    }
  }
  if (!whole) return nullptr;
  // A null or empty prefix falls back to "$TR_".
  const char *marker = prefix && *prefix ? prefix : "$TR_";
  size_t markerLen = strlen(marker);
  std::string out;
  out.reserve(line.size());
  size_t pos = 0;
  for (;;) {
    size_t at = line.find(marker, pos);
    if (at == std::string::npos) {
      out.append(line, pos, std::string::npos);
      break;
    }
    out.append(line, pos, at - pos);
    size_t keyStart = at + markerLen;
    size_t end = line.find_first_of("$ \t\n", keyStart);
    // The key must end at a '$'. If a space, tab or line feed comes first, or nothing does, the
    // prefix is copied as it stands and scanning resumes just after it: "$TR_ a$" stays unchanged.
    if (end == std::string::npos || line[end] != '$') {
      out.append(marker);
      pos = keyStart;
      continue;
    }
    // The catalogue key is always "TR_" plus the name, whatever prefix was passed.
    std::string key = "TR_" + line.substr(keyStart, end - keyStart);
    out += catalogue.Mensaje(lang, key.c_str());
    pos = end + 1;
  }
  return NewCopy(out);
}

char *ReplaceInLine(char *line, const char *marker, const char *value) {
  if (!line || !marker || !value) return line;
  std::string text = line;
  // In these cases the same pointer comes back unfreed, so the caller must always keep the
  // returned pointer.
  if (strstr(value, marker) || !strstr(line, marker)) return line;
  ReplaceAll(text, marker, value);
  delete[] line;
  return NewCopy(text);
}
