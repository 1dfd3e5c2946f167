/*
 * Keeps the administrator profiles as a vector of owned CProfile objects and answers account and
 * right checks against it, each public method holding m_cs for its whole run. LoadProfiles first
 * checks that every enciphered record deciphers (RecordsAreSound), parses the file through
 * ReadProfile, ReadAccount and ReadActions into a fresh vector, and swaps that vector in only when
 * all of it parsed. StoreProfiles writes the same grammar back one line at a time and commits the
 * file only when every line was written. ChangeAndStore edits a deep copy and installs it only
 * after that copy is stored. The admin log helpers encipher one text per line under the same key
 * and hand out new[] lists that Libera frees.
 */
#include "web/accounts/ProfileManager.h"

#include <string.h>
#include <syslog.h>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/files/Parser.h"

CProfileManager g_ProfileManager;

namespace {

// A new[] copy including the terminator, so it is freed with delete[] (Libera does this for
// lists).
char *Copy(const std::string &text) {
  char *out = new char[text.size() + 1];
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// GetToken only peeks; the token is consumed only when one exists, so at the end of input nothing
// moves and false comes back.
bool Next(CParser &parser, std::string &token) {
  if (parser.GetToken(token) < 0) return false;
  parser.NextToken();
  return true;
}

// The token is consumed even when it differs; every caller then abandons the whole load, so the
// lost position never matters.
bool Expect(CParser &parser, const char *word) {
  std::string token;
  return Next(parser, token) && token == word;
}

// One "user" block after its keyword.
bool ReadAccount(CParser &parser, CProfile &profile) {
  std::string name, password, active;
  // The fields must come in exactly this order: name, "{", "password" value, "active" value, "}";
  // any other order or an extra field fails the account.
  if (!Next(parser, name) || !Expect(parser, "{")) return false;
  if (!Expect(parser, "password") || !Next(parser, password)) return false;
  if (!Expect(parser, "active") || !Next(parser, active)) return false;
  if (!Expect(parser, "}")) return false;
  CUser user;
  user.SetUser(name.c_str());
  user.SetPasswd(password.c_str());
  // Only the exact word "TRUE" makes the account active; "true" or any other value loads it as
  // inactive.
  user.SetStatus(active == "TRUE");
  profile.PutUser(user);
  return true;
}

// One "no_actions" block after its keyword.
bool ReadActions(CParser &parser, CProfile &profile) {
  if (!Expect(parser, "{")) return false;
  std::string token;
  // Each token up to the closing brace is one denied action; input that ends before "}" fails the
  // block.
  while (Next(parser, token)) {
    if (token == "}") return true;
    profile.AddNoAction(token.c_str());
  }
  return false;
}

// Null for a missing "profile" keyword, a keyword other than "user" or "no_actions", a failing
// block, or input ending before "}"; the partly built profile is then freed.
std::unique_ptr<CProfile> ReadProfile(CParser &parser) {
  std::string name;
  if (!Expect(parser, "profile") || !Next(parser, name) || !Expect(parser, "{")) return nullptr;
  auto profile = std::make_unique<CProfile>();
  profile->SetName(name.c_str());
  std::string token;
  while (Next(parser, token)) {
    if (token == "}") return profile;
    if (token == "user") {
      if (!ReadAccount(parser, *profile)) return nullptr;
    } else if (token == "no_actions") {
      if (!ReadActions(parser, *profile)) return nullptr;
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

// Whether a value written between double quotes (names and passwords) reads back the
// same: the parser ends it at the next quote, takes '#' for a comment even there and
// reads one line at a time.
bool ReadsBackQuoted(const std::string &value) {
  return value.find_first_of("\"#\r\n") == std::string::npos;
}

// Whether a value written bare (a denied action) reads back as the same one token: blanks
// and tabs would split it, a leading quote would open a quoted token, "}" ends the block.
bool ReadsBackBare(const std::string &value) {
  // Example: "a b" is refused because it would read back as two actions, and so are "" and a lone
  // "}".
  return !value.empty() && value[0] != '"' && value != "}" &&
         value.find_first_of(" \t#\r\n") == std::string::npos;
}

// The parser takes a record it cannot decipher for the end of the file; a cut or damaged
// file must not load as fewer (or no) profiles, so every record is checked first.
bool RecordsAreSound(const char *path) {
  CDESCtl des;
  if (!des.SetKey(KlvKeys().uricode.c_str())) return false;
  CCheckedFile file(path, "rbe");
  if (!file) return false;
  char *text = nullptr;
  for (;;) {
    // A line that fails to decipher refuses the whole file; a null text marks the real end,
    // reached only after every record deciphered.
    if (!des.DecryptLine(file.Get(), text)) return false;
    if (!text) return true;
  }
}

}  // namespace

CProfileManager::~CProfileManager() {
  CScopedLock lock(m_cs);
  m_profiles.clear();
}

// The caller holds m_cs. The first profile in vector order that CheckName accepts wins, so a later
// profile with the same name is never found; a null name gives null.
CProfile *CProfileManager::FindProfileLocked(const char *profile) {
  if (!profile) return nullptr;
  for (auto &p : m_profiles)
    if (p->CheckName(profile)) return p.get();
  return nullptr;
}

bool CProfileManager::CheckUser(const char *user, const char *password) {
  if (!user || !password) return false;
  CScopedLock lock(m_cs);
  for (auto &p : m_profiles)
    if (p->CheckUser(user, password)) return true;
  return false;
}

bool CProfileManager::CheckUserAction(const char *user, const char *password, const char *action) {
  if (!user || !password || !action) return false;
  CScopedLock lock(m_cs);
  for (auto &p : m_profiles)
    if (p->CheckUser(user, password)) return !p->CheckNoAction(action);
  return false;
}

bool CProfileManager::CheckUserInProfile(const char *user, const char *password,
                                         const char *profile) {
  if (!user || !password) return false;
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  return p && p->CheckUser(user, password);
}

bool CProfileManager::CheckProfile(const char *profile) {
  CScopedLock lock(m_cs);
  return FindProfileLocked(profile) != nullptr;
}

bool CProfileManager::AddProfileUser(const char *profile, const char *user) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  return p && p->AddUser(user);
}

bool CProfileManager::SetProfileUser(const char *profile, const char *user, const char *newUser,
                                     const char *password) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  return p && p->SetUser(user, newUser, password);
}

bool CProfileManager::SetProfileUserStatus(const char *profile, const char *user, bool active) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  return p && p->SetUserStatus(user, active);
}

bool CProfileManager::DelProfileUser(const char *profile, const char *user) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  return p && p->DelUser(user);
}

