#include "foundation/containers/PtrList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int a = 1, b = 2, c = 3, d = 4;

// Elements from head to tail, checked against the walk from tail to head and the count.
std::vector<void *> Contents(const CPtrList &list) {
  std::vector<void *> forward, backward;
  for (stPtrListNode *pos = list.GetHeadPosition(); pos;) forward.push_back(list.GetNext(pos));
  for (stPtrListNode *pos = list.GetTailPosition(); pos;)
    backward.insert(backward.begin(), list.GetPrev(pos));
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(static_cast<int>(forward.size()), list.GetCount());
  EXPECT_EQ(list.IsEmpty(), forward.empty());
  return forward;
}

}  // namespace

TEST(PtrList, AddsAndRemovesAtTheEnds) {
  CPtrList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&a, &b, &c}));
  // GetHead gives the node: the element takes one more step.
  EXPECT_EQ(list.GetHead(), list.GetHeadPosition());
  EXPECT_EQ(list.GetAt(list.GetHead()), &a);
  EXPECT_EQ(list.GetHead()->element, &a);

  EXPECT_EQ(list.RemoveHead(), &a);
  EXPECT_EQ(list.RemoveTail(), &c);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&b}));
  EXPECT_EQ(list.RemoveTail(), &b);
  EXPECT_EQ(Contents(list), (std::vector<void *>{}));
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  EXPECT_EQ(a, 1);  // elements are never touched
}

TEST(PtrList, RemoveAtFirstMiddleLastAndOnlyNode) {
  CPtrList list;
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);
  list.AddTail(&d);
  stPtrListNode *pos = list.GetHeadPosition();
  list.GetNext(pos);  // pos at b
  list.RemoveAt(pos);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&a, &c, &d}));
  list.RemoveAt(list.GetHeadPosition());
  EXPECT_EQ(Contents(list), (std::vector<void *>{&c, &d}));
  list.RemoveAt(list.GetTailPosition());
  EXPECT_EQ(Contents(list), (std::vector<void *>{&c}));
  list.RemoveAt(list.GetHeadPosition());
  EXPECT_EQ(Contents(list), (std::vector<void *>{}));
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  list.AddTail(&d);
  EXPECT_EQ(list.GetHeadPosition(), list.GetTailPosition());
  EXPECT_EQ(Contents(list), (std::vector<void *>{&d}));
}

TEST(PtrList, InsertBeforeAndAfterUpdateTheEnds) {
  CPtrList list;
  list.AddTail(&b);
  list.InsertBefore(list.GetHeadPosition(), &a);
  EXPECT_EQ(list.GetAt(list.GetHeadPosition()), &a);
  list.InsertAfter(list.GetTailPosition(), &d);
  EXPECT_EQ(list.GetAt(list.GetTailPosition()), &d);
  stPtrListNode *pos = list.GetTailPosition();
  list.InsertBefore(pos, &c);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&a, &b, &c, &d}));
  pos = list.GetHeadPosition();
  list.InsertAfter(pos, &d);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&a, &d, &b, &c, &d}));
}

TEST(PtrList, SetAtAndRemovingWhileIterating) {
  CPtrList list;
  int values[6];
  for (int &v : values) list.AddTail(&v);
  // Remove every other element, keeping the position from before GetNext.
  int index = 0;
  for (stPtrListNode *pos = list.GetHeadPosition(); pos;) {
    stPtrListNode *current = pos;
    list.GetNext(pos);
    if (index++ % 2 == 0) list.RemoveAt(current);
  }
  EXPECT_EQ(Contents(list), (std::vector<void *>{&values[1], &values[3], &values[5]}));
  list.SetAt(list.GetHeadPosition(), &a);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&a, &values[3], &values[5]}));
}

#ifdef NDEBUG
TEST(PtrList, RemovingFromAnEmptyListReturnsNullInRelease) {
  CPtrList list;
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.RemoveTail(), nullptr);
  EXPECT_TRUE(list.IsEmpty());
}
#endif

TEST(PtrList, EmptiedKeepingNodesFillsAgainWithThem) {
  CPtrList list;
  list.RemoveAllKeepingNodes();  // an empty list keeps nothing
  EXPECT_TRUE(Contents(list).empty());
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);
  stPtrListNode *first = list.GetHeadPosition();
  list.RemoveAllKeepingNodes();
  EXPECT_TRUE(Contents(list).empty());
  EXPECT_EQ(list.GetHead(), nullptr);
  // Refilled with kept nodes (the first kept is the old head) and beyond them with new ones;
  // every insertion links as on a fresh list.
  list.AddTail(&d);
  EXPECT_EQ(list.GetHeadPosition(), first);
  list.InsertBefore(list.GetHeadPosition(), &c);
  list.InsertAfter(list.GetTailPosition(), &b);
  list.AddTail(&a);
  list.AddTail(&a);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&c, &d, &b, &a, &a}));
  list.RemoveAt(list.GetHeadPosition()->next);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&c, &b, &a, &a}));
  list.RemoveAllKeepingNodes();
  list.AddTail(&b);
  EXPECT_EQ(Contents(list), (std::vector<void *>{&b}));
  // The destructor frees the list's nodes and the kept ones (the leak check sees any left).
}
