// The conditions an access rule holds besides its URL block: client addresses
// (CIPOcl of CIPs entries), user or group names (CUserOcl), weekdays (CDayOcl), time
// windows (CTimeOcl of CPeriod entries) and the category condition (CCat) that the URL
// block contains. Each answers one question about a CRequest; a condition that holds no
// value at all is true, so a rule restricts only what it names.
//
// Each condition owns its entries. A copy owns copies of them (a rule set changes a copy
// of itself); copying throws std::bad_alloc when memory runs out. The classes share no
// base: a rule calls each one's Check directly. None has a lock: conditions belong to one
// rule and are read and changed only under the rule set's lock. CCat::Check also reads the
// type words of the request's categories (from its tables' category set, whose own lock is
// taken after the rule set's).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "filter/categories/CategorySet.h"
#include "filter/categories/Mask.h"
#include "filter/rules/Request.h"
#include "foundation/containers/ListStr.h"

// One IPv4 address or an inclusive range: start and end octets, first most significant.
class CIPs {
 public:
  // Reads "%d.%d.%d.%d"; a text that does not give four numbers gives 0.0.0.0.
  explicit CIPs(const char *address);
  CIPs(const char *start, const char *end);

  // False when the text is not four numbers; else start <= address <= end.
  bool Check(const char *address) const;
  // The same for an address already read as four numbers (null: not four numbers).
  bool Check(const int *numbers) const;
  // Whether the text names this entry: "a.b.c.d-e.f.g.h" names the entry with that start
  // and end; "a.b.c.d" names an entry that starts there (its end is not compared).
  bool Find(const char *text) const;
  // "%d.%d.%d.%d" for a single address, else "%d.%d.%d.%d-%d.%d.%d.%d" (at most 1023
  // characters).
  void GetIp(char *out) const;

 private:
  int m_start[4];
  int m_end[4];
};

class CIPOcl final {
 public:
  CIPOcl() = default;
  ~CIPOcl() = default;
  CIPOcl(const CIPOcl &) = default;
  CIPOcl &operator=(const CIPOcl &) = delete;

  // Append an entry unless one is already named by the text (CIPs::Find); always true.
  // Octet ranges are checked by the rule, not here.
  bool AddIP(const char *address);
  bool AddIPRange(const char *start, const char *end);
  // Removes the first entry the text names; false when none does.
  bool RemoveIP(const char *text);
  // Text of the n-th entry (from 1); false when there is none.
  bool GetIp(int n, char *out) const;
  int GetCount() const { return static_cast<int>(m_list.size()); }
  // An empty condition is answered without a call (most rules name no address).
  bool Check(CRequest &request) { return m_list.empty() || CheckListed(request); }

 private:
  bool CheckListed(CRequest &request) const;

  std::vector<CIPs> m_list;  // in the order added
};

// Sorted names, lower-cased and cut to 255 characters, without duplicates.
class CUserOcl final {
 public:
  CUserOcl() = default;
  ~CUserOcl() = default;
  CUserOcl(const CUserOcl &) = default;
  CUserOcl &operator=(const CUserOcl &) = delete;

  bool AddUser(const char *name);  // always true
  bool RemoveUser(const char *name);
  // The n-th name (from 1) in sorted order; out holds at least 256 bytes.
  bool GetUser(int n, char *out) const;
  int GetCount() const { return m_nCount; }
  // The request's user must be listed (true when the list is empty).
  bool Check(CRequest &request);
  // One of the request's groups must be listed (true when the list is empty; false when
  // the request carries no group).
  bool CheckGroup(CRequest &request) { return m_nCount == 0 || CheckListedGroup(request); }

 private:
  bool CheckListedGroup(CRequest &request) const;
  // Whether the normalised name of len bytes is listed.
  bool Listed(const char *name, size_t len) const;

  ListStr m_list;
  int m_nCount = 0;
  // One bit for each listed name's hash: a name whose bit is clear is not listed, and the
  // list is not searched for it. Added to with each name, made again on each removal.
  uint64_t m_nameBits = 0;
};

// Weekday bits as in CRequest::weekday: Sunday 1 ... Saturday 64.
class CDayOcl final {
 public:
  void AddDay(int bit);
  void RemoveDay(int bit);
  int GetDays() const { return m_days; }
  int GetCount() const { return m_nCount; }
  bool Check(const CRequest &request) const {
    return m_days == 0 || (m_days & request.weekday) != 0;
  }

 private:
  int m_days = 0;
  int m_nCount = 0;
};

// A window of the day, start <= t < end; rules store only windows with start < end.
class CPeriod {
 public:
  CPeriod(const CHour &start, const CHour &end) : m_start(start), m_end(end) {}
  bool Check(const CHour &t) const;
  bool Find(const CHour &start, const CHour &end) const;
  CHour GetPeriodStart() const { return m_start; }
  CHour GetPeriodEnd() const { return m_end; }

 private:
  CHour m_start, m_end;
};

class CTimeOcl final {
 public:
  CTimeOcl() = default;
  ~CTimeOcl() = default;
  CTimeOcl(const CTimeOcl &) = default;
  CTimeOcl &operator=(const CTimeOcl &) = delete;

  bool AddTimePeriod(const CHour &start, const CHour &end);  // always true
  bool RemoveTimePeriod(const CHour &start, const CHour &end);
  // The n-th window (from 1) as hh:mm-hh:mm.
  bool GetPeriod(int n, char *out) const;
  int GetCount() const { return static_cast<int>(m_list.size()); }
  bool Check(const CRequest &request) const { return m_list.empty() || CheckListed(request.hour); }

 private:
  bool CheckListed(const CHour &t) const;

  std::vector<CPeriod> m_list;  // in the order added
};

class CCat final {
 public:
  void AddCat(CMask m) { m_mask |= m; }
  void RemoveCat(CMask m) { m_mask &= !m; }
  CMask GetMask() const { return m_mask; }
  // Empty condition: true. A request category of type white: false; else of type black:
  // true; else the condition and the request must share a category.
  bool Check(CRequest &request) const {
    if (!static_cast<bool>(m_mask)) return true;
    uint32_t types = request.CatTypes();
    if (types & CAT_WHITE) return false;
    if (types & CAT_BLACK) return true;
    return static_cast<bool>(m_mask & request.cat);
  }

 private:
  CMask m_mask;
};