void CProfileManager::GetFirstProfileUser(const char *profile, char *&name, int &position) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  if (p) {
    p->GetFirstUser(name, position);
  } else {
    name = nullptr;
    position = 0;
  }
}

void CProfileManager::GetNextProfileUser(const char *profile, char *&name, int &position) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  if (p) {
    p->GetNextUser(name, position);
  } else {
    // For an unknown profile the name from the previous step is freed and nulled, which ends the
    // caller's loop.
    delete[] name;
    name = nullptr;
  }
}

char *CProfileManager::GetProfileUserPasswd(const char *profile, const char *user) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  char *password = nullptr;
  if (p && p->GetUserPasswd(user, password)) return password;
  return nullptr;
}

bool CProfileManager::GetProfileUserStatus(const char *profile, const char *user) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  return p && p->GetUserStatus(user);
}

int CProfileManager::GetPasswords(const char *profile, char **&list) {
  list = nullptr;
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  if (!p) return 0;
  std::vector<std::string> passwords = p->ActivePasswords();
  // No active passwords gives 0 with list null, the same as an unknown profile.
  if (passwords.empty()) return 0;
  list = new char *[passwords.size()];
  for (size_t i = 0; i < passwords.size(); ++i) list[i] = Copy(passwords[i]);
  return static_cast<int>(passwords.size());
}

