/*
 * Scores a page or URL against a term file. Loading reads a threshold, a row of category codes and
 * one line per term with a weight for each category, then builds a sorted word table with prefix
 * indexes and a hash of phrase-word pairs. Analysis folds the text through a shared byte table
 * into per-thread scratch space and walks it for table words: at word starts for content, anywhere
 * in a run for URLs. Each term counts at most once per analysis, and the codes of the categories
 * whose summed weights reach the threshold are written out. Every load clears the analyser first,
 * so a failed load leaves it empty and its analyses return 0.
 */
#include "filter/analysis/Analisis.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/PackageKey.h"
#include "foundation/files/CheckedFile.h"

namespace crp = klv::foundation::crp;

// Folding table, built once by BuildTables; Prepare maps every text byte through it, so a table
// word can only match if it is stored in the folded form.
unsigned char mytable[256];
// 0 for bytes that are not ASCII digits or lowercase letters, 1 to 10 for digits and 11 to 36 for
// letters; a nonzero value marks a word character for the scans.
unsigned char mytt[256];

namespace {

// Pairs of (from, to) bytes of the folding table; the rest of the table is the identity.
// A-Z, then one row per Latin-1 letter: a, A, e, E, i, I, o, O, u, U, each with grave,
// acute, circumflex, (tilde,) diaeresis; then sharp s, n and N with tilde, c and C with
// cedilla. Each byte is a literal of its own, as "\xE0a" would read as one escape.
// clang-format off
const char trans1[] =
    "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz"
    "\xE0" "a"  "\xE1" "a"  "\xE2" "a"  "\xE3" "a"  "\xE4" "a"
    "\xC0" "a"  "\xC1" "a"  "\xC2" "a"  "\xC3" "a"  "\xC4" "a"
    "\xE8" "e"  "\xE9" "e"  "\xEA" "e"  "\xEB" "e"
    "\xC8" "e"  "\xC9" "e"  "\xCA" "e"  "\xCB" "e"
    "\xEC" "i"  "\xED" "i"  "\xEE" "i"  "\xEF" "i"
    "\xCC" "i"  "\xCD" "i"  "\xCE" "i"  "\xCF" "i"
    "\xF2" "o"  "\xF3" "o"  "\xF4" "o"  "\xF5" "o"  "\xF6" "o"
    "\xD2" "o"  "\xD3" "o"  "\xD4" "o"  "\xD5" "o"  "\xD6" "o"
    "\xF9" "u"  "\xFA" "u"  "\xFB" "u"  "\xFC" "u"
    "\xD9" "u"  "\xDA" "u"  "\xDB" "u"  "\xDC" "u"
    "\xDF" "s"
    "\xF1" "n"  "\xD1" "n"
    "\xE7" "c"  "\xC7" "c";
// clang-format on

// ICRA label codes and the group each belongs to: the group after the next '#' that
// follows the code's first occurrence.
const char icra[] = ".na.nb.nc.ne.nf.la.va.#90001.nd.ng.nh.ni.#90002.od.#90003";

// A URL-and-content text is at most 256 URL bytes, then seven '\r' bytes that no word run can
// cross (mytt of '\r' is 0), then 32000 content bytes and a NUL.
const int kUrlPart = 256;
const int kContentPart = 32000;
const int kSeparator = 7;
const int kTextSize = kUrlPart + kSeparator + kContentPart + 1;  // 32,264
// 26 cubed slots, one for each three-letter a-z prefix that Idx3 can return.
const int kIdx3 = 17576;
// Idx2 reaches at most 36 * 40 + 36 = 1476, so 1600 slots hold every pair of word characters.
const int kIdx2 = 1600;
// Each term keeps up to four word numbers; words of a phrase past the fourth are dropped when it
// is split.
const int kWordSlots = 4;

bool IsAZ(unsigned char c) {
  return c >= 'a' && c <= 'z';
}

// Identity first, then the pairs of trans1 overwrite their bytes, so bytes not listed keep their
// own value.
void BuildTables() {
  for (int i = 0; i < 256; ++i) mytable[i] = static_cast<unsigned char>(i);
  for (size_t i = 0; i + 1 < sizeof(trans1); i += 2) {
    mytable[static_cast<unsigned char>(trans1[i])] = static_cast<unsigned char>(trans1[i + 1]);
  }
  CAnalisis::ini_mytt();
}

void EnsureTables() {
  // A function-local static is initialised once even when several threads construct analysers at
  // the same time.
  static const bool kTablesBuilt = (BuildTables(), true);
  (void)kTablesBuilt;
}

// Saturating int arithmetic: weights and sums come from outside files.
int SatAdd(int a, long long b) {
  // The sum is taken in 64 bits, so SatAdd(INT_MAX - 5, 10) gives INT_MAX instead of wrapping.
  long long r = static_cast<long long>(a) + b;
  if (r > INT_MAX) return INT_MAX;
  if (r < INT_MIN) return INT_MIN;
  return static_cast<int>(r);
}

// "abc" gives 0 * 676 + 1 * 26 + 2 = 28; any byte outside a-z gives -1.
int Idx3(unsigned char c1, unsigned char c2, unsigned char c3) {
  if (!IsAZ(c1) || !IsAZ(c2) || !IsAZ(c3)) return -1;
  return (c1 - 'a') * 676 + (c2 - 'a') * 26 + (c3 - 'a');
}

// "a1" gives mytt['a'] * 40 + mytt['1'] = 11 * 40 + 2 = 442; a byte with mytt 0 gives -1.
int Idx2(unsigned char c1, unsigned char c2) {
  if (mytt[c1] == 0 || mytt[c2] == 0) return -1;
  return mytt[c1] * 40 + mytt[c2];
}

}  // namespace

