/*
 * Reads, holds, edits and writes the access rules of etc/kelvane.conf. CRuleFileReader loads the
 * file into memory and hands out lines, flagging over-long lines and control bytes; CRuleParser
 * turns those lines into COption objects, and FormatRule writes rules back in the layout the
 * parser reads. CPerfiles keeps the rules in a list under the read-write lock m_cs: decisions walk
 * it under the read side in Allow, and every edit takes the write side, changes one rule and
 * stores the whole list while still holding it. A staged copy holds back the file write until
 * Save.
 */
#include "filter/rules/Perfiles.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/StrCase.h"

namespace {
// The index is the day's number in the day mask, bit 1<<i, with Sunday as bit 0 and Saturday as
// bit 6.
const char *const kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Longest rule name whose head line "rule <name>" fits a line of the file.
constexpr size_t kMaxRuleName = 1017;
// Longest URL text whose entry line (three tabs, the key, perhaps "/*" more) fits.
constexpr size_t kMaxUrl = 1018;
// Longest word of a one-word entry line (three tabs).
constexpr size_t kMaxWord = 1019;
// Longest line the reader accepts; a longer one makes the whole file malformed.
constexpr size_t kMaxLine = 1023;

// Only space and tab; Token also treats CR and LF as separators.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A value that becomes a line of the rule file: no control characters and no braces,
// which would end or open a block; with words set, no blanks either (the reader keeps
// only the first word of such lines).
bool IsValidValue(const char *v, size_t maxLen, bool words) {
  if (!v) return false;
  size_t n = strlen(v);
  if (n == 0 || n > maxLen) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    // Tab falls below 0x20, so it is refused in every mode; words only adds the space. Example:
    // "08:00-12:00" passes with words set, while "Bob Smith" passes only without it.
    if (c < 0x20 || c == 0x7f || c == '{' || c == '}') return false;
    if (words && c == ' ') return false;
  }
  return true;
}

// Index of the day whose three-letter name begins text (compared as given), -1 if none.
int DayIndex(const char *text) {
  // Only the first three characters are compared, case-sensitively: "monday" gives 1, while "Mon"
  // and "mo" give -1; the parser and AddDayToRule lower-case the text first.
  for (int i = 0; i < 7; ++i)
    if (strncmp(text, kDayNames[i], 3) == 0) return i;
  return -1;
}

// A prefix test, so "users" counts as "user" and "{x" as "{"; an empty token never begins with a
// non-empty word.
bool BeginsWith(const std::string &token, const char *word) {
  return token.compare(0, strlen(word), word) == 0;
}

// At most 1,023 characters of name and a NUL (what "%.1023s" gives; every decision copies
// its rule's name).
void CopyName(char *out, const char *name) {
  // out must hold 1024 bytes; a longer name is cut at 1023 characters.
  size_t n = strnlen(name, 1023);
  memcpy(out, name, n);
  out[n] = '\0';
}

// The rule file read as lines. A line longer than the 1023 characters a line of the file
// may hold makes the file malformed, rather than being read as two lines.
class CRuleFileReader {
 public:
  // The whole file goes into m_text, so lines are then scanned without further reads.
  bool Open(const std::string &path) {
    CCheckedFile f(path.c_str(), "r");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f.Get())) > 0) m_text.append(buf, n);
    // The result is Close's, so a failure reported on closing also fails the open.
    return f.Close();
  }
  bool AtEnd() const { return m_pos >= m_text.size(); }
  // Next line without its line end; false at the end of the file.
  bool Next(std::string &line) {
    if (AtEnd()) return false;
    // Example: for the text "a\nb", the first call returns "a" with m_ended set and m_pos 2; the
    // second returns "b" with m_ended clear and m_pos 3, the end.
    size_t nl = m_text.find('\n', m_pos);
    m_ended = nl != std::string::npos;
    size_t end = m_ended ? nl : m_text.size();
    line.assign(m_text, m_pos, end - m_pos);
    m_pos = m_ended ? nl + 1 : end;
    // The flag stays set for the rest of the read, so one long line anywhere condemns the file,
    // even a line the parser has already passed.
    if (line.size() > kMaxLine) m_tooLong = true;
    // The editing operations never write a NUL or another control byte into a value; a
    // line holding one would load as a shorter value than the file says.
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      // Tab and carriage return are allowed because Token treats both as separators, so a file
      // with CRLF line ends still parses.
      if ((u < 0x20 && u != '\t' && u != '\r') || u == 0x7f) m_bad = true;
    }
    return true;
  }
  // Whether the last line read ended with a line feed.
  bool Ended() const { return m_ended; }
  // A line was longer than a line of the file may be, or held a control byte.
  bool TooLong() const { return m_tooLong || m_bad; }

 private:
  std::string m_text;
  size_t m_pos = 0;
  // Describes the last line read only; the parser checks it on a rule's closing line and on a lone
  // first line.
  bool m_ended = false;
  bool m_tooLong = false;
  bool m_bad = false;
};