bool CProfileManager::LoadProfiles(const char *path) {
  if (!path) return false;
  CParser parser;
  if (!parser.Create(path, KlvKeys().uricode.c_str())) return false;
  // The file is read a second time here, because a record that fails to decipher would otherwise
  // end parsing early and load as a shorter set of profiles.
  if (!RecordsAreSound(path)) {
    syslog(LOG_ERR, "CProfileManager::LoadProfiles: %s: damaged record", path);
    return false;
  }
  std::vector<std::unique_ptr<CProfile>> loaded;
  std::string token;
  // Each round only checks that input remains; ReadProfile consumes the "profile" keyword itself,
  // and one malformed profile refuses the whole file.
  while (parser.GetToken(token) >= 0) {
    std::unique_ptr<CProfile> profile = ReadProfile(parser);
    if (!profile) {
      syslog(LOG_ERR, "CProfileManager::LoadProfiles: %s: malformed profile", path);
      return false;
    }
    loaded.push_back(std::move(profile));
  }
  // The lock is declared after loaded, so it is released before loaded is destroyed, and the
  // replaced profiles are freed outside m_cs.
  CScopedLock lock(m_cs);
  m_profiles.swap(loaded);
  return true;
}

bool CProfileManager::StoreProfiles(const char *path) {
  if (!path) return false;
  CDESCtl des;
  if (!des.SetKey(KlvKeys().uricode.c_str())) return false;
  CScopedLock lock(m_cs);
  CAtomicFile file(path, 0600);
  FILE *out = file.Stream();
  if (!out) return false;
  // A line longer than the parser reads would lose its end; the old file stays instead.
  auto put = [&](const std::string &text) {
    // A line longer than CParser::kMaxLine fails before anything is enciphered, and the return
    // skips Commit.
    return text.size() <= CParser::kMaxLine && des.EncryptLine(out, text.c_str());
  };
  auto quoted = [](const std::string &value, std::string &text) {
    if (!ReadsBackQuoted(value)) return false;
    text += "\"" + value + "\"";
    return true;
  };
  // The lines follow the grammar ReadProfile expects; writing "TRUE" or "FALSE" matches
  // ReadAccount's exact comparison.
  for (auto &p : m_profiles) {
    std::string line = "profile ";
    if (!quoted(p->Name(), line) || !put(line) || !put("{")) return false;
    for (const CUser &u : p->Users()) {
      std::string user = "\tuser ", password = "\t\tpassword ";
      if (!quoted(u.Name(), user) || !quoted(u.Password(), password)) return false;
      if (!put(user) || !put("\t{") || !put(password) ||
          !put(std::string("\t\tactive ") + (u.GetStatus() ? "TRUE" : "FALSE")) || !put("\t}"))
        return false;
    }
    std::vector<std::string> actions = p->NoActions();
    // An empty no_actions block is left out; reading the file back gives the same empty list.
    if (!actions.empty()) {
      if (!put("\tno_actions") || !put("\t{")) return false;
      for (const std::string &a : actions)
        if (!ReadsBackBare(a) || !put("\t\t" + a)) return false;
      if (!put("\t}")) return false;
    }
    if (!put("}")) return false;
  }
  return file.Commit();
}