// Per-thread scratch space of an analysis, allocated on a thread's first analysis.
struct CAnalisis::Scratch {
  // thread_local (see Get) lets several threads analyse with one analyser at once, which is why
  // Analyse can be const.
  std::vector<unsigned char> text = std::vector<unsigned char>(kTextSize + 8);
  std::vector<int> sums = std::vector<int>(kMaxCategories);
  // One bit per term, set when the term's weights have been added, so a term counts at most once
  // per analysis.
  std::vector<unsigned char> counted = std::vector<unsigned char>((kMaxTerms + 7) / 8);
  // Phrase words seen so far: their phrase-word number and text position, in text order, capped at
  // kHistory entries.
  std::vector<int> histNum = std::vector<int>(kHistory);
  std::vector<int> histPos = std::vector<int>(kHistory);
  int histCount = 0;
  long long lastWork = 0;

  static Scratch &Get() {
    thread_local Scratch s;
    return s;
  }
};

class CAnalisis::BufferLines : public CAnalisis::LineSourceBase {
 public:
  // A negative length gives an empty source.
  BufferLines(const char *text, int length) : m_p(text), m_end(text + (length > 0 ? length : 0)) {}
  bool Next(std::string &line) override {
    if (!m_p || m_p >= m_end) return false;
    const char *nl = static_cast<const char *>(memchr(m_p, '\n', m_end - m_p));
    const char *stop = nl ? nl : m_end;
    line.assign(m_p, stop);
    // Lines ending in "\r\n" lose the '\r', so a blank CRLF line is empty too and ends the term
    // list.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    m_p = nl ? nl + 1 : m_end;
    return true;
  }

 private:
  const char *m_p;
  const char *m_end;
};

CAnalisis::CAnalisis() {
  EnsureTables();
}

CAnalisis::CAnalisis(char *path) {
  EnsureTables();
  Load(path);
}

CAnalisis::~CAnalisis() {
  Libera();
}

// Digits map to 1..10 and letters to 11..36, so '0' gives 1 and 'z' gives 36; everything else
// stays 0.
void CAnalisis::ini_mytt() {
  for (int i = 0; i < 256; ++i) mytt[i] = 0;
  for (int c = '0'; c <= '9'; ++c) mytt[c] = static_cast<unsigned char>(c - '0' + 1);
  for (int c = 'a'; c <= 'z'; ++c) mytt[c] = static_cast<unsigned char>(c - 'a' + 11);
}

// Returns the analyser to its empty state, in which every analysis returns 0; swapping with empty
// vectors releases their memory, and m_icraTerm -1 means no ICRA term.
void CAnalisis::Libera() {
  m_threshold = 0;
  m_unused = 0;
  m_nCats = 0;
  memset(m_codes, 0, sizeof(m_codes));
  memset(m_icraGroup, 0, sizeof(m_icraGroup));
  m_icraTerm = -1;
  m_nTerms = 0;
  m_maxSpan = 0;
  m_nPhraseWords = 0;
  std::vector<int>().swap(m_weights);
  std::vector<int>().swap(m_kind);
  std::vector<int>().swap(m_termWords);
  std::vector<int>().swap(m_span);
  std::vector<std::string>().swap(m_words);
  std::vector<int>().swap(m_wholeTerm);
  std::vector<int>().swap(m_stemTerm);
  std::vector<int>().swap(m_phraseNum);
  std::vector<int>().swap(m_idx3First);
  std::vector<int>().swap(m_idx3End);
  std::vector<int>().swap(m_idx2);
  std::vector<std::vector<Pair>>().swap(m_pairs);
}

int CAnalisis::GetWeight(int term, int category) const {
  if (term < 0 || term >= m_nTerms || category < 0 || category >= m_nCats) return 0;
  // Weights are stored row by row, one row of m_nCats values per term; out-of-range arguments give
  // 0.
  return m_weights[static_cast<size_t>(term) * m_nCats + category];
}

// Skips to the first '-' or digit and returns the offset just past the digits, or 0 if a control
// byte or the NUL comes first; for "  -12,5" it stores -12 and returns 5.
int CAnalisis::saca_num(const char *text, int *value) {
  if (!text) return 0;
  int i = 0;
  for (;; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32) return 0;
    if (c == '-' || (c >= '0' && c <= '9')) break;
  }
  bool negative = false;
  if (text[i] == '-') {
    negative = true;
    ++i;
  }
  long long v = 0;
  while (text[i] >= '0' && text[i] <= '9') {
    // Digits stop adding once the value passes INT_MAX, and the result is then clamped, so a long
    // run of digits yields INT_MAX instead of overflowing.
    if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (v > INT_MAX) v = INT_MAX;
  if (value) *value = static_cast<int>(negative ? -v : v);
  return i;
}