// Tokens are runs of characters other than blanks, tabs and line ends.
std::string Token(const std::string &line, int n) {
  // Example: Token("\trule  R1\r", 1) skips the tab, reads "rule" as token 0, skips the blanks and
  // returns "R1"; asking for token 2 reaches the end with an empty run and returns "".
  size_t i = 0;
  for (int k = 0;; ++k) {
    while (i < line.size() && (IsBlank(line[i]) || line[i] == '\r' || line[i] == '\n')) ++i;
    size_t start = i;
    while (i < line.size() && !(IsBlank(line[i]) || line[i] == '\r' || line[i] == '\n')) ++i;
    if (k == n) return line.substr(start, i - start);
    if (start == i) return std::string();
  }
}

class CRuleParser {
 public:
  // The categories only resolve the names in "cat" entries; the parser keeps a reference, so they
  // must outlive it.
  CRuleParser(CRuleFileReader &in, const CCategorySet &categories)
      : m_in(in), m_categories(categories) {}

  // Reads every rule; true when the file is sound.
  bool Parse() {
    std::string line;
    if (!m_in.Next(line)) return true;  // empty file
    // One unended line: a blank one is an empty file; any other is malformed, as it
    // would otherwise install an empty set and allow everything.
    if (!m_in.Ended() && m_in.AtEnd()) return IsBlankLine(line);
    // A first line of only blanks is skipped; when nothing else follows, the file holds no rule
    // and counts as sound.
    if (IsBlankLine(line) && !NextNonBlank(line)) return true;
    int rules = 0;
    for (;;) {
      // The head token must be exactly "rule"; anything else between rules, such as a stray "}",
      // fails the file.
      if (Token(line, 0) != "rule") return false;
      std::string name = Token(line, 1);
      // TooLong is tested before each rule's block as well as at the end, so parsing stops at the
      // first rule that follows a bad line.
      if (!CPerfiles::IsValidRuleName(name.c_str()) || m_in.TooLong()) return false;
      // A rule line must be followed by its whole block: a file that ends after it was
      // cut, and loading the rules before it would silently drop the rest.
      if (!ParseRule(name)) return false;
      rules++;
      if (!NextNonBlank(line)) break;
    }
    // A bad line inside the last rule's block is caught by this final check.
    return rules > 0 && !m_in.TooLong();
  }
  // The rules read, owned by the parser until taken.
  std::vector<std::unique_ptr<COption>> &Rules() { return m_rules; }

 private:
  // A line is blank when it holds no token: only spaces, tabs and CR.
  static bool IsBlankLine(const std::string &line) { return Token(line, 0).empty(); }

  bool NextNonBlank(std::string &line) {
    while (m_in.Next(line))
      if (!IsBlankLine(line)) return true;
    return false;
  }

