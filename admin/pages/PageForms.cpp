/*
 * Shared parts of the settings pages in klv::admin: serving or refusing a template, reading LANG
 * with a default fallback, and decoding fields while detecting a decoded NUL. The file also builds
 * alert messages and option rows, checks that a value can be stored, replaces page and list
 * markers in a template line, and empties the group cache. No function keeps state between calls.
 */
#include "admin/pages/PageForms.h"

#include <stdlib.h>
#include <string.h>

#include "admin/pages/PageFields.h"
#include "auth/groups/UserGroups.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/text/WebEscape.h"
#include "process/settings/Config.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace klv::admin {

void ServeTemplate(FILE *file, int socket, const char *lang,
                   const std::function<void(std::string &)> &edit, bool stopOnFailure) {
  // A null file writes nothing, not even the header.
  if (!file) return;
  WriteText(socket, mgrHdr);
  RunPageLoop(file, socket, lang, edit, stopOnFailure);
}

void RefuseTemplate(FILE *file, int socket, const char *lang, const char *key) {
  if (file) fclose(file);
  WriteCatalogueError(socket, lang, key);
}

bool ReadActionLang(const char *query, int socket, char *lang) {
  if (!GetInput(query, "LANG", lang)) {
    WriteCatalogueError(socket, g_Config.GetDefLang().c_str(), "MANAGER_ERROR");
    return false;
  }
  // An unknown code such as "xyz" becomes the default language, bounded by kFieldSize since lang
  // is a field buffer.
  if (!g_clIdioma.IsValidLang(lang))
    snprintf(lang, kFieldSize, "%s", g_Config.GetDefLang().c_str());
  return true;
}

bool ReadField(const char *query, const char *name, char *value) {
  return GetInput(query, name, value);
}

bool DecodeInPlace(char *value) {
  // The length ParseEscape gives when no escape produces a NUL.
  size_t expected = 0;
  int state = 0;
  for (const char *p = value; *p; ++p) {
    if (state == 1)
      state = 2;
    else if (state == 2) {
      ++expected;
      state = 0;
    } else if (*p == '%')
      state = 1;
    else
      ++expected;
  }
  ParseEscape(value);
  return strlen(value) == expected;
}

bool ReadDecodedField(const char *query, const char *name, char *value) {
  return GetInput(query, name, value) && DecodeInPlace(value);
}

std::string AlertMensaje(const char *lang, const char *key) {
  return AlertAttribute(g_clIdioma.Mensaje(lang, key));
}

std::string AlertCallMensaje(const char *lang, const char *key) {
  return "alert('" + AlertText(g_clIdioma.Mensaje(lang, key)) + "')";
}

std::string AlertAndBackAnswer(const std::string &text) {
  return fields::NoCacheAnswer(
      "<html><head><title>KELVANE</title><META NAME=\"pragma\" CONTENT=\"no-cache\"><META "
      "HTTP-EQUIV=\"Cache-Control\" CONTENT=\"no-cache\"><META HTTP-EQUIV=\"expires\" "
      "CONTENT=\"Tue, 26 Aug 1997 02:15:00 GMT\"></head><body onload=\"alert('" +
      AlertText(text) + "');history.back();\";></body></html>");
}

bool IsStorableValue(const char *text, const char *separators, size_t maxLength) {
  if (!text) return false;
  size_t n = strlen(text);
  // Length is tested first; bytes from 0x80 up and an empty text pass, and with separators "#",
  // "a#b" is refused.
  if (n > maxLength) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '"') return false;
    if (separators && strchr(separators, c)) return false;
  }
  return true;
}

long ReadNumber(const char *text) {
  return text ? strtol(text, nullptr, 10) : 0;
}

void ReplaceMarkers(std::string &line, const MarkerList &markers) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    // Each '$' is tried against the markers in list order and the first match wins, so a marker
    // that is the start of a longer one must come after it. An unmatched '$' is copied and the
    // search resumes one past it: markers {"$A$" → "x"} turn "1$$A$" into "1$x".
    size_t at = line.find('$', pos);
    if (at == std::string::npos) break;
    const std::pair<const char *, std::string> *hit = nullptr;
    for (const auto &m : markers)
      if (line.compare(at, strlen(m.first), m.first) == 0) {
        hit = &m;
        break;
      }
    if (!hit) {
      out.append(line, pos, at + 1 - pos);
      pos = at + 1;
      continue;
    }
    out.append(line, pos, at - pos);
    out += hit->second;
    pos = at + strlen(hit->first);
  }
  out.append(line, pos, std::string::npos);
  line.swap(out);
}

bool ExpandListMarker(std::string &line, const ListMarkerList &lists) {
  for (const auto &l : lists) {
    size_t at = line.find(l.first);
    // Only the matching entry's function runs, and only the first occurrence of its marker is
    // replaced.
    if (at == std::string::npos) continue;
    std::string rows = l.second();
    line.replace(at, strlen(l.first), rows);
    return true;
  }
  return false;
}

std::string OptionRow(const std::string &value, bool selected) {
  std::string v = HtmlEscape(value);
  return "<option value=\"" + v + "\"" + (selected ? " selected" : "") + ">" + v + "</option>";
}

std::string URLRow(const std::string &url) {
  std::string v = HtmlEscape("http://" + url);
  return "<option value=\"" + v + "\">" + v + "</option>";
}

std::string ScriptText(const char *name, const std::string &value) {
  return std::string(name) + " = '" + ScriptEscape(value) + "';\n";
}

bool WriteNotSavedPage(int socket, const char *lang) {
  // An unknown lang falls back to the default language so the refusal page can still be read.
  WriteCatalogueRefusal(socket, g_clIdioma.IsValidLang(lang) ? lang : g_Config.GetDefLang().c_str(),
                        "NO_GUARDA_NADA");
  return true;
}

void ResetGroupCache() {
  g_UserGroups.Clear();
  // Store follows Clear, so the file etc/mapping_groups.dat is written from the emptied cache.
  g_UserGroups.Store(KlvInstallPath("etc/mapping_groups.dat").c_str());
}

}  // namespace klv::admin
