/*
 * Checks and converts the command line's parameters before a command is sent. It tells whether a
 * word is an IP address, a day name, a number or a URL, turns a category word into the table's
 * second name, escapes a value for a form body and shortens a day name. IsIpAddress and IsUrl
 * print a message on failure, while IsDiaSemana and IsNumber only answer. Each function works on
 * its argument alone.
 */
#include "cli/commands/CommandChecks.h"

#include <stdio.h>
#include <string.h>

#include "foundation/text/URLString.h"

bool IsIpAddress(const char *text) {
  bool ok = text != nullptr;
  int fields = 0;
  const char *p = text;
  while (ok) {
    int digits = 0;
    long long value = 0;
    // At most 15 digits are read per field, so the value cannot overflow; a longer field is
    // rejected.
    while (*p >= '0' && *p <= '9') {
      if (++digits > 15) break;
      value = value * 10 + (*p - '0');
      ++p;
    }
    if (digits == 0 || digits > 15 || value > 255) ok = false;
    ++fields;
    if (!ok || *p == '\0') break;
    if (*p != '.' || fields == 4) {
      ok = false;
      break;
    }
    ++p;
  }
  if (ok && fields != 4) ok = false;
  if (!ok) printf("Type a correct ip address\n");
  return ok;
}

bool IsDiaSemana(const char *word) {
  static const char *const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  if (!word) return false;
  // Day names are matched with their case, so "monday" is not a day.
  for (const char *day : kDays)
    if (strcmp(word, day) == 0) return true;
  return false;
}

bool IsNumber(const char *text) {
  // An empty or null text is not a number; signs and blanks are rejected, and no range is checked.
  if (!text || !*text) return false;
  for (const char *p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

void Error(int n) {
  printf("\nError: Parameter %d is not correct\n\n", n);
}

std::string TranslateCategory(const std::string &word) {
  static const char *const kTable[][2] = {{"banners", "banners"},
                                          {"bombs", "bombas"},
                                          {"chat", "chat"},
                                          {"computing", "informatica"},
                                          {"drugs", "drogas"},
                                          {"economy", "economia"},
                                          {"education", "educacion"},
                                          {"employment", "empleo"},
                                          {"gambling", "azar"},
                                          {"games", "juegos"},
                                          {"hackers", "hackers"},
                                          {"leisure", "entretenimiento"},
                                          {"models", "modelos"},
                                          {"music", "musica"},
                                          {"nazism", "nazismo"},
                                          {"popups", "popups"},
                                          {"pornography", "pornografia"},
                                          {"press", "prensa"},
                                          {"racism", "racismo"},
                                          {"sects", "sectas"},
                                          {"shopping", "compras"},
                                          {"society", "rosa"},
                                          {"sports", "deportes"},
                                          {"travels", "viajes"},
                                          {"violence", "violencia"},
                                          {"webmail", "correoweb"}};
  // Unknown words, including those already in the second column's form, pass through unchanged:
  // "gambling" gives "azar", "azar" stays "azar".
  for (const auto &entry : kTable)
    if (word == entry[0]) return entry[1];
  return word;
}

namespace klv {
namespace cli {

std::string FormEscape(const std::string &value) {
  std::string out;
  for (char c : value) {
    // strchr also finds the terminating zero, so the c != '\0' test keeps a zero byte from being
    // escaped. Only these seven characters are escaped: "a b:c" becomes "a%20b%3Ac".
    if (strchr(" %&+/:=", c) && c != '\0') {
      char code[4];
      snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsUrl(const std::string &text, int n) {
  CURLString url;
  // A result of 0 from Create counts as a valid URL; otherwise the parameter number and a message
  // are printed.
  if (url.Create(text.c_str()) == 0) return true;
  Error(n);
  printf("Typed url is not a valid one\n");
  return false;
}

std::string ShortDay(const std::string &day) {
  std::string shortName = day.substr(0, 3);
  // Only ASCII capitals are lowered: "Monday" gives "mon", and a word shorter than three
  // characters is kept whole.
  for (char &c : shortName) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return shortName;
}

}  // namespace cli
}  // namespace klv
