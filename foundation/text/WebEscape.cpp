/*
 * Escapes text byte by byte for HTML or for a quoted script string; the two functions share no
 * state and each returns a new string.
 */
#include "foundation/text/WebEscape.h"

#include <stdio.h>

namespace klv::foundation {

std::string HtmlEscape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ScriptEscape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned view: as a char, a byte above 0x7F would be negative and would pass the below-0x20
    // test.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '<' || byte < 0x20 || byte == 0x7F) {
      char code[8];
      snprintf(code, sizeof code, "\\u%04x", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace klv::foundation
