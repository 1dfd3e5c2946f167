/*
 * Reads and writes category sets in three text layouts. Catpriority lines come through
 * ParsePriority, from a keyed or plain file or from a package member. User-category files go
 * through ParserTokens and ReadUserEntries, and the categoryex member goes through the ExMachine
 * token states. Each path collects CatEntry values, drops refused names with KeepValid and hands
 * them to Build, which fills a fresh CCategorySet that is then swapped into the caller's set. The
 * writers read names back from a set, with UserIndexes picking the user block, and write through a
 * CAtomicFile, so nothing replaces the old file until Commit.
 */
#include "filter/categories/CategoryFiles.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <functional>
#include <string>
#include <vector>

#include "filter/categories/Texto.h"
#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/CRPSections.h"
#include "foundation/crp/FileEncoder.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/files/Parser.h"
#include "foundation/sync/CriticalSection.h"

namespace crp = klv::foundation::crp;

namespace {

// Logged whenever a line the grammar requires is missing, empty or fails to read.
const char kGetlineError[] = "CategorySetFiles, LoadCategorySet (getline).";
// Width of one catpriority.txt column: the text of language l starts at character l*31 of its
// line.
const int kColumn = 31;

// One category as parsed, before Build places it in a set; types holds the CAT_* bits ORed from
// its type words.
struct CatEntry {
  std::string name;
  std::vector<std::string> texts;  // texts[l] for languages 1..M-1 (texts[0] unused)
  uint32_t types = 0;
};

// Maps a type word to its CAT_* bit; an unknown word gives 0, so ORing it in adds nothing.
uint32_t TypeBit(const char *word) {
  static const struct {
    const char *word;
    uint32_t bit;
  } kTypes[] = {{"content", CAT_CONTENT},
                {"white", CAT_WHITE},
                {"black", CAT_BLACK},
                {"search", CAT_SEARCH},
                {"redirect", CAT_REDIRECT}};
  for (const auto &t : kTypes)
    if (strcmp(word, t.word) == 0) return t.bit;
  return 0;
}

// The leading decimal digits of a token; a token without them counts as 0. Saturates
// well above every limit so that the limits catch it.
int LeadingNumber(const char *token) {
  long value = 0;
  for (const char *p = token; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    // For "12abc" the loop stops at 'a' and returns 12; a twelve-digit token returns 1000000000
    // here.
    if (value > 1000000000L) return 1000000000;
  }
  return static_cast<int>(value);
}

// Keeps the entries whose names are acceptable, logging each refused one.
std::vector<CatEntry> KeepValid(std::vector<CatEntry> entries, const char *where) {
  std::vector<CatEntry> kept;
  // i is the position in the input, so the logged number also counts entries refused earlier.
  for (size_t i = 0; i < entries.size(); i++) {
    if (CCategorySet::IsValidName(entries[i].name.c_str())) {
      kept.push_back(std::move(entries[i]));
    } else {
      syslog(LOG_ERR, "CategorySetFiles, %s: category %d has a refused name, skipped.", where,
             static_cast<int>(i));
    }
  }
  return kept;
}

// Fills a fresh set: the languages, the built-in entries, then the user entries (each
// with its name as its text in every language).
void Build(CCategorySet &out, const std::vector<std::string> &langs, int m,
           const std::vector<CatEntry> &builtins, const std::vector<CatEntry> &users) {
  // Built-in entries take indexes 0..n-1 and users n..n+u-1, so the user categories are always the
  // set's last u entries.
  int n = static_cast<int>(builtins.size());
  int u = static_cast<int>(users.size());
  out.Create(n + u, m);
  // Languages beyond the names given stay unnamed.
  for (int l = 0; l < m && l < static_cast<int>(langs.size()); l++)
    out.SetLang(l, langs[l].c_str());
  for (int i = 0; i < n + u; i++) {
    const CatEntry &e = i < n ? builtins[i] : users[i - n];
    out.SetCategory(i, e.name.c_str());
    out.AddType(i, e.types);
    // Language 0 is shown as the name, so texts start at 1; a built-in entry short of texts (texts
    // of size 2 when m is 3) gets its name for language 2.
    for (int l = 1; l < m; l++) {
      const char *text =
          i < n && l < static_cast<int>(e.texts.size()) ? e.texts[l].c_str() : e.name.c_str();
      out.SetLangCategory(i, l, text);
    }
  }
  // Comes last because Create resets the user count to 0.
  out.SetUserCat(u);
}

// Tokens of a CParser, one at a time.
class ParserTokens {
 public:
  bool Open(const char *path) { return m_parser.Create(path, nullptr); }
  // False at the end of the input.
  bool Next(std::string &token) {
    // Asks for the length first (negative at the end), then copies into a buffer one byte longer
    // and moves past the token.
    int len = m_parser.GetToken(nullptr);
    if (len < 0) return false;
    std::vector<char> buf(len + 1);
    m_parser.GetToken(buf.data());
    m_parser.NextToken(nullptr);
    token.assign(buf.data(), len);
    return true;
  }
  // A missing token counts as a mismatch; the comparison is exact and case-sensitive.
  bool Expect(const char *keyword) {
    std::string token;
    return Next(token) && token == keyword;
  }

