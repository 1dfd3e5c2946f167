/*
 * Keeps list patterns that contain '#' and, for a request URL, pulls out the URL carried at the
 * pattern's '#'. Patterns are stored in one sorted pool grouped by host, each with its category
 * and the wildcard bit. A request's normalised text is matched only against its own host group,
 * and the first pattern that matches writes the carried text into the caller's buffer. With
 * expressions on, expression lines go to a separate ExpressionList instead. Bulk loads append
 * unsorted and need FinAdd before look-ups, while Add and Remove re-sort and rebuild the host
 * index themselves.
 */
#include "filter/urldb/SearchUrl.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "filter/urldb/Expression.h"
#include "filter/urldb/ListLines.h"
#include "filter/urldb/URLCoci.h"
#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/CRPUpdater.h"
#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/PackageKey.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/CheckedFile.h"

namespace crp = klv::foundation::crp;

namespace {

// Default growth steps: 1,000,000 text bytes and 10,000 entries, used by the constructor and by
// CopyFrom's scratch pool.
constexpr uint32_t kDefaultPoolStep = 1000000;
constexpr int kDefaultEntryStep = 10000;
constexpr int kTextSize = CURLCoci::kMaxText + 3;

// Drops a scheme prefix: everything up to a "//" that follows the first '/', when that
// '/' lies more than 2 bytes before the end.
void DropScheme(const char *&t, int &len) {
  const char *slash = static_cast<const char *>(memchr(t, '/', static_cast<size_t>(len)));
  if (!slash) return;
  int p = static_cast<int>(slash - t);
  if (p + 2 < len && t[p + 1] == '/') {
    t += p + 2;
    len -= p + 2;
  }
}

// Copies url[from, to) into out, cut to size - 1 bytes.
void CopyOut(const char *url, int from, int to, char *out, int size) {
  // A reversed range (to < from) yields an empty string rather than a negative copy.
  int n = to - from;
  if (n > size - 1) n = size - 1;
  if (n < 0) n = 0;
  memcpy(out, url + from, static_cast<size_t>(n));
  out[n] = 0;
}

// The carried URL starts at k; the pattern's '#' is at h. False when the terminator
// is missing.
bool Extract(const char *url, int n, int L, int k, const char *pat, int e, int h, char *out,
             int size) {
  // A '#' that ends the pattern, or is followed by '/', carries the rest of the URL up to n,
  // trailing '/' included. Otherwise the byte after '#' is the terminator, searched only up to L.
  if (h + 1 >= e || pat[h + 1] == '/') {
    CopyOut(url, k, n, out, size);
    return true;
  }
  char d = pat[h + 1];
  for (int j = k; j < L; j++)
    if (url[j] == d) {
      CopyOut(url, k, j, out, size);
      return true;
    }
  return false;
}

// One pattern against the URL; the bytes before `host` are known to be equal.
bool MatchPattern(const char *url, int n, int L, int host, const char *pat, int e, char *out,
                  int size) {
  // Bytes before host are equal because the entry came from the URL's own host group. Without a
  // '*' or '#' the pattern carries nothing and never matches.
  int i = host;
  while (i < e && pat[i] != '*' && pat[i] != '#') {
    if (url[i] != pat[i]) return false;
    i++;
  }
  if (i >= e) return false;
  if (pat[i] == '#') return Extract(url, n, L, i, pat, e, i, out, size);
  // A '*' at i: find the byte after it in the URL, then match forward; on a
  // difference go back to just after the '*' and scan on from the difference.
  if (i + 1 >= e) return false;
  // Worked example: pattern "a.com/r*=#&" against "a.com/redir?u=x.com/p&y". The literal part
  // stops at the '*' (index 7), d is '=', found at 13. '=' matches, '#' at 9 starts the carried
  // URL at 14, and the terminator '&' at 21 gives "x.com/p".
  char d = pat[i + 1];
  int u = i;
  for (;;) {
    while (u < L && url[u] != d) u++;
    if (u >= L) return false;
    int p = i + 1, v = u;
    for (;;) {
      if (p >= e) return false;
      if (pat[p] == '#') return Extract(url, n, L, v, pat, e, p, out, size);
      if (v >= L) return false;
      if (pat[p] != url[v]) break;
      p++;
      v++;
    }
    // Restarting past the compared bytes keeps each pass moving forward, so the scan ends after at
    // most L steps of u.
    u = v > u ? v : u + 1;
  }
}

}  // namespace

