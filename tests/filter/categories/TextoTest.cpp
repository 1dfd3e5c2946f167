/*
 * Checks CTexto, a tokenizer that splits its own copy of a string at blanks and tabs:
 * GetFirstToken is called first, then GetNextToken until it returns null. Also checks the static
 * GetLine, which reads one line of any length from a file.
 */
#include "filter/categories/Texto.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

std::vector<std::string> Tokens(const char *text) {
  CTexto t;
  std::vector<std::string> out;
  out.push_back(t.GetFirstToken(text));
  // The cap of 100 ends the loop should a token never come back null.
  for (int i = 0; i < 100; i++) {
    char *tok = t.GetNextToken();
    if (!tok) break;
    out.push_back(tok);
  }
  return out;
}

}  // namespace

TEST(Texto, Tokenizes) {
  struct Case {
    const char *text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"  p\tq  r ", {"p", "q", "r", ""}},
      {"size { categories = 2", {"size", "{", "categories", "=", "2"}},
      {"", {""}},
      {"   ", {""}},
      {"one", {"one"}},
      {"\t\tone\t", {"one", ""}},
  };
  // Trailing blanks yield one final empty token. An empty or all-blank text yields a single empty
  // first token rather than null.
  for (const auto &c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(Texto, KeepsItsOwnCopy) {
  CTexto t;
  char *text = new char[16];
  strcpy(text, "a b");
  char *first = t.GetFirstToken(text);
  // The source is freed before its tokens are read, so the tokens must point into CTexto's own
  // copy.
  delete[] text;
  EXPECT_STREQ(first, "a");
  EXPECT_STREQ(t.GetNextToken(), "b");
  EXPECT_EQ(t.GetNextToken(), nullptr);
  CTexto fresh;
  // Without a first call there is nothing to scan, so null comes back.
  EXPECT_EQ(fresh.GetNextToken(), nullptr);
}

TEST(Texto, GetLineReadsLinesOfAnyLength) {
  CTempDir dir;
  std::string longLine(3000, 'x');
  std::string path = dir.Write("lines.txt", longLine + "\nnext\nlast");
  FILE *fp = fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  std::vector<std::string> lines;
  for (int i = 0; i < 10; i++) {
    // Each line comes back without its line feed, in a new[] buffer the caller frees with
    // delete[]. After the last line, even one with no line feed, null comes back.
    char *line = CTexto::GetLine(fp);
    if (!line) break;
    lines.push_back(line);
    delete[] line;
  }
  fclose(fp);
  EXPECT_EQ(lines, (std::vector<std::string>{longLine, "next", "last"}));
}
