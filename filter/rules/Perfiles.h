// CPerfiles is the ordered set of access rules (COption) and its file, etc/kelvane.conf
// under the installation directory. Allow decides a request by the first rule that
// matches; a request no rule matches is allowed with the rule name "-".
//
// The set owns its rules, and shares the category set its rules were read against (the
// names of their category conditions). A rule set in force is one of the decision tables
// (filter/rules/DecisionTables.h) and is never changed: an edit is made on a copy (the
// copying constructor), which then goes into force in its place.
//
// One read-mostly lock, m_cs, guards the list, the count and every rule: Allow and the
// reading operations hold its read side, so the decisions of many threads scan the rules
// at once (matching a rule changes nothing in it); Load, Store and every editing
// operation hold its write side. While it is held, rule conditions take the locks of the
// category set, the URL trees and the usage counters, never the reverse.
//
// Load parses the whole file into a new list and installs it only when the file is
// sound, so a malformed file leaves the rules as they were. Read and Install split that
// in two for callers that read the rules against a category set of their own. Every
// changing operation rewrites the file whole and crash-safely (temporary file, fsync,
// rename) and reports false when the file was not written; the change then stays in
// memory. A staged copy (StagedCopy) instead keeps its changes in memory and only marks
// itself unsaved, so that its owner writes the file once, with Save, and puts the copy
// in force only when the file was written.
// Rule names, and values that become lines of the file, are checked before they get
// in: a rule name holds no blank, control character, brace or '#'; a value holds no
// control character or brace (and no blank where the file keeps only one word).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filter/categories/Mask.h"
#include "filter/rules/Request.h"
#include "filter/rules/Rule.h"
#include "foundation/containers/PtrList.h"
#include "foundation/sync/ReadMostlyLock.h"

class CCategorySet;

class CPerfiles {
 public:
  // No rules, and no category: a category condition names nothing.
  CPerfiles();
  // No rules; categories (not null) names the categories of the rules to come.
  explicit CPerfiles(std::shared_ptr<const CCategorySet> categories);
  // A copy of every rule of other, whose category conditions keep their indexes and are
  // named through categories (not null): other's categories, or a set that holds them at
  // the same indexes (one with user categories appended).
  CPerfiles(const CPerfiles &other, std::shared_ptr<const CCategorySet> categories);
  ~CPerfiles();
  CPerfiles(const CPerfiles &) = delete;
  CPerfiles &operator=(const CPerfiles &) = delete;

  // A copy of the rules with the same categories, to be changed and put in force.
  std::unique_ptr<CPerfiles> Copy() const {
    return std::make_unique<CPerfiles>(*this, m_categories);
  }
  // The same copy, staged: its changing operations write nothing and mark it unsaved
  // (they then report whether the change was taken).
  std::unique_ptr<CPerfiles> StagedCopy() const;
  // Whether a staged set holds a change that Save has not written yet.
  bool Unsaved() const;
  const CCategorySet &Categories() const { return *m_categories; }
  const std::shared_ptr<const CCategorySet> &CategoriesShared() const { return m_categories; }

  // Replaces the rules by those of the rule file, read against the set's categories.
  // False when the file is missing or malformed, names a rule twice, or holds no whole
  // rule; the rules stay as they were then. An empty file gives true and no rules.
  bool Load();

  // Rules read and not in force (or, after Install, those that were).
  using CRuleList = std::vector<std::unique_ptr<COption>>;
  // Load's reading: the rules of the rule file into out, category names looked up in
  // categories. False (logged) as Load; out is then left as it was.
  static bool Read(const CCategorySet &categories, CRuleList &out);
  // Takes out of rules every rule that named only categories that do not exist (and no
  // yes-key or file type), as RemoveRulesOfMissingCategories does; returns how many.
  static int DropRulesOfMissingCategories(CRuleList &rules);
  // Puts rules in this set, exchanging them with those it held (rules read against the
  // set's categories).
  void Install(CRuleList &rules);
  // Rewrites the rule file from the set's rules; false when it could not be written
  // (logged with the reason), a staged set then still staged and unsaved. A staged set
  // once written is an ordinary set.
  bool Save();
  // What a changing operation does once its change is made, the caller holding the
  // lock: writes every rule to the rule file (false when it could not be written), or,
  // in a staged set, marks the set unsaved.
  bool Store() KLV_REQUIRES(m_cs);
  // 1 allow, 0 deny; the deciding rule's name (at most 1023 characters) into name.
  int Allow(CRequest &request, char *name);

  // Path of the rule file: "<installation directory>/etc/kelvane.conf".
  static std::string RuleFilePath();
  static bool IsValidRuleName(const char *name);

  // Rule-level operations. Positions count from 1. "stored" operations rewrite the file
  // and return its result.
  bool GetNewOptionName(char *out);
  bool GetOptionByIndex(int n, char *out);
  bool GetOptionByIndexSinMutex(int n, char *out) KLV_REQUIRES_SHARED(m_cs);
  int GetOptionAction(const char *name);
  bool SetOptionAction(const char *name, bool allow);               // stored
  bool ChangeOptionName(const char *oldName, const char *newName);  // stored
  bool RemoveOption(const char *name);                              // stored
  bool OptionSubir(const char *name);                               // stored
  bool OptionBajar(const char *name);                               // stored
  bool CategoryInUse(CMask m);
  bool GetUncategorizedFromRule(const char *name, bool &on);
  bool GetUncategorizedFromRuleInternal(const char *name, bool &on) KLV_REQUIRES_SHARED(m_cs);
  bool SetUncategorizedFromRule(const char *name, bool on);  // stored
  bool GetCatInexistenteFromOption(const char *name);
  int GetCount();