CSearchUrl::CSearchUrl()
    : m_pool(kDefaultPoolStep, kDefaultEntryStep), m_exprs(new ExpressionList) {}

// The expression list is only cleared, not released, because m_exprs owns it.
CSearchUrl::~CSearchUrl() {
  m_pool.Free();
  m_exprs->Clear();
}

void CSearchUrl::setIncrem(uint32_t poolStep, int entryStep) {
  m_pool.SetSteps(poolStep, entryStep);
}

void CSearchUrl::libera() {
  m_pool.Free();
  m_exprs->Clear();
}

bool CSearchUrl::IsEmpty() const {
  CReadLock lock(m_lock);
  return m_pool.Count() == 0;
}

int CSearchUrl::GetCount() const {
  CReadLock lock(m_lock);
  return m_pool.Count();
}

bool CSearchUrl::AddPatternLocked(const CURLCoci &url, int category) {
  char buf[kTextSize];
  int len = url.URL(buf);
  const char *text = buf;
  DropScheme(text, len);
  // Texts shorter than 2 bytes or without '#' are skipped and count as success, so a list file's
  // ordinary lines do not fail a load.
  if (len < 2 || !memchr(text, '#', static_cast<size_t>(len))) return true;
  if (m_exprOn && url.IsExpression()) {
    m_exprs->add(text, static_cast<uint16_t>(category & 0x1FFF));  // text ends buf's NUL
    return true;
  }
  // Category bits above 0x1FFF are dropped; the wildcard bit marks every pool entry of this list.
  return m_pool.Append(text, len, static_cast<uint16_t>((category & 0x1FFF) | kWildBit));
}

bool CSearchUrl::Add(const CURLCoci &url, int category) {
  CWriteLock lock(m_lock);
  // Sorting only when the count grew spares the re-sort for skipped lines and for lines that went
  // to the expressions.
  int before = m_pool.Count();
  if (!AddPatternLocked(url, category)) return false;
  if (m_pool.Count() == before) return true;
  return m_pool.Sort() && m_pool.BuildIndex();
}

void CSearchUrl::Remove(const CURLCoci &url, int category) {
  char buf[kTextSize];
  int len = url.URL(buf);
  // Only an entry with exactly this category and the wildcard bit is removed.
  uint16_t code = static_cast<uint16_t>((category & 0x1FFF) | kWildBit);
  CWriteLock lock(m_lock);
  const char *t = buf;
  DropScheme(t, len);
  if (m_exprOn && url.IsExpression()) {
    m_exprs->remove(t, static_cast<uint16_t>(category & 0x1FFF));
    return;
  }
  if (len <= 0 || !m_pool.HasGroups()) return;
  std::string key(t, static_cast<size_t>(len));
  // A host-only text gets '/' so that HostLen and the group search see the same form as the stored
  // entries. The loop then accepts an entry equal to the key with or without that '/'.
  if (key.find('/') == std::string::npos) key += '/';
  int begin, end,
      hostLen = klv::filter::CSortedUrlPool::HostLen(key.data(), static_cast<int>(key.size()));
  if (!m_pool.FindGroup(key.data(), static_cast<int>(key.size()), hostLen, begin, end)) return;
  int kl = static_cast<int>(key.size());
  for (int i = begin; i < end && m_pool.SameHost(i, key.data(), hostLen); i++) {
    int e = m_pool.Len(i);
    if (m_pool.Code(i) != code || e == 0) continue;
    if ((e == kl || e == kl - 1) &&
        memcmp(m_pool.Text(i), key.data(), static_cast<size_t>(e)) == 0) {
      // At most one entry is erased, then the pool is re-sorted and its index rebuilt.
      m_pool.Erase(i);
      break;
    }
  }
  m_pool.Sort();
  m_pool.BuildIndex();
}

bool CSearchUrl::FinAdd() {
  // BuildIndex runs only after a successful Sort.
  return m_pool.Sort() && m_pool.BuildIndex();
}