  bool ParseRule(const std::string &name) {
    std::string line;
    // A rule's block opens with a "{" line, and its first entry must be the action; since only
    // prefixes are compared, "action allowed" also reads as allow.
    if (!NextNonBlank(line) || !BeginsWith(Token(line, 0), "{")) return false;
    if (!NextNonBlank(line) || !BeginsWith(Token(line, 0), "action")) return false;
    std::string action = Token(line, 1);
    bool allow;
    if (BeginsWith(action, "deny"))
      allow = false;
    else if (BeginsWith(action, "allow"))
      allow = true;
    else
      return false;
    // The duplicate test comes after the action is read and compares against every rule already
    // parsed from this file.
    for (const auto &r : m_rules)
      if (strcmp(r->GetName(), name.c_str()) == 0) return false;  // a name given twice
    m_rules.push_back(std::make_unique<COption>(allow, name.c_str()));
    // The section lambdas below add to m_rule, which points into m_rules; m_rules owns the rule.
    m_rule = m_rules.back().get();

    // Sections may come in any order and may repeat; each must begin with one of the words below,
    // matched by prefix, until the rule's "}".
    for (;;) {
      if (!NextNonBlank(line)) return false;
      std::string t = Token(line, 0);
      bool ok;
      if (BeginsWith(t, "ip"))
        ok = Block([this](const std::string &l) {
          // IP entries are checked on the trimmed line, so inner spaces are allowed.
          return IsValidValue(Trimmed(l).c_str(), kMaxLine, false) && m_rule->AddIp(l.c_str());
        });
      else if (BeginsWith(t, "user"))
        ok = Block([this](const std::string &l) {
          // User and group entries take the whole trimmed line, so a name with inner spaces stays
          // one entry; the other sections keep only their first token.
          std::string name = Trimmed(l);
          return IsValidValue(name.c_str(), kMaxLine, false) && m_rule->AddUser(name.c_str());
        });
      else if (BeginsWith(t, "group"))
        ok = Block([this](const std::string &l) {
          std::string name = Trimmed(l);
          return IsValidValue(name.c_str(), kMaxLine, false) && m_rule->AddGroup(name.c_str());
        });
      else if (BeginsWith(t, "day"))
        ok = Block([this](const std::string &l) {
          std::string w = Token(l, 0);
          // The token is lower-cased before lookup, so "Monday" and "MON" both give index 1, bit
          // 2.
          for (char &c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
          int d = DayIndex(w.c_str());
          return d >= 0 && m_rule->AddDay(1 << d);
        });
      else if (BeginsWith(t, "hour"))
        ok = Block([this](const std::string &l) {
          // At rule level "hour" holds time windows (AddPeriod); inside a url block the same word
          // holds the quota (AddHourMax).
          std::string window = Token(l, 0);
          return IsValidValue(window.c_str(), kMaxLine, true) && m_rule->AddPeriod(window.c_str());
        });
      else if (BeginsWith(t, "url"))
        ok = UrlBlock();
      else if (BeginsWith(t, "}"))
        return m_in.Ended();  // the closing line must end with a line feed
      else
        return false;
      if (!ok) return false;
    }
  }

  // The same trimming as the editing path (ObtenerUsuario), so loaded and added names are cut and
  // stripped alike.
  static std::string Trimmed(const std::string &l) {
    char out[1024];
    ObtenerUsuario(l.c_str(), out);
    return out;
  }

  // "{", at least one entry, entries up to a line beginning with "}".
  template <typename Entry>
  bool Block(Entry entry) {
    std::string line;
    if (!NextNonBlank(line) || !BeginsWith(Token(line, 0), "{")) return false;
    // An empty block is refused; FormatRule opens a block only when it has at least one entry to
    // write, so what it writes reads back.
    if (!NextNonBlank(line) || BeginsWith(Token(line, 0), "}")) return false;
    // A nested block's closing "}" need not end with a line feed; only the rule's own closing line
    // is checked for one.
    do {
      if (!entry(line)) return false;
      if (!NextNonBlank(line)) return false;
    } while (!BeginsWith(Token(line, 0), "}"));
    return true;
  }

  // The url section is a block of sub-sections rather than of entries; like Block it needs at
  // least one, and it ends at a "}" line.
  bool UrlBlock() {
    std::string line;
    if (!NextNonBlank(line) || !BeginsWith(Token(line, 0), "{")) return false;
    if (!NextNonBlank(line) || BeginsWith(Token(line, 0), "}")) return false;
    do {
      std::string t = Token(line, 0);
      bool ok;
      if (BeginsWith(t, "cat"))
        ok = Block([this](const std::string &l) {
          // An unknown category name does not fail the file: the rule is flagged with
          // SetCatInexistente, and DropRulesOfMissingCategories later uses that flag to discard
          // rules left with no known category, yes URL or file type.
          CMask m = m_categories.GetMask(Token(l, 0).c_str());
          if (static_cast<bool>(m))
            m_rule->AddCategory(m);
          else
            m_rule->SetCatInexistente(true);
          return true;
        });
      else if (BeginsWith(t, "file"))
        ok = Block([this](const std::string &l) {
          std::string type = Token(l, 0);
          // File types and quotas must each be a single word of at most kMaxWord characters.
          return IsValidValue(type.c_str(), kMaxWord, true) && m_rule->AddFile(type.c_str());
        });
      else if (BeginsWith(t, "hour"))
        ok = Block([this](const std::string &l) {
          std::string quota = Token(l, 0);
          return IsValidValue(quota.c_str(), kMaxWord, true) && m_rule->AddHourMax(quota.c_str());
        });
      else if (BeginsWith(t, "yes"))
        ok = Block([this](const std::string &l) {
          std::string url = Token(l, 0);
          // Yes and not URLs must each be a single word of at most kMaxUrl characters.
          return IsValidValue(url.c_str(), kMaxUrl, true) && m_rule->AddUrlYes(url.c_str());
        });
      else if (BeginsWith(t, "not"))
        ok = Block([this](const std::string &l) {
          std::string url = Token(l, 0);
          return IsValidValue(url.c_str(), kMaxUrl, true) && m_rule->AddUrlNot(url.c_str());
        });
      else if (BeginsWith(t, "uncategorized")) {
        // A one-line setting with no block: "on" turns it on, and any other second token turns it
        // off.
        m_rule->SetUncategorized(Token(line, 1) == "on");
        ok = true;
      } else
        ok = false;
      if (!ok) return false;
      if (!NextNonBlank(line)) return false;
    } while (!BeginsWith(Token(line, 0), "}"));
    return true;
  }

  // Lines come only from here; the parser never rewinds it.
  CRuleFileReader &m_in;
  const CCategorySet &m_categories;               // the names of the "cat" blocks
  std::vector<std::unique_ptr<COption>> m_rules;  // in file order
  COption *m_rule = nullptr;                      // the rule being read
};

// The rule in the layout of the rule file; category names from categories.
void FormatRule(COption &r, const CCategorySet &categories, std::string &out) {
  // Every getter below writes into this 1024-byte buffer.
  char v[1024];
  // get is called with n = 1, 2, … until it returns false. The head and "{" are written only at
  // the first entry, so an empty list writes nothing, matching the parser's refusal of empty
  // blocks; the lambda returns whether anything was written.
  auto block = [&](const char *head, const char *indent, auto get) {
    bool open = false;
    for (int n = 1; get(n, v); ++n) {
      if (!open) {
        out += indent;
        out += head;
        out += "\n";
        out += indent;
        out += "{\n";
        open = true;
      }
      out += indent;
      out += "\t";
      out += v;
      out += "\n";
    }
    if (open) {
      out += indent;
      out += "}\n";
    }
    return open;
  };
  out += "rule ";
  out += r.GetName();
  out += "\n{\n";
  out += r.GetAction() ? "\taction allow\n" : "\taction deny\n";
  block("ip", "\t", [&](int n, char *o) { return r.GetIp(n, o); });
  block("user", "\t", [&](int n, char *o) { return r.GetUser(n, o); });
  block("group", "\t", [&](int n, char *o) { return r.GetGroup(n, o); });
  int days = 0;
  r.GetDay(&days);
  // Example: with bits 1 and 5 set, n 1 gives "mon", n 2 gives "fri", and n 3 returns false.
  block("day", "\t", [&](int n, char *o) {
    for (int i = 0, seen = 0; i < 7; ++i)
      if ((days & (1 << i)) && ++seen == n) {
        strcpy(o, kDayNames[i]);
        return true;
      }
    return false;
  });
  block("hour", "\t", [&](int n, char *o) { return r.GetPeriod(n, o); });

  std::string url;
  // The url sub-blocks are written into an empty string: swapping out with url lets the block
  // lambda, which appends to out, collect them apart, and the swap below restores the rule text
  // and leaves the sub-blocks in url.
  std::swap(out, url);
  block("yes", "\t\t", [&](int n, char *o) { return r.GetUrlYes(n, o); });
  block("not", "\t\t", [&](int n, char *o) { return r.GetUrlNot(n, o); });
  CMask cats;
  r.GetCategory(&cats);
  std::vector<std::string> names;
  for (int i = 0; i < klv::filter::kMaxCategories; ++i) {
    if (!cats.IsSet(i)) continue;
    char name[1024];
    // A name is kept only when the size query says it fits the 1024-byte buffer and the copy
    // returns a positive length; a category without such a name is left out of the file.
    if (categories.GetName(i, nullptr, CAT_ANY) < static_cast<int>(sizeof(name)) &&
        categories.GetName(i, name, CAT_ANY) > 0)
      names.push_back(name);
  }
  block("cat", "\t\t", [&](int n, char *o) {
    if (n > static_cast<int>(names.size())) return false;
    CopyName(o, names[n - 1].c_str());
    return true;
  });
  // Only the on state is written; the parser reads any other value, or no line at all, as off.
  if (r.GetUncategorized()) out += "\t\tuncategorized on\n";
  block("file", "\t\t", [&](int n, char *o) { return r.GetFile(n, o); });
  block("hour", "\t\t", [&](int n, char *o) {
    char quota[1024];
    // A rule has at most one quota, written as entry 1 and cut to 15 characters.
    if (n != 1 || !r.GetHourMax(quota)) return false;
    snprintf(o, 1024, "%.15s", quota);
    return true;
  });
  std::swap(out, url);
  // The url section is written only when one of its sub-blocks had entries, since the parser
  // refuses an empty one.
  if (!url.empty()) {
    out += "\turl\n\t{\n";
    out += url;
    out += "\t}\n";
  }
  // Each rule ends with a blank line, which the parser skips between rules.
  out += "}\n\n";
}
}  // namespace