  // Adding operations: a missing rule is created (deny, appended last) before the value
  // is given to it, so a value the rule refuses leaves that new empty rule behind. A day
  // word, category name, rule name or value that is refused outright gives false before
  // any rule is created. Stored when the value was taken.
  bool AddIpToRule(const char *rule, const char *value);
  bool AddUserToRule(const char *rule, const char *value);
  bool AddGroupToRule(const char *rule, const char *value);
  bool AddPeriodToRule(const char *rule, const char *value);
  bool AddDayToRule(const char *rule, const char *value);
  bool AddFileToRule(const char *rule, const char *value);
  bool AddHourMaxToRule(const char *rule, const char *value);
  bool AddCategoryToRule(const char *rule, const char *value);
  bool AddUrlYesToRule(const char *rule, const char *value);
  bool AddUrlNotToRule(const char *rule, const char *value);

  // Removing operations: false when the rule does not exist or nothing could be taken.
  bool RemoveIpFromRule(const char *rule, const char *value);
  bool RemoveUserFromRule(const char *rule, const char *value);
  bool RemoveGroupFromRule(const char *rule, const char *value);
  bool RemovePeriodFromRule(const char *rule, const char *value);
  // Day names are compared with case ("sun" .. "sat"); any other word gives false.
  bool RemoveDayFromRule(const char *rule, const char *value);
  bool RemoveFileFromRule(const char *rule, const char *value);
  bool RemoveAllFilesFromRule(const char *rule);
  bool RemoveHourMaxFromRule(const char *rule);
  // False for a category name the category set does not hold.
  bool RemoveCategoryFromRule(const char *rule, const char *value);
  bool RemoveUrlYesFromRule(const char *rule, const char *value);
  bool RemoveUrlNotFromRule(const char *rule, const char *value);

  // Reading operations: the n-th value (from 1) of the named rule into out (1024 bytes).
  bool GetIpFromOption(const char *rule, int n, char *out);
  bool GetUserFromOption(const char *rule, int n, char *out);
  bool GetGroupFromOption(const char *rule, int n, char *out);
  bool GetPeriodFromOption(const char *rule, int n, char *out);
  bool GetDayFromOption(const char *rule, int n, char *out);
  bool GetFileFromOption(const char *rule, int n, char *out);
  bool GetHourMaxFromOption(const char *rule, char *out);
  bool GetCategoryFromOption(const char *rule, int n, char *out);
  bool GetUrlYesFromOption(const char *rule, int n, char *out);
  bool GetUrlNotFromOption(const char *rule, int n, char *out);

  // Without lock or store: appends a rule unless one bears the name (false then; the
  // caller keeps ownership of a refused rule). Nothing outside the rule set calls these
  // or the other forms that expect its lock held (SinMutex, Internal, Store).
  bool AddOptionToList(COption *option, const char *name) KLV_REQUIRES(m_cs);
  bool RemoveOptionInternal(const char *name) KLV_REQUIRES(m_cs);
  // Whether the rule names any address, user, day, window, yes-key, not-key, category
  // or file type.
  static bool OptionWithOcl(COption *option);

  // The rule as an HTML fragment in a malloc'ed buffer the caller frees; null when no
  // rule bears the name. Every value is HTML-escaped. Category names are shown in the
  // language through the set's categories' translation, then the language catalogue the
  // daemon registered (klv::filter::SetMessageCatalogue, MessageCatalogue.h).
  char *PreviewOption(const char *rule, const char *language);

 private:
  COption *FindLocked(const char *name) const KLV_REQUIRES_SHARED(m_cs);
  COption *FindOrCreateLocked(const char *name) KLV_REQUIRES(m_cs);
  COption *AtIndexLocked(int n) const KLV_REQUIRES_SHARED(m_cs);
  stPtrListNode *NodeOfLocked(const char *name) const KLV_REQUIRES_SHARED(m_cs);
  bool Move(const char *name, bool up);
  template <typename Op>
  bool AddToRule(const char *rule, Op op);
  template <typename Op>
  bool ChangeRule(const char *rule, Op op);
  template <typename Op>
  bool ReadRule(const char *rule, Op op);

  bool WriteLocked() KLV_REQUIRES(m_cs);

  // Never null; shared with the decision tables that hold this set.
  const std::shared_ptr<const CCategorySet> m_categories;
  mutable CReadMostlyLock m_cs;
  CPtrList m_list KLV_GUARDED_BY(m_cs);  // of COption*, in decision order
  int m_nCount KLV_GUARDED_BY(m_cs) = 0;
  bool m_staged KLV_GUARDED_BY(m_cs) = false;
  bool m_unsaved KLV_GUARDED_BY(m_cs) = false;
};

// Trims a line as the user and group blocks of the rule file do (leading blanks and
// tabs, trailing blanks, tabs and line ends) and copies the rest into out (1024 bytes).
void ObtenerUsuario(const char *line, char *out);

namespace klv::filter {
// Start-up clean-up after a load: removes (and stores the file for) every rule whose
// category the category set no longer holds and that has no yes-key, file type or
// category left. Returns the number of rules removed.
int RemoveRulesOfMissingCategories(CPerfiles &rules);
}  // namespace klv::filter
