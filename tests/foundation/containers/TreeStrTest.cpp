/*
 * Tests CTreeStr, a tree of string keys that each carry a number, using only its public calls:
 * Add, Find, GetPos, Clear and walking by position. The helpers Keys, BlackHeight and IsRedBlack
 * read the result back. Keys collects keys in walk order. BlackHeight and IsRedBlack check the
 * red-black rules by reading node fields directly; they treat color 0 as black and a null key as
 * the sentinel. Random, ascending and concurrent inserts are each checked for order, uniqueness
 * and balance.
 */
#include "foundation/containers/TreeStr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {

// Walks from GetFirstPosition, following GetNextPosition until it returns null. GetAtPosition
// fills key by reference, and each key is copied into a std::string as it is read.
std::vector<std::string> Keys(CTreeStr &tree) {
  std::vector<std::string> out;
  for (CTreeStrNode *n = tree.GetFirstPosition(); n; n = tree.GetNextPosition(n)) {
    char *key = nullptr;
    tree.GetAtPosition(n, key);
    out.push_back(key);
  }
  return out;
}

// Black height of a subtree, or -1 when a red-black rule is broken. Missing children
// are the sentinel, which holds no key.
int BlackHeight(const CTreeStrNode *n) {
  // A sentinel counts as one black level. It must itself be black, so any other color fails the
  // whole check.
  if (!n->key) return n->color == 0 ? 1 : -1;
  // A red node (color 1) with a red child breaks the rule that red nodes have only black children.
  if (n->color == 1 && (n->left->color == 1 || n->right->color == 1)) return -1;
  // Each real child must point back to this node, which catches broken parent links.
  if (n->left->key && n->left->parent != n) return -1;
  if (n->right->key && n->right->parent != n) return -1;
  // Both sides must give the same non-negative height, and this node adds 1 only when black.
  // Example: a black node whose children are both sentinels gets 1 from each side and returns 2.
  int l = BlackHeight(n->left), r = BlackHeight(n->right);
  if (l < 0 || l != r) return -1;
  return l + (n->color == 0 ? 1 : 0);
}

bool IsRedBlack(CTreeStr &tree) {
  CTreeStrNode *n = tree.GetFirstPosition();
  // An empty tree has no node to check and counts as valid.
  if (!n) return true;
  while (n->parent) n = n->parent;
  // The walk starts at the smallest key, so the loop climbs parent links to reach the root. The
  // root must be black, and a positive height means no rule failed below it.
  return n->color == 0 && BlackHeight(n) > 0;
}

}  // namespace

TEST(TreeStr, AddKeepsTheFirstCopyAndOrder) {
  CTreeStr tree;
  EXPECT_EQ(tree.GetFirstPosition(), nullptr);
  char *first = tree.Add("beta", 1);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "beta");
  // A repeated Add returns the copy already stored and keeps its number. GetPos then gives 1, from
  // the first Add, not 9.
  EXPECT_EQ(tree.Add("beta", 9), first);
  EXPECT_EQ(tree.GetSize(), 1);
  EXPECT_EQ(tree.GetPos("beta"), 1);
  EXPECT_EQ(tree.GetPos("gamma"), -1);
  EXPECT_EQ(tree.Find("gamma"), nullptr);
  CTreeStrNode *node = tree.Find("beta");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(tree.GetOrdenAtPosition(node), 1);
  EXPECT_EQ(tree.GetNextPosition(node), nullptr);
  EXPECT_EQ(tree.GetNextPosition(nullptr), nullptr);
  // Adding a null key stores nothing and returns null.
  EXPECT_EQ(tree.Add(nullptr, 0), nullptr);
}

TEST(TreeStr, KeysAreCaseSensitiveInByteOrder) {
  CTreeStr tree;
  for (const char *k : {"apple", "Apple", "b", "B", "", "\xE9t\xE9"}) tree.Add(k, 0);
  // The expected order compares unsigned bytes: the empty key comes first, capitals come before
  // lowercase letters, and the high bytes sort after all ASCII letters.
  EXPECT_EQ(Keys(tree), (std::vector<std::string>{"", "Apple", "B", "apple", "b", "\xE9t\xE9"}));
}

