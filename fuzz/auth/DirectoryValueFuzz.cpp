// Values read from a directory are UTF-8 from outside: they are converted to Latin-1,
// lower-cased and matched against the user filter, and values put into filters and DNs
// are escaped. Every function must stay within its buffers whatever the bytes.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/directory/LDAP.h"
#include "auth/directory/LdapConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::unique_ptr<char[]> latin1(CLDAP::UTF8Latin1(text.c_str()));
  std::unique_ptr<char[]> utf8(CLDAP::Latin1UTF8(text.c_str()));
  std::unique_ptr<char[]> back(CLDAP::UTF8Latin1(utf8.get()));
  // Latin-1 survives the round trip.
  if (std::string(back.get()) != text.c_str()) __builtin_trap();
  klv::auth::LdapFilterValue(text);
  klv::auth::LdapDnValue(text.c_str());
  CLDAP server;
  server.SetUserFilter("*a*b*");
  server.SetOrder(static_cast<int>(size & 1));
  std::vector<std::string> values;
  for (size_t at = 0; at < text.size(); at += 7) values.push_back(text.substr(at, 7));
  std::unique_ptr<char[]> chosen(server.GetUserFilterOrder(values));
  return 0;
}