// Takes no lock: CheckURL holds the read side around it.
bool CSearchUrl::in_list(const char *text, int len, char *out, int size) const {
  if (m_pool.Count() == 0 || !text || len <= 1 || !out || size <= 0) return false;
  int host = klv::filter::CSortedUrlPool::HostLen(text, len);
  int begin, end;
  if (!m_pool.FindGroup(text, len, host, begin, end)) return false;
  // L ignores a trailing '/', so an entry longer than the URL without it can never match. An
  // entry's own final '/' is dropped when that alone makes it too long.
  int L = text[len - 1] == '/' ? len - 1 : len;
  for (int i = begin; i < end && m_pool.SameHost(i, text, host); i++) {
    int e = m_pool.Len(i);
    if (e == 0 || klv::filter::CSortedUrlPool::IsDead(m_pool.Code(i))) continue;
    const char *p = m_pool.Text(i);
    if (p[e - 1] == '/' && L < e) e--;
    if (e > L) continue;
    if (MatchPattern(text, len, L, host, p, e, out, size)) return true;
  }
  return false;
}

bool CSearchUrl::CheckURL(const CURLCoci &url, char *out, int size) const {
  CReadLock lock(m_lock);
  return in_list(url.CociText(), url.CociLen(), out, size);
}

int CSearchUrl::GetFirstPosition(uint16_t code) const {
  CReadLock lock(m_lock);
  return ScanLocked(0, code);
}

// Masking with 0x5FFF keeps the category and the not-list bit and drops the marker and wildcard
// bits. For example, an entry coded 0x8003 is found for code 3. Zero-length entries are skipped.
int CSearchUrl::ScanLocked(int from, uint16_t code) const {
  for (int i = from; i < m_pool.Count(); i++)
    if (m_pool.Len(i) > 0 && (m_pool.Code(i) & 0x5FFF) == code) return i;
  return -1;
}

int CSearchUrl::GetNextPosition(int pos, uint16_t code) const {
  CReadLock lock(m_lock);
  // A negative pos ends a walk instead of restarting it at 0.
  return pos < 0 ? -1 : ScanLocked(pos + 1, code);
}

void CSearchUrl::GetAtPosition(int pos, char *out, int size) const {
  if (!out || size <= 0) return;
  // out is cleared before the lock, so an out-of-range pos leaves an empty string.
  out[0] = 0;
  CReadLock lock(m_lock);
  if (pos < 0 || pos >= m_pool.Count()) return;
  CopyOut(m_pool.Text(pos), 0, m_pool.Len(pos), out, size);
}

bool CSearchUrl::Consolidate(CSearchUrl &other) {
  // Merging a list into itself is refused, so the same lock is never taken twice.
  if (&other == this) return false;
  CWriteLock mine(m_lock);
  CWriteLock theirs(other.m_lock);
  bool ok = true;
  for (int j = 0; j < other.m_pool.Count() && ok; j++)
    if (other.m_pool.Len(j) > 0)
      ok = m_pool.Append(other.m_pool.Text(j), other.m_pool.Len(j), other.m_pool.Code(j));
  if (ok) ok = m_pool.Sort() && m_pool.BuildIndex();
  // other is emptied even when appending or sorting failed; its expressions are dropped, not
  // merged.
  other.m_pool.Free();
  other.m_exprs->Clear();
  return ok;
}

bool CSearchUrl::AddLineLocked(const char *line, int len, int category) {
  CURLCoci url;
  int status = url.CreateFromListLine(line, len);
  // Status 1 leaves the line out and still succeeds; any other non-zero status fails the load.
  if (status == 1) return true;
  if (status != 0) return false;
  return AddPatternLocked(url, category);
}

bool CSearchUrl::AddFile(const char *path, int category, bool enciphered) {
  if (!path) return false;
  CCheckedFile f(path, enciphered ? "rb" : "r");
  // A file that cannot be opened counts as an empty list.
  if (!f) return true;
  FileEncoder reader(crp::PackageKey(), f.Get(), true, true);
  CWriteLock lock(m_lock);
  // Lines are appended without sorting; the caller finishes with FinAdd.
  for (klv::filter::CFileLines lines(reader); lines.Next();) {
    if (!AddLineLocked(lines.Text(), lines.Length(), category)) {
      syslog(LOG_ERR, "CSearchUrl::AddFile: %s: out of memory", path);
      return false;
    }
  }
  if (reader.error()) {
    syslog(LOG_ERR, "CSearchUrl::AddFile: %s: read error %d", path, reader.error());
    return false;
  }
  return true;
}

