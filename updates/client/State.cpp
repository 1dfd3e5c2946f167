/*
 * Keeps the per-list highest action ids in two parallel vectors that share one index, guarded by
 * m_cs together with the text buffer, the modified mark and the generation. Text is built into the
 * fixed 1024-byte m_text and read back through ParsePairs, whether it comes from the package
 * member or from a plain file. SnapshotText and ClearModifiedIf compare generations so that the
 * mark is cleared only when no change came between them.
 */
#include "updates/client/State.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/CRPEncoder.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"

CState g_State;

namespace {

// A run of digits as 32-bit strtol read it: values past INT32_MAX saturate.
int32_t ReadDigits(const char *&p) {
  // Digits stop being added once v passes INT32_MAX, so the 64-bit value cannot overflow;
  // "99999999999" yields INT32_MAX and p still ends past every digit.
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void CState::SetActionIdLocked(int listId, int actionId) {
  for (size_t i = 0; i < m_listIds.size(); ++i) {
    if (m_listIds[i] == listId) {
      // The generation rises even when actionId is not higher, so any recorded action makes a
      // later ClearModifiedIf fail.
      if (actionId > m_actionIds[i]) m_actionIds[i] = actionId;
      ++m_generation;
      return;
    }
  }
  // Both columns grow by 50 entries at a time.
  if (m_listIds.size() == m_listIds.capacity()) {
    // actionIds is reserved to the same capacity, which keeps the two columns growing together.
    m_listIds.reserve(m_listIds.capacity() + 50);
    m_actionIds.reserve(m_listIds.capacity());
  }
  m_listIds.push_back(listId);
  m_actionIds.push_back(actionId);
  ++m_generation;
}

void CState::setActionId(int listId, int actionId) {
  CScopedLock lock(m_cs);
  SetActionIdLocked(listId, actionId);
}

long CState::getActionId(int listId) {
  CScopedLock lock(m_cs);
  for (size_t i = 0; i < m_listIds.size(); ++i) {
    if (m_listIds[i] == listId) return m_actionIds[i];
  }
  return 0;
}

void CState::clear() {
  CScopedLock lock(m_cs);
  // Assigning fresh vectors also releases their capacity; neither the mark nor the generation
  // changes.
  m_listIds = std::vector<int32_t>();
  m_actionIds = std::vector<int32_t>();
}

int CState::getCount() {
  CScopedLock lock(m_cs);
  return static_cast<int>(m_listIds.size());
}

void CState::BuildTextLocked() {
  m_text[0] = '\0';
  size_t len = 0;
  for (size_t i = 0; i < m_listIds.size(); ++i) {
    // A pair is at most 24 characters (comma, two 11-character ints and a dot), so it always fits
    // the 32-byte buffer. Pairs that do not fit stay in the table but are left out of the text: at
    // len 1020, ",12.345" (n=7) would reach 1027 > 1023, so building stops.
    if (len > 1003) break;
    char pair[32];
    int n = snprintf(pair, sizeof pair, "%s%d.%d", i ? "," : "", m_listIds[i], m_actionIds[i]);
    if (len + n > 1023) break;
    memcpy(m_text + len, pair, n + 1);
    len += n;
  }
}

const char *CState::serialize() {
  CScopedLock lock(m_cs);
  BuildTextLocked();
  return m_text;
}

std::string CState::SerializeCopy() {
  CScopedLock lock(m_cs);
  BuildTextLocked();
  return m_text;
}

void CState::setModified(bool modified) {
  CScopedLock lock(m_cs);
  m_modified = modified;
  if (modified) ++m_generation;
}

bool CState::getModified() {
  CScopedLock lock(m_cs);
  return m_modified;
}

std::string CState::SnapshotText(uint64_t &generation) {
  CScopedLock lock(m_cs);
  BuildTextLocked();
  // The text and the generation are taken under the same lock, so the saved text matches the
  // generation later compared.
  generation = m_generation;
  return m_text;
}

bool CState::ClearModifiedIf(uint64_t generation) {
  CScopedLock lock(m_cs);
  if (m_generation != generation) return false;
  m_modified = false;
  return true;
}

void CState::ParsePairs(const char *text) {
  if (!text) return;
  CScopedLock lock(m_cs);
  const char *p = text;
  while (*p) {
    while (*p && !IsDigit(*p)) ++p;
    if (!*p) break;
    int32_t list = ReadDigits(p);
    while (*p && !IsDigit(*p) && *p != ',') ++p;
    int32_t action = IsDigit(*p) ? ReadDigits(p) : 0;
    SetActionIdLocked(list, action);
    // Whatever follows the action id is skipped up to the next comma.
    const char *comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
}

bool CState::getListIdFromCRP(const char *path, const char *member) {
  CRPDecoder decoder;
  if (!path || !member || !decoder.Create(path) || !decoder.OpenFile(member)) return false;
  int length = decoder.GetLineLength();
  if (length <= 0) {
    syslog(LOG_ERR, "State, getListId (getline).");
    return false;
  }
  std::vector<char> line(static_cast<size_t>(length) + 1);
  // Only the first line is read, and a line shorter than the reported length counts as a failure.
  if (decoder.GetLine(line.data(), length + 1) != length) return false;
  decoder.Destroy();
  ParsePairs(line.data());
  return true;
}

bool CState::saveTextToCRP(const char *path, const char *member, const std::string &text) {
  CRPEncoder encoder;
  if (!path || !member || !encoder.Create(path)) return false;
  if (!encoder.OpenFile(member)) {
    encoder.Destroy();
    return false;
  }
  if (!text.empty() && encoder.PutLine(text.c_str(), static_cast<int>(text.size())) != 0) {
    encoder.Destroy();
    return false;
  }
  bool ok = encoder.CloseFile();
  encoder.Destroy();
  return ok;
}

bool CState::saveToCRP(const char *path, const char *member) {
  return saveTextToCRP(path, member, SerializeCopy());
}

bool CState::load(const char *path) {
  CCheckedFile file(path, "rb");
  if (!file) return false;
  char buf[1024];
  // At most 1023 bytes are read and the rest is ignored; the terminator lets ParsePairs stop at
  // the end of the data.
  size_t n = fread(buf, 1, sizeof buf - 1, file.Get());
  buf[n] = '\0';
  ParsePairs(buf);
  return true;
}

bool CState::save(const char *path) {
  std::string text = SerializeCopy();
  CAtomicFile file(path, 0644);
  // Commit is reached only when the stream opened and the whole text was written.
  return file.Stream() && file.Write(text.data(), text.size()) && file.Commit();
}
