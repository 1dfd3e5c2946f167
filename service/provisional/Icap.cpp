/*
 * Turns one X-Authenticated-User value into a plain user name chosen by its scheme prefix and
 * returns it as a new[] array that the caller must delete[]. The prefixes are tested in a fixed
 * order, and the whole text is kept when none matches. WinNT and LDAP names then pass through
 * Utf8Latin1, while the other schemes are returned as sent. The anonymous helpers keep no state,
 * and g_bRemoveDomain is the only setting read.
 */
#include "service/provisional/Icap.h"

#include <string.h>

#include <string>

#include "service/settings/ProcessSettings.h"

namespace {

// UTF-8 to Latin-1 as the directory code does it: two-byte sequences below 0xE0 become
// one byte; longer sequences are copied byte for byte.
std::string Utf8Latin1(const std::string &in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xE0 && i + 1 < in.size()) {
      unsigned char d = static_cast<unsigned char>(in[++i]);
      // Only the lowest bit of the lead byte is kept, and the continuation byte is added whole: C3
      // A9 gives 0x40 + 0xA9 = 0xE9, and C2 A0 gives 0xA0.
      out += static_cast<char>(((c & 1) << 6) + d);
    } else {
      out += static_cast<char>(c);
      // The continuation bytes that follow are copied as they are, so three- and four-byte
      // sequences stay UTF-8.
      while (i + 1 < in.size() && (static_cast<unsigned char>(in[i + 1]) & 0xC0) == 0x80)
        out += in[++i];
    }
  }
  return out;
}

bool StartsWith(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

std::string AfterFirstSlash(const std::string &rest) {
  size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

}  // namespace

char *GetUserFromXAuthenticatedUser(const char *text) {
  if (!text) return nullptr;
  std::string s = text, user;
  if (StartsWith(s, "WinNT://")) {
    std::string rest = s.substr(8);
    size_t slash = rest.find('/');
    if (slash != std::string::npos)
      user = g_bRemoveDomain ? rest.substr(slash + 1) : rest.replace(slash, 1, "\\");
    else
      user = rest;
    user = Utf8Latin1(user);
  } else if (StartsWith(s, "Radius://")) {
    user = AfterFirstSlash(s.substr(9));
  } else if (StartsWith(s, "Local://")) {
    user = s.substr(8);
  } else if (StartsWith(s, "LDAP://")) {
    size_t eq = s.find('=');
    if (eq != std::string::npos) {
      size_t comma = s.find(',', eq + 1);
      user = s.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
    } else {
      user = AfterFirstSlash(s.substr(7));
    }
    user = Utf8Latin1(user);
  } else {
    user = s;
  }
  // The copy takes user.size() + 1 bytes so that it includes the terminating zero.
  char *copy = new char[user.size() + 1];
  memcpy(copy, user.c_str(), user.size() + 1);
  return copy;
}
