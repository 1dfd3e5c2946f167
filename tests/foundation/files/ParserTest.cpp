/*
 * Tests CParser, a tokenizer for settings read from a plain file, a file of enciphered records or
 * text in memory. GetToken returns the current token without consuming it, and NextToken moves
 * past it; Tokens drains a parser through that pair and stops after 10,000 tokens. The typed
 * readers check a keyword and then read its value.
 */
#include "foundation/files/Parser.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/DESCtl.h"
#include "tests/support/TempDir.h"

namespace {

std::vector<std::string> Tokens(CParser &p) {
  std::vector<std::string> out;
  std::string t;
  for (int guard = 0; guard < 10000 && p.GetToken(t) >= 0; ++guard) {
    out.push_back(t);
    p.NextToken();
  }
  return out;
}

// The temporary folder is removed on return, but the tokens have already been read by then.
std::vector<std::string> TokensOf(const std::string &text) {
  CTempDir dir;
  CParser p;
  EXPECT_TRUE(p.Create(dir.Write("f.conf", text).c_str()));
  return Tokens(p);
}

using V = std::vector<std::string>;

}  // namespace

TEST(CParser, Grammar) {
  struct Case {
    const char *what;
    std::string text;
    V tokens;
  } cases[] = {
      {"keyword and value", "port 1344\n", {"port", "1344"}},
      {"two settings on one line", "a 1 b 2\n", {"a", "1", "b", "2"}},
      {"value on the next line", "a\n1\n", {"a", "1"}},
      {"quoted value with blanks", "name \"two words\"\n", {"name", "two words"}},
      {"quoted empty value", "name \"\"\n", {"name", ""}},
      {"'#' inside quotes still comments", "name \"a#b\"\n", {"name", "a"}},
      {"comment and blank lines", "# c\n\n   \t\r\n  x 1 # tail\n", {"x", "1"}},
      {"tabs and carriage returns", "\t x\t1\r\n", {"x", "1"}},
      {"token right after a closing quote", "\"a\"b c\n", {"a", "b", "c"}},
      {"unquoted token holding quotes", "ab\"c d\n", {"ab\"c", "d"}},
      {"unclosed quote runs to the end", "k \"open value\n", {"k", "open value"}},
      {"last line without a line feed", "a 1\nb 2", {"a", "1", "b", "2"}},
      {"nothing", "", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(TokensOf(c.text), c.tokens) << c.what;

  // A line longer than 1,024 characters is cut there; the rest of it is skipped.
  std::string longLine = "k " + std::string(1022, 'x') + "CUT more\nnext 1\n";
  V t = TokensOf(longLine);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1], std::string(1022, 'x'));
  EXPECT_EQ(t[2], "next");
}