// ---------------------------------------------------------------------------------------
// Loading

int CAnalisis::LoadFromBuffer(const char *text, int length) {
  BufferLines src(text, length);
  return LoadLines(src);
}

int CAnalisis::LoadLines(LineSourceBase &src) {
  // Clearing first and again on failure means a bad file never leaves a half-loaded analyser.
  Libera();
  EnsureTables();
  std::vector<std::string> texts;
  if (!ReadHeader(src) || !ReadTerms(src, texts)) {
    Libera();
    return 0;
  }
  BuildTables(texts);
  return 1;
}

bool CAnalisis::ReadHeader(LineSourceBase &src) {
  std::string line;
  // The first line is the threshold, the second a number kept in m_unused, the third the category
  // codes, one per column.
  if (!src.Next(line) || saca_num(line.c_str(), &m_threshold) == 0) return false;
  if (!src.Next(line) || saca_num(line.c_str(), &m_unused) == 0) return false;
  if (!src.Next(line)) return false;
  const char *p = line.c_str();
  int code = 0, n = 0, used;
  while ((used = saca_num(p, &code)) > 0) {
    if (n == kMaxCategories) return false;  // more columns than the analyser holds
    // Codes are stored as single bytes; they are what Analyse writes for the categories that reach
    // the threshold.
    m_codes[n++] = static_cast<unsigned char>(code);
    p += used;
  }
  if (n == 0) return false;
  m_nCats = n;
  return true;
}

bool CAnalisis::ReadTerms(LineSourceBase &src, std::vector<std::string> &texts) {
  std::string line;
  std::vector<int> row(m_nCats);
  // Reading stops at kMaxTerms terms, at the end of the source or at the first empty line; it
  // never fails.
  while (m_nTerms < kMaxTerms && src.Next(line)) {
    if (line.empty()) break;
    size_t end = 0;
    // The term text runs up to the first ',' or control byte; the weights are read from there on.
    while (end < line.size() && line[end] != ',' && static_cast<unsigned char>(line[end]) >= 32)
      ++end;
    // A term longer than kMaxTermLength is skipped without a row, so later terms move up one
    // number.
    if (end > static_cast<size_t>(kMaxTermLength)) continue;
    const char *p = line.c_str() + end;
    for (int c = 0; c < m_nCats; ++c) {
      int w = 0;
      int used = saca_num(p, &w);
      // A missing weight counts as 0 and does not move p.
      if (used == 0) {
        w = 0;
      } else {
        p += used;
      }
      // A weight above 90000 is kept as that column's ICRA group and makes this term the ICRA
      // term; if several terms carry one, the last wins.
      if (w > 90000) {
        m_icraGroup[c] = w;
        m_icraTerm = m_nTerms;
      }
      row[c] = w;
    }
    texts.emplace_back(line, 0, end);
    m_weights.insert(m_weights.end(), row.begin(), row.end());
    ++m_nTerms;
  }
  return true;
}

void CAnalisis::AddPal(unsigned char *word, int length) {
  if (!word || length < 0) return;
  m_words.emplace_back(reinterpret_cast<char *>(word), length);
}

// Keeps words of at least minimum - 1 bytes, sorts them bytewise and, when unique is nonzero,
// drops duplicates; in_list and the prefix lookups depend on this order.
void CAnalisis::sort(int unique, int minimum) {
  std::vector<std::string> kept;
  kept.reserve(m_words.size());
  for (auto &w : m_words) {
    if (static_cast<int>(w.size()) + 1 >= minimum) kept.push_back(std::move(w));
  }
  std::sort(kept.begin(), kept.end());
  if (unique) kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  m_words.swap(kept);
}

// Binary search, so it is only correct after sort(); words under two bytes are never in the table
// and give -1.
int CAnalisis::in_list(unsigned char *word) {
  if (!word) return -1;
  std::string w(reinterpret_cast<char *>(word));
  if (w.size() < 2) return -1;
  auto it = std::lower_bound(m_words.begin(), m_words.end(), w);
  if (it == m_words.end() || *it != w) return -1;
  return static_cast<int>(it - m_words.begin());
}

// The unordered pair of phrase-word numbers as one key: min * m_nPhraseWords + max, so (3, 7) and
// (7, 3) give the same key.
uint32_t CAnalisis::PairKey(int a, int b) const {
  uint32_t lo = static_cast<uint32_t>(std::min(a, b));
  uint32_t hi = static_cast<uint32_t>(std::max(a, b));
  return lo * static_cast<uint32_t>(m_nPhraseWords) + hi;
}

// Adds the key's low and high 16 bits and keeps 15 bits; key 70000 (0x11170) gives 0x1170 + 1 =
// 4465.
int CAnalisis::Bucket(uint32_t key) {
  return static_cast<int>(((key & 0xFFFF) + (key >> 16)) & 0x7FFF);
}

// The first phrase entered under the key plus one, or 0 when there is none.
int CAnalisis::M_2space(int key) {
  if (m_pairs.empty()) return 0;
  uint32_t k = static_cast<uint32_t>(key);
  for (const Pair &p : m_pairs[Bucket(k)]) {
    if (p.key == k) return p.phrase + 1;
  }
  return 0;
}

