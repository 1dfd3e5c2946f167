// CTreeStr is a red-black tree of text keys in byte (strcmp) order, each with an order
// number. It collects texts without duplicates and lists them sorted. The tree owns
// copies of its keys (array new), freed by Clear and the destructor; keys handed out by
// GetAtPosition are the stored texts themselves, valid until Clear or destruction.
// Thread-safe: every operation but GetSize takes m_cs for its duration. The lock is not
// held between calls, so an iteration that runs while others add keys may see the tree
// rebalanced in between; node positions stay valid until Clear or destruction.
// Missing children are the shared static sentinel NIL, which is only ever read; the
// balancing is CRedBlackTree's (foundation/RedBlackTree.h).
#pragma once

#include <stdint.h>

#include <atomic>

#include "foundation/containers/RedBlackTree.h"
#include "foundation/sync/CriticalSection.h"

struct CTreeStrNode {
  CTreeStrNode *left;
  CTreeStrNode *right;
  CTreeStrNode *parent;  // null for the root
  int color;             // 1 red, 0 black
  char *key;             // owned copy (array new)
  int32_t order;         // -1 when unset
};

class CTreeStr {
 public:
  CTreeStr();
  ~CTreeStr();
  CTreeStr(const CTreeStr &) = delete;
  CTreeStr &operator=(const CTreeStr &) = delete;

  // Deletes every node; the tree is empty again.
  void Clear();
  // When key is present returns the stored copy and keeps its order number; otherwise
  // stores a copy with the order number and returns the new copy. Null for a null key
  // or when memory runs out.
  char *Add(const char *key, int32_t order);
  // Node of the key, null when absent.
  CTreeStrNode *Find(const char *key);
  // Order number of the key, -1 when absent.
  int GetPos(const char *key);
  // Node of the smallest key, null when the tree is empty.
  CTreeStrNode *GetFirstPosition();
  // Node of the next larger key; null after the largest and for a null node.
  CTreeStrNode *GetNextPosition(CTreeStrNode *node);
  // The stored key of a node (not a copy); null for a null node.
  void GetAtPosition(CTreeStrNode *node, char *&key);
  int GetOrdenAtPosition(CTreeStrNode *node);
  // Number of keys; read without the lock.
  int GetSize() const { return m_nSize.load(); }

 private:
  static CTreeStrNode sentinel;
  static CTreeStrNode *const NIL;

  CTreeStrNode *FindLocked(const char *key) const KLV_REQUIRES(m_cs);
  void DeleteAllLocked() KLV_REQUIRES(m_cs);

  mutable CCriticalSection m_cs;
  CRedBlackTree<CTreeStrNode, &CTreeStrNode::color> m_tree
      KLV_GUARDED_BY(m_cs);  // root's parent is null
  std::atomic<int> m_nSize{0};
};