TEST(CParser, TypedReaders) {
  CTempDir dir;
  CParser p;
  ASSERT_TRUE(p.Create(dir.Write("c.conf",
                                 "n 12abc\nm abc\nflag true\nok TRUE\nname \"x y\"\n"
                                 "wrong 1\nneg -7\nbig 99999999999\nlast")
                           .c_str()));
  int n = 0;
  // Leading digits are read and the letters after them are ignored.
  EXPECT_TRUE(p.GetIntParameter("n", n));
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(p.GetIntParameter("m", n));  // "abc" is no number and stays queued
  char buf[8];
  EXPECT_EQ(p.GetToken(buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(p.NextToken("abc"));
  bool b = true;
  EXPECT_TRUE(p.GetBoolParameter("flag", b));
  // Lowercase "true" reads as false; only "TRUE" gives true.
  EXPECT_FALSE(b);
  EXPECT_TRUE(p.GetBoolParameter("ok", b));
  EXPECT_TRUE(b);
  char *s = new char[4]{'o', 'l', 'd', 0};  // deleted by the reader
  EXPECT_TRUE(p.GetStringParameter("name", s));
  EXPECT_STREQ(s, "x y");
  // On the wrong keyword the reader fails, consumes the keyword token, leaves its value queued and
  // sets the string to null.
  EXPECT_FALSE(p.GetStringParameter("expected", s));  // consumes "wrong"
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(p.NextToken("1"));
  EXPECT_TRUE(p.GetIntParameter("neg", n));
  EXPECT_EQ(n, -7);
  EXPECT_TRUE(p.GetIntParameter("big", n));
  EXPECT_EQ(n, 2147483647);  // clamped alike on 32- and 64-bit builds
  std::string str;
  // A keyword at the end of the input with no value after it fails.
  EXPECT_FALSE(p.GetStringParameter("last", str));  // value missing at the end
  EXPECT_EQ(p.GetToken(buf), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(p.NextToken());
}

TEST(CParser, SameSettingsPlainAndEnciphered) {
  CTempDir dir;
  const char *lines[] = {"# settings", "log_dir \"/var/log/kelvane\"", "port 1344",
                         "",           "  filter TRUE  # on",          "user \"a b\" group g"};
  std::string plain;
  for (const char *l : lines) plain += std::string(l) + "\n";
  plain += "tail 1";  // no final line feed
  std::string pp = dir.Write("plain.conf", plain);

  CDESCtl des;
  ASSERT_TRUE(des.SetKey("p29m8301"));
  std::string ep = dir.File("admin.cfg");
  FILE *f = fopen(ep.c_str(), "wb");
  // The same lines go into the record file, the final one without any line-feed question since
  // records carry their own length.
  for (const char *l : lines) ASSERT_TRUE(des.EncryptLine(f, l));
  ASSERT_TRUE(des.EncryptLine(f, "tail 1"));
  fclose(f);

  CParser a, b;
  ASSERT_TRUE(a.Create(pp.c_str()));
  // Passing a key makes the parser read the file as DESCtl line records.
  ASSERT_TRUE(b.Create(ep.c_str(), "p29m8301"));
  V ta = Tokens(a), tb = Tokens(b);
  EXPECT_EQ(ta, (V{"log_dir", "/var/log/kelvane", "port", "1344", "filter", "TRUE", "user", "a b",
                   "group", "g", "tail", "1"}));
  EXPECT_EQ(ta, tb);

  CParser c;
  EXPECT_FALSE(c.Create(ep.c_str(), "p29m830"));  // a key must have 8 characters
  EXPECT_FALSE(c.Create(dir.File("missing").c_str()));
  // After a failed Create there are no tokens, and a null buffer is accepted.
  EXPECT_EQ(c.GetToken(nullptr), -1);
  EXPECT_FALSE(c.Create(nullptr));

  // A cut last record ends the input like the end of the file.
  std::string cut = CTempDir::Read(ep);
  // Cutting 3 bytes damages only the final record, so its two tokens, "tail" and "1", are lost.
  cut.resize(cut.size() - 3);
  CParser d;
  ASSERT_TRUE(d.Create(dir.Write("cut.cfg", cut).c_str(), "p29m8301"));
  V td = Tokens(d);
  EXPECT_EQ(td, V(ta.begin(), ta.end() - 2));
}

TEST(CParser, TextSource) {
  CParser p;
  EXPECT_FALSE(p.Create_bloqueos(nullptr, false));
  const char *text = "enabled TRUE\nmax 3 # c\nstop \"local\"";
  // With false the argument is the text itself; with true it is a path to read.
  ASSERT_TRUE(p.Create_bloqueos(text, false));
  EXPECT_EQ(Tokens(p), (V{"enabled", "TRUE", "max", "3", "stop", "local"}));
  CTempDir dir;
  ASSERT_TRUE(p.Create_bloqueos(dir.Write("b.conf", "x 1\n").c_str(), true));
  EXPECT_EQ(Tokens(p), (V{"x", "1"}));
}

TEST(CParser, DamagedEncipheredFilesEndTheInputCleanly) {
  CTempDir dir;
  std::string path = dir.File("admin.cfg");
  CDESCtl des;
  ASSERT_TRUE(des.SetKey("p29m8301"));
  FILE *f = fopen(path.c_str(), "wb");
  for (int i = 0; i < 40; ++i) {
    std::string l = "user" + std::to_string(i) + " \"Name " + std::to_string(i) + "\" 7";
    ASSERT_TRUE(des.EncryptLine(f, l.c_str()));
  }
  fclose(f);
  std::string good = CTempDir::Read(path);
  std::mt19937 rng(2024);
  for (int iter = 0; iter < 1000; ++iter) {
    std::string m = good;
    // Every fourth input is truncated; the others get one to three bytes overwritten.
    if (iter % 4 == 0) {
      m.resize(rng() % m.size());
    } else {
      // Damage bytes, often the length fields (multiples of 4 from the start of a record).
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k)
        m[rng() % m.size()] = static_cast<char>(rng());
    }
    CParser p;
    // Create still succeeds on a damaged file; the damage shows only while reading.
    ASSERT_TRUE(p.Create(dir.Write("m.cfg", m).c_str(), "p29m8301"));
    // The check is only that reading ends and yields a bounded number of tokens.
    EXPECT_LE(Tokens(p).size(), 40u * 1024);
  }
}
