/*
 * Tests CRedBlackTree, an intrusive tree that links caller-allocated Node structs through their
 * left, right and parent fields and keeps the colour in the member given as template argument, 1
 * meaning red and 0 black. Harness owns the sentinel, builds the tree in either shape from
 * kShapes, allocates nodes for Insert, and in Valid checks the red-black rules, the links, the
 * root's parent and that the sentinel is untouched. Walk lists nodes in order with First and Next.
 * Nodes taken out by Erase or handed to Clear are the test's to delete.
 */
#include "foundation/containers/RedBlackTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The tree sets left, right, parent and colour; the test sets key and serial.
struct Node {
  Node *left;
  Node *right;
  Node *parent;
  int colour;
  int key;
  int serial;  // insertion number, to tell equal keys apart
};

using Tree = klv::foundation::CRedBlackTree<Node, &Node::colour>;

// The two shapes in use: a sentinel shared by every tree with a null root parent, and
// a sentinel of the tree's own that is also the root's parent.
struct Shape {
  const char *name;
  bool sentinelIsTop;
};
const Shape kShapes[] = {{"shared sentinel, null top", false}, {"own sentinel as top", true}};

class Harness {
 public:
  // The sentinel points to itself, with a null parent, black colour and key -1; m_saved is
  // declared after m_nil, so it copies the sentinel as built, and Valid compares against it to
  // catch writes.
  explicit Harness(bool sentinelIsTop)
      : m_nil{&m_nil, &m_nil, nullptr, 0, -1, -1},
        m_saved(m_nil),
        m_tree(&m_nil, sentinelIsTop ? &m_nil : nullptr),
        m_top(sentinelIsTop ? &m_nil : nullptr) {}
  ~Harness() {
    // Clear hands every node still linked to the lambda, which frees it; nodes removed with Erase
    // must be deleted by the test.
    m_tree.Clear([](Node *n) { delete n; });
  }

  Node *Insert(int key) {
    Node *n = new Node{nullptr, nullptr, nullptr, 0, key, m_serial++};
    // Orders only by key with a strict less-than; the equal-key test shows new equal keys come
    // after those already in.
    m_tree.Insert(n, [](const Node *a, const Node *b) { return a->key < b->key; });
    return n;
  }

  // Black height of a subtree, or -1 when a rule is broken.
  int BlackHeight(const Node *n) const {
    if (n == &m_nil) return 1;
    if (n->colour != 0 && n->colour != 1) return -1;
    // A red node with a red child breaks the rules.
    if (n->colour == 1 && (n->left->colour == 1 || n->right->colour == 1)) return -1;
    // Each child must point back to its parent and keep key order; equal keys may sit on either
    // side.
    if (n->left != &m_nil && (n->left->parent != n || n->left->key > n->key)) return -1;
    if (n->right != &m_nil && (n->right->parent != n || n->right->key < n->key)) return -1;
    int l = BlackHeight(n->left), r = BlackHeight(n->right);
    // Both subtrees must have the same number of black nodes on every path.
    if (l < 0 || l != r) return -1;
    return l + (n->colour == 0 ? 1 : 0);
  }

  // Red-black rules, links, the root's parent, and the sentinel left untouched.
  ::testing::AssertionResult Valid() const {
    const Node *root = m_tree.Root();
    // The root must be black, and its parent must be the shape's top: the sentinel or null.
    if (root != &m_nil && (root->parent != m_top || root->colour != 0))
      return ::testing::AssertionFailure() << "bad root";
    if (BlackHeight(root) < 0) return ::testing::AssertionFailure() << "rule broken";
    if (m_nil.left != m_saved.left || m_nil.right != m_saved.right ||
        m_nil.parent != m_saved.parent || m_nil.colour != m_saved.colour)
      return ::testing::AssertionFailure() << "sentinel written";
    return ::testing::AssertionSuccess();
  }

  std::vector<Node *> Walk() const {
    std::vector<Node *> out;
    // The 100,000 cap stops the walk if Next ever cycles.
    for (Node *n = m_tree.First(); n && out.size() < 100000; n = m_tree.Next(n)) out.push_back(n);
    return out;
  }

  Tree &tree() { return m_tree; }

 private:
  Node m_nil;
  const Node m_saved;
  Tree m_tree;
  Node *const m_top;
  int m_serial = 0;
};

std::vector<int> Keys(const std::vector<Node *> &nodes) {
  std::vector<int> out;
  for (const Node *n : nodes) out.push_back(n->key);
  return out;
}

}  // namespace