 private:
  CParser m_parser;
};

// Grammar: "size { categories = U } categories { NAME { types { WORD ... } } ... }", with exactly
// U entries. Any other token order or an early end returns false with out left empty, since out is
// only assigned at the end.
bool ReadUserEntries(const char *path, std::vector<CatEntry> &out) {
  out.clear();
  ParserTokens in;
  if (!in.Open(path)) return false;
  std::string token;
  if (!in.Expect("size") || !in.Expect("{") || !in.Expect("categories") || !in.Expect("="))
    return false;
  if (!in.Next(token)) return false;
  // A non-numeric count reads as 0, so the categories block must then close right away.
  int u = LeadingNumber(token.c_str());
  if (!in.Expect("}") || !in.Expect("categories") || !in.Expect("{")) return false;
  std::vector<CatEntry> entries;
  for (int i = 0; i < u; i++) {
    CatEntry e;
    if (!in.Next(e.name)) return false;
    if (!in.Expect("{") || !in.Expect("types") || !in.Expect("{")) return false;
    for (;;) {
      if (!in.Next(token)) return false;
      if (token == "}") break;
      e.types |= TypeBit(token.c_str());
    }
    if (!in.Expect("}")) return false;
    entries.push_back(std::move(e));
  }
  if (!in.Expect("}")) return false;
  // Names are checked only after the whole grammar matched.
  out = KeepValid(std::move(entries), "LoadCategorySetUserEx");
  return true;
}

// The token machine of categoryex.edu. Feed returns 0 for more, 1 when complete, and
// -(state+1) for a token the state does not expect.
class ExMachine {
 public:
  // States follow "size { categories = N languages = M } languages { L... } categories { NAME {
  // names { T0..TM-1 } types { WORD... } } ... }". A mismatch in state s returns -(s+1), so a file
  // starting with "sizes" gives -1.
  int Feed(const std::string &t) {
    switch (m_state) {
      case 0:
        return Want(t, "size", 1);
      case 1:
        return Want(t, "{", 2);
      case 2:
        return Want(t, "categories", 3);
      case 3:
        return Want(t, "=", 4);
      case 4:
        n = LeadingNumber(t.c_str());
        return Go(5);
      case 5:
        return Want(t, "languages", 6);
      case 6:
        return Want(t, "=", 7);
      case 7:
        m = LeadingNumber(t.c_str());
        return Go(8);
      case 8:
        return Want(t, "}", 9);
      case 9:
        return Want(t, "languages", 10);
      case 10:
        // With M = 0 the list is skipped, and the next token must already be its "}".
        return Want(t, "{", m == 0 ? 12 : 11);
      case 11:
        langs.push_back(t);
        // Stays in state 11 until M language names are taken.
        return Go(static_cast<int>(langs.size()) >= m ? 12 : 11);
      case 12:
        return Want(t, "}", 13);
      case 13:
        return Want(t, "categories", 14);
      case 14:
        // With N = 0 no category blocks are read; state 25 expects the closing "}".
        return Want(t, "{", n == 0 ? 25 : 15);
      case 15:
        cats.emplace_back();
        cats.back().name = t;
        cats.back().texts.push_back(std::string());
        return Go(16);
      case 16:
        return Want(t, "{", 17);
      case 17:
        return Want(t, "names", 18);
      case 18:
        m_text = 0;
        return Want(t, "{", m == 0 ? 20 : 19);
      case 19:
        // The text for language 0 is dropped because language 0 shows the name. With M = 3 and
        // texts A B C, A is skipped and B and C become texts[1] and texts[2].
        if (m_text > 0) cats.back().texts.push_back(t);
        return Go(++m_text >= m ? 20 : 19);
      case 20:
        return Want(t, "}", 21);
      case 21:
        return Want(t, "types", 22);
      case 22:
        return Want(t, "{", 23);
      case 23:
        // Any number of type words, ended by "}".
        if (t == "}") return Go(24);
        cats.back().types |= TypeBit(t.c_str());
        return 0;
      case 24:
        // Another category block follows until N have been read.
        return Want(t, "}", static_cast<int>(cats.size()) < n ? 15 : 25);
      case 25:
        if (t != "}") return -(m_state + 1);
        m_state = 26;
        return 1;
      default:
        // After completion any further token is accepted without effect.
        return 1;
    }
  }
  bool Done() const { return m_state == 26; }