TEST(TreeStr, ClearEmptiesTheTreeForReuse) {
  CTreeStr tree;
  tree.Add("x", 0);
  tree.Add("y", 1);
  // Clear removes every node, and the following Add shows the tree works again afterwards.
  tree.Clear();
  EXPECT_EQ(tree.GetSize(), 0);
  EXPECT_EQ(tree.GetFirstPosition(), nullptr);
  tree.Add("z", 2);
  EXPECT_EQ(Keys(tree), (std::vector<std::string>{"z"}));
}

// Random keys (with repeats) iterate like LC_ALL=C sort -u, and the tree stays balanced.
TEST(TreeStr, RandomKeysIterateLikeSortUnique) {
  CTempDir dir;
  CTreeStr tree;
  // The fixed seed makes the same 30000 keys on every run, so any failure can be reproduced.
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> len(0, 8), byte(1, 255), small(0, 3);
  std::string in = dir.File("in.txt"), out = dir.File("out.txt");
  {
    std::ofstream f(in, std::ios::binary);
    for (int i = 0; i < 30000; ++i) {
      std::string k;
      int l = len(rng);
      for (int j = 0; j < l; ++j) {
        // In three draws out of four the byte is 'a', 'b' or 'c', which makes repeats and shared
        // prefixes common. Otherwise it is any byte from 1 to 255; zero is excluded because keys
        // are C strings.
        int b = small(rng) ? 'a' + byte(rng) % 3 : byte(rng);
        // A line feed would split the key in the file that sort reads, so it is stored as 'n' in
        // both places.
        k.push_back(static_cast<char>(b == '\n' ? 'n' : b));
      }
      tree.Add(k.c_str(), i);
      f << k << '\n';
    }
  }
  // In the C locale, sort compares raw bytes like the tree does, and -u drops repeats like Add
  // does.
  std::string cmd = "LC_ALL=C sort -u '" + in + "' > '" + out + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::vector<std::string> sorted;
  std::ifstream f(out, std::ios::binary);
  for (std::string line; std::getline(f, line);) sorted.push_back(line);
  EXPECT_EQ(tree.GetSize(), static_cast<int>(sorted.size()));
  EXPECT_TRUE(Keys(tree) == sorted);
  EXPECT_TRUE(IsRedBlack(tree));
}

TEST(TreeStr, AscendingInsertionsStayBalanced) {
  CTreeStr tree;
  char key[16];
  for (int i = 0; i < 5000; ++i) {
    // Zero padding to six digits makes string order equal numeric order. Every insert therefore
    // lands at the right edge, which is the case that leaves an unbalanced tree as a chain.
    snprintf(key, sizeof key, "%06d", i);
    tree.Add(key, i);
  }
  EXPECT_TRUE(IsRedBlack(tree));
  // GetPos returns the number given to Add, here the loop index, and not a rank.
  EXPECT_EQ(tree.GetPos("004321"), 4321);
}

TEST(TreeStr, ConcurrentAddsKeepEveryKeyOnce) {
  CTreeStr tree;
  std::vector<klvtest::CJoiningThread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&tree, t] {
      char key[16];
      for (int i = 0; i < 2000; ++i) {
        // Because 7 and 3000 share no factor, each thread makes 2000 distinct keys. The offsets
        // make the threads add many of the same keys at the same time, and together they cover all
        // 3000.
        snprintf(key, sizeof key, "k%05d", (i * 7 + t * 500) % 3000);
        tree.Add(key, t);
      }
    });
  // Every thread is joined before the checks, so all Adds have finished.
  for (auto &th : threads) th.Join();
  EXPECT_EQ(tree.GetSize(), 3000);
  EXPECT_EQ(Keys(tree).size(), 3000u);
  EXPECT_TRUE(IsRedBlack(tree));
}
