/*
 * Edits and checks the URL block of an access rule. Every setter changes one criterion and then
 * calls NoteConfigured, so the "anything set" flag stays in step with the criteria. File types are
 * kept lower-cased and never twice. The hour quota is parsed into seconds once, when it is set.
 * URL keys are added to the yes-list or not-list tree only after they survive a round trip through
 * their own text, and the trees never hold a key that another key covers.
 */
#include "filter/rules/RuleURLBlock.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "filter/rules/UsageCounters.h"
#include "foundation/text/StrCase.h"

namespace {
std::string LowerCopy(const char *text) {
  std::string copy = text;
  // The copy ends in a NUL, so strlwr stops at the copy's end even for an empty text.
  strlwr(&copy[0]);
  return copy;
}

void CopyOut(char *out, const char *text) {
  // Writes at most 1023 characters and a NUL, so out must hold 1024 bytes; a longer text is cut.
  snprintf(out, 1024, "%.1023s", text);
}

// The key text of a listed URL with one trailing '.' of its host dropped, as the
// requests' keys have it ("example.net./x" is "example.net/x").
std::string KeyText(const char *url) {
  std::string text = url ? url : "";
  // The host ends at the first '/', or at the end of a text without one: "a." gives "a".
  size_t end = text.find('/');
  if (end == std::string::npos) end = text.size();
  if (end > 0 && text[end - 1] == '.') text.erase(end - 1, 1);
  return text;
}
}  // namespace

bool CUrlOcl::AddCat(CMask m) {
  m_cat.AddCat(m);
  NoteConfigured();
  return true;
}

bool CUrlOcl::RemoveCat(CMask m) {
  m_cat.RemoveCat(m);
  NoteConfigured();
  return true;
}

bool CUrlOcl::AddFile(const char *name) {
  if (!name) return false;
  // A name equal to a listed one apart from case counts as added and changes nothing.
  for (const std::string &file : m_files)
    if (strncasecmp(file.c_str(), name, 1024) == 0) return true;
  m_files.push_back(LowerCopy(name));
  NoteConfigured();
  return true;
}

bool CUrlOcl::RemoveFile(const char *name) {
  if (!name) return false;
  for (auto it = m_files.begin(); it != m_files.end(); ++it) {
    if (strncasecmp(it->c_str(), name, 1024) == 0) {
      m_files.erase(it);
      NoteConfigured();
      return true;
    }
  }
  return false;
}

bool CUrlOcl::RemoveAllFile() {
  m_files.clear();
  NoteConfigured();
  return true;
}

bool CUrlOcl::GetFile(int n, char *out) const {
  if (n < 1 || n > GetFileCount()) return false;
  CopyOut(out, m_files[n - 1].c_str());
  return true;
}

bool CUrlOcl::AddHourMax(const char *hours) {
  long long seconds;
  // Parsing comes first, so a refused text leaves the previous quota in place.
  if (!ParseHourMax(hours, seconds)) return false;
  m_hourMax = LowerCopy(hours);
  m_bHourMax = true;
  m_quotaSeconds = seconds;
  NoteConfigured();
  return true;
}

bool CUrlOcl::ParseHourMax(const char *hours, long long &seconds) {
  if (!hours || strlen(hours) > kMaxHourMaxText) return false;
  errno = 0;
  long long h = strtoll(hours, nullptr, 10);
  // Refuses any h whose product with 3600 would overflow, for example LLONG_MAX / 3600 + 1.
  if (errno == ERANGE || h > LLONG_MAX / 3600 || h < LLONG_MIN / 3600) return false;
  seconds = h * 3600;
  return true;
}

bool CUrlOcl::RemoveHourMax() {
  m_hourMax.clear();
  m_bHourMax = false;
  NoteConfigured();
  return true;
}

bool CUrlOcl::GetHourMax(char *out) const {
  if (!m_bHourMax) return false;
  CopyOut(out, m_hourMax.c_str());
  return true;
}