// Strips leading spaces and tabs and trailing spaces, tabs, CR and LF; null gives "". out must
// hold 1024 bytes, as at most 1023 characters are kept. Example: "  bob smith\r\n" gives "bob
// smith".
void ObtenerUsuario(const char *line, char *out) {
  const char *s = line ? line : "";
  while (IsBlank(*s)) ++s;
  size_t n = strlen(s);
  while (n > 0 && (IsBlank(s[n - 1]) || s[n - 1] == '\n' || s[n - 1] == '\r')) --n;
  if (n > 1023) n = 1023;
  memcpy(out, s, n);
  out[n] = '\0';
}

CPerfiles::CPerfiles() : CPerfiles(std::make_shared<CCategorySet>()) {}

CPerfiles::CPerfiles(std::shared_ptr<const CCategorySet> categories)
    : m_categories(std::move(categories)) {}

// Each rule is copied into a new COption owned by this list, and category names are then read from
// categories rather than from other's set. Other's read side is taken before this list's write
// side, and both are held for the whole copy.
CPerfiles::CPerfiles(const CPerfiles &other, std::shared_ptr<const CCategorySet> categories)
    : m_categories(std::move(categories)) {
  CReadLock from(other.m_cs);
  CWriteLock to(m_cs);
  for (stPtrListNode *p = other.m_list.GetHeadPosition(); p; p = p->next) {
    m_list.AddTail(new COption(*static_cast<const COption *>(p->element)));
    m_nCount++;
  }
}

// Deletes every rule the list owns.
CPerfiles::~CPerfiles() {
  CWriteLock lock(m_cs);
  while (!m_list.IsEmpty()) delete static_cast<COption *>(m_list.RemoveHead());
  m_nCount = 0;
}

std::string CPerfiles::RuleFilePath() {
  return KlvInstallPath("etc/kelvane.conf");
}

// A name must be one token with no byte up to 0x20, no brace and no '#', and 1 to kMaxRuleName
// bytes long, so that "rule <name>" reads back as written.
bool CPerfiles::IsValidRuleName(const char *name) {
  if (!name) return false;
  size_t n = strlen(name);
  if (n == 0 || n > kMaxRuleName) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || c == 0x7f || c == '{' || c == '}' || c == '#') return false;
  }
  return true;
}