  // The declared counts, and what was collected; LoadCategorySetExFromCRP reads them once Done.
  int n = 0, m = 0;
  std::vector<std::string> langs;
  std::vector<CatEntry> cats;

 private:
  int Want(const std::string &t, const char *keyword, int next) {
    if (t != keyword) return -(m_state + 1);
    return Go(next);
  }
  int Go(int next) {
    m_state = next;
    return 0;
  }

  // m_state is the grammar position; m_text counts the texts read in the current names block.
  int m_state = 0;
  int m_text = 0;
};

// Non-empty tokens of a line, cut at blanks and tabs.
std::vector<std::string> Tokens(const char *line) {
  std::vector<std::string> out;
  CTexto texto;
  for (char *t = texto.GetFirstToken(line); t; t = texto.GetNextToken())
    if (*t) out.push_back(t);
  return out;
}

// Reads catpriority-style lines from next (1 line, 0 end or empty line, <0 error).
// userNames may be null. Fills builtins, users and langs; false on any error.
bool ParsePriority(const std::function<int(std::string &)> &next, const char *userNames,
                   std::vector<std::string> &langs, int &m, std::vector<CatEntry> &builtins,
                   std::vector<CatEntry> &users) {
  std::string line;
  // The header line is required and must not be empty.
  if (next(line) != 1 || line.empty()) {
    syslog(LOG_ERR, "%s", kGetlineError);
    return false;
  }
  int n = 0;
  // The header starts with N (categories) and M (languages); both must parse and lie within the
  // limits.
  if (sscanf(line.c_str(), "%d %d", &n, &m) != 2) return false;
  if (n < 0 || m < 0 || n > klv::filter::kMaxCategories || m > klv::filter::kMaxLanguages)
    return false;
  std::vector<std::string> head = Tokens(line.c_str());
  langs.clear();
  // Tokens after the two numbers name the languages in order; names beyond M are ignored, and
  // missing ones leave those languages unnamed.
  for (size_t t = 2; t < head.size() && static_cast<int>(langs.size()) < m; t++)
    langs.push_back(head[t]);

  users.clear();
  if (userNames) {
    ParserTokens in;
    if (!in.Open(userNames)) return false;
    std::string token;
    std::vector<CatEntry> entries;
    // Reading stops one past kMaxCategories, which is enough for the total check at the end to
    // refuse an oversize list.
    while (in.Next(token) && entries.size() <= static_cast<size_t>(klv::filter::kMaxCategories)) {
      CatEntry e;
      e.name = token;
      entries.push_back(e);
    }
    users = KeepValid(std::move(entries), "LoadCategorySet");
  }

  std::vector<CatEntry> entries;
  for (int i = 0; i < n; i++) {
    if (next(line) != 1 || line.empty()) {
      syslog(LOG_ERR, "%s", kGetlineError);
      return false;
    }
    std::vector<std::string> tokens = Tokens(line.c_str());
    // Each line needs max(M,1) tokens: the name, which is also the language 0 text, then the texts
    // for languages 1..M-1. With M = 2 the line "porn Porno" gives the name porn and texts[1]
    // Porno.
    if (tokens.size() < static_cast<size_t>(m > 0 ? m : 1)) return false;
    CatEntry e;
    e.name = tokens[0].substr(0, 32);
    e.texts.push_back(std::string());
    for (int l = 1; l < m; l++) e.texts.push_back(tokens[l]);
    entries.push_back(std::move(e));
  }
  builtins = KeepValid(std::move(entries), "LoadCategorySet");
  // User names count against the same limit as built-in ones.
  return builtins.size() + users.size() <= static_cast<size_t>(klv::filter::kMaxCategories);
}

// A text fits a catpriority.txt column when it is not empty and holds no blank and no
// control character (the reader cuts lines into tokens at blanks).
bool FitsColumn(const std::string &text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= ' ' || c == 127) return false;
  return true;
}

