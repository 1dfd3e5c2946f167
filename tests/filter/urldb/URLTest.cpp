#include "filter/urldb/URL.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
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

// ---- copies ----

namespace {

// The tree as it is built: each node's key and colour, then its left and right subtrees,
// in pre-order; then the expression chain from its head.
void ShapeOf(const CURLListNode *n, std::string &out) {
  if (IsSentinel(n)) {
    out += ".";
    return;
  }
  out += "(" + Text(n->key) + " " + std::to_string(n->colour) + " ";
  ShapeOf(n->left, out);
  ShapeOf(n->right, out);
  out += ")";
}

std::string Shape(const CURLList &l) {
  std::string out;
  const CURLListNode *n = l.GetFirstPosition();
  if (n && n->colour != 2) {
    while (!IsSentinel(n->parent)) n = n->parent;
    ShapeOf(n, out);
  }
  for (CURLListNode *p = l.GetFirstPosition(); p; p = l.GetNextPosition(p))
    if (p->colour == 2) out += " e:" + Text(p->key);
  return out;
}

// Keys that the probes are made of: plain, wildcard, sub-keys, expressions, absent ones.
std::vector<std::string> ProbeKeys(const CURLList &l) {
  std::vector<std::string> keys = {"x.ads.com/y", "w.ads.com/banner", "a.com",   "a.com/b",
                                   "a.com/*",     "*.com/*",          "b.com/*", "zz.org",
                                   "*.ads.com/*", "h7.com/x",         "h7.com/*"};
  for (const std::string &w : Walk(l)) {
    keys.push_back(w);
    keys.push_back(w + "/sub");
  }
  return keys;
}

// Everything a list tells: its walk, each key by index, and the key found (if any) by
// Contains, Contained and Covers for every probe.
std::string Answers(CURLList &l) {
  std::string s;
  const std::vector<std::string> walk = Walk(l);
  for (const std::string &w : walk) s += w + "\n";
  char buf[1024];
  for (int n = 0; n < static_cast<int>(walk.size()) + 2; n++) {
    int len = l.GetAtIndex(n, buf);
    s += std::to_string(n) + "=" + std::to_string(len) + (len ? buf : "") + "\n";
  }
  for (const std::string &k : ProbeKeys(l)) {
    CURL key = Key(k.c_str()), found;
    s += k + (l.Contains(key, found) ? " contains " + Text(found) : " -");
    s += l.Contained(key, found) ? " contained " + Text(found) : " -";
    s += l.Covers(key) ? " covers\n" : " -\n";
  }
  return s;
}

struct ListFixture {
  const char *name;
  void (*make)(CURLList &);
};

const ListFixture kListFixtures[] = {
    {"empty", [](CURLList &) {}},
    {"equal texts and expressions",
     [](CURLList &l) {
       for (const char *k : {"b.com", "a.com/*", "a.com", "*.ads.com/*", "c.com/x", "b.com",
                             "*.com/*", "a.com/*", "*.ads.com/*", "d.com/p/*"})
         l.Add(Key(k));
       // The patterns are now in the order "*.com/*", "*.ads.com/*", while the chain from
       // its head still has "*.com/*" first: both orders must be copied.
       EXPECT_TRUE(l.Remove(Key("*.ads.com/*")));
       EXPECT_TRUE(l.Remove(Key("b.com")));
     }},
    {"random changes",
     [](CURLList &l) {
       std::mt19937 rng(3);
       for (int step = 0; step < 3000; step++) {
         std::string k = "h" + std::to_string(rng() % 400) + ".com" +
                         (rng() % 4 == 0   ? "/*"
                          : rng() % 4 == 0 ? "/p"
                                           : "");
         if (rng() % 3 == 0)
           l.Remove(Key(k.c_str()));
         else
           l.Add(Key(k.c_str()));
       }
     }},
};

// The same changes on any list.
void ChangeList(CURLList &l, int round) {
  std::string r = std::to_string(round);
  l.Add(Key(("r" + r + ".com/*").c_str()));
  l.Add(Key(("*.r" + r + ".org/*").c_str()));
  l.Add(Key("a.com"));
  l.Remove(Key("a.com/*"));
  l.Remove(Key("*.com/*"));
  l.Remove(Key("h7.com"));
}

}  // namespace

TEST(URLListCopy, SameShapeAndAnswersAsTheOriginal) {
  for (const ListFixture &f : kListFixtures) {
    CURLList original;
    f.make(original);
    CURLList copy(original);
    ASSERT_EQ(Shape(copy), Shape(original)) << f.name;
    ASSERT_EQ(Answers(copy), Answers(original)) << f.name;
    // Changes that follow go the same way in both.
    for (int round = 0; round < 2; round++) {
      ChangeList(copy, round);
      ChangeList(original, round);
      ASSERT_EQ(Shape(copy), Shape(original)) << f.name << " " << round;
      ASSERT_EQ(Answers(copy), Answers(original)) << f.name << " " << round;
      EXPECT_TRUE(IsRedBlack(copy)) << f.name;
    }
  }
}

TEST(URLListCopy, CopyAndOriginalAreIndependent) {
  for (const ListFixture &f : kListFixtures) {
    CURLList original;
    f.make(original);
    const std::string before = Answers(original);
    {
      CURLList copy(original);
      ChangeList(copy, 0);
      for (const std::string &w : Walk(original)) copy.Remove(Key(w.c_str()));
      EXPECT_EQ(Answers(original), before) << f.name;
      const std::string copied = Answers(copy);
      ChangeList(original, 1);
      EXPECT_EQ(Answers(copy), copied) << f.name;
      // The copy goes first: a node or text of the original's that it kept would be freed
      // twice, or read after its free below.
    }
    ChangeList(original, 2);
    EXPECT_NE(Answers(original), before) << f.name;
  }
}

// A copy is taken under the copied list's lock: copies made while other threads change the
// list are whole trees. (Meant to be run under the thread sanitizer too.)
TEST(URLListCopy, CopiesTakenDuringChangesAreWholeTrees) {
  CURLList shared;
  std::atomic<bool> done{false};
  klvtest::CJoiningThread writer([&shared, &done] {
    for (int i = 0; i < 3000; i++) {
      std::string k = "h" + std::to_string(i % 300) + ".com";
      shared.Add(Key(k.c_str()));
      if (i % 3 == 0) shared.Remove(Key(k.c_str()));
    }
    done = true;
  });
  for (int copies = 0; copies < 2000 && !done; copies++) {
    CURLList copy(shared);
    ASSERT_TRUE(IsRedBlack(copy)) << copies;
    std::vector<CURL> keys;
    for (const std::string &w : Walk(copy)) keys.push_back(Key(w.c_str()));
    ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end())) << copies;
  }
  writer.Join();
  CURLList last(shared);
  EXPECT_EQ(Shape(last), Shape(shared));
}