// out is replaced only on success; on any failure it keeps what it held and the failure is logged.
// The file is parsed against the categories passed in, which need not be this list's own.
bool CPerfiles::Read(const CCategorySet &categories, CRuleList &out) {
  std::string path = RuleFilePath();
  CRuleFileReader in;
  if (!in.Open(path)) {
    syslog(LOG_ERR, "CPerfiles::Load: %s: cannot open", path.c_str());
    return false;
  }
  CRuleParser parser(in, categories);
  if (!parser.Parse() || in.TooLong()) {
    syslog(LOG_ERR, "CPerfiles::Load: %s: malformed, rules kept as they were", path.c_str());
    return false;
  }
  out = std::move(parser.Rules());
  return true;
}

// A rule goes when it named unknown categories and has no known category, yes URL or file type
// left; for example, a rule whose url block held only "cat" lines with missing names. The rest
// keep their order, and the count removed is returned.
int CPerfiles::DropRulesOfMissingCategories(CRuleList &rules) {
  int before = static_cast<int>(rules.size());
  auto emptied = [](const std::unique_ptr<COption> &r) {
    CMask cats;
    r->GetCategory(&cats);
    return r->GetCatInexistente() && r->UrlBlock().GetYesCount() == 0 &&
           r->UrlBlock().GetFileCount() == 0 && !static_cast<bool>(cats);
  };
  rules.erase(std::remove_if(rules.begin(), rules.end(), emptied), rules.end());
  return before - static_cast<int>(rules.size());
}

// Swaps the lists: the new rules move into the list in order, and rules comes back holding the old
// ones, so the old rules are deleted by the caller after m_cs is released rather than under it.
void CPerfiles::Install(CRuleList &rules) {
  CRuleList previous;
  CWriteLock lock(m_cs);
  while (!m_list.IsEmpty()) previous.emplace_back(static_cast<COption *>(m_list.RemoveHead()));
  m_nCount = 0;
  for (auto &r : rules) {
    m_list.AddTail(r.release());
    m_nCount++;
  }
  rules = std::move(previous);
}

// The copy is marked staged, so its edits, through Store, only set m_unsaved until Save writes the
// file.
std::unique_ptr<CPerfiles> CPerfiles::StagedCopy() const {
  std::unique_ptr<CPerfiles> copy = Copy();
  CWriteLock lock(copy->m_cs);
  copy->m_staged = true;
  return copy;
}

bool CPerfiles::Unsaved() const {
  CReadLock lock(m_cs);
  return m_unsaved;
}

// Writes the file now; the flags are cleared only when the write succeeds, so after a failed Save
// the copy stays staged and unsaved.
bool CPerfiles::Save() {
  CWriteLock lock(m_cs);
  if (!WriteLocked()) return false;
  m_unsaved = false;
  m_staged = false;
  return true;
}

// Parses against this list's own categories; on failure the rules in memory stay as they were. The
// replaced rules are freed when rules goes out of scope, after Install has released m_cs.
bool CPerfiles::Load() {
  CRuleList rules;
  if (!Read(*m_categories, rules)) return false;
  Install(rules);
  return true;
}

// Callers hold the write side of m_cs. A staged list only records that it differs from the file;
// any other list writes the file at once.
bool CPerfiles::Store() {
  if (m_staged) {
    m_unsaved = true;
    return true;
  }
  return WriteLocked();
}

// Needs m_cs held. Formats every rule in list order into one text and hands it to
// WriteFileAtomically in one call; a null element stops the write and gives false.
bool CPerfiles::WriteLocked() {
  std::string text;
  for (stPtrListNode *p = m_list.GetHeadPosition(); p;) {
    COption *r = static_cast<COption *>(m_list.GetNext(p));
    if (!r) return false;
    FormatRule(*r, *m_categories, text);
  }
  std::string path = RuleFilePath();
  // The atomic file logs why it could not be written.
  return WriteFileAtomically(path.c_str(), text.data(), text.size());
}

// Rules are tried in list order and the first match decides: 1 for allow, 0 for deny, with the
// rule's name copied to name, which must hold 1024 bytes. With no match, or an unusable URL, the
// answer is 1 and name is "-". Example: R1 deny and R2 allow both matching gives 0 and "R1".
int CPerfiles::Allow(CRequest &request, char *name) {
  CReadLock lock(m_cs);
  // The nodes are walked directly (every decision walks the rules). Every rule's first
  // test is whether the URL is usable: asked once, and no rule holds when it is not.
  stPtrListNode *p = m_list.GetHeadPosition();
  if (p && !CUrlOcl::UrlUsable(request)) p = nullptr;
  for (; p; p = p->next) {
    COption *r = static_cast<COption *>(p->element);
    if (r->MatchUsable(request)) {
      CopyName(name, r->GetName());
      return r->GetAction() ? 1 : 0;
    }
  }
  strcpy(name, "-");
  return 1;
}