void AppendColumn(std::string &line, int column, const std::string &text) {
  if (column > 0) {
    // Column c starts at character c*31; after "porn" (4 characters), column 1 is reached by
    // appending 27 blanks.
    size_t start = static_cast<size_t>(column) * kColumn;
    // A text of 31 characters or more would run into the next column: keep one blank.
    line.append(line.size() < start ? start - line.size() : 1, ' ');
  }
  line += text;
}

void WriteUserHead(FILE *fp, int count) {
  // Opens the categories block; the caller closes it with "}" after the last entry.
  fprintf(fp, "size\n{\n     categories = %d\n}\n\ncategories\n{\n", count);
}

void WriteUserCategory(FILE *fp, const char *name, uint32_t types) {
  // Leaves the types block and the category block open, so the caller must write their two closing
  // braces after each entry.
  fprintf(fp, "     %s\n     {\n          types\n          {\n", name);
  static const struct {
    uint32_t bit;
    const char *line;
  } kLines[] = {{CAT_CONTENT, "               content\n"},
                {CAT_WHITE, "               white\n"},
                {CAT_BLACK, "               black\n"},
                {CAT_SEARCH, "               search\n"},
                {CAT_REDIRECT, "               redirect\n"}};
  for (const auto &l : kLines)
    if (types & l.bit) fputs(l.line, fp);
}

// The user categories of a set (its last U entries) with valid names, except skip.
std::vector<int> UserIndexes(const CCategorySet &set, int skip) {
  // Capping u at the size keeps the loop from starting below index 0; skip = -1 keeps every user
  // entry.
  int n = set.Size(CAT_ANY);
  int u = set.GetUserCat();
  if (u > n) u = n;
  std::vector<int> out;
  char name[klv::filter::kMaxCategoryTextLen + 1];
  for (int i = n - u; i < n; i++) {
    if (i == skip) continue;
    set.GetName(i, name, CAT_ANY);
    // Entries with refused names are dropped, so the writers never put one into the file.
    if (CCategorySet::IsValidName(name)) out.push_back(i);
  }
  return out;
}

}  // namespace

bool LoadCategorySetUserEx(const char *path, CCategorySet &set) {
  if (!path) return true;
  std::vector<CatEntry> users;
  if (!ReadUserEntries(path, users)) return false;
  if (users.size() > static_cast<size_t>(klv::filter::kMaxCategories)) return false;
  CCategorySet fresh;
  Build(fresh, {}, 1, users, {});
  // Build counted these entries as built-in (user count 0); this marks all of them as user
  // categories.
  fresh.SetUserCat(static_cast<int>(users.size()));
  set.Swap(fresh);
  return true;
}

