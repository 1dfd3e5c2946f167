/*
 * Checks the syntax of an enciphered admin profile file without keeping anything from it. CParser
 * deciphers the file with the installation's uricode key and hands out tokens, and the helpers
 * consume them in the order the grammar requires.
 */
#include "service/provisional/ProfileManager.h"

#include <string>

#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/Parser.h"

CProfileManager g_ProfileManager;

namespace {

// GetToken only looks at the current token, and NextToken moves past it. A negative result means
// the input has ended.
bool Next(CParser &p, std::string &token) {
  if (p.GetToken(token) < 0) return false;
  p.NextToken();
  return true;
}

bool Expect(CParser &p, const char *word) {
  std::string token;
  return Next(p, token) && token == word;
}

bool ReadProfile(CParser &p) {
  std::string token;
  // The profile name token is read and ignored.
  if (!Expect(p, "profile") || !Next(p, token) || !Expect(p, "{")) return false;
  for (;;) {
    if (!Next(p, token)) return false;
    if (token == "}") return true;
    if (token == "user") {
      // The user block must keep this exact order, and its name, password and active values are
      // not checked.
      if (!Next(p, token) || !Expect(p, "{") || !Expect(p, "password") || !Next(p, token) ||
          !Expect(p, "active") || !Next(p, token) || !Expect(p, "}"))
        return false;
    } else if (token == "no_actions") {
      if (!Expect(p, "{")) return false;
      // The first closing brace ends no_actions, so its contents cannot hold nested braces.
      do {
        if (!Next(p, token)) return false;
      } while (token != "}");
    } else {
      return false;
    }
  }
}

}  // namespace

bool CProfileManager::LoadProfiles(const char *path) {
  CParser p;
  if (!path || !p.Create(path, KlvKeys().uricode.c_str())) return false;
  std::string token;
  // The loop stops when the tokens run out, so a file with no profiles returns true.
  while (p.GetToken(token) >= 0)
    if (!ReadProfile(p)) return false;
  return true;
}