// Callers hold m_cs, either side; a null name gives null.
COption *CPerfiles::FindLocked(const char *name) const {
  if (!name) return nullptr;
  for (stPtrListNode *p = m_list.GetHeadPosition(); p;) {
    COption *r = static_cast<COption *>(m_list.GetNext(p));
    if (strcmp(r->GetName(), name) == 0) return r;
  }
  return nullptr;
}

// Like FindLocked, but returns the node, for the operations that unlink or swap it.
stPtrListNode *CPerfiles::NodeOfLocked(const char *name) const {
  if (!name) return nullptr;
  for (stPtrListNode *p = m_list.GetHeadPosition(); p; p = p->next)
    if (strcmp(static_cast<COption *>(p->element)->GetName(), name) == 0) return p;
  return nullptr;
}

// An unknown but valid name becomes a new deny rule at the end of the list, so adding a value to a
// missing rule creates the rule; an invalid name gives null.
COption *CPerfiles::FindOrCreateLocked(const char *name) {
  if (COption *r = FindLocked(name)) return r;
  if (!IsValidRuleName(name)) return nullptr;
  COption *r = new COption(false, name);
  m_list.AddTail(r);
  m_nCount++;
  return r;
}

// n counts from 1: 1 is the head and m_nCount the tail; anything out of range gives null.
COption *CPerfiles::AtIndexLocked(int n) const {
  if (n < 1 || n > m_nCount) return nullptr;
  stPtrListNode *p = m_list.GetHeadPosition();
  for (int i = 1; i < n && p; ++i) p = p->next;
  return p ? static_cast<COption *>(p->element) : nullptr;
}

int CPerfiles::GetCount() {
  CReadLock lock(m_cs);
  return m_nCount;
}

// Starts from "R<count>" and counts up until no rule has the name: with three rules named R0, R3
// and x, R3 is taken, so R4 is given.
bool CPerfiles::GetNewOptionName(char *out) {
  CReadLock lock(m_cs);
  char name[64];
  for (int n = m_nCount;; ++n) {
    snprintf(name, sizeof(name), "R%d", n);
    if (!FindLocked(name)) break;
  }
  CopyName(out, name);
  return true;
}

bool CPerfiles::GetOptionByIndex(int n, char *out) {
  CReadLock lock(m_cs);
  return GetOptionByIndexSinMutex(n, out);
}

// The caller holds m_cs.
bool CPerfiles::GetOptionByIndexSinMutex(int n, char *out) {
  COption *r = AtIndexLocked(n);
  if (!r) return false;
  CopyName(out, r->GetName());
  return true;
}

// An unknown rule reads as deny (0).
int CPerfiles::GetOptionAction(const char *name) {
  CReadLock lock(m_cs);
  COption *r = FindLocked(name);
  return r && r->GetAction() ? 1 : 0;
}

// The lock is held across op and Store, so the file written holds the list just changed; when the
// rule is missing or op returns false, nothing is stored.
template <typename Op>
bool CPerfiles::ChangeRule(const char *rule, Op op) {
  CWriteLock lock(m_cs);
  COption *r = FindLocked(rule);
  if (!r || !op(*r)) return false;
  return Store();
}

// As ChangeRule, except that a missing rule with a valid name is created first.
template <typename Op>
bool CPerfiles::AddToRule(const char *rule, Op op) {
  CWriteLock lock(m_cs);
  COption *r = FindOrCreateLocked(rule);
  if (!r || !op(*r)) return false;
  return Store();
}

// Only the read side is taken; op runs under it.
template <typename Op>
bool CPerfiles::ReadRule(const char *rule, Op op) {
  CReadLock lock(m_cs);
  COption *r = FindLocked(rule);
  return r && op(*r);
}

bool CPerfiles::SetOptionAction(const char *name, bool allow) {
  return ChangeRule(name, [allow](COption &r) {
    r.SetAction(allow);
    return true;
  });
}

// A newName already in use, oldName itself included, is refused. A missing oldName is not an error
// and stores nothing, and newName is checked only when there is a rule to rename.
bool CPerfiles::ChangeOptionName(const char *oldName, const char *newName) {
  CWriteLock lock(m_cs);
  if (FindLocked(newName)) return false;
  COption *r = FindLocked(oldName);
  if (!r) return true;
  if (!IsValidRuleName(newName)) return false;
  r->ChangeName(newName);
  return Store();
}

bool CPerfiles::RemoveOption(const char *name) {
  CWriteLock lock(m_cs);
  if (!RemoveOptionInternal(name)) return false;
  return Store();
}

// The caller holds the write side; the rule is deleted and then its node is unlinked.
bool CPerfiles::RemoveOptionInternal(const char *name) {
  stPtrListNode *p = NodeOfLocked(name);
  if (!p) return false;
  delete static_cast<COption *>(p->element);
  m_list.RemoveAt(p);
  m_nCount--;
  return true;
}

// The elements of neighbouring nodes are swapped, and the nodes stay in place. Moving the first
// rule up or the last rule down changes nothing and returns true without storing.
bool CPerfiles::Move(const char *name, bool up) {
  CWriteLock lock(m_cs);
  stPtrListNode *p = NodeOfLocked(name);
  if (!p) return false;
  stPtrListNode *other = up ? p->prev : p->next;
  if (m_nCount < 2 || !other) return true;
  void *e = p->element;
  m_list.SetAt(p, other->element);
  m_list.SetAt(other, e);
  return Store();
}

