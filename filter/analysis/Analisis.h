// CAnalisis classifies free text (a page, or a URL) by weighted terms: whole words, quoted
// word stems and phrases of two to four stems. It is loaded from a term file (a member of
// files/list.crp or a file of its own); every term found in a text counts once, its weights
// are summed per category, and each category whose sum reaches the file's threshold is
// reported by its one-byte code.
//
// Ownership: the analyser owns all its tables; Libera (and the destructor) frees them. An
// analyser is never changed after its load, so analyses may run concurrently; their scratch
// space (prepared text, sums, counted bits, phrase history) is per thread, allocated once.
//
// The daemon keeps two analysers, one for page content and one for URLs, among its
// decision tables (filter/rules/DecisionTables.h): a package's analysers are read into new
// objects and put in force with the other tables.
//
// Term files come from update servers: every count is checked against the fixed capacities
// below before a table is written. A file announcing more than kMaxCategories categories is
// refused; term lines beyond kMaxTerms are ignored; a bucket of the pair table holds at most
// kMaxPairsPerBucket phrases and further phrases of that bucket are not entered.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/sync/ReadMostlyLock.h"

class CAnalisis {
 public:
  static constexpr int kMaxCategories = 256;
  static constexpr int kMaxTerms = 32300;
  static constexpr int kMaxTermLength = 255;
  static constexpr int kMaxPairsPerBucket = 255;
  static constexpr int kHistory = 10000;
  static constexpr int kPairBuckets = 32768;
  // Room the caller gives for the reported codes: one byte per category at most.
  static constexpr int kCodesSize = kMaxCategories;
  // Bound of the phrase search and label work of one analysis: kWorkPerByte units per
  // byte of the prepared text plus kWorkBase (a unit is one history entry, pair, phrase
  // or history step examined). Past it the page is scored on its words and stems only.
  static constexpr long long kWorkPerByte = 256;
  static constexpr long long kWorkBase = 1 << 20;

  CAnalisis();
  explicit CAnalisis(char *path);
  ~CAnalisis();
  CAnalisis(const CAnalisis &) = delete;
  CAnalisis &operator=(const CAnalisis &) = delete;

  // 1 when the member of the crp package was read and the tables built, else 0 (the analyser
  // is then empty). Earlier tables are freed first.
  int LoadFromCRP(char *package, char *member);
  // The same from a term file of its own, read with the package key (blocks or plain text).
  int Load(char *path);
  // The same from a term file already in memory (length bytes).
  int LoadFromBuffer(const char *text, int length);

  // Each writes the code of every category that passes into codes (one byte each, category
  // order, no terminator; codes must hold kCodesSize bytes) and returns their number.
  int analizer_content_y_url(const char *url, const char *content, char *codes);
  int analizer_url(char *url, char *codes);
  int analizer(char *content, char *codes);

  void Libera();

  // The next word of the word table in the prepared (NUL-terminated) text at or after
  // *position: its index, with *position set to where it starts; -1 when there is none.
  // busca_pal finds words at the start of a run of letters and digits (content), busca_seq
  // anywhere inside a run (URLs).
  int busca_pal(unsigned char *text, int *position);
  int busca_seq(unsigned char *text, int *position);
  // ICRA/PICS label step for the ICRA term found at position: 1 when it handled the term
  // (marked counted in the bitmap counted, sums adjusted), 0 when the page has no label.
  int mira_icra(char *text, int position, char *counted, int *sums, int term);

  // Loading steps: append a word; index of a word in the sorted table (-1 when absent or
  // shorter than two characters); sort keeping words whose length + 1 is at least minimum
  // (one copy of equal words with unique); phrase + 1 stored under key, or 0.
  void AddPal(unsigned char *word, int length);
  int in_list(unsigned char *word);
  void sort(int unique, int minimum);
  int M_2space(int key);

  // Reads an optional '-' and decimal digits after skipping every other character; a
  // character below 32 ends the search. Returns the characters consumed, 0 for no number.
  static int saca_num(const char *text, int *value);
  static void ini_mytt();
  // The work units spent by the calling thread's last analysis (at most the bound above).
  static long long LastAnalysisWork();

  // Read-only views for callers that show or check a loaded analyser.
  int GetThreshold() const { return m_threshold; }
  int GetNumCategories() const { return m_nCats; }
  int GetNumTerms() const { return m_nTerms; }
  int GetNumWords() const { return static_cast<int>(m_words.size()); }
  // Weight of a term for a category column (0 out of range).
  int GetWeight(int term, int category) const;

  // A source of term-file lines for the loader; Next is false at the end of the input.
  class LineSourceBase {
   public:
    virtual ~LineSourceBase() = default;
    virtual bool Next(std::string &line) = 0;
  };

 private:
  struct Scratch;
  class BufferLines;

  enum { kWhole = 0 };  // term kind: 0 whole word, 1 stem, 2-4 phrase, -1 nothing to find

  struct Pair {
    uint32_t key;
    int phrase;
  };

  int LoadLines(LineSourceBase &src);
  bool ReadHeader(LineSourceBase &src);
  bool ReadTerms(LineSourceBase &src, std::vector<std::string> &texts);
  void BuildTables(const std::vector<std::string> &texts);
  void BuildIndexes();

  void Prepare(const unsigned char *in, int limit, bool entities, bool ntildeByte,
               unsigned char *out, int *outLen) const;
  int Analyse(const unsigned char *text, int len, bool url, char *codes) const;
  int FindPal(const unsigned char *text, int len, int *position) const;
  int FindSeq(const unsigned char *text, int len, int *position) const;
  int MatchAt(const unsigned char *text, int len, int p, bool runStart) const;
  int Narrow(const unsigned char *text, int len, int p, int lo, int hi, int depth,
             int minLen) const;
  int NextLonger(const unsigned char *text, int len, int p, int word) const;
  int MiraIcra(const unsigned char *text, int len, int position, unsigned char *counted, int *sums,
               int term) const;
  uint32_t PairKey(int a, int b) const;
  static int Bucket(uint32_t key);
  bool PhraseHasPair(int term, int lo, int hi) const;

  // Header.
  int m_threshold = 0;
  int m_unused = 0;
  int m_nCats = 0;
  unsigned char m_codes[kMaxCategories] = {};
  int m_icraGroup[kMaxCategories] = {};
  int m_icraTerm = -1;

  // Terms.
  int m_nTerms = 0;
  std::vector<int> m_weights;    // m_nTerms x m_nCats
  std::vector<int> m_kind;       // per term
  std::vector<int> m_termWords;  // per term, 4 word indexes (-1 none)
  std::vector<int> m_span;       // per term
  int m_maxSpan = 0;

  // Words.
  std::vector<std::string> m_words;  // ascending byte order
  std::vector<int> m_wholeTerm, m_stemTerm, m_phraseNum;
  int m_nPhraseWords = 0;

  // Indexes.
  std::vector<int> m_idx3First, m_idx3End;  // 17,576 three-letter prefixes
  std::vector<int> m_idx2;                  // 1,600 two-character words
  std::vector<std::vector<Pair>> m_pairs;   // kPairBuckets buckets
};

// The folding table (Latin-1 accents and capitals to plain lower case) and the character
// codes of the word index ('0'-'9' 1-10, 'a'-'z' 11-36, others 0); filled once.
extern unsigned char mytable[256];
extern unsigned char mytt[256];