bool LoadCategorySetExFromCRP(const char *package, const char *member, const char *userFile,
                              CCategorySet &set) {
  std::vector<CatEntry> users;
  // The user file is read first, so a bad user file fails before the package is opened.
  if (userFile && !ReadUserEntries(userFile, users)) return false;

  CRPDecoder dec;
  if (!dec.Create(package)) return false;
  dec.OpenFile(member ? member : "");
  ExMachine machine;
  // Lines are read until the machine reaches its final state; running out of lines first is an
  // error.
  while (!machine.Done()) {
    if (dec.EndOfFile()) {
      syslog(LOG_ERR, "%s", kGetlineError);
      return false;
    }
    int len = dec.GetLineLength();
    std::vector<char> buf(len + 1);
    if (dec.GetLine(buf.data(), len + 1) < 0) {
      syslog(LOG_ERR, "%s", kGetlineError);
      return false;
    }
    // Empty lines are skipped here, whereas the catpriority readers take an empty line as missing.
    if (len == 0) continue;  // an empty line
    for (const std::string &token : Tokens(buf.data())) {
      int r = machine.Feed(token);
      if (r < 0) {
        syslog(LOG_ERR, "CategorySetFiles, LoadCategorySetEx %d.", r);
        return false;
      }
      // Tokens after the final "}" on the same line are ignored.
      if (r == 1) break;
    }
  }
  // The language limit is checked only after the whole member has been parsed.
  if (machine.m > klv::filter::kMaxLanguages) {
    syslog(LOG_ERR, "CategorySetFiles, LoadCategorySetEx: %d languages, at most %d.", machine.m,
           klv::filter::kMaxLanguages);
    return false;
  }
  std::vector<CatEntry> builtins = KeepValid(std::move(machine.cats), "LoadCategorySetEx");
  size_t total = builtins.size() + users.size();
  if (total > static_cast<size_t>(klv::filter::kMaxCategories)) {
    syslog(LOG_ERR, "CategorySetFiles, LoadCategorySetEx: %d categories, at most %d.",
           static_cast<int>(total), klv::filter::kMaxCategories);
    return false;
  }
  CCategorySet fresh;
  Build(fresh, machine.langs, machine.m, builtins, users);
  set.Swap(fresh);
  return true;
}

bool AppendUserCatEx(const CCategorySet &set, const char *name, const char *types,
                     const char *path) {
  // Refused before any file is opened, so a bad name leaves the old file in place.
  if (!path || !CCategorySet::IsValidName(name)) return false;
  std::vector<int> users = UserIndexes(set, -1);
  uint32_t bits = 0;
  if (types) {
    static const struct {
      char letter;
      uint32_t bit;
    } kLetters[] = {{'C', CAT_CONTENT},
                    {'W', CAT_WHITE},
                    {'B', CAT_BLACK},
                    {'S', CAT_SEARCH},
                    {'R', CAT_REDIRECT}};
    // Each letter found anywhere in types sets its bit, so "WB" gives CAT_WHITE | CAT_BLACK;
    // lowercase letters are not matched.
    for (const auto &l : kLetters)
      if (strchr(types, l.letter)) bits |= l.bit;
  }
  CAtomicFile file(path);
  FILE *fp = file.Stream();
  if (!fp) return false;
  // The count includes the new entry, which is written after the existing ones.
  WriteUserHead(fp, static_cast<int>(users.size()) + 1);
  char buf[klv::filter::kMaxCategoryTextLen + 1];
  for (int i : users) {
    set.GetName(i, buf, CAT_ANY);
    WriteUserCategory(fp, buf, set.GetTypes(i));
    // Closes that entry's types block and category block.
    fputs("          }\n     }\n\n", fp);
  }
  WriteUserCategory(fp, name, bits);
  // The final "}" closes the categories block opened by WriteUserHead.
  fputs("          }\n     }\n}\n", fp);
  return file.Commit();
}

bool EraseUserCatEx(const CCategorySet &set, int index, const char *path) {
  if (!path) return false;
  std::vector<int> users = UserIndexes(set, index);
  CAtomicFile file(path);
  FILE *fp = file.Stream();
  if (!fp) return false;
  // The count is that of the categories written, so the file always reads back.
  WriteUserHead(fp, static_cast<int>(users.size()));
  char buf[klv::filter::kMaxCategoryTextLen + 1];
  for (int i : users) {
    set.GetName(i, buf, CAT_ANY);
    WriteUserCategory(fp, buf, set.GetTypes(i));
    fputs("          }\n     }\n\n", fp);
  }
  fputs("}\n", fp);
  return file.Commit();
}

bool EraseUserCat(const CCategorySet &set, int index, const char *path) {
  if (!path) return false;
  std::vector<int> users = UserIndexes(set, index);
  CAtomicFile file(path);
  FILE *fp = file.Stream();
  if (!fp) return false;
  char buf[klv::filter::kMaxCategoryTextLen + 1];
  for (int i : users) {
    set.GetName(i, buf, CAT_ANY);
    // One name per line, the userNames layout that ParsePriority reads back token by token.
    fprintf(fp, "%s\n", buf);
  }
  return file.Commit();
}

