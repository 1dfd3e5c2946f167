#include "filter/urldb/Expression.h"

#include <gtest/gtest.h>

#include <string>

#include "filter/categories/Mask.h"

TEST(Expression, MatchesTable) {
  struct Case {
    const char *pattern, *text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"", "", false},
      {"", "x", false},
      {"*.host/", "w.host/", true},
      {"*.host/", "a.b.host/", true},
      {"*.host/", "w.host/x", false},
      {"host/*/x/", "host/a/x/", true},
      {"host/*/x/", "host/a/b/x/", true},
      {"host/*/x/", "host/a/y/", false},
      {"ab*cd*", "abXcdY", true},
      {"ab*cd*", "abcd", true},
      {"ab*cd*", "abXc", false},
      {"ab*cd*", "xabcd", false},
      {"*.host/dir/*", "w.host/dir/page", true},
      {"*.host/dir/*", "w.host/dir", true},  // the "/*" fallback
      {"*.host/dir/*", "w.host/dirx", false},
      {"*.host/dir/*", "w.host/dir/", true},
      {"host/dir/*", "host/dir/page", true},
      {"host/dir/*", "host/dir", false},  // the first segment must begin the text
      {"ab*b", "ab", true},               // the last segment may overlap the first
      {"ab*b", "a", false},
      {"a*/*", "a", true},  // a last segment of just '/' always takes the fallback
      {"**", "x", true},
      {"a**b", "ab", true},
      {"exact", "exact", true},  // no '*': the whole text
      {"exact", "exactly", false},
      {"exact", "exac", false},
      {"*mid*", "xxmidyy", true},
      {"*mid*", "xxmiyy", false},
      // Only ten segments are recorded: the tenth ("j") is matched as the last one.
      {"a*b*c*d*e*f*g*h*i*j*k*l", "abcdefghij", true},
      {"a*b*c*d*e*f*g*h*i*j*k*l", "abcdefghiXj", true},
      {"a*b*c*d*e*f*g*h*i*j*k*l", "abcdefghijkl", false},
  };
  for (const auto &c : cases) {
    Expression e(c.pattern);
    EXPECT_EQ(e.check(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  Expression empty;
  EXPECT_FALSE(empty.check(""));
  EXPECT_FALSE(empty.check("x"));
}

TEST(Expression, GetExpressionCutsAndReportsSize) {
  Expression e("ab*cd*");
  char buf[16];
  EXPECT_EQ(e.getExpression(buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "ab*cd*");
  char small[4];
  EXPECT_EQ(e.getExpression(small, 4), 4);
  EXPECT_STREQ(small, "ab*");
  EXPECT_EQ(e.getExpression(nullptr, 10), 7);
  EXPECT_EQ(e.getExpression(buf, 0), 7);
  Expression none;
  EXPECT_EQ(none.getExpression(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
}

TEST(Expression, CopiesAreDeep) {
  Expression a("*.a/");
  Expression b;
  b = a;
  a.setExpression("*.b/");
  EXPECT_TRUE(b.check("x.a/"));
  EXPECT_FALSE(b.check("x.b/"));
  Expression c(b);
  b.free();
  EXPECT_FALSE(b.check("x.a/"));
  EXPECT_TRUE(c.check("x.a/"));
}

TEST(ExpressionList, CheckFillsMasks) {
  ExpressionList l;
  l.add("*.yes/*", static_cast<uint16_t>(3));
  l.add("*.no/*", static_cast<uint16_t>(5 | 0x4000));
  l.add("*.all/*");
  CMask yes, no;
  yes.Set(100);
  no.Set(100);
  EXPECT_TRUE(l.check("w.yes/p", yes, no));
  EXPECT_TRUE(yes.IsSet(3));
  EXPECT_FALSE(yes.IsSet(100));
  EXPECT_FALSE(static_cast<bool>(no));

  EXPECT_TRUE(l.check("w.no/p", yes, no));
  EXPECT_TRUE(no.IsSet(5));
  EXPECT_FALSE(no.IsSet(4));
  EXPECT_FALSE(static_cast<bool>(yes));

  EXPECT_TRUE(l.check("w.all/p", yes, no));
  EXPECT_TRUE(no.IsSet(0));
  EXPECT_TRUE(no.IsSet(127));

  EXPECT_FALSE(l.check("w.other/p", yes, no));
  EXPECT_FALSE(static_cast<bool>(yes) || static_cast<bool>(no));
  EXPECT_TRUE(l.check("w.yes/"));
  EXPECT_FALSE(l.check("none"));
}

TEST(ExpressionList, PositionsRemoveAndSearch) {
  ExpressionList l;
  l.add("*.a/*", 2, false);
  l.add("*.b/*", 2, true);
  l.add("*.c/*");  // every category
  l.add("*.a/*", 2, false);
  l.add("*.d/*", 7, false);
  EXPECT_EQ(l.getFirstPos(static_cast<uint16_t>(2)), 0);
  EXPECT_EQ(l.getNextPos(0, static_cast<uint16_t>(2)), 3);
  EXPECT_EQ(l.getNextPos(3, static_cast<uint16_t>(2)), -1);
  EXPECT_EQ(l.getFirstPos(2, true), 1);
  EXPECT_EQ(l.getNextPos(1, 2, true), 2);  // the every-category code counts as a not code
  EXPECT_EQ(l.getNextPos(2, 2, true), -1);

  int cat = 0;
  bool notList = false;
  EXPECT_TRUE(l.getCategoryAt(1, cat, notList));
  EXPECT_EQ(cat, 2);
  EXPECT_TRUE(notList);
  EXPECT_FALSE(l.getCategoryAt(4, cat, notList));
  EXPECT_EQ(cat, 7);
  char buf[64];
  EXPECT_EQ(l.getExpressionAt(4, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "*.d/*");

  EXPECT_TRUE(l.contains("x.d/y", buf, sizeof buf));
  EXPECT_STREQ(buf, "*.d/*");
  EXPECT_FALSE(l.contains("x.e/y", buf, sizeof buf));
  EXPECT_TRUE(l.contained("*.d/*", buf, sizeof buf));
  EXPECT_STREQ(buf, "*.d/*");
  EXPECT_TRUE(l.contained("*/*", buf, sizeof buf));
  EXPECT_STREQ(buf, "*.a/*");

  // Both copies of a pattern added twice with one code go at once; order is kept.
  EXPECT_FALSE(l.remove("*.a/*", static_cast<uint16_t>(9)));
  EXPECT_TRUE(l.remove("*.a/*", static_cast<uint16_t>(2)));
  EXPECT_EQ(l.count(), 3);
  EXPECT_EQ(l.getFirstPos(static_cast<uint16_t>(7)), 2);
  EXPECT_TRUE(l.remove("*.b/*"));  // any code
  EXPECT_TRUE(l.remove("*.d/*", 7, false));
  EXPECT_EQ(l.count(), 1);
  l.Clear();
  EXPECT_EQ(l.count(), 0);
  EXPECT_EQ(l.getFirstPos(static_cast<uint16_t>(0x7FFF)), -1);
}

TEST(ExpressionList, GrowsPastManyAdditions) {
  ExpressionList l;
  for (int i = 0; i < 1000; i++) l.add(("*.h" + std::to_string(i) + "/*").c_str());
  EXPECT_EQ(l.count(), 1000);
  EXPECT_TRUE(l.check("w.h999/x"));
  char buf[32];
  EXPECT_TRUE(l.contains("w.h500/x", buf, sizeof buf));
  EXPECT_STREQ(buf, "*.h500/*");
}

// Copies hold the patterns and codes in their order, which the walks and the first match
// follow; a copy and its original then change alone.
TEST(ExpressionList, CopiesKeepTheOrderAndChangeAlone) {
  auto describe = [](const ExpressionList &l) {
    std::string s;
    char buf[64];
    for (int i = 0; i < l.count(); i++) {
      int cat = 0;
      bool notList = false;
      l.getExpressionAt(i, buf, sizeof buf);
      l.getCategoryAt(i, cat, notList);
      s += std::string(buf) + " " + std::to_string(cat) + (notList ? "n " : " ");
    }
    s += l.contains("x.a.b/y", buf, sizeof buf) ? buf : "-";
    return s;
  };
  ExpressionList original;
  original.add("*.a.b/*", 2, false);
  original.add("*.b/*", 3, true);
  original.add("*.a.b/*", 4, false);
  ASSERT_TRUE(original.remove("*.a.b/*", static_cast<uint16_t>(2)));
  const std::string before = describe(original);
  EXPECT_EQ(before, "*.b/* 3n *.a.b/* 4 *.b/*");
  ExpressionList copy(original);
  EXPECT_EQ(describe(copy), before);
  ExpressionList assigned;
  assigned.add("*.old/*");
  assigned = original;
  EXPECT_EQ(describe(assigned), before);
  const ExpressionList &same = assigned;
  assigned = same;
  EXPECT_EQ(describe(assigned), before);
  copy.add("*.c/*", 5, false);
  ASSERT_TRUE(copy.remove("*.b/*"));
  EXPECT_EQ(describe(original), before);
  original.Clear();
  EXPECT_EQ(describe(copy), "*.a.b/* 4 *.c/* 5 *.a.b/*");
  EXPECT_EQ(describe(assigned), before);
}

// Reference matcher for patterns of at most ten segments: '*' is any run, a pattern
// without '*' is the whole text, and "x/*" also matches text ending right before "/".
static bool Glob(const char *p, const char *t) {
  if (!*p) return !*t;
  if (*p == '*') return Glob(p + 1, t) || (*t && Glob(p, t + 1));
  return *t == *p && Glob(p + 1, t + 1);
}

TEST(Expression, AgreesWithAGlobMatcherOnSmallRandomCases) {
  unsigned seed = 99;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const char alphabet[] = "ab/*";
  for (int i = 0; i < 20000; i++) {
    std::string p, t;
    int pl = static_cast<int>(next() % 7), tl = static_cast<int>(next() % 8);
    for (int k = 0; k < pl; k++) p += alphabet[next() % 4];
    for (int k = 0; k < tl; k++) t += alphabet[next() % 3];
    if (p.empty() || p.find('*') == std::string::npos) continue;
    bool slashStar = p.size() >= 2 && p.compare(p.size() - 2, 2, "/*") == 0;
    bool expected = Glob(p.c_str(), t.c_str());
    bool got = Expression(p.c_str()).check(t.c_str());
    // Segments are taken at their first occurrence, so the answers may differ only
    // for a pattern that does not end in '*' (its last segment is tested at the end
    // of the text, overlapping earlier ones or not) and by the "/*" fallback.
    if (got && !expected) {
      ASSERT_TRUE(slashStar || p.back() != '*') << p << " ~ " << t;
    }
    if (!got && expected) {
      ASSERT_NE(p.back(), '*') << p << " ~ " << t;
    }
  }
}
