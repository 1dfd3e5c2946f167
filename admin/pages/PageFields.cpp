/*
 * Helpers in klv::admin::fields. ReadLang, ReadField and WriteNotSavedPage forward to their
 * klv::admin counterparts. The decoder, the int parser, the list-marker expansion, the option row
 * and the no-cache answer are built here, and nothing is shared between calls.
 */
#include "admin/pages/PageFields.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "admin/pages/PageForms.h"
#include "foundation/text/WebEscape.h"
#include "web/catalogue/Idioma.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using klv::foundation::HtmlEscape;

namespace klv::admin::fields {

namespace {

int HexValue(char first, char second) {
  // As ParseEscape reads the pair: strtol over the two characters.
  char hex[3] = {first, second, '\0'};
  // strtol stops at the first non-hex character: "4G" gives 4, "G4" gives 0.
  return static_cast<int>(strtol(hex, nullptr, 16) & 0xFF);
}

}  // namespace

bool ReadLang(const char *query, int socket, char *lang) {
  return ReadActionLang(query, socket, lang);
}

bool ReadField(const char *query, const char *name, char *value) {
  return klv::admin::ReadField(query, name, value);
}

bool DecodeInPlace(char *value) {
  if (!value) return false;
  std::string out;
  for (size_t i = 0; value[i]; ++i) {
    if (value[i] == '%') {
      // A '%' at the very end, or with one character after it, gives nothing or a byte
      // read from what is there, as ParseEscape does.
      if (!value[i + 1]) break;
      char first = value[i + 1];
      char second = value[i + 2];
      if (!second) break;
      out += static_cast<char>(HexValue(first, second));
      i += 2;
    } else {
      out += value[i] == '+' ? ' ' : value[i];
    }
  }
  // %00, or a pair strtol reads as 0 such as "%G1", puts a NUL in out; value is then left as it
  // was.
  if (out.find('\0') != std::string::npos) return false;
  // Each three-character escape becomes one byte, so the result never outgrows value.
  memcpy(value, out.c_str(), out.size() + 1);
  return true;
}

bool ReadDecodedField(const char *query, const char *name, char *value) {
  char raw[kFieldSize];
  if (!GetInput(query, name, raw)) return false;
  if (!DecodeInPlace(raw)) return false;
  memcpy(value, raw, strlen(raw) + 1);
  return true;
}

bool ParseNumber(const char *text, int &out) {
  if (!text) return false;
  // errno is cleared because strtol leaves it alone on success; with no end pointer, "12abc" reads
  // 12 and "abc" reads 0.
  errno = 0;
  long value = strtol(text, nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

bool WriteNotSavedPage(int socket, const char *lang) {
  return klv::admin::WriteNotSavedPage(socket, lang);
}

bool ExpandListMarker(std::string &line, const char *marker, const std::string &rows) {
  size_t at = line.find(marker);
  if (at == std::string::npos) return false;
  line = line.substr(0, at) + rows + line.substr(at + strlen(marker));
  return true;
}

std::string OptionRow(const std::string &value, const std::string &text) {
  return "<option value=\"" + HtmlEscape(value) + "\">" + HtmlEscape(text) + "</option>\n";
}

std::string NoCacheAnswer(const std::string &body) {
  return "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nContent-Type: text/html\r\n\r\n" + body;
}

}  // namespace klv::admin::fields
