#include "filter/urldb/URL.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/containers/PtrList.h"
#include "tests/support/JoiningThread.h"

namespace {

CURL Key(const char *text) {
  CURL k;
  k.Create(text);
  return k;
}

std::string Text(const CURL &k) {
  std::string s(static_cast<size_t>(k.URL(nullptr)), '\0');
  k.URL(&s[0]);
  return s;
}

std::vector<std::string> Walk(const CURLList &l) {
  std::vector<std::string> out;
  for (CURLListNode *p = l.GetFirstPosition(); p; p = l.GetNextPosition(p)) {
    CURL k;
    l.GetAtPosition(p, k);
    out.push_back(Text(k));
  }
  return out;
}

// The sentinel is the node whose links all point to itself.
bool IsSentinel(const CURLListNode *n) {
  return n->left == n && n->right == n;
}

// Black height of the subtree, or -1 when a red-black rule is broken.
int BlackHeight(const CURLListNode *n) {
  if (IsSentinel(n)) return 1;
  if (n->colour == 1 && (n->left->colour == 1 || n->right->colour == 1)) return -1;
  if (!IsSentinel(n->left) && n->left->parent != n) return -1;
  if (!IsSentinel(n->right) && n->right->parent != n) return -1;
  int l = BlackHeight(n->left), r = BlackHeight(n->right);
  if (l < 0 || r < 0 || l != r) return -1;
  return l + (n->colour == 0 ? 1 : 0);
}

bool IsRedBlack(const CURLList &l) {
  CURLListNode *n = l.GetFirstPosition();
  if (!n || n->colour == 2) return true;
  while (!IsSentinel(n->parent)) n = n->parent;
  return n->colour == 0 && BlackHeight(n) > 0;
}

}  // namespace

TEST(URLKey, Create) {
  struct Case {
    const char *text;
    int result;
    const char *url;
    bool wild;
  } cases[] = {
      {"host/*", 0, "host/*", true},
      {"host/", 0, "host", false},
      {"HOST", 0, "host", false},
      {"host*", 0, "host/*", true},
      {"host/*/", 0, "host/*", true},
      {"a*b", 0, "a*b", false},
      {"a*b*", 0, "a*b*", false},
      {"h/p/", 0, "h/p", false},
      // Eight bytes at a time and the rest: every letter lower-cased, whatever its place;
      // the bytes next to the letters and those of 0x80 and above unchanged.
      {"WWW.EXAMPLE.COM/A/B/INDEX.PHP?ID=1", 0, "www.example.com/a/b/index.php?id=1", false},
      {"@AZ[`az{\xc1\xda\xe1Zz/Q", 0, "@az[`az{\xc1\xda\xe1zz/q", false},
      {"\xff\x80\x7f@[AbCdEfGh", 0, "\xff\x80\x7f@[abcdefgh", false},
      {nullptr, 1, "", false},
      {"", 1, "", false},
      {" host", 1, "", false},
      {"*", 1, "", false},
      {"/", 1, "", false},
      {"/*", 1, "", false},
  };
  for (const auto &c : cases) {
    CURL k;
    EXPECT_EQ(k.Create(c.text), c.result) << (c.text ? c.text : "(null)");
    EXPECT_EQ(Text(k), c.url) << (c.text ? c.text : "(null)");
    EXPECT_EQ(k.IsWildcard(), c.wild) << (c.text ? c.text : "(null)");
    // The same key made in a caller's buffer: one that holds it, one byte short (the key
    // then takes its own text) and none. A copy owns its text, so it outlives the buffer;
    // a key made again first leaves the buffer (no delete of it: the sanitizer would see).
    for (int size : {64, static_cast<int>(Text(k).size()) - (c.wild ? 2 : 0), 0}) {
      char buffer[64];
      CURL in;
      EXPECT_EQ(in.Create(c.text, size ? buffer : nullptr, size), c.result) << size;
      EXPECT_EQ(Text(in), c.url) << size;
      EXPECT_EQ(in.IsWildcard(), c.wild) << size;
      EXPECT_EQ(in.Contains(k) && k.Contains(in), c.result == 0 || k.IsEmpty());
      CURL copy(in);
      memset(buffer, 'z', sizeof buffer);
      EXPECT_EQ(Text(copy), c.url) << size;
      in.Create("other");
      EXPECT_EQ(Text(in), "other");
      EXPECT_EQ(in.Create(c.text, buffer, sizeof buffer), c.result);
      in = copy;
      EXPECT_EQ(Text(in), c.url);
    }
    // Made in place from its text of known length, in a buffer that holds it.
    if (c.text) {
      char own[64];
      snprintf(own, sizeof own, "%s", c.text);
      CURL in;
      EXPECT_EQ(in.Create(own, strlen(own), own, sizeof own), c.result) << c.text;
      EXPECT_EQ(Text(in), c.url) << c.text;
      EXPECT_EQ(in.IsWildcard(), c.wild) << c.text;
    }
  }
}

