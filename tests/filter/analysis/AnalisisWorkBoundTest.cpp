// The analysis work of one page is bounded by the page, whatever the term file: a term
// file whose phrases all share their first two words, scored against a page made of those
// two words, once took minutes for a 30 KB page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "filter/analysis/Analisis.h"

namespace {

// 32,300 phrases "aaa bbb <long third word>" (the longest window the format allows), and
// one whole word "zzzz" of the second category.
std::string WorstCaseTermFile() {
  std::string file = "100\n0\n1 2\n";
  for (int t = 0; t < CAnalisis::kMaxTerms - 1; ++t) {
    std::string third = "w" + std::to_string(t) + std::string(200, 'q');
    file += "\"aaa bbb " + third + "\",1,0\n";
  }
  file += "zzzz,0,100\n";
  return file;
}

TEST(AnalisisWorkBound, AWorstCaseTermFileScoresA30KBPageWithinTheBound) {
  std::string file = WorstCaseTermFile();
  CAnalisis a;
  ASSERT_EQ(a.LoadFromBuffer(file.data(), static_cast<int>(file.size())), 1);
  std::string page;
  while (page.size() < 30000) page += "aaa bbb ";
  page += "zzzz ";
  char codes[CAnalisis::kCodesSize];
  auto t0 = std::chrono::steady_clock::now();
  int n = a.analizer(&page[0], codes);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  RecordProperty("seconds", std::to_string(seconds));
  long long bound = CAnalisis::kWorkPerByte * static_cast<long long>(page.size()) +
                    CAnalisis::kWorkBase + static_cast<long long>(page.size());
  EXPECT_LE(CAnalisis::LastAnalysisWork(), bound);
  // Whole words still count once the phrase work is used up.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(codes[0], 2);

  // The same for URLs, where words are sought inside every run.
  std::string url = "http://";
  while (url.size() < 30000) url += "aaabbb";
  a.analizer_url(&url[0], codes);
  EXPECT_LE(CAnalisis::LastAnalysisWork(),
            CAnalisis::kWorkPerByte * static_cast<long long>(url.size()) + CAnalisis::kWorkBase +
                static_cast<long long>(url.size()));
}

TEST(AnalisisWorkBound, OrdinaryTermFilesStayFarBelowTheBound) {
  std::string file =
      "100\n0\n1\n"
      "\"casino online\",60\n\"apuesta deportiva gratis\",60\n\"juego\",20\nruleta,30\n";
  CAnalisis a;
  ASSERT_EQ(a.LoadFromBuffer(file.data(), static_cast<int>(file.size())), 1);
  std::string page;
  while (page.size() < 30000)
    page += "el casino online de la ruleta ofrece una apuesta deportiva gratis y juegos ";
  char codes[CAnalisis::kCodesSize];
  ASSERT_EQ(a.analizer(&page[0], codes), 1);
  EXPECT_LT(CAnalisis::LastAnalysisWork(), CAnalisis::kWorkBase / 4);
}

}  // namespace
