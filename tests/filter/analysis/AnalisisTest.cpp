#include "filter/analysis/Analisis.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/Packer.h"
#include "foundation/crypto/InstallKeys.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {

// A term file: threshold, unused number, category codes, then the term lines.
std::string TermFile(int threshold, const std::string &codes, const std::string &terms) {
  return std::to_string(threshold) + "\n0\n" + codes + "\n" + terms;
}

bool LoadBuffer(CAnalisis &a, const std::string &file) {
  return a.LoadFromBuffer(file.data(), static_cast<int>(file.size())) == 1;
}

// Packs the term file as both analyser members of a list.crp with the package writer and
// loads the content member from it, as the daemon does.
bool Load(CAnalisis &a, const std::string &file) {
  CTempDir dir;
  dir.Write("src/multicrp.ana", file);
  dir.Write("src/multiurlcrp.ana", "100\n0\n1\nunused,1\n");
  char m1[] = "multicrp.ana", m2[] = "multiurlcrp.ana";
  char *names[] = {m1, m2};
  Packer packer;
  std::string crp = dir.File("list.crp");
  if (!packer.pack(crp.c_str(), dir.File("src").c_str(), 2, names)) return false;
  return a.LoadFromCRP(&crp[0], m1) == 1;
}

// Codes reported for content alone / for a URL / for URL and content.
std::string Content(CAnalisis &a, const std::string &text) {
  char codes[CAnalisis::kCodesSize];
  std::string copy = text;
  int n = a.analizer(&copy[0], codes);
  return std::string(codes, n);
}
std::string Url(CAnalisis &a, const std::string &url) {
  char codes[CAnalisis::kCodesSize];
  std::string copy = url;
  int n = a.analizer_url(&copy[0], codes);
  return std::string(codes, n);
}
std::string Page(CAnalisis &a, const std::string &url, const std::string &content) {
  char codes[CAnalisis::kCodesSize];
  int n = a.analizer_content_y_url(url.c_str(), content.c_str(), codes);
  return std::string(codes, n);
}

}  // namespace

