/*
 * Reads and writes the list of directory servers as blocks of keys that the parser reads back in
 * the same order. LoadLDAP looks at the next token, and each "server" token starts a block.
 * ReadBlock fills a fresh CLDAP from that block in a fixed key order and gives the three optional
 * keys defaults when they are absent, and the finished server joins the list. StoreLDAP walks the
 * list by index and refuses any text the parser could not read back. It scrambles the admin DN and
 * password with UriCode and hands the whole text to the writer at once. Both sides depend on the
 * same key order and the same installation UriCode key.
 */
#include "auth/directory/LDAPFiles.h"

#include <string.h>

#include <memory>
#include <string>

#include "auth/directory/ListLDAP.h"
#include "auth/directory/ServerList.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"

using klv::auth::GetterText;

namespace {

// A value the parser would not give back as written: '"' ends a quoted value, '#'
// starts a comment even between quotes, and a line ends at CR or LF.
bool Unwritable(const std::string &value) {
  return value.find_first_of("\"#\r\n") != std::string::npos;
}

// An optional key counts as present when the next token has the key's length; then it
// must be the key.
enum class Optional { kAbsent, kPresent, kBroken };
// Worked case: with user_filter absent, the next key is "order", whose 5 characters differ from
// the 11 of "user_filter", so it counts as absent. A token of the same length that differs counts
// as broken, and so does the end of the file.
Optional PeekOptional(CParser &parser, const char *key) {
  std::string token;
  if (parser.GetToken(token) < 0 || token.size() != strlen(key)) return Optional::kAbsent;
  return token == key ? Optional::kPresent : Optional::kBroken;
}

// Every required key must come in this exact order, or the block fails. The setters have already
// changed server for the keys read before the failure, but LoadLDAP drops that server.
bool ReadBlock(CParser &parser, CLDAP &server) {
  std::string text;
  int number = 0;
  auto str = [&](const char *key, void (CLDAP::*setter)(const char *)) {
    if (!parser.GetStringParameter(key, text)) return false;
    (server.*setter)(text.c_str());
    return true;
  };
  auto scrambled = [&](const char *key, void (CLDAP::*setter)(const char *)) {
    if (!parser.GetStringParameter(key, text)) return false;
    // The decoded text goes straight to the setter, which keeps its own copy. KlvKeys gives the
    // same key that StoreLDAP encodes with.
    UriCode code(KlvKeys().uricode.c_str());
    (server.*setter)(code.decode(text.c_str()));
    return true;
  };
  auto num = [&](const char *key, void (CLDAP::*setter)(int)) {
    if (!parser.GetIntParameter(key, number)) return false;
    (server.*setter)(number);
    return true;
  };
  // This order must match the order in which StoreLDAP writes the keys, because the parser is
  // asked for one named key at a time.
  if (!str("server", &CLDAP::SetServer) || !num("port", &CLDAP::SetPort) ||
      !scrambled("admin", &CLDAP::SetAdmin) || !scrambled("password", &CLDAP::SetPassword) ||
      !str("base", &CLDAP::SetBase) || !num("type", &CLDAP::SetType) ||
      !str("user_query", &CLDAP::SetUserQuery) || !str("user_name", &CLDAP::SetUserName) ||
      !str("user_membership_query", &CLDAP::SetUserMembershipQuery) ||
      !str("group_query", &CLDAP::SetGroupQuery) || !str("group_name", &CLDAP::SetGroupName) ||
      !str("group_membership_query", &CLDAP::SetGroupMembershipQuery))
    return false;
  switch (PeekOptional(parser, "group_nested_membership_level")) {
    case Optional::kBroken:
      return false;
    case Optional::kPresent:
      if (!num("group_nested_membership_level", &CLDAP::SetGroupNestedMembershipLevel))
        return false;
      break;
    case Optional::kAbsent:
      // An absent key is set explicitly, so a reused CLDAP cannot keep a level from earlier.
      server.SetGroupNestedMembershipLevel(0);
      break;
  }
  switch (PeekOptional(parser, "user_filter")) {
    case Optional::kBroken:
      return false;
    case Optional::kPresent:
      if (!parser.GetStringParameter("user_filter", text)) return false;
      // A pattern without '*' leaves the server without a filter.
      server.SetUserFilter(text.c_str());
      break;
    case Optional::kAbsent:
      // A null pattern switches the filter off.
      server.SetUserFilter(nullptr);
      break;
  }
  switch (PeekOptional(parser, "order")) {
    case Optional::kBroken:
      return false;
    case Optional::kPresent:
      if (!num("order", &CLDAP::SetOrder)) return false;
      break;
    case Optional::kAbsent:
      server.SetOrder(0);
      break;
  }
  // The name closes the block, so a block without it fails even when every other key was read.
  return str("name", &CLDAP::SetName);
}

}  // namespace