bool CUrlOcl::AddKey(CURLList &list, int &count, const char *url) {
  CURL key;
  // A null text or one that gives no key is refused before the tree is touched.
  if (!url || key.Create(KeyText(url).c_str()) != 0) return false;
  // The rule file keeps the key as its text: a key that its own text would not give back
  // (such as "/" from "//") would make the next load refuse the file.
  char text[1024 + 3];
  CURL again;
  // A result of at least the buffer's size means the text did not fit, and the key is refused.
  if (key.URL(text, sizeof(text)) >= static_cast<int>(sizeof(text)) || again.Create(text) != 0 ||
      strcmp(again.Text(), key.Text()) != 0 || again.IsWildcard() != key.IsWildcard())
    return false;
  CURL found;
  // Each pass removes one covered key, so the loop ends within the list's size.
  for (int guard = count + 1; guard > 0 && list.Contained(key, found); --guard) {
    // The loop stops when a removal fails, so count is never decremented for a key still in the
    // tree.
    if (!list.Remove(found)) break;
    count--;
  }
  // A key already covered is not added, yet the call still returns true.
  if (!list.Contains(key, found)) {
    list.Add(key);
    count++;
  }
  return true;
}

bool CUrlOcl::RemoveKey(CURLList &list, int &count, const char *url) {
  CURL key;
  if (!url || key.Create(KeyText(url).c_str()) != 0) return true;
  // Count drops only on a real removal, which keeps m_nYes and m_nNot equal to the trees' sizes.
  if (list.Remove(key)) count--;
  return true;
}

bool CUrlOcl::GetKey(CURLList &list, int count, int n, char *out) {
  if (n < 1 || n > count) return false;
  return list.GetAtIndex(n, out, 1024) > 0;
}

bool CUrlOcl::AddYes(const char *url) {
  bool added = AddKey(m_yes, m_nYes, url);
  NoteConfigured();
  return added;
}
bool CUrlOcl::AddNot(const char *url) {
  bool added = AddKey(m_not, m_nNot, url);
  NoteConfigured();
  return added;
}
bool CUrlOcl::RemoveYes(const char *url) {
  bool removed = RemoveKey(m_yes, m_nYes, url);
  NoteConfigured();
  return removed;
}
bool CUrlOcl::RemoveNot(const char *url) {
  bool removed = RemoveKey(m_not, m_nNot, url);
  NoteConfigured();
  return removed;
}
bool CUrlOcl::GetYes(int n, char *out) {
  return GetKey(m_yes, m_nYes, n, out);
}
bool CUrlOcl::GetNot(int n, char *out) {
  return GetKey(m_not, m_nNot, n, out);
}

bool CUrlOcl::CheckFile(const char *type) const {
  // With no types listed, the block places no limit on file type.
  if (m_files.empty()) return true;
  if (!type) return false;
  // Two texts equal but for case have first bytes equal but for bit 5: most types differ
  // there already and need no call.
  const unsigned char first = static_cast<unsigned char>(type[0]) | 0x20;
  for (const std::string &file : m_files)
    if ((static_cast<unsigned char>(file[0]) | 0x20) == first &&
        strncasecmp(file.c_str(), type, 1024) == 0)
      return true;
  return false;
}

bool CUrlOcl::CheckHourMax(const char *user) const {
  if (!m_bHourMax) return true;
  long seconds = 0;
  g_Service.getPeticion(user, &seconds);
  // A quota of "2" hours is 7200 seconds; a user at 7200 seconds fails the check, and a user with
  // no record reads 0 seconds.
  return static_cast<long long>(seconds) < m_quotaSeconds;
}

bool CUrlOcl::CheckHourMax(const CRequest &request) const {
  long seconds = 0;
  // When the request kept no count, the user's seconds are read from g_Service instead.
  if (!m_bHourMax || !request.CountedSeconds(&seconds)) return CheckHourMax(request.user);
  return static_cast<long long>(seconds) < m_quotaSeconds;
}