bool LoadCategorySet(const char *path, const char *userNames, CCategorySet &set) {
  if (!path) return false;
  CCheckedFile fp(path, "rb");
  if (!fp) return false;
  FileEncoder reader(crp::PackageKey(), fp.Get(), true, true);
  auto next = [&reader](std::string &line) { return reader.nextLine(line); };
  std::vector<std::string> langs;
  std::vector<CatEntry> builtins, users;
  int m = 0;
  if (!ParsePriority(next, userNames, langs, m, builtins, users)) return false;
  CCategorySet fresh;
  Build(fresh, langs, m, builtins, users);
  set.Swap(fresh);
  return true;
}

bool LoadCategorySetFromCRP(const char *package, const char *member, const char *userNames,
                            CCategorySet &set) {
  CRPDecoder dec;
  if (!dec.Create(package)) return false;
  dec.OpenFile(member ? member : "");
  auto next = [&dec](std::string &line) {
    // End of member and an empty line both give 0, which ParsePriority treats as a missing line
    // wherever it still expects one; a read error passes its negative code on.
    if (dec.EndOfFile()) return 0;
    int len = dec.GetLineLength();
    std::vector<char> buf(len + 1);
    int r = dec.GetLine(buf.data(), len + 1);
    if (r < 0) return r;
    line.assign(buf.data(), len);
    return len > 0 ? 1 : 0;
  };
  std::vector<std::string> langs;
  std::vector<CatEntry> builtins, users;
  int m = 0;
  if (!ParsePriority(next, userNames, langs, m, builtins, users)) return false;
  // The catpriority layout carries no types, so each category, user ones included, is made a
  // content category.
  for (CatEntry &e : builtins) e.types = CAT_CONTENT;
  for (CatEntry &e : users) e.types = CAT_CONTENT;
  CCategorySet fresh;
  Build(fresh, langs, m, builtins, users);
  set.Swap(fresh);
  return true;
}

bool StoreCatPriority(const char *path, const CCategorySet &set) {
  if (!path) return false;
  // Every writer of the priority file (the priority page, updates, reloads, the user
  // categories) goes through the same temporary file; and a set read before another
  // writer's change must not be written after it. One writer at a time, reading included.
  static CCriticalSection writer;
  CScopedLock lock(writer);
  int n = set.Size(CAT_ANY);
  int m = set.GetLangCount();
  char buf[klv::filter::kMaxCategoryTextLen + 1];
  std::vector<std::string> lines;

  // Header: "N M lang0", then the other language names. Unnamed languages at the end
  // are left out (they read back unnamed); one before a named language cannot be laid out.
  std::vector<std::string> langs;
  for (int l = 0; l < m; l++) {
    set.GetLang(l, buf);
    langs.push_back(buf);
  }
  while (!langs.empty() && langs.back().empty()) langs.pop_back();
  std::string head = std::to_string(n) + " " + std::to_string(m);
  for (size_t l = 0; l < langs.size(); l++) {
    if (!FitsColumn(langs[l])) {
      syslog(LOG_ERR, "StoreCatPriority: a language name cannot be written, file not stored.");
      return false;
    }
    // Language 0 follows "N M" after one blank, as in "12 2 es"; later names go to their columns.
    if (l == 0)
      head += " " + langs[l];
    else
      AppendColumn(head, static_cast<int>(l), langs[l]);
  }
  lines.push_back(head);

  for (int i = 0; i < n; i++) {
    std::string line;
    // With M = 0 each line holds just the name, the single token the reader then requires.
    for (int l = 0; l < (m > 0 ? m : 1); l++) {
      if (m > 0)
        set.GetLangCategory(i, l, buf);
      else
        set.GetName(i, buf, CAT_ANY);
      if (!FitsColumn(buf)) {
        syslog(LOG_ERR,
               "StoreCatPriority: category %d has a text that cannot be written, file not stored.",
               i);
        return false;
      }
      AppendColumn(line, l, buf);
    }
    lines.push_back(line);
  }

  // The file is opened only after every line has been laid out, so a refused text leaves the old
  // file unchanged.
  CAtomicFile file(path);
  FILE *fp = file.Stream();
  if (!fp) return false;
  for (const std::string &line : lines) fprintf(fp, "%s\n", line.c_str());
  return file.Commit();
}
