// CUrlOcl is the part of an access rule that looks at what is requested: the URLs the
// rule names (yes-list), the URLs it exempts (not-list), categories, file types, a daily
// quota of hours of use and a flag for requests without any category. Its criteria are
// alternatives: the block holds when any configured criterion holds, the not-list vetoes
// everything, and a block with nothing configured holds for every request whose URL can
// be split.
//
// The block owns its texts and both URL trees. It has no lock of its own: it is read and
// changed only under the rule set's lock. The URL trees take their own locks and the
// quota reads g_Service, both after the rule set's lock.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "filter/categories/Mask.h"
#include "filter/rules/Request.h"
#include "filter/rules/RuleConditions.h"
#include "filter/urldb/URL.h"

class CUrlOcl final {
 public:
  CUrlOcl() = default;
  ~CUrlOcl() = default;
  // Copies every criterion, the URL trees key for key (see CURLList's copy); throws
  // std::bad_alloc when memory runs out.
  CUrlOcl(const CUrlOcl &) = default;
  CUrlOcl &operator=(const CUrlOcl &) = delete;

  bool AddCat(CMask m);
  bool RemoveCat(CMask m);
  CMask GetCat() const { return m_cat.GetMask(); }

  // File types are stored lower-cased and compared without regard to case.
  bool AddFile(const char *name);  // true; a listed name is not added twice
  bool RemoveFile(const char *name);
  bool RemoveAllFile();
  // The n-th name (from 1) into out, cut to 1023 characters.
  bool GetFile(int n, char *out) const;
  int GetFileCount() const { return static_cast<int>(m_files.size()); }

  // The daily quota in whole hours, kept as text (lower-cased) and read as strtoll reads
  // it (a text without leading digits is 0 hours) once, here. False, and the quota
  // unchanged, for a text longer than the rule file keeps (kMaxHourMaxText) or a number
  // whose seconds do not fit a 64-bit integer.
  static constexpr size_t kMaxHourMaxText = 15;
  bool AddHourMax(const char *hours);
  static bool ParseHourMax(const char *hours, long long &seconds);
  bool RemoveHourMax();
  // The quota text into out, cut to 1023 characters; false when none is set.
  bool GetHourMax(char *out) const;

  void SetUncategorized(bool on) {
    m_uncategorized = on;
    NoteConfigured();
  }
  bool GetUncategorized() const { return m_uncategorized; }

  // Adding a key first removes the keys it covers, and is skipped when a listed key
  // already covers it. False when the text gives no key.
  bool AddYes(const char *url);
  bool AddNot(const char *url);
  bool RemoveYes(const char *url);  // true whether or not a key was removed
  bool RemoveNot(const char *url);
  // The n-th key (from 1) in tree order, a wildcard key ending in "/*"; out holds 1024.
  bool GetYes(int n, char *out);
  bool GetNot(int n, char *out);
  int GetYesCount() const { return m_nYes; }
  int GetNotCount() const { return m_nNot; }

  // True when no type is listed, else when type is one of them.
  bool CheckFile(const char *type) const;
  // False when the user's seconds of use today reach the quota; true without a quota.
  bool CheckHourMax(const char *user) const;
  // The same for the request's user, from the seconds its count kept when there are some.
  bool CheckHourMax(const CRequest &request) const;
  // Whether the request falls under the block. May set the request's file type from its
  // URL when the request has none.
  bool Check(CRequest &request) { return UrlUsable(request) && CheckUsable(request); }
  // The part of Check that is the same for every block: whether the request's URL splits
  // and gives a key, setting the request's file type from the URL when it has none.
  static bool UrlUsable(CRequest &request) {
    // The URL is split once per request, for every rule (CRequest::UrlParts).
    const CRequest::CUrlParts &parts = request.UrlParts();
    if (!parts.ok) return false;
    if (request.filetype[0] == '\0' && parts.fileType[0] != '\0')
      request.SetFileType(parts.fileType);
    return parts.keyOk;
  }
  // The rest of Check, for a request whose URL is usable.
  bool CheckUsable(CRequest &request) {
    // Many rules name no URL criterion at all: their blocks hold for every usable URL.
    return !m_configured || CheckCriteria(request, request.UrlParts().key);
  }

 private:
  // Inline with the rest of a rule's tests: every configured block of every rule runs it
  // for every decision.
  bool CheckCriteria(CRequest &request, const CURL &k) {
    // The trees are read under the rule set's lock, which every change of them holds alone.
    if (m_nNot > 0 && m_not.Covers(k)) return false;

    bool configured = false;
    if (m_nYes > 0) {
      configured = true;
      if (m_yes.Covers(k)) return true;
    }
    if (m_uncategorized) {
      configured = true;
      if (!static_cast<bool>(request.cat)) return true;
    }

    bool criteria = false;
    if (!m_files.empty()) {
      criteria = true;
      if (request.filetype[0] != '\0' && CheckFile(request.filetype)) return true;
    }
    if (static_cast<bool>(m_cat.GetMask())) {
      criteria = true;
      if (m_cat.Check(request)) return true;
    }
    if (m_bHourMax) {
      criteria = true;
      if (!CheckHourMax(request)) return true;
    }
    if (criteria) return false;
    return !configured;
  }
  // Every change of a criterion ends here, so that m_configured follows the criteria.
  void NoteConfigured() {
    m_configured = m_nNot > 0 || m_nYes > 0 || m_uncategorized || !m_files.empty() ||
                   static_cast<bool>(m_cat.GetMask()) || m_bHourMax;
  }

  bool AddKey(CURLList &list, int &count, const char *url);
  bool RemoveKey(CURLList &list, int &count, const char *url);
  bool GetKey(CURLList &list, int count, int n, char *out);

  // What every decision reads comes first, within a few cache lines; the trees, which
  // hold mutexes of their own, and the quota's text come last.
  // Some criterion below is set (NoteConfigured); false leaves only the split to check.
  bool m_configured = false;
  bool m_uncategorized = false;
  bool m_bHourMax = false;
  int m_nYes = 0;
  int m_nNot = 0;
  CCat m_cat;
  std::vector<std::string> m_files;  // lower-cased, in the order added
  long long m_quotaSeconds = 0;      // the quota's hours times 3,600
  std::string m_hourMax;             // the quota's text, lower-cased, while m_bHourMax
  CURLList m_yes;
  CURLList m_not;
};