// Phrase-word numbers of a phrase's first two words, in either order, equal lo and hi.
bool CAnalisis::PhraseHasPair(int term, int lo, int hi) const {
  // Only phrases (two or more words) carry a pair, and only when both first words made it into the
  // word table.
  if (m_kind[term] < 2) return false;
  int a = m_termWords[term * kWordSlots], b = m_termWords[term * kWordSlots + 1];
  if (a < 0 || b < 0) return false;
  int pa = m_phraseNum[a], pb = m_phraseNum[b];
  return std::min(pa, pb) == lo && std::max(pa, pb) == hi;
}

void CAnalisis::BuildTables(const std::vector<std::string> &texts) {
  // A threshold of 50 puts the file on a scale ten times smaller: weights are multiplied by 10 and
  // the threshold becomes 500.
  if (m_threshold == 50) {
    for (int &w : m_weights) w = SatAdd(0, static_cast<long long>(w) * 10);
    m_threshold = 500;
  }

  // Split the terms into their words.
  std::vector<std::vector<std::string>> termWords(m_nTerms);
  m_kind.assign(m_nTerms, kWhole);
  for (int t = 0; t < m_nTerms; ++t) {
    const std::string &text = texts[t];
    // A quoted term is a stem (one word) or a phrase (two to four words); the words end at the
    // closing quote or a ';' and are split on spaces and tabs.
    if (!text.empty() && text[0] == '"') {
      size_t stop = text.find_first_of("\";", 1);
      std::string inner = text.substr(1, stop == std::string::npos ? std::string::npos : stop - 1);
      size_t i = 0;
      while (i < inner.size() && termWords[t].size() < static_cast<size_t>(kWordSlots)) {
        while (i < inner.size() && (inner[i] == ' ' || inner[i] == '\t')) ++i;
        size_t j = i;
        while (j < inner.size() && inner[j] != ' ' && inner[j] != '\t') ++j;
        if (j > i) termWords[t].push_back(inner.substr(i, j - i));
        i = j;
      }
      // The kind is the number of words, or -1 when the quotes hold none, which then matches
      // nothing.
      m_kind[t] = termWords[t].empty() ? -1 : static_cast<int>(termWords[t].size());
    } else {
      termWords[t].push_back(text);
    }
    for (const std::string &w : termWords[t]) {
      if (w.size() >= 2)
        AddPal(reinterpret_cast<unsigned char *>(const_cast<char *>(w.c_str())),
               static_cast<int>(w.size()));
    }
  }
  // sort(1, 3) keeps words of two bytes or more, the same bound AddPal was called with.
  sort(1, 3);

  size_t nw = m_words.size();
  m_wholeTerm.assign(nw, -1);
  m_stemTerm.assign(nw, -1);
  m_phraseNum.assign(nw, 0);
  m_termWords.assign(static_cast<size_t>(m_nTerms) * kWordSlots, -1);
  m_span.assign(m_nTerms, 0);
  std::vector<char> inPhrase(nw, 0);
  m_maxSpan = 0;
  for (int t = 0; t < m_nTerms; ++t) {
    int span = 0;
    for (size_t k = 0; k < termWords[t].size(); ++k) {
      const std::string &w = termWords[t][k];
      int idx = in_list(reinterpret_cast<unsigned char *>(const_cast<char *>(w.c_str())));
      m_termWords[t * kWordSlots + k] = idx;
      // Each word adds its length plus 5, so the phrase "free casino" gets 9 + 11 = 20, raised by
      // half below to 30.
      span += static_cast<int>(w.size()) + 5;
      if (m_kind[t] >= 2 && idx >= 0) inPhrase[idx] = 1;
    }
    // When several whole terms or stems share a word, the last of them in the file is the one
    // found.
    if (m_kind[t] == kWhole) {
      span = static_cast<int>(termWords[t][0].size()) + 6;
      int idx = m_termWords[t * kWordSlots];
      if (idx >= 0) m_wholeTerm[idx] = t;
    } else if (m_kind[t] == 1) {
      int idx = m_termWords[t * kWordSlots];
      if (idx >= 0) m_stemTerm[idx] = t;
    } else if (m_kind[t] >= 2) {
      span += span / 2;
    }
    m_span[t] = span;
    m_maxSpan = std::max(m_maxSpan, span);
  }
  // Words used in any phrase are numbered 1, 2, ... in table order; 0 means the word belongs to no
  // phrase.
  int number = 0;
  for (size_t i = 0; i < nw; ++i) {
    if (inPhrase[i]) m_phraseNum[i] = ++number;
  }
  m_nPhraseWords = number;

  // Phrases are entered under the unordered pair of their first two words, so that a
  // phrase counts whichever of its words comes first in the text and in the word table.
  m_pairs.assign(kPairBuckets, std::vector<Pair>());
  uint32_t lastKey = 0;
  int lastPhrase = -2;
  for (int t = 0; t < m_nTerms; ++t) {
    if (m_kind[t] < 2) continue;
    int a = m_termWords[t * kWordSlots], b = m_termWords[t * kWordSlots + 1];
    if (a < 0 || b < 0) continue;
    uint32_t key = PairKey(m_phraseNum[a], m_phraseNum[b]);
    // Adjacent phrases with the same first two words are entered once, under the first of the run;
    // Analyse walks the run from there as long as PhraseHasPair holds.
    bool follows = lastPhrase == t - 1 && key == lastKey;
    lastKey = key;
    lastPhrase = t;
    if (follows) continue;  // reached from the first phrase of the run
    std::vector<Pair> &bucket = m_pairs[Bucket(key)];
    // A bucket holds at most kMaxPairsPerBucket entries; phrases past that are never found.
    if (bucket.size() < static_cast<size_t>(kMaxPairsPerBucket)) bucket.push_back({key, t});
  }
  BuildIndexes();
}

