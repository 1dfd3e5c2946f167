// COption is one access rule: a name, an action (allow or deny) and its conditions on
// client addresses, users, groups, weekdays, time windows and the requested URL. Match
// tells whether a request falls under the rule; the editing operations validate address
// and time-window texts before handing them to the conditions.
//
// The rule owns all its conditions. It has no lock: it is read and changed only under
// the rule set's lock (CPerfiles).
#pragma once

#include "filter/categories/Mask.h"
#include "filter/rules/Request.h"
#include "filter/rules/RuleConditions.h"
#include "filter/rules/RuleURLBlock.h"

class COption {
 public:
  // The name is cut to 1023 characters.
  COption(bool action, const char *name);
  // A rule that matches, reads back and changes as this one: its name, action, flags and
  // every condition copied whole, nothing shared. Throws std::bad_alloc when memory runs
  // out.
  COption(const COption &) = default;
  COption &operator=(const COption &) = delete;

  // URL block, addresses, users or groups, days, time windows: all must hold.
  bool Match(CRequest &request) { return CUrlOcl::UrlUsable(request) && MatchUsable(request); }
  // Match for a request whose URL is usable (CUrlOcl::UrlUsable, the same for every
  // rule: a rule set asks it once for all its rules). Inline: the rule set's walk over its
  // rules runs it for every rule of every decision.
  bool MatchUsable(CRequest &request) {
    if (!m_url.CheckUsable(request)) return false;
    if (!m_ips.Check(request)) return false;
    if (m_users.GetCount() > 0) {
      if (m_groups.GetCount() > 0) {
        if (!m_users.Check(request) && !m_groups.CheckGroup(request)) return false;
      } else if (!m_users.Check(request)) {
        return false;
      }
    } else if (!m_groups.CheckGroup(request)) {
      return false;
    }
    if (!m_days.Check(request)) return false;
    return m_times.Check(request);
  }

  bool GetAction() const { return m_action; }
  void SetAction(bool allow) { m_action = allow; }
  const char *GetName() const { return m_name; }
  bool ChangeName(const char *name);
  bool GetCatInexistente() const { return m_catInexistente; }
  void SetCatInexistente(bool on) { m_catInexistente = on; }

  // One address "a.b.c.d" or a range "a.b.c.d-e.f.g.h", octets 0..255, start not above
  // end. False (and no change) for anything else, texts over 1023 characters included.
  bool AddIp(const char *text);
  bool RemoveIp(const char *text) { return m_ips.RemoveIP(text); }
  bool GetIp(int n, char *out) const { return m_ips.GetIp(n, out); }
  int GetIpCount() const { return m_ips.GetCount(); }

  bool AddUser(const char *name) { return m_users.AddUser(name); }
  bool RemoveUser(const char *name) { return m_users.RemoveUser(name); }
  bool GetUser(int n, char *out) const { return m_users.GetUser(n, out); }
  int GetUserCount() const { return m_users.GetCount(); }
  bool AddGroup(const char *name) { return m_groups.AddUser(name); }
  bool RemoveGroup(const char *name) { return m_groups.RemoveUser(name); }
  bool GetGroup(int n, char *out) const { return m_groups.GetUser(n, out); }
  int GetGroupCount() const { return m_groups.GetCount(); }

  // A window "hh:mm-hh:mm" whose start is strictly before its end.
  bool AddPeriod(const char *text);
  bool RemovePeriod(const CHour &start, const CHour &end) {
    return m_times.RemoveTimePeriod(start, end);
  }
  bool GetPeriod(int n, char *out) const { return m_times.GetPeriod(n, out); }
  int GetPeriodCount() const { return m_times.GetCount(); }

  bool AddDay(int bit) {
    m_days.AddDay(bit);
    return true;
  }
  bool RemoveDay(int bit) {
    m_days.RemoveDay(bit);
    return true;
  }
  bool GetDay(int *days) const {
    *days = m_days.GetDays();
    return true;
  }

  bool AddFile(const char *name) { return m_url.AddFile(name); }
  bool RemoveFile(const char *name) { return m_url.RemoveFile(name); }
  bool RemoveAllFile() { return m_url.RemoveAllFile(); }
  bool GetFile(int n, char *out) const { return m_url.GetFile(n, out); }
  bool AddHourMax(const char *hours) { return m_url.AddHourMax(hours); }
  bool RemoveHourMax() { return m_url.RemoveHourMax(); }
  bool GetHourMax(char *out) const { return m_url.GetHourMax(out); }
  bool AddCategory(CMask m) { return m_url.AddCat(m); }
  bool RemoveCategory(CMask m) { return m_url.RemoveCat(m); }
  bool GetCategory(CMask *out) const {
    *out = m_url.GetCat();
    return true;
  }
  bool AddUrlYes(const char *url) { return m_url.AddYes(url); }
  bool RemoveUrlYes(const char *url) { return m_url.RemoveYes(url); }
  bool GetUrlYes(int n, char *out) { return m_url.GetYes(n, out); }
  bool AddUrlNot(const char *url) { return m_url.AddNot(url); }
  bool RemoveUrlNot(const char *url) { return m_url.RemoveNot(url); }
  bool GetUrlNot(int n, char *out) { return m_url.GetNot(n, out); }
  void SetUncategorized(bool on) { m_url.SetUncategorized(on); }
  bool GetUncategorized() const { return m_url.GetUncategorized(); }
  bool CategoryInUse(CMask m) const { return static_cast<bool>(m_url.GetCat() & m); }

  CUrlOcl &UrlBlock() { return m_url; }

 private:
  // What the decisions' walk over the rules reads comes first (the URL block opens with
  // its flags and counts); the name, read only for the rule that holds, comes last.
  bool m_action;
  bool m_catInexistente = false;
  CIPOcl m_ips;
  CUserOcl m_users;
  CUserOcl m_groups;
  CDayOcl m_days;
  CTimeOcl m_times;
  CUrlOcl m_url;
  char m_name[1024];
};