bool CProfileManager::ChangeAndStore(const char *path,
                                     const std::function<void(CProfileManager &)> &change) {
  CScopedLock lock(m_cs);
  // A deep copy: users go through PutUser and denied actions through AddNoAction, so change never
  // touches the profiles in force.
  CProfileManager staged;
  std::vector<std::unique_ptr<CProfile>> copies;
  for (auto &p : m_profiles) {
    auto copy = std::make_unique<CProfile>();
    copy->SetName(p->Name().c_str());
    for (const CUser &u : p->Users()) copy->PutUser(u);
    for (const std::string &a : p->NoActions()) copy->AddNoAction(a.c_str());
    copies.push_back(std::move(copy));
  }
  {
    CScopedLock stagedLock(staged.m_cs);
    staged.m_profiles.swap(copies);
  }
  // change runs while this manager's m_cs is held, so every other operation on it waits until the
  // store ends.
  change(staged);
  // On failure staged and its edited copies are destroyed, and m_profiles is untouched.
  if (!staged.StoreProfiles(path)) return false;
  CScopedLock stagedLock(staged.m_cs);
  // After the swap staged holds the previous profiles and frees them when it is destroyed at
  // return.
  m_profiles.swap(staged.m_profiles);
  return true;
}

void CProfileManager::Clear() {
  CScopedLock lock(m_cs);
  m_profiles.clear();
}

CProfile *CProfileManager::FindProfile(const char *profile) {
  CScopedLock lock(m_cs);
  // The pointer is returned after the lock is released; it stays valid only until Clear, a load or
  // ChangeAndStore replaces the vector.
  return FindProfileLocked(profile);
}

bool CProfileManager::AddProfile(const char *name) {
  if (!name) return false;
  // No check for an existing name: a duplicate is appended after the first one and
  // FindProfileLocked never returns it.
  auto profile = std::make_unique<CProfile>();
  profile->SetName(name);
  return AddProfile(profile.release());
}

bool CProfileManager::AddProfile(CProfile *profile) {
  if (!profile) return false;
  CScopedLock lock(m_cs);
  // The raw pointer is wrapped in a unique_ptr, so the caller must not delete it afterwards.
  m_profiles.emplace_back(profile);
  return true;
}

bool CProfileManager::AddProfileNoAction(const char *profile, const char *action) {
  CScopedLock lock(m_cs);
  CProfile *p = FindProfileLocked(profile);
  if (!p || !action) return false;
  p->AddNoAction(action);
  return true;
}

std::vector<std::string> CProfileManager::ProfileNames() {
  CScopedLock lock(m_cs);
  std::vector<std::string> names;
  for (auto &p : m_profiles) names.push_back(p->Name());
  return names;
}

bool WriteAdminLog(const char *path, char **passwords, int count) {
  if (!path) return false;
  CDESCtl des;
  if (!des.SetKey(KlvKeys().uricode.c_str())) return false;
  CAtomicFile file(path, 0600);
  if (!file.Stream()) return false;
  for (int i = 0; i < count; ++i)
    if (passwords && passwords[i] && !des.EncryptLine(file.Stream(), passwords[i])) return false;
  return file.Commit();
}

int ReadAdminLog(const char *path, char **&list) {
  list = nullptr;
  CDESCtl des;
  // -1 for a null path, a key that cannot be set, a file that cannot be opened, or any line that
  // fails to decipher; list then stays null.
  if (!path || !des.SetKey(KlvKeys().uricode.c_str())) return -1;
  CCheckedFile file(path, "rbe");
  if (!file) return -1;
  std::vector<std::string> texts;
  for (;;) {
    char *text = nullptr;
    if (!des.DecryptLine(file.Get(), text)) return -1;
    if (!text) break;
    texts.emplace_back(text);
    delete[] text;
  }
  // An empty file gives 0 with a null list, as distinct from -1 for a failure.
  if (texts.empty()) return 0;
  list = new char *[texts.size()];
  for (size_t i = 0; i < texts.size(); ++i) list[i] = Copy(texts[i]);
  return static_cast<int>(texts.size());
}

void Libera(char **list, int count) {
  if (!list) return;
  // count must be the count returned with the list; a null list is ignored.
  for (int i = 0; i < count; ++i) delete[] list[i];
  delete[] list;
}