TEST(URLKey, Covering) {
  struct Case {
    const char *a, *b;
    bool covers;
  } cases[] = {
      {"host*", "host", true},    {"host*", "host/x", true}, {"host*", "host/x/*", true},
      {"host*", "host.x", false}, {"host*", "hostx", false}, {"host", "host", true},
      {"host", "host*", false},   {"host", "host/x", false}, {"host/x*", "host", false},
      {"host*", "host*", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Key(c.a).Contains(Key(c.b)), c.covers) << c.a << " covers " << c.b;
    EXPECT_EQ(Key(c.b).Contained(Key(c.a)), c.covers) << c.b << " covered by " << c.a;
  }
  CURL empty;
  EXPECT_TRUE(Key("x").Contains(empty));
  EXPECT_TRUE(empty.Contains(empty));
  EXPECT_FALSE(empty.Contains(Key("x")));
}

TEST(URLKey, Order) {
  // A key sorts right before the keys continuing it with '/'; bytes below '/' sort
  // before it.
  std::vector<std::string> sorted = {"a", "host-x", "host.x", "host", "host/a", "host/b", "hosta"};
  for (size_t i = 0; i < sorted.size(); i++) {
    for (size_t j = 0; j < sorted.size(); j++) {
      bool less = Key(sorted[i].c_str()) < Key(sorted[j].c_str());
      EXPECT_EQ(less, i < j) << sorted[i] << " < " << sorted[j];
      EXPECT_EQ(Key(sorted[j].c_str()) > Key(sorted[i].c_str()), i < j);
    }
  }
  CURL e1, e2;
  EXPECT_FALSE(e1 < e2);
  EXPECT_TRUE(e1 < Key("a"));
  EXPECT_FALSE(Key("a") < e1);
}

TEST(URLKey, ContainsOrOrderAnswersAsContainsAndOrder) {
  // Pairs sharing the first byte or not, one a prefix of the other, ending at '/', at bytes
  // just below and above '/', above 0x7f, wildcard or not, and the empty key.
  const char *keys[] = {"host*",   "host", "host/x", "host/x*", "host.x", "host-x",    "hostx",
                        "host0",   "h",    "h*",     "hz",      "g",      "\xe9t\xe9", "\xe9t",
                        "\xe9t/*", "a",    "a/b/c",  "a/b*",    ""};
  for (const char *a : keys) {
    for (const char *b : keys) {
      CURL ka, kb;
      ka.Create(a);
      kb.Create(b);
      bool before = !(ka < kb);
      bool covers = ka.ContainsOrOrder(kb, before);
      EXPECT_EQ(covers, ka.Contains(kb)) << a << " / " << b;
      if (!covers) {
        EXPECT_EQ(before, ka < kb) << a << " < " << b;
      }
    }
  }
}