// The list is emptied before path is checked. The loop ends with true at the end of the file, and
// also at any token other than "server", so text that follows the last block is not read.
bool LoadLDAP(const char *path, CListLDAP &list) {
  list.Clear();
  CParser parser;
  if (!path || !parser.Create(path)) return false;
  for (;;) {
    std::string token;
    if (parser.GetToken(token) < 0 || token != "server") return true;
    CLDAP server;
    // A broken block ends the load with false, but the servers already added stay in the list.
    if (!ReadBlock(parser, server)) return false;
    list.AddLDAP(server);
  }
}

// The whole text is built in memory before anything is written, so a refused value leaves the old
// file as it was.
bool StoreLDAP(const char *path, CListLDAP &list) {
  if (!path) return false;
  std::string content;
  for (int i = 0;; ++i) {
    // Each copy from GetAt is deleted at the end of its pass, and a null from GetAt ends the walk.
    std::unique_ptr<CLDAP> server(list.GetAt(i));
    if (!server) break;
    const CLDAP &s = *server;
    std::string plain[] = {GetterText(s, &CLDAP::GetServer),
                           GetterText(s, &CLDAP::GetBase),
                           GetterText(s, &CLDAP::GetUserQuery),
                           GetterText(s, &CLDAP::GetUserName),
                           GetterText(s, &CLDAP::GetUserMembershipQuery),
                           GetterText(s, &CLDAP::GetGroupQuery),
                           GetterText(s, &CLDAP::GetGroupName),
                           GetterText(s, &CLDAP::GetGroupMembershipQuery),
                           GetterText(s, &CLDAP::GetName)};
    for (const std::string &value : plain)
      if (Unwritable(value)) return false;
    // A result of 0 means the filter is off. An empty user_filter is then written, and ReadBlock
    // turns it back into an off filter.
    int filterLength = s.GetUserFilter(nullptr);
    std::string filter;
    if (filterLength > 0) {
      std::unique_ptr<char[]> pattern(new char[filterLength + 1]);
      s.GetUserFilter(pattern.get());
      filter = pattern.get();
      if (Unwritable(filter)) return false;
    }
    UriCode code(KlvKeys().uricode.c_str());
    // These two values are scrambled here and are not checked with Unwritable. ReadBlock decodes
    // them with the same key.
    std::string admin = code.encode(GetterText(s, &CLDAP::GetAdmin).c_str());
    std::string password = code.encode(GetterText(s, &CLDAP::GetPassword).c_str());
    auto quoted = [&](const char *key, const std::string &value) {
      content += std::string(key) + " \"" + value + "\"\n";
    };
    auto number = [&](const char *key, int value) {
      content += std::string(key) + " " + std::to_string(value) + "\n";
    };
    quoted("server", plain[0]);
    number("port", s.GetPort());
    quoted("admin", admin);
    quoted("password", password);
    quoted("base", plain[1]);
    number("type", s.GetType());
    quoted("user_query", plain[2]);
    quoted("user_name", plain[3]);
    quoted("user_membership_query", plain[4]);
    quoted("group_query", plain[5]);
    quoted("group_name", plain[6]);
    quoted("group_membership_query", plain[7]);
    // The optional keys are always written, so a stored file always carries them, including a
    // level of 0 or -1.
    number("group_nested_membership_level", s.GetGroupNestedMembershipLevel());
    quoted("user_filter", filter);
    number("order", s.GetOrder());
    quoted("name", plain[8]);
  }
  // The file holds the bind passwords, scrambled only.
  return WriteFileAtomically(path, content.data(), content.size(), 0600);
}
