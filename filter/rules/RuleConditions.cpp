/*
 * Implements the entries that rule conditions check against a request: address ranges compared
 * octet by octet, sorted user or group names with a 64-bit hash filter in front of the list
 * search, a weekday mask, and half-open time windows. Adding skips texts an entry already answers
 * to and keeps the name filter in step with the list. Checks read the request's cached address
 * numbers, user length and time of day.
 */
#include "filter/rules/RuleConditions.h"

#include <stdio.h>
#include <string.h>

#include "foundation/containers/PtrList.h"
#include "foundation/text/StrCase.h"

namespace {
bool ReadFour(const char *text, int *o) {
  return text && sscanf(text, "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]) == 4;
}

// Octet-by-octet comparison, first octet most significant.
int Compare(const int *a, const int *b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

int CompareHour(const CHour &a, const CHour &b) {
  if (a.hour != b.hour) return a.hour < b.hour ? -1 : 1;
  if (a.minute != b.minute) return a.minute < b.minute ? -1 : 1;
  return 0;
}

// Names are compared as their first 255 characters, lower-cased; returns the length.
size_t NormaliseName(const char *name, char *out) {
  return CopyLower(out, name ? name : "", 255);
}

// The bit of a name in CUserOcl's filter: a hash of its length and bytes, read eight at a
// time (the last eight, or a short name's ends, by loads that may overlap).
uint64_t NameBit(const char *name, size_t len) {
  // Each xor is followed by a multiply that mixes the word into the high bits; h >> 58 then picks
  // one of 64 bits (0..63).
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = len * k;
  uint64_t w = 0;
  if (len >= 8) {
    // The condition i + 8 < len keeps the final eight bytes out of the loop; they are read at len
    // - 8 even when that overlaps. For len 12, bytes 0..7 are mixed, then bytes 4..11.
    for (size_t i = 0; i + 8 < len; i += 8) {
      memcpy(&w, name + i, 8);
      h = (h ^ w) * k;
    }
    memcpy(&w, name + len - 8, 8);
  } else if (len >= 4) {
    uint32_t first, last;
    memcpy(&first, name, 4);
    memcpy(&last, name + len - 4, 4);
    w = (static_cast<uint64_t>(first) << 32) | last;
  } else if (len > 0) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(name);
    w = (static_cast<uint64_t>(u[0]) << 16) | (static_cast<uint64_t>(u[len / 2]) << 8) | u[len - 1];
  }
  h = (h ^ w) * k;
  return 1ull << (h >> 58);
}
}  // namespace

CIPs::CIPs(const char *address) {
  if (!ReadFour(address, m_start)) memset(m_start, 0, sizeof(m_start));
  memcpy(m_end, m_start, sizeof(m_end));
}

CIPs::CIPs(const char *start, const char *end) {
  if (!ReadFour(start, m_start)) memset(m_start, 0, sizeof(m_start));
  if (!ReadFour(end, m_end)) memset(m_end, 0, sizeof(m_end));
}

bool CIPs::Check(const char *address) const {
  int a[4];
  if (!ReadFour(address, a)) return false;
  return Check(a);
}

bool CIPs::Check(const int *a) const {
  return a && Compare(m_start, a) <= 0 && Compare(a, m_end) <= 0;
}

bool CIPs::Find(const char *text) const {
  if (!text) return false;
  int v[8];
  int n = sscanf(text, "%d.%d.%d.%d-%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                 &v[7]);
  // A range text reads 8 numbers. A single address stops at its end with 4, and then only the
  // start is compared.
  if (n == 8) return Compare(m_start, v) == 0 && Compare(m_end, v + 4) == 0;
  if (n >= 4) return Compare(m_start, v) == 0;
  return false;
}

void CIPs::GetIp(char *out) const {
  if (Compare(m_start, m_end) == 0)
    snprintf(out, 1024, "%d.%d.%d.%d", m_start[0], m_start[1], m_start[2], m_start[3]);
  else
    snprintf(out, 1024, "%d.%d.%d.%d-%d.%d.%d.%d", m_start[0], m_start[1], m_start[2], m_start[3],
             m_end[0], m_end[1], m_end[2], m_end[3]);
}

bool CIPOcl::AddIP(const char *address) {
  // A text that an entry already answers to leaves the list as it is and still reports success.
  for (const CIPs &ip : m_list)
    if (ip.Find(address)) return true;
  m_list.emplace_back(address);
  return true;
}

bool CIPOcl::AddIPRange(const char *start, const char *end) {
  char text[1024];
  snprintf(text, sizeof(text), "%s-%s", start ? start : "", end ? end : "");
  for (const CIPs &ip : m_list)
    if (ip.Find(text)) return true;
  m_list.emplace_back(start, end);
  return true;
}

bool CIPOcl::RemoveIP(const char *text) {
  for (auto it = m_list.begin(); it != m_list.end(); ++it) {
    if (it->Find(text)) {
      m_list.erase(it);
      return true;
    }
  }
  return false;
}

bool CIPOcl::GetIp(int n, char *out) const {
  if (n < 1 || n > GetCount()) return false;
  m_list[n - 1].GetIp(out);
  return true;
}

bool CIPOcl::CheckListed(CRequest &request) const {
  const int *address = request.IpNumbers();
  for (const CIPs &ip : m_list)
    if (ip.Check(address)) return true;
  return false;
}

bool CUserOcl::AddUser(const char *name) {
  char n[256];
  size_t len = NormaliseName(name, n);
  // Is(1, n) < 0 means the name is not listed. Only a new name is added and gets its bit or'ed in.
  if (m_list.Is(1, n) < 0) {
    m_list.Add(1, n);
    m_nCount = m_list.GetSize();
    m_nameBits |= NameBit(n, len);
  }
  return true;
}

bool CUserOcl::RemoveUser(const char *name) {
  char n[256];
  NormaliseName(name, n);
  if (m_list.Is(1, n) < 0) return false;
  m_list.Remove(n);
  m_nCount = m_list.GetSize();
  // Bits cannot be cleared one at a time, because two names may share a bit; the filter is rebuilt
  // from the names left.
  m_nameBits = 0;
  char listed[256];
  for (int i = 0; i < m_nCount; ++i)
    if (m_list.GetAt(i, listed)) m_nameBits |= NameBit(listed, strlen(listed));
  return true;
}

bool CUserOcl::GetUser(int n, char *out) const {
  if (n < 1 || n > m_nCount) return false;
  return m_list.GetAt(n - 1, out);
}

bool CUserOcl::Check(CRequest &request) {
  if (m_nCount == 0) return true;
  // The record's user is lower-cased already: normalised as it is, unless it is cut.
  const char *name = request.user;
  size_t len = request.UserLength();
  char n[256];
  // Cutting a long user to 255 characters matches how stored names were cut, so the hash and the
  // lookup see the same bytes.
  if (len >= 256) {
    len = NormaliseName(name, n);
    name = n;
  }
  return Listed(name, len);
}

bool CUserOcl::Listed(const char *name, size_t len) const {
  // A clear bit proves the name is absent; a set bit may belong to another name, so the list is
  // still searched.
  if ((m_nameBits & NameBit(name, len)) == 0) return false;
  const char *fields[] = {name};
  return m_list.in_list(1, fields) >= 0;
}

bool CUserOcl::CheckListedGroup(CRequest &request) const {
  CPtrList *groups = request.GetGroups();
  if (!groups || groups->IsEmpty()) return false;
  char n[256];
  for (stPtrListNode *p = groups->GetHeadPosition(); p;) {
    const char *g = static_cast<const char *>(groups->GetNext(p));
    if (!g) continue;
    // Group names come from the caller unnormalised, so each is lower-cased and cut before the
    // lookup. The first listed group ends the walk.
    if (Listed(n, NormaliseName(g, n))) return true;
  }
  return false;
}

void CDayOcl::AddDay(int bit) {
  // Adding a bit already present, or removing one that is absent, leaves the count unchanged.
  if (m_days & bit) return;
  m_days |= bit;
  m_nCount++;
}

void CDayOcl::RemoveDay(int bit) {
  if (!(m_days & bit)) return;
  m_days &= ~bit;
  m_nCount--;
}

bool CPeriod::Check(const CHour &t) const {
  // The window is half-open: with 09:00-17:00, 16:59 is inside and 17:00 is not.
  return CompareHour(m_start, t) <= 0 && CompareHour(t, m_end) < 0;
}

bool CPeriod::Find(const CHour &start, const CHour &end) const {
  return CompareHour(m_start, start) == 0 && CompareHour(m_end, end) == 0;
}

bool CTimeOcl::AddTimePeriod(const CHour &start, const CHour &end) {
  for (const CPeriod &w : m_list)
    if (w.Find(start, end)) return true;
  m_list.emplace_back(start, end);
  return true;
}

bool CTimeOcl::RemoveTimePeriod(const CHour &start, const CHour &end) {
  for (auto it = m_list.begin(); it != m_list.end(); ++it) {
    if (it->Find(start, end)) {
      m_list.erase(it);
      return true;
    }
  }
  return false;
}

bool CTimeOcl::GetPeriod(int n, char *out) const {
  if (n < 1 || n > GetCount()) return false;
  // s and e are separate copies, so each PrintHour writes its own buffer and both texts stay valid
  // inside the one snprintf.
  CHour s = m_list[n - 1].GetPeriodStart(), e = m_list[n - 1].GetPeriodEnd();
  snprintf(out, 1024, "%s-%s", s.PrintHour(), e.PrintHour());
  return true;
}

bool CTimeOcl::CheckListed(const CHour &t) const {
  for (const CPeriod &w : m_list)
    if (w.Check(t)) return true;
  return false;
}