bool CSearchUrl::AddFromCRPFile(CRPDecoder &decoder, int category) {
  CWriteLock lock(m_lock);
  klv::filter::CSectionLines lines(decoder);
  while (lines.Next()) {
    if (!AddLineLocked(lines.Text(), lines.Length(), category)) {
      // On failure the decoder is destroyed here; on success it is left to the caller.
      decoder.Destroy();
      return false;
    }
  }
  if (lines.Failed()) {
    decoder.Destroy();
    return false;
  }
  return true;
}

bool CSearchUrl::WriteToCRPFile(CRPUpdater &updater, bool notList, int category) const {
  if (!updater.OpenFile()) return false;
  bool ok = true;
  {
    CReadLock lock(m_lock);
    for (int i = 0; i < m_pool.Count() && ok; i++) {
      uint16_t code = m_pool.Code(i);
      int n = m_pool.Len(i);
      // Entries shorter than 3 bytes, dead ones, other categories and the other of the yes/not
      // lists are not written.
      if (n < 3 || klv::filter::CSortedUrlPool::IsDead(code) || (code & 0x1FFF) != category ||
          ((code & 0x4000) != 0) != notList)
        continue;
      ok = updater.PutLine(m_pool.Text(i), n) == 0;
    }
    if (m_exprOn) {
      char buf[kLineSize];
      for (int p = m_exprs->getFirstPos(category, notList); p >= 0 && ok;
           p = m_exprs->getNextPos(p, category, notList)) {
        m_exprs->getExpressionAt(p, buf, sizeof buf);
        ok = updater.PutLine(buf, static_cast<int>(strlen(buf))) == 0;
      }
    }
  }
  // CloseFile runs even when a line failed, and the lock is already released.
  return updater.CloseFile() && ok;
}

void CSearchUrl::SwapContents(CSearchUrl &other) {
  if (&other == this) return;
  CWriteLock mine(m_lock);
  CWriteLock theirs(other.m_lock);
  // Only contents move: growth steps and the expressions flag stay with each list.
  m_pool.SwapEntries(other.m_pool);
  m_exprs.swap(other.m_exprs);
}

bool CSearchUrl::CopyFrom(const CSearchUrl &other) {
  if (&other == this) return true;
  // The copy is built under other's read side alone, then swapped in under this list's write side,
  // so the two locks are never held together.
  klv::filter::CSortedUrlPool pool(kDefaultPoolStep, kDefaultEntryStep);
  std::unique_ptr<ExpressionList> exprs;
  bool exprOn;
  {
    CReadLock lock(other.m_lock);
    if (!pool.CopyFrom(other.m_pool)) return false;
    exprs = other.m_exprs->Copy();
    if (!exprs) return false;
    exprOn = other.m_exprOn;
  }
  {
    CWriteLock lock(m_lock);
    // After the swaps the locals hold this list's old contents and free them at scope end.
    m_pool.Swap(pool);
    m_exprs.swap(exprs);
    m_exprOn = exprOn;
  }
  // What this list held goes with pool and exprs, outside the lock.
  return true;
}

void CSearchUrl::SetExpressionsStatus(bool on) {
  CWriteLock lock(m_lock);
  m_exprOn = on;
}

bool CSearchUrl::GetExpressionsStatus() const {
  CReadLock lock(m_lock);
  return m_exprOn;
}

int CSearchUrl::GetFirstPositionExpressions(uint16_t code) const {
  CReadLock lock(m_lock);
  // With expressions off every walk is empty.
  return m_exprOn ? m_exprs->getFirstPos(code) : -1;
}

int CSearchUrl::GetNextPositionExpressions(int pos, uint16_t code) const {
  CReadLock lock(m_lock);
  return m_exprOn ? m_exprs->getNextPos(pos, code) : -1;
}

void CSearchUrl::GetAtPositionExpressions(int pos, char *out, int size) const {
  if (!out || size <= 0) return;
  out[0] = 0;
  CReadLock lock(m_lock);
  if (m_exprOn && pos >= 0 && pos < m_exprs->count()) m_exprs->getExpressionAt(pos, out, size);
}
