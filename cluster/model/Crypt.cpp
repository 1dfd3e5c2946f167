/*
 * Turns a password into hexadecimal text for cluster.conf and back again.
 */
#include "cluster/model/Crypt.h"

#include <string.h>

namespace {

// Any other character counts as 0, so "zz" decodes to a zero byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

char *ConvertToHex(const char *text) {
  if (!text) return nullptr;
  static const char kDigits[] = "0123456789abcdef";
  size_t n = strlen(text);
  char *hex = new char[2 * n + 1];
  for (size_t i = 0; i < n; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // High half first: byte 0xA7 gives "a7".
    hex[2 * i] = kDigits[byte >> 4];
    hex[2 * i + 1] = kDigits[byte & 0x0F];
  }
  hex[2 * n] = '\0';
  return hex;
}

char *DescifrarPassword(const char *hex) {
  if (!hex) return nullptr;
  // "414" gives one byte, 0x41; the last "4" is dropped.
  size_t n = strlen(hex) / 2;
  char *text = new char[n + 1];
  for (size_t i = 0; i < n; ++i)
    text[i] = static_cast<char>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
  text[n] = '\0';
  return text;
}