TEST(URLKey, CopyAndBoundedText) {
  CURL a = Key("host/*");
  CURL b(a);
  a.Create("other");
  EXPECT_EQ(Text(b), "host/*");
  char buf[5];
  EXPECT_EQ(b.URL(buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "host");
  char buf6[6];
  b.URL(buf6, sizeof buf6);
  EXPECT_STREQ(buf6, "host/");
}

TEST(URLList, AddRemoveAndWalk) {
  CURLList l;
  l.Add(Key("b.com"));
  l.Add(Key("a.com/*"));
  l.Add(Key("a.com"));
  l.Add(Key("*.ads.com/*"));  // an expression key
  l.Add(Key("c.com/x"));
  l.Add(Key("b.com"));
  EXPECT_EQ(Walk(l), (std::vector<std::string>{"a.com/*", "a.com", "b.com", "b.com", "c.com/x",
                                               "*.ads.com/*"}));
  // Twice added, once removed: one is left.
  EXPECT_TRUE(l.Remove(Key("b.com")));
  // Removing the wildcard key keeps the exact key with the same text.
  EXPECT_TRUE(l.Remove(Key("a.com/*")));
  EXPECT_FALSE(l.Remove(Key("a.com/*")));
  EXPECT_FALSE(l.Remove(Key("nothere")));
  EXPECT_EQ(Walk(l), (std::vector<std::string>{"a.com", "b.com", "c.com/x", "*.ads.com/*"}));
  EXPECT_TRUE(l.Remove(Key("*.ads.com/*")));
  EXPECT_FALSE(l.Remove(Key("*.ads.com/*")));
  EXPECT_EQ(Walk(l), (std::vector<std::string>{"a.com", "b.com", "c.com/x"}));

  char buf[64];
  EXPECT_EQ(l.GetAtIndex(0, buf), 0);
  EXPECT_EQ(l.GetAtIndex(2, buf), 5);
  EXPECT_STREQ(buf, "b.com");
  EXPECT_EQ(l.GetAtIndex(4, buf), 0);

  CPtrList texts;
  texts.AddTail(new char[4]{'o', 'l', 'd', 0});
  l.GetURLList(texts);
  ASSERT_EQ(texts.GetCount(), 3);
  EXPECT_STREQ(static_cast<char *>(texts.GetAt(texts.GetHeadPosition())), "a.com");
  while (!texts.IsEmpty()) delete[] static_cast<char *>(texts.RemoveHead());
}

TEST(URLList, RemovesEitherFlagOfEqualText) {
  // Whatever the insertion order, each flag variant can be removed on its own.
  for (int order = 0; order < 2; order++) {
    CURLList l;
    for (int i = 0; i < 20; i++) l.Add(Key(("h" + std::to_string(i)).c_str()));
    if (order == 0) {
      l.Add(Key("h5/*"));
      l.Add(Key("h5"));
    } else {
      l.Add(Key("h5"));
      l.Add(Key("h5/*"));
    }
    EXPECT_TRUE(l.Remove(Key("h5"))) << order;
    EXPECT_TRUE(l.Remove(Key("h5"))) << order;
    EXPECT_FALSE(l.Remove(Key("h5"))) << order;
    EXPECT_TRUE(l.Remove(Key("h5/*"))) << order;
    EXPECT_EQ(Walk(l).size(), 19u);
  }
}

TEST(URLList, ContainsAndContained) {
  CURLList l;
  l.Add(Key("host/*"));
  l.Add(Key("exact.com/page"));
  l.Add(Key("*.ads.com/*"));
  CURL found;
  EXPECT_TRUE(l.Contains(Key("host/a/b"), found));
  EXPECT_EQ(Text(found), "host/*");
  EXPECT_TRUE(l.Contains(Key("exact.com/page"), found));
  EXPECT_FALSE(l.Contains(Key("exact.com/page/x"), found));
  EXPECT_TRUE(l.Contains(Key("w.ads.com/banner"), found));
  EXPECT_EQ(Text(found), "*.ads.com/*");
  EXPECT_FALSE(l.Contains(Key("hostx"), found));

  EXPECT_TRUE(l.Contained(Key("exact.com/*"), found));
  EXPECT_EQ(Text(found), "exact.com/page");
  EXPECT_FALSE(l.Contained(Key("other.com/*"), found));
  // An expression key finds the tree keys whose text it matches.
  EXPECT_TRUE(l.Contained(Key("*.com/page"), found));
  EXPECT_EQ(Text(found), "exact.com/page");
  // A key that is not an expression compares its text with the stored patterns.
  EXPECT_TRUE(l.Contained(Key("*.ads.com/*"), found));
}

TEST(URLList, CoversAnswersAsContains) {
  CURLList l;
  for (const char *k : {"host/*", "exact.com/page", "*.ads.com/*", "a.b/c/*", "z.org"})
    l.Add(Key(k));
  CURL found;
  for (const char *k :
       {"host/a/b", "host", "hostx", "exact.com/page", "exact.com/page/x", "w.ads.com/banner",
        "ads.com/x", "a.b/c", "a.b/c/d/e", "a.b/cd", "z.org", "z.org/x", "y.org"})
    EXPECT_EQ(l.Covers(Key(k)), l.Contains(Key(k), found)) << k;
}

TEST(URLList, StaysBalancedAndOrderedUnderRandomChanges) {
  std::mt19937 rng(7);
  CURLList l;
  std::multiset<std::string> model;
  std::vector<std::string> pool;
  for (int i = 0; i < 300; i++) pool.push_back("h" + std::to_string(rng() % 500) + ".com");
  for (int step = 0; step < 4000; step++) {
    const std::string &s = pool[rng() % pool.size()];
    if (rng() % 3 == 0) {
      bool removed = l.Remove(Key(s.c_str()));
      auto it = model.find(s);
      EXPECT_EQ(removed, it != model.end()) << s;
      if (it != model.end()) model.erase(it);
    } else {
      l.Add(Key(s.c_str()));
      model.insert(s);
    }
    if (step % 100 == 0) {
      ASSERT_TRUE(IsRedBlack(l)) << step;
    }
  }
  EXPECT_TRUE(IsRedBlack(l));
  std::vector<std::string> walk = Walk(l);
  std::vector<CURL> keys;
  for (const auto &w : walk) keys.push_back(Key(w.c_str()));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::vector<std::string> sortedWalk = walk, sortedModel(model.begin(), model.end());
  std::sort(sortedWalk.begin(), sortedWalk.end());
  EXPECT_EQ(sortedWalk, sortedModel);
}

TEST(URLList, LongKeysNeitherOverflowNorGetLost) {
  CURLList l;
  std::string longHost(3000, 'h');
  l.Add(Key((longHost + "/*").c_str()));
  l.Add(Key(("*." + longHost + "/x").c_str()));  // a long expression key
  CURL found;
  EXPECT_TRUE(l.Contains(Key((longHost + "/a").c_str()), found));
  EXPECT_EQ(found.Length(), 3000);
  EXPECT_TRUE(l.Contains(Key(("w." + longHost + "/x").c_str()), found));
  char buf[1024];
  EXPECT_EQ(l.GetAtIndex(1, buf), 3002);
  EXPECT_EQ(std::string(buf), std::string(1023, 'h'));
  EXPECT_TRUE(l.Remove(Key(("*." + longHost + "/x").c_str())));
  EXPECT_FALSE(l.Contains(Key(("w." + longHost + "/x").c_str()), found));
}

// Trees on different threads share nothing, and one tree is safe to share: every
// operation takes its lock. (Meant to be run under the thread sanitizer too.)
TEST(URLList, ConcurrentUse) {
  CURLList shared;
  auto work = [&shared](int id) {
    CURLList own;
    CURL found;
    for (int i = 0; i < 2000; i++) {
      std::string k = "h" + std::to_string((i * 7 + id) % 97) + ".com";
      own.Add(Key(k.c_str()));
      shared.Add(Key(k.c_str()));
      own.Contains(Key((k + "/x").c_str()), found);
      shared.Contained(Key((k + "/*").c_str()), found);
      if (i % 3 == 0) {
        own.Remove(Key(k.c_str()));
        shared.Remove(Key(k.c_str()));
      }
    }
  };
  std::vector<klvtest::CJoiningThread> threads;
  for (int t = 0; t < 4; t++) threads.emplace_back(work, t);
  for (auto &t : threads) t.Join();
  EXPECT_TRUE(IsRedBlack(shared));
  char buf[64];
  EXPECT_GT(shared.GetAtIndex(1, buf), 0);
}