bool CPerfiles::OptionSubir(const char *name) {
  return Move(name, true);
}
bool CPerfiles::OptionBajar(const char *name) {
  return Move(name, false);
}

// True when any rule uses a category of m.
bool CPerfiles::CategoryInUse(CMask m) {
  CReadLock lock(m_cs);
  for (stPtrListNode *p = m_list.GetHeadPosition(); p;)
    if (static_cast<COption *>(m_list.GetNext(p))->CategoryInUse(m)) return true;
  return false;
}

bool CPerfiles::GetUncategorizedFromRule(const char *name, bool &on) {
  CReadLock lock(m_cs);
  return GetUncategorizedFromRuleInternal(name, on);
}

bool CPerfiles::GetUncategorizedFromRuleInternal(const char *name, bool &on) {
  COption *r = FindLocked(name);
  if (!r) return false;
  on = r->GetUncategorized();
  return true;
}

bool CPerfiles::SetUncategorizedFromRule(const char *name, bool on) {
  return ChangeRule(name, [on](COption &r) {
    r.SetUncategorized(on);
    return true;
  });
}

// An unknown rule reads as false.
bool CPerfiles::GetCatInexistenteFromOption(const char *name) {
  return ReadRule(name, [](COption &r) { return r.GetCatInexistente(); });
}

bool CPerfiles::AddIpToRule(const char *rule, const char *value) {
  if (!IsValidValue(value, kMaxLine, false)) return false;
  return AddToRule(rule, [value](COption &r) { return r.AddIp(value); });
}

bool CPerfiles::AddUserToRule(const char *rule, const char *value) {
  char name[1024];
  ObtenerUsuario(value, name);
  // The untrimmed length is checked as well, so a value that ObtenerUsuario would cut to 1023
  // characters is refused rather than stored short; the trimmed name is what is stored.
  if (!value || strlen(value) > kMaxLine || !IsValidValue(name, kMaxLine, false)) return false;
  return AddToRule(rule, [&name](COption &r) { return r.AddUser(name); });
}

bool CPerfiles::AddGroupToRule(const char *rule, const char *value) {
  char name[1024];
  ObtenerUsuario(value, name);
  if (!value || strlen(value) > kMaxLine || !IsValidValue(name, kMaxLine, false)) return false;
  return AddToRule(rule, [&name](COption &r) { return r.AddGroup(name); });
}

bool CPerfiles::AddPeriodToRule(const char *rule, const char *value) {
  if (!IsValidValue(value, kMaxLine, true)) return false;
  return AddToRule(rule, [value](COption &r) { return r.AddPeriod(value); });
}

bool CPerfiles::AddDayToRule(const char *rule, const char *value) {
  if (!value) return false;
  char day[1025];
  // At most 1024 characters are kept, then lower-cased, so "Sunday" gives index 0, bit 1.
  snprintf(day, sizeof(day), "%.1024s", value);
  strlwr(day);
  int d = DayIndex(day);
  if (d < 0) return false;
  return AddToRule(rule, [d](COption &r) { return r.AddDay(1 << d); });
}

bool CPerfiles::AddFileToRule(const char *rule, const char *value) {
  if (!IsValidValue(value, kMaxWord, true)) return false;
  return AddToRule(rule, [value](COption &r) { return r.AddFile(value); });
}

bool CPerfiles::AddHourMaxToRule(const char *rule, const char *value) {
  if (!IsValidValue(value, kMaxWord, true)) return false;
  return AddToRule(rule, [value](COption &r) { return r.AddHourMax(value); });
}

bool CPerfiles::AddCategoryToRule(const char *rule, const char *value) {
  // An unknown category name is refused here, whereas a loaded file keeps such a rule and flags
  // it.
  CMask m = m_categories->GetMask(value);
  if (!static_cast<bool>(m)) return false;
  return AddToRule(rule, [m](COption &r) { return r.AddCategory(m); });
}

bool CPerfiles::AddUrlYesToRule(const char *rule, const char *value) {
  if (!IsValidValue(value, kMaxUrl, true)) return false;
  return AddToRule(rule, [value](COption &r) { return r.AddUrlYes(value); });
}

bool CPerfiles::AddUrlNotToRule(const char *rule, const char *value) {
  if (!IsValidValue(value, kMaxUrl, true)) return false;
  return AddToRule(rule, [value](COption &r) { return r.AddUrlNot(value); });
}

bool CPerfiles::RemoveIpFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) { return r.RemoveIp(value); });
}

bool CPerfiles::RemoveUserFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) { return r.RemoveUser(value); });
}

bool CPerfiles::RemoveGroupFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) { return r.RemoveGroup(value); });
}

bool CPerfiles::RemovePeriodFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) {
    if (!value) return false;
    char copy[1024];
    snprintf(copy, sizeof(copy), "%.1023s", value);
    char *save = nullptr;
    // Splits "start-end" at '-': "08:00-14:00" gives "08:00" and "14:00", each read by
    // CHour::ScanfHour; a value with no second part is refused.
    char *first = strtok_r(copy, "-", &save);
    char *second = first ? strtok_r(nullptr, "-", &save) : nullptr;
    CHour start, end;
    if (!first || !second || !start.ScanfHour(first) || !end.ScanfHour(second)) return false;
    return r.RemovePeriod(start, end);
  });
}