TEST(RedBlackTree, EmptyTree) {
  for (const Shape &s : kShapes) {
    Harness h(s.sentinelIsTop);
    EXPECT_TRUE(h.tree().IsEmpty()) << s.name;
    EXPECT_EQ(h.tree().First(), nullptr) << s.name;
    EXPECT_TRUE(h.Valid()) << s.name;
    Node *only = h.Insert(7);
    // The only node has no successor; Erase unlinks it but leaves freeing it to the test.
    EXPECT_EQ(h.tree().Next(only), nullptr) << s.name;
    h.tree().Erase(only);
    delete only;
    EXPECT_TRUE(h.tree().IsEmpty()) << s.name;
    EXPECT_TRUE(h.Valid()) << s.name;
  }
}

// Random inserts and erases against a multiset, checking every rule after each step.
TEST(RedBlackTree, StaysBalancedUnderRandomInsertsAndErases) {
  for (const Shape &s : kShapes) {
    Harness h(s.sentinelIsTop);
    std::multiset<int> model;
    std::vector<Node *> live;
    std::mt19937 rng(1234);
    for (int step = 0; step < 4000; step++) {
      // Erasing has a 35% chance for the first 2,000 steps and 65% after, so the tree grows and
      // then shrinks.
      bool erase = !live.empty() && rng() % 100 < (step < 2000 ? 35 : 65);
      if (erase) {
        size_t i = rng() % live.size();
        Node *n = live[i];
        // Removes one copy of the key, matching the one erased node among equal keys.
        model.erase(model.find(n->key));
        live[i] = live.back();
        live.pop_back();
        h.tree().Erase(n);
        delete n;
      } else {
        int key = static_cast<int>(rng() % 300);
        model.insert(key);
        live.push_back(h.Insert(key));
      }
      ASSERT_TRUE(h.Valid()) << s.name << " step " << step;
      ASSERT_EQ(Keys(h.Walk()), std::vector<int>(model.begin(), model.end()))
          << s.name << " step " << step;
    }
  }
}

TEST(RedBlackTree, SortedInputAndDrainingStayBalanced) {
  for (const Shape &s : kShapes) {
    Harness h(s.sentinelIsTop);
    std::vector<Node *> nodes;
    // Keys in ascending order, which would leave an unbalanced tree as a chain.
    for (int k = 0; k < 1000; k++) nodes.push_back(h.Insert(k));
    ASSERT_TRUE(h.Valid()) << s.name;
    // Erase smallest first, then the rest from the largest down.
    for (int i = 0; i < 500; i++) {
      h.tree().Erase(nodes[i]);
      delete nodes[i];
      ASSERT_TRUE(h.Valid()) << s.name << " " << i;
    }
    for (int i = 999; i >= 500; i--) {
      h.tree().Erase(nodes[i]);
      delete nodes[i];
      ASSERT_TRUE(h.Valid()) << s.name << " " << i;
    }
    EXPECT_TRUE(h.tree().IsEmpty()) << s.name;
  }
}

TEST(RedBlackTree, EqualKeysKeepInsertionOrderAndOtherNodesStay) {
  for (const Shape &s : kShapes) {
    Harness h(s.sentinelIsTop);
    std::vector<Node *> fives;
    // Twenty 5s are interleaved with 1s and 9s, so the equal keys are spread among other nodes.
    for (int i = 0; i < 20; i++) {
      h.Insert(i % 4 == 0 ? 1 : 9);
      fives.push_back(h.Insert(5));
    }
    std::vector<Node *> walk = h.Walk();
    std::vector<Node *> walkedFives;
    for (Node *n : walk)
      if (n->key == 5) walkedFives.push_back(n);
    // The 5s must come out in the order they were inserted.
    EXPECT_EQ(walkedFives, fives) << s.name;

    // Erasing a node with two children leaves every other node where it was.
    Node *victim = h.tree().Root();
    ASSERT_FALSE(h.tree().IsNil(victim->left));
    ASSERT_FALSE(h.tree().IsNil(victim->right));
    h.tree().Erase(victim);
    std::vector<Node *> expected;
    for (Node *n : walk)
      if (n != victim) expected.push_back(n);
    delete victim;
    // The walk compares node pointers, so Erase must relink nodes rather than move another node's
    // key into the victim.
    EXPECT_EQ(h.Walk(), expected) << s.name;
    EXPECT_TRUE(h.Valid()) << s.name;
  }
}