TEST(Analisis, SacaNum) {
  struct Case {
    const char *text;
    int used, value;
  } cases[] = {{"12", 2, 12},
               {"  -7,", 4, -7},
               {"abc 30x", 6, 30},
               {"abc", 0, 0},
               {"ab\ncd5", 0, 0},
               {",", 0, 0},
               {"99999999999", 11, 2147483647}};
  for (const auto &c : cases) {
    int v = 0;
    EXPECT_EQ(CAnalisis::saca_num(c.text, &v), c.used) << c.text;
    if (c.used) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Analisis, EmptyAndBrokenFilesReportNothing) {
  CAnalisis empty;
  EXPECT_EQ(Content(empty, "bet shop bet shop"), "");
  EXPECT_EQ(Url(empty, "http://bet.example/"), "");

  const char *broken[] = {"", "100\n", "100\n0\n", "100\n0\nnone\nbet,1\n", "x\n0\n1\nbet,200\n"};
  for (const char *f : broken) {
    CAnalisis a;
    EXPECT_FALSE(Load(a, f)) << f;
    EXPECT_EQ(Content(a, "bet bet bet"), "") << f;
  }
}

TEST(Analisis, ThresholdFiftyScalesWeights) {
  CAnalisis a;
  ASSERT_TRUE(Load(a, TermFile(50, "7", "bet,7\n")));
  EXPECT_EQ(a.GetThreshold(), 500);
  EXPECT_EQ(a.GetWeight(0, 0), 70);
  CAnalisis b;
  ASSERT_TRUE(Load(b, TermFile(51, "7", "bet,7\n")));
  EXPECT_EQ(b.GetThreshold(), 51);
  EXPECT_EQ(b.GetWeight(0, 0), 7);
}

TEST(Analisis, WholeWordsStemsAndUrls) {
  CAnalisis whole, stem;
  ASSERT_TRUE(Load(whole, TermFile(100, "9", "bet,100\n")));
  ASSERT_TRUE(Load(stem, TermFile(100, "9", "\"bet\",100\n")));
  struct Case {
    const char *text;
    bool whole, stem;
  } cases[] = {
      {"bet shop", true, true}, {"bet2", true, true},         {"betting", false, true},
      {"BET SHOP", true, true}, {"alphabet x", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Content(whole, c.text), c.whole ? "\x09" : "") << c.text;
    EXPECT_EQ(Content(stem, c.text), c.stem ? "\x09" : "") << c.text;
  }
  EXPECT_EQ(Url(whole, "my-bet.com"), "\x09");
  EXPECT_EQ(Url(whole, "mybet.com"), "");
  EXPECT_EQ(Url(stem, "mybet.com"), "\x09");  // a URL word may start inside a run
}

TEST(Analisis, TermCountsOnceAndLastPendingWins) {
  CAnalisis a;
  // Category 1 needs two different terms; category 2 gets the stem, category 3 the longer word.
  ASSERT_TRUE(Load(
      a, TermFile(100, "1 2 3", "bet,60,0,0\nshop,60,0,0\n\"bet\",0,100,0\nbetting,0,0,100\n")));
  EXPECT_EQ(Content(a, "bet bet bet bet"), std::string("\x02", 1));
  // The stem of "bet" becomes pending after its whole word, so at that position only the
  // stem counts; the whole word is counted where it stands again.
  EXPECT_EQ(Content(a, "bet shop"), std::string("\x02", 1));
  EXPECT_EQ(Content(a, "bet shop bet."), std::string("\x01\x02", 2));
  // At one position the longer word's term replaces the pending stem.
  EXPECT_EQ(Content(a, "betting"), std::string("\x03", 1));
  EXPECT_EQ(Content(a, "betting xx bets"), std::string("\x02\x03", 2));
}

TEST(Analisis, PhrasesCountInEitherOrderWithinTheirWindow) {
  // "zulu alpha": its first word comes after its second in the word table; it is stored
  // under the unordered pair so that it counts like "alpha beta".
  CAnalisis a;
  ASSERT_TRUE(Load(a, TermFile(100, "1 2", "\"alpha beta\",100,0\n\"zulu alpha\",0,100\n")));
  struct Case {
    std::string text, codes;
  } cases[] = {
      {"alpha beta", "\x01"},
      {"beta alpha", "\x01"},
      {"alpha " + std::string(40, '.') + " beta", ""},  // outside the phrase's window
      {"zulu alpha", "\x02"},
      {"alpha zulu", "\x02"},
      {"zulu beta", ""},
      {"alpha", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Content(a, c.text), c.codes) << c.text;
  EXPECT_EQ(Url(a, "http://x/beta-alpha"), "\x01");
}

TEST(Analisis, LongerPhrasesNeedTheirFurtherWords) {
  CAnalisis a;
  ASSERT_TRUE(Load(a, TermFile(100, "5", "\"red green blue\",100\n")));
  // The further word must stand in the history before the pair that finds the phrase.
  EXPECT_EQ(Content(a, "blue red green"), "\x05");
  EXPECT_EQ(Content(a, "red green"), "");
}

TEST(Analisis, EntitiesInContent) {
  CAnalisis a;
  ASSERT_TRUE(Load(a, TermFile(100, "1 2 3", "cafe,100,0,0\nespa,0,100,0\namp,0,0,100\n")));
  EXPECT_EQ(Page(a, "", "le caf&eacute; x"), std::string("\x01", 1));
  // &ntilde; becomes the byte 0xF1, which separates words.
  EXPECT_EQ(Page(a, "", "espa&ntilde;a"), std::string("\x02", 1));
  // &amp; is too short for an entity and stays as its five bytes.
  EXPECT_EQ(Page(a, "", "x &amp; y"), std::string("\x03", 1));
  // Accented capitals fold to plain letters.
  EXPECT_EQ(Page(a, "", "CAF\xC9 x"), std::string("\x01", 1));
}

TEST(Analisis, TextsUnderFourBytesHaveNoWords) {
  CAnalisis a;
  ASSERT_TRUE(Load(a, TermFile(100, "4", "bet,100\n")));
  EXPECT_EQ(Url(a, "bet"), "");
  EXPECT_EQ(Url(a, "bet/"), "\x04");
}

TEST(Analisis, IcraLabel) {
  CAnalisis a;
  // Category 1 plain, 2 in ICRA group 90001, 3 in group 90002; "icra" is the ICRA term.
  ASSERT_TRUE(Load(a, TermFile(100, "1 2 3", "porn,100,0,0\nicra,0,90001,90002\n")));
  std::string filler(40, ' ');
  std::string head = "<html><head>" + filler +
                     "<meta http-equiv=\"PICS-Label\" content='(pics-1.1 "
                     "\"http://www.icra.org/ratingsv02.html\" l gen true for \"http://x\" r (";
  EXPECT_EQ(Content(a, head + "na 1 ng 0))'>"), std::string("\x02\x03", 2));
  // A label without a code of group 90001 loses the threshold there.
  EXPECT_EQ(Content(a, head + "ng 1))'>"), std::string("\x03", 1));
  EXPECT_EQ(Content(a, head + "od 1))'>"), "");
}

TEST(Analisis, CapacitiesAreEnforced) {
  std::string many;
  for (int i = 0; i < 257; ++i) many += std::to_string(i) + " ";
  CAnalisis a;
  EXPECT_FALSE(LoadBuffer(a, TermFile(100, many, "bet,1\n")));

  std::string max;
  for (int i = 0; i < 256; ++i) max += std::to_string(i) + " ";
  EXPECT_TRUE(LoadBuffer(a, TermFile(100, max, "bet,1\n")));
  EXPECT_EQ(a.GetNumCategories(), 256);

  std::string terms;
  for (int i = 0; i < CAnalisis::kMaxTerms + 50; ++i) terms += "w" + std::to_string(i) + "x,1\n";
  ASSERT_TRUE(LoadBuffer(a, TermFile(100, "1", terms)));
  EXPECT_EQ(a.GetNumTerms(), CAnalisis::kMaxTerms);

  // A term longer than 255 characters is skipped whole; an empty line ends the terms.
  ASSERT_TRUE(
      LoadBuffer(a, TermFile(100, "1", std::string(256, 'x') + ",5\nbet,100\n\nshop,100\n")));
  EXPECT_EQ(a.GetNumTerms(), 1);
  EXPECT_EQ(Content(a, "bet shop"), "\x01");
  EXPECT_EQ(Content(a, "shop shop"), "");
}

TEST(Analisis, WordSearch) {
  CAnalisis a;
  ASSERT_TRUE(Load(a, TermFile(100, "1", "bet,1\nbetting,1\nab,1\n\"x1y\",1\n")));
  unsigned char text[] = "xx ab bettings";
  int pos = 0;
  int w = a.busca_pal(text, &pos);
  ASSERT_GE(w, 0);
  EXPECT_EQ(pos, 3);  // "xx" is no word of the table
  pos = 4;
  w = a.busca_pal(text, &pos);
  EXPECT_EQ(pos, 6);  // "bet", the shortest word there
  unsigned char word[] = "bet";
  EXPECT_EQ(w, a.in_list(word));
  pos = 7;
  EXPECT_EQ(a.busca_pal(text, &pos), -1);  // no run starts later
  pos = 7;
  EXPECT_EQ(a.busca_seq(text, &pos), -1);  // "etting" starts no word
  unsigned char one[] = "b";
  EXPECT_EQ(a.in_list(one), -1);
}

TEST(Analisis, LoadsFromPackageMembersAndOwnFiles) {
  CTempDir dir;
  std::string file = TermFile(100, "3", "bet,100\n");
  dir.Write("src/multicrp.ana", file);
  dir.Write("src/multiurlcrp.ana", TermFile(100, "4", "porn,100\n"));
  char m1[] = "multicrp.ana", m2[] = "multiurlcrp.ana", absent[] = "other.ana";
  char *names[] = {m1, m2};
  Packer packer;
  std::string crp = dir.File("list.crp");
  ASSERT_TRUE(packer.pack(crp.c_str(), dir.File("src").c_str(), 2, names));

  CAnalisis content, url, none;
  EXPECT_EQ(content.LoadFromCRP(&crp[0], m1), 1);
  EXPECT_EQ(url.LoadFromCRP(&crp[0], m2), 1);
  EXPECT_EQ(Url(url, "http://clean.example/porn-pics"), "\x04");
  EXPECT_EQ(Url(content, "http://clean.example/porn-pics"), "");
  EXPECT_EQ(none.LoadFromCRP(&crp[0], absent), 0);
  std::string missing = dir.File("missing.crp");
  EXPECT_EQ(none.LoadFromCRP(&missing[0], m1), 0);

  // A term file of its own, encoded with the package key or plain.
  std::string enc = dir.File("own.ana");
  FILE *f = fopen(enc.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  {
    FileEncoder w(reinterpret_cast<const unsigned char *>(KlvKeys().package.c_str()), f, false,
                  true);
    w.putBuffer(file.data(), file.size());
    EXPECT_EQ(w.flush(), 0);
  }
  fclose(f);
  std::string plain = dir.Write("plain.ana", file);
  CAnalisis own(&enc[0]), own2(&plain[0]);
  EXPECT_EQ(Content(own, "bet shop"), "\x03");
  EXPECT_EQ(Content(own2, "bet shop"), "\x03");
}

TEST(Analisis, ConcurrentAnalysesAgree) {
  CAnalisis a;
  ASSERT_TRUE(LoadBuffer(a, TermFile(100, "1 2 3",
                                     "bet,100,0,0\n\"alpha beta\",0,100,0\n"
                                     "\"casin\",0,0,100\n")));
  const std::string texts[] = {"bet shop", "beta alpha", "casinos and bets", "nothing here"};
  std::string expected[4];
  for (int i = 0; i < 4; ++i) expected[i] = Content(a, texts[i]);
  std::vector<klvtest::CJoiningThread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        int i = (t + round) % 4;
        if (Content(a, texts[i]) != expected[i]) ++mismatches;
      }
    });
  }
  for (auto &th : threads) th.Join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Analisis, WordsStartingWithDigits) {
  CAnalisis a;
  ASSERT_TRUE(Load(a, TermFile(100, "1 2", "4you,100,0\nzzzz,0,100\n")));
  EXPECT_EQ(Content(a, "all 4you now"), "\x01");
  EXPECT_EQ(Content(a, "all 4yoy now"), "");
  EXPECT_EQ(Content(a, "9zzz zzzz."), "\x02");
  EXPECT_EQ(Content(a, "9zzz 9zzzz"), "");
}