void CAnalisis::BuildIndexes() {
  m_idx3First.assign(kIdx3, -1);
  m_idx3End.assign(kIdx3, -1);
  m_idx2.assign(kIdx2, -1);
  int n = static_cast<int>(m_words.size());
  for (int i = 0; i < n; ++i) {
    const std::string &w = m_words[i];
    const unsigned char *u = reinterpret_cast<const unsigned char *>(w.data());
    // Two-character words go to m_idx2 if both bytes are word characters; longer words go to the
    // range of their three-letter a-z prefix, contiguous because the table is sorted.
    if (w.size() == 2) {
      int k = Idx2(u[0], u[1]);
      if (k >= 0) m_idx2[k] = i;
    } else {
      int k = Idx3(u[0], u[1], u[2]);
      if (k < 0) continue;
      if (m_idx3First[k] < 0) m_idx3First[k] = i;
      m_idx3End[k] = i + 1;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Finding words

// Narrows [lo, hi), words sharing the depth bytes of the text at p, character by
// character; the first word of the range that ends where the text still matches and is
// at least minLen long is the result.
int CAnalisis::Narrow(const unsigned char *text, int len, int p, int lo, int hi, int depth,
                      int minLen) const {
  // Every word in [lo, hi) shares its first depth bytes with the text at p; as the table is
  // sorted, only the first of them can end at depth, and all the others are longer.
  while (lo < hi) {
    if (static_cast<int>(m_words[lo].size()) == depth) {
      // The text matches this whole word; below minLen it is skipped and the search goes on among
      // the longer ones.
      if (depth >= minLen) return lo;
      ++lo;
      continue;
    }
    // The text ends before the next byte could be compared, so no longer word can match.
    if (p + depth >= len) return -1;
    unsigned char c = text[p + depth];
    auto charAt = [&](int i) { return static_cast<unsigned char>(m_words[i][depth]); };
    int a = lo, b = hi;
    while (a < b) {  // first word whose byte at depth is >= c
      int m = a + (b - a) / 2;
      if (charAt(m) < c)
        a = m + 1;
      else
        b = m;
    }
    int e = a;
    b = hi;
    while (e < b) {  // first word whose byte at depth is > c
      int m = e + (b - e) / 2;
      if (charAt(m) <= c)
        e = m + 1;
      else
        b = m;
    }
    lo = a;
    hi = e;
    ++depth;
  }
  return -1;
}

// The shortest word of the table that starts the text at p, looked up through the
// prefix indexes: two-character words only at the start of a run of exactly two
// characters; otherwise the three-character group of the text's first three bytes,
// whose third byte must be a letter.
int CAnalisis::MatchAt(const unsigned char *text, int len, int p, bool runStart) const {
  // At least four bytes must remain from p, so a word at the very end of the text is not found.
  if (len - p < 4) return -1;
  if (mytt[text[p + 1]] == 0) return -1;
  // A run of exactly two word characters is looked up whole in m_idx2, but only where the run
  // begins.
  if (mytt[text[p + 2]] == 0) {
    if (!runStart) return -1;
    int k = Idx2(text[p], text[p + 1]);
    return k >= 0 ? m_idx2[k] : -1;
  }
  // A third byte that is a digit rejects the position.
  if (!IsAZ(text[p + 2])) return -1;
  int lo, hi;
  int k = Idx3(text[p], text[p + 1], text[p + 2]);
  if (k >= 0) {
    lo = m_idx3First[k];
    hi = m_idx3End[k];
    if (lo < 0) return -1;
  } else {
    // First bytes outside a-z: find the group by halving, comparing every byte.
    const unsigned char *prefix = text + p;
    // Orders words by their first three bytes, shorter words first on a tie, as std::sort placed
    // them, so lower_bound lands on the first word with this prefix.
    auto before = [](const std::string &w, const unsigned char *t) {
      size_t n = w.size() < 3 ? w.size() : 3;
      int c = memcmp(w.data(), t, n);
      return c != 0 ? c < 0 : w.size() < 3;
    };
    auto first = std::lower_bound(m_words.begin(), m_words.end(), prefix, before);
    auto last = first;
    while (last != m_words.end() && last->size() >= 3 && memcmp(last->data(), prefix, 3) == 0)
      ++last;
    lo = static_cast<int>(first - m_words.begin());
    hi = static_cast<int>(last - m_words.begin());
  }
  return Narrow(text, len, p, lo, hi, 3, 3);
}

int CAnalisis::FindPal(const unsigned char *text, int len, int *position) const {
  if (m_words.empty()) return -1;
  // Content mode: a match must begin a run of word characters, so "casinos" is looked up at 'c'
  // and never at 's'. A negative start counts as 0; the found position is written back.
  for (int p = *position < 0 ? 0 : *position; len - p >= 4; ++p) {
    if (mytt[text[p]] == 0 || (p > 0 && mytt[text[p - 1]] != 0)) continue;
    int w = MatchAt(text, len, p, true);
    if (w >= 0) {
      *position = p;
      return w;
    }
  }
  return -1;
}

int CAnalisis::FindSeq(const unsigned char *text, int len, int *position) const {
  if (m_words.empty()) return -1;
  for (int p = *position < 0 ? 0 : *position; len - p >= 4; ++p) {
    // URL mode: any position inside a run may begin a word, so words run together in a host name
    // are found.
    if (mytt[text[p]] == 0) continue;
    bool runStart = p == 0 || mytt[text[p - 1]] == 0;
    int w = MatchAt(text, len, p, runStart);
    if (w >= 0) {
      *position = p;
      return w;
    }
  }
  return -1;
}

// The next word after word in table order that also starts the text at p.
int CAnalisis::NextLonger(const unsigned char *text, int len, int p, int word) const {
  // The words that begin with the found word follow it directly in the sorted table; the binary
  // search finds the end of that block.
  int wl = static_cast<int>(m_words[word].size());
  int hi = word + 1;
  int end = static_cast<int>(m_words.size());
  // Words sharing the found word's beginning follow it in the table.
  int a = hi, b = end;
  while (a < b) {
    int m = a + (b - a) / 2;
    if (m_words[m].compare(0, wl, m_words[word]) == 0)
      a = m + 1;
    else
      b = m;
  }
  // minLen wl + 1 makes only a strictly longer word count as the next match.
  return Narrow(text, len, p, word + 1, a, wl, wl + 1);
}

int CAnalisis::busca_pal(unsigned char *text, int *position) {
  if (!text || !position) return -1;
  return FindPal(text, static_cast<int>(strlen(reinterpret_cast<char *>(text))), position);
}

int CAnalisis::busca_seq(unsigned char *text, int *position) {
  if (!text || !position) return -1;
  return FindSeq(text, static_cast<int>(strlen(reinterpret_cast<char *>(text))), position);
}

// ---------------------------------------------------------------------------------------
// Analysis

void CAnalisis::Prepare(const unsigned char *in, int limit, bool entities, bool ntildeByte,
                        unsigned char *out, int *outLen) const {
  int o = *outLen;
  for (int i = 0; i < limit && in[i]; ++i) {
    unsigned char c = in[i];
    // "&eacute;" has its ';' 7 bytes after the '&', so it becomes the folded 'e' and i jumps to
    // the ';'; "&nbsp;" (';' at 5) is copied through as it is.
    if (entities && c == '&' && i + 1 < limit && in[i + 1] && in[i + 1] != ';') {
      // The entity's ';' 6 or 7 characters after the '&', as in &eacute; or &acirc;.
      int semi = 0;
      for (int k = 2; k <= 7 && i + k < limit && in[i + k]; ++k) {
        if (in[i + k] == ';') {
          semi = k;
          break;
        }
      }
      if (semi == 6 || semi == 7) {
        unsigned char x = in[i + 1];
        // With ntildeByte set, an entity starting with 'n' becomes the raw byte 0xF1, which is not
        // passed through mytable.
        out[o++] = (ntildeByte && x == 'n') ? 0xF1 : mytable[x];
        i += semi;
        continue;
      }
    }
    out[o++] = mytable[c];
  }
  out[o] = 0;
  *outLen = o;
}

int CAnalisis::analizer_content_y_url(const char *url, const char *content, char *codes) {
  if (m_nTerms == 0 || m_nCats == 0 || !codes) return 0;
  Scratch &s = Scratch::Get();
  int len = 0;
  if (url)
    Prepare(reinterpret_cast<const unsigned char *>(url), kUrlPart, false, false, s.text.data(),
            &len);
  // The separator bytes are not word characters, so no word or run joins the URL to the content.
  for (int i = 0; i < kSeparator; ++i) s.text[len++] = '\r';
  s.text[len] = 0;
  if (content)
    Prepare(reinterpret_cast<const unsigned char *>(content), kContentPart, true, true,
            s.text.data(), &len);
  return Analyse(s.text.data(), len, false, codes);
}

int CAnalisis::analizer(char *content, char *codes) {
  if (m_nTerms == 0 || m_nCats == 0 || !codes || !content) return 0;
  Scratch &s = Scratch::Get();
  int len = 0;
  Prepare(reinterpret_cast<const unsigned char *>(content), kContentPart, true, false,
          s.text.data(), &len);
  return Analyse(s.text.data(), len, false, codes);
}

int CAnalisis::analizer_url(char *url, char *codes) {
  if (m_nTerms == 0 || m_nCats == 0 || !codes || !url) return 0;
  Scratch &s = Scratch::Get();
  int len = 0;
  // A URL alone may use up to 32000 bytes of the buffer.
  Prepare(reinterpret_cast<const unsigned char *>(url), kContentPart, false, false, s.text.data(),
          &len);
  return Analyse(s.text.data(), len, true, codes);
}

int CAnalisis::Analyse(const unsigned char *text, int len, bool url, char *codes) const {
  Scratch &s = Scratch::Get();
  // Only the first m_nCats sums and the bits of m_nTerms terms are cleared, as only they are read.
  memset(s.sums.data(), 0, sizeof(int) * m_nCats);
  memset(s.counted.data(), 0, (m_nTerms + 7) / 8);
  s.histCount = 0;
  static const unsigned char kBit[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  auto isCounted = [&](int t) { return (s.counted[t >> 3] & kBit[t & 7]) != 0; };
  // At most one term is pending per text position, the last offered, so a longer word found later
  // at P replaces a shorter one.
  int pending = -1;
  int P = 0;
  // The work of the phrase search and the label step is bounded by the page, whatever the
  // term file: a run of phrases that share their first two words, or a dense history,
  // would otherwise cost the product of their sizes for every phrase word of the page.
  // Ordinary term files never come near the bound; past it, phrases and the label are not
  // looked for any more on this page (words and stems still count).
  long long budget = kWorkPerByte * static_cast<long long>(len) + kWorkBase;
  auto spend = [&budget](long long units) { return (budget -= units) >= 0; };

  // A term that becomes pending at P; the ICRA term goes through the label step first.
  auto offer = [&](int t) {
    if (t < 0 || isCounted(t)) return;
    if (t == m_icraTerm) {
      // The label step is charged by the bytes left after P; if the budget is gone, the ICRA term
      // is dropped and not even made pending.
      if (!spend(1 + (len - P) / 16)) return;
      if (MiraIcra(text, len, P, s.counted.data(), s.sums.data(), t) == 1) return;
    }
    pending = t;
  };

  int pos = 0;
  int w = url ? FindSeq(text, len, &pos) : FindPal(text, len, &pos);
  while (w >= 0) {
    P = pos;
    for (;;) {
      int wl = static_cast<int>(m_words[w].size());
      unsigned char after = P + wl < len ? text[P + wl] : 0;
      bool afterLetter = IsAZ(after);
      // A whole term needs a non-letter after the word and, for URLs, also before it; a stem needs
      // neither.
      if (m_wholeTerm[w] >= 0 && !afterLetter && (!url || P == 0 || !IsAZ(text[P - 1])))
        offer(m_wholeTerm[w]);
      if (m_stemTerm[w] >= 0) offer(m_stemTerm[w]);
      int n = m_phraseNum[w];
      if (n > 0 && budget >= 0) {
        int newest = -1;
        // A full history stores no more words, but the current word is still paired with the
        // stored ones.
        if (s.histCount < kHistory) {
          newest = s.histCount;
          s.histNum[newest] = n;
          s.histPos[newest] = P;
          ++s.histCount;
        }
        int from = newest >= 0 ? newest - 1 : s.histCount - 1;
        // Entries are in text order, so the walk stops at the first one at least m_maxSpan bytes
        // back.
        for (int e = from; e >= 0 && P - s.histPos[e] < m_maxSpan && spend(1); --e) {
          int m = s.histNum[e];
          int lo = std::min(m, n), hi = std::max(m, n);
          uint32_t key = PairKey(lo, hi);
          for (const Pair &pr : m_pairs[Bucket(key)]) {
            if (!spend(1)) break;
            if (pr.key != key) continue;
            int first = pr.phrase;
            // For content the window is the span less the current word and one byte: for "free
            // casino" (span 30), "free" must start fewer than 23 bytes before "casino".
            int window = url ? m_span[first] : m_span[first] - (wl + 1);
            if (!(P - s.histPos[e] < window)) continue;
            // Walks the run of adjacent phrases sharing this pair, which BuildTables entered only
            // once.
            for (int t = first; t < m_nTerms && PhraseHasPair(t, lo, hi) && spend(1); ++t) {
              if (isCounted(t)) continue;
              int limit = url ? m_span[t] : m_span[t] - (wl + 1);
              bool match = true;
              for (int k = 2; k < m_kind[t] && match; ++k) {
                int word = m_termWords[t * kWordSlots + k];
                int pn = word >= 0 ? m_phraseNum[word] : 0;
                bool found = false;
                // The third and fourth words of a phrase may be anywhere in the window, in either
                // order, among the history entries before the newest two.
                for (int h = s.histCount - 3; h >= 0 && P - s.histPos[h] < limit && spend(1); --h) {
                  if (pn > 0 && s.histNum[h] == pn) {
                    found = true;
                    break;
                  }
                }
                match = found;
              }
              if (match && budget >= 0) offer(t);
            }
          }
        }
      }
      if (afterLetter) {
        // Example: in "casinos ", the stem "cas" is offered first, then NextLonger finds "casino"
        // and its whole term replaces the stem as pending.
        int next = NextLonger(text, len, P, w);
        if (next >= 0) {
          w = next;
          continue;
        }
      }
      break;
    }
    if (pending >= 0) {
      // The pending term's row is added once and marked counted, so no later occurrence adds it
      // again.
      const int *row = &m_weights[static_cast<size_t>(pending) * m_nCats];
      for (int c = 0; c < m_nCats; ++c) s.sums[c] = SatAdd(s.sums[c], row[c]);
      s.counted[pending >> 3] |= kBit[pending & 7];
      pending = -1;
    }
    pos = P + 1;
    w = url ? FindSeq(text, len, &pos) : FindPal(text, len, &pos);
  }

  // The units spent on this page, kept per thread for LastAnalysisWork.
  s.lastWork = kWorkPerByte * static_cast<long long>(len) + kWorkBase - budget;
  int n = 0;
  for (int c = 0; c < m_nCats; ++c) {
    // Codes are written in column order without a terminating NUL; codes needs room for m_nCats
    // bytes and the return value is their number.
    if (s.sums[c] >= m_threshold) codes[n++] = static_cast<char>(m_codes[c]);
  }
  return n;
}

long long CAnalisis::LastAnalysisWork() {
  return Scratch::Get().lastWork;
}

int CAnalisis::mira_icra(char *text, int position, char *counted, int *sums, int term) {
  if (!text || !counted || !sums) return 0;
  return MiraIcra(reinterpret_cast<const unsigned char *>(text), static_cast<int>(strlen(text)),
                  position, reinterpret_cast<unsigned char *>(counted), sums, term);
}

int CAnalisis::MiraIcra(const unsigned char *text, int len, int position, unsigned char *counted,
                        int *sums, int term) const {
  // position must exceed 61 so that the search can start 60 bytes before it.
  if (position <= 61 || position > len || term < 0 || term >= m_nTerms) return 0;
  const char *t = reinterpret_cast<const char *>(text);
  // strstr scans from 60 bytes before the term to the end of the text; the text is folded, so the
  // lowercase marker is what it can match.
  if (!strstr(t + position - 60, "meta http-equiv=\"pics-label\"")) return 0;
  const char *label = strstr(t + position, " r (");
  if (!label) return 0;
  for (int c = 0; c < m_nCats; ++c) {
    // Every ICRA column first loses the threshold; each code in the label then adds its group plus
    // the threshold back, so with threshold 500 a code of group 90002 leaves that column 90002
    // higher.
    if (m_icraGroup[c]) sums[c] = SatAdd(sums[c], -static_cast<long long>(m_threshold));
  }
  const char *p = label + 4;
  const char *end = t + len;
  while (p < end && *p != ')') {
    if (!IsAZ(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    if (p + 1 >= end) break;
    char code[3] = {p[0], p[1], 0};
    // The group is the one after the next '#' past the code's first occurrence: "nd" lies between
    // "#90001" and "#90002", so it gives 90002.
    const char *in = strstr(icra, code);
    if (in) {
      const char *hash = strchr(in, '#');
      if (hash) {
        int group = atoi(hash + 1);
        for (int c = 0; c < m_nCats; ++c) {
          if (m_icraGroup[c] == group)
            sums[c] = SatAdd(sums[c], static_cast<long long>(group) + m_threshold);
        }
      }
    }
    p += 2;
  }
  // The ICRA term is marked counted even when the label held no known code, so its own weights are
  // never added.
  counted[term >> 3] |= static_cast<unsigned char>(1 << (term & 7));
  return 1;
}

// ---------------------------------------------------------------------------------------
// Term files from packages and files

namespace {

// Lines of a section of a crp package.
class CrpLines : public CAnalisis::LineSourceBase {
 public:
  explicit CrpLines(CRPDecoder &dec) : m_dec(dec) {}
  bool Next(std::string &line) override {
    if (m_dec.EndOfFile()) return false;
    // Each line is read into a buffer of its announced length plus one; a negative result ends the
    // lines.
    int n = m_dec.GetLineLength();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    int got = m_dec.GetLine(buf.data(), n + 1);
    if (got < 0) return false;
    line.assign(buf.data(), got > 0 ? got : 0);
    return true;
  }

 private:
  CRPDecoder &m_dec;
};

// Lines of a term file of its own, blocks or plain text under the package key.
class EncodedLines : public CAnalisis::LineSourceBase {
 public:
  explicit EncodedLines(FileEncoder &in) : m_in(in) {}
  bool Next(std::string &line) override { return m_in.nextLine(line) == 1; }

 private:
  FileEncoder &m_in;
};

}  // namespace

int CAnalisis::Load(char *path) {
  Libera();
  if (!path) return 0;
  // Paths are cut to 1023 bytes.
  std::string p(path, strnlen(path, 1023));
  CCheckedFile f(p.c_str(), "rb");
  if (!f) return 0;
  int result;
  {
    FileEncoder in(crp::PackageKey(), f.Get(), true, true);
    EncodedLines src(in);
    result = LoadLines(src);
  }
  f.Close();
  return result;
}

int CAnalisis::LoadFromCRP(char *package, char *member) {
  Libera();
  if (!package || !member) return 0;
  CRPDecoder dec;
  // If the package or its member cannot be opened, the analyser stays empty.
  if (!dec.Create(package) || !dec.OpenFile(member)) return 0;
  CrpLines src(dec);
  return LoadLines(src);
}
