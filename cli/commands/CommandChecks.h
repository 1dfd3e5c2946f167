// The checks and conversions of kelvanecli's parameters, and the escaping of the values
// that go into a request path. Stateless; the checks that fail print their message on
// standard output as the command line reports it.
#pragma once

#include <string>

// True for a dotted IPv4 address: four fields of 1 to 15 digits, each at most 255;
// otherwise prints "Type a correct ip address\n" and gives false.
bool IsIpAddress(const char *text);
// True for exactly "Sunday" .. "Saturday".
bool IsDiaSemana(const char *word);
// True when the text is one or more decimal digits.
bool IsNumber(const char *text);
// Prints the parameter error for parameter n (counted from 1).
void Error(int n);
// The daemon's category name of an English category word, or the word itself.
std::string TranslateCategory(const std::string &word);

namespace klv {
namespace cli {

// A value as a browser form sends it, as far as the administration pages read it: the
// blank, '%', '&', '+', '/', ':' and '=' as %XX (upper-case digits); other bytes as they
// are. Decoded once by a page, it gives the typed value back; a page that reads a field
// without decoding sees what it sees from the browser.
std::string FormEscape(const std::string &value);
// True when text is a URL the system can split (CURLString); otherwise prints
// Error(n) and "Typed url is not a valid one\n".
bool IsUrl(const std::string &text, int n);
// The week day's three-letter name for the update settings ("Sunday" -> "sun").
std::string ShortDay(const std::string &day);

}  // namespace cli
}  // namespace klv