TEST(RedBlackTree, ClearReleasesEveryNodeOnce) {
  for (const Shape &s : kShapes) {
    Harness h(s.sentinelIsTop);
    std::set<Node *> inserted;
    // 257 is prime and 7919 is not a multiple of it, so k * 7919 % 257 gives each key from 0 to
    // 256 once.
    for (int k = 0; k < 257; k++) inserted.insert(h.Insert(k * 7919 % 257));
    std::vector<Node *> released;
    // The callback only records nodes; deleting them afterwards lets the test see that each was
    // handed over exactly once.
    h.tree().Clear([&](Node *n) { released.push_back(n); });
    EXPECT_EQ(std::set<Node *>(released.begin(), released.end()), inserted) << s.name;
    EXPECT_EQ(released.size(), inserted.size()) << s.name;
    for (Node *n : released) delete n;
    EXPECT_TRUE(h.tree().IsEmpty()) << s.name;
    EXPECT_TRUE(h.Valid()) << s.name;
    h.Insert(3);
    EXPECT_TRUE(h.Valid()) << s.name;
  }
}

namespace {
// The tree in pre-order: each node's key, insertion number and colour, "." for the
// sentinel.
std::string ShapeOf(const Tree &t, const Node *n) {
  // The sentinel prints as ".", so trees with different sentinels compare by shape alone.
  if (t.IsNil(n)) return ".";
  return "(" + std::to_string(n->key) + "#" + std::to_string(n->serial) + "c" +
         std::to_string(n->colour) + " " + ShapeOf(t, n->left) + " " + ShapeOf(t, n->right) + ")";
}
}  // namespace

// A copy has the original's shape, colours and order (equal keys included), is a valid
// tree of its own sentinel, and changes alone.
TEST(RedBlackTree, CopyFromGivesTheSameShape) {
  for (const Shape &from : kShapes) {
    for (const Shape &to : kShapes) {
      Harness original(from.sentinelIsTop), copy(to.sentinelIsTop);
      std::mt19937 rng(5);
      std::vector<Node *> live;
      for (int i = 0; i < 400; i++) {
        if (!live.empty() && rng() % 3 == 0) {
          size_t at = rng() % live.size();
          original.tree().Erase(live[at]);
          delete live[at];
          live.erase(live.begin() + static_cast<long>(at));
        } else {
          live.push_back(original.Insert(static_cast<int>(rng() % 50)));
        }
      }
      int copies = 0;
      // The factory returns a fresh, unlinked node carrying key and serial; CopyFrom must set the
      // links and colours, as the shape comparison below requires.
      copy.tree().CopyFrom(original.tree(), [&copies](const Node *n) {
        copies++;
        return new Node{nullptr, nullptr, nullptr, 0, n->key, n->serial};
      });
      EXPECT_EQ(copies, static_cast<int>(live.size())) << from.name << " to " << to.name;
      EXPECT_TRUE(copy.Valid()) << from.name << " to " << to.name;
      EXPECT_EQ(ShapeOf(copy.tree(), copy.tree().Root()),
                ShapeOf(original.tree(), original.tree().Root()))
          << from.name << " to " << to.name;
      std::vector<Node *> walk = copy.Walk();
      // No node of the copy is one of the original's.
      for (Node *n : walk) EXPECT_EQ(std::find(live.begin(), live.end(), n), live.end());
      // Changes after the copy: each tree stays valid with its own nodes.
      copy.Insert(25);
      original.tree().Erase(live.front());
      delete live.front();
      EXPECT_TRUE(copy.Valid());
      EXPECT_TRUE(original.Valid());
      // The copy gained one node and the original lost one, each on its own.
      EXPECT_EQ(copy.Walk().size(), walk.size() + 1);
      EXPECT_EQ(original.Walk().size(), walk.size() - 1);
    }
  }
}

// A copy that throws part-way leaves the nodes linked so far in the tree, where Clear
// finds every one of them (and nothing else).
TEST(RedBlackTree, CopyFromThatThrowsLeavesWhatItLinkedForClear) {
  // The factory throws once it has made this many nodes, from none up to 40 of the 63.
  for (int allowed : {0, 1, 5, 40}) {
    Harness original(true), copy(false);
    for (int k = 0; k < 63; k++) original.Insert(k * 37 % 63);
    std::set<Node *> made;
    EXPECT_THROW(copy.tree().CopyFrom(original.tree(),
                                      [&](const Node *n) {
                                        if (static_cast<int>(made.size()) == allowed)
                                          throw std::bad_alloc();
                                        Node *c = new Node{nullptr, nullptr, nullptr,
                                                           0,       n->key,  n->serial};
                                        made.insert(c);
                                        return c;
                                      }),
                 std::bad_alloc)
        << allowed;
    std::set<Node *> released;
    copy.tree().Clear([&](Node *n) {
      released.insert(n);
      delete n;
    });
    // Clear must release exactly the nodes made before the throw.
    EXPECT_EQ(released, made) << allowed;
    EXPECT_TRUE(copy.tree().IsEmpty());
  }
}