bool CPerfiles::RemoveDayFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) {
    // The value is matched as given, so it must begin with a lower-case name such as "mon".
    int d = value ? DayIndex(value) : -1;
    return d >= 0 && r.RemoveDay(1 << d);
  });
}

bool CPerfiles::RemoveFileFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) { return r.RemoveFile(value); });
}

bool CPerfiles::RemoveAllFilesFromRule(const char *rule) {
  return ChangeRule(rule, [](COption &r) { return r.RemoveAllFile(); });
}

bool CPerfiles::RemoveHourMaxFromRule(const char *rule) {
  return ChangeRule(rule, [](COption &r) { return r.RemoveHourMax(); });
}

bool CPerfiles::RemoveCategoryFromRule(const char *rule, const char *value) {
  CMask m = m_categories->GetMask(value);
  // An unknown category name gives an empty mask, so the change fails and nothing is stored.
  return ChangeRule(rule, [m](COption &r) { return static_cast<bool>(m) && r.RemoveCategory(m); });
}

bool CPerfiles::RemoveUrlYesFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) { return r.RemoveUrlYes(value); });
}

bool CPerfiles::RemoveUrlNotFromRule(const char *rule, const char *value) {
  return ChangeRule(rule, [value](COption &r) { return r.RemoveUrlNot(value); });
}

bool CPerfiles::GetIpFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetIp(n, out); });
}

bool CPerfiles::GetUserFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetUser(n, out); });
}

bool CPerfiles::GetGroupFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetGroup(n, out); });
}

bool CPerfiles::GetPeriodFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetPeriod(n, out); });
}

bool CPerfiles::GetDayFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) {
    int days = 0;
    r.GetDay(&days);
    // Finds the n-th day set, counting from 1 in Sunday-to-Saturday order.
    for (int i = 0, seen = 0; i < 7; ++i)
      if ((days & (1 << i)) && ++seen == n) {
        strcpy(out, kDayNames[i]);
        return true;
      }
    return false;
  });
}

bool CPerfiles::GetFileFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetFile(n, out); });
}

bool CPerfiles::GetHourMaxFromOption(const char *rule, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetHourMax(out); });
}

bool CPerfiles::GetCategoryFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) {
    CMask m;
    r.GetCategory(&m);
    for (int i = 0, seen = 0; i < klv::filter::kMaxCategories; ++i) {
      if (!m.IsSet(i) || ++seen != n) continue;
      out[0] = '\0';
      // A name longer than the buffer comes back as the empty string, still with true.
      if (m_categories->GetName(i, nullptr, CAT_ANY) < 1024) m_categories->GetName(i, out, CAT_ANY);
      return true;
    }
    return false;
  });
}

bool CPerfiles::GetUrlYesFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetUrlYes(n, out); });
}

bool CPerfiles::GetUrlNotFromOption(const char *rule, int n, char *out) {
  return ReadRule(rule, [&](COption &r) { return r.GetUrlNot(n, out); });
}

// The caller holds the write side. The list takes ownership only on success, so on false the
// caller still owns option; the name is not validated here.
bool CPerfiles::AddOptionToList(COption *option, const char *name) {
  if (!option || FindLocked(name)) return false;
  m_list.AddTail(option);
  m_nCount++;
  return true;
}

// True when the rule has any ip, user, day, period, yes or not URL, category or file type; groups,
// the quota and the uncategorized setting are not counted.
bool CPerfiles::OptionWithOcl(COption *r) {
  if (!r) return false;
  int days = 0;
  r->GetDay(&days);
  CMask cats;
  r->GetCategory(&cats);
  return r->GetIpCount() > 0 || r->GetUserCount() > 0 || days != 0 || r->GetPeriodCount() > 0 ||
         r->UrlBlock().GetYesCount() > 0 || r->UrlBlock().GetNotCount() > 0 ||
         static_cast<bool>(cats) || r->UrlBlock().GetFileCount() > 0;
}

// Applies the test of DropRulesOfMissingCategories through the public calls, each of which takes
// the lock on its own; asking for entry 1 of a list tells whether the list is non-empty.
int klv::filter::RemoveRulesOfMissingCategories(CPerfiles &rules) {
  int removed = 0;
  char name[1024], value[1024];
  for (int n = 1; rules.GetOptionByIndex(n, name);) {
    if (rules.GetCatInexistenteFromOption(name) && !rules.GetUrlYesFromOption(name, 1, value) &&
        !rules.GetFileFromOption(name, 1, value) && !rules.GetCategoryFromOption(name, 1, value)) {
      int before = rules.GetCount();
      rules.RemoveOption(name);  // a failed store still removes the rule from memory
      // Removal is judged by the count, because RemoveOption's result also carries the store's
      // result.
      if (rules.GetCount() < before) {
        removed++;
        continue;  // the next rule has moved into position n
      }
    }
    ++n;
  }
  return removed;
}
