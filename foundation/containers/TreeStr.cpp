/*
 * Implements the locked string tree. Each public call takes m_cs and does its own strcmp search,
 * then hands the balancing to CRedBlackTree. The helpers named Locked expect the caller to hold
 * the lock already. Keys are copied in with array new and freed with delete[] when the tree is
 * cleared or destroyed.
 */
#include "foundation/containers/TreeStr.h"

#include <string.h>

#include <new>

// The sentinel is black, holds no key and links to itself; CRedBlackTree only reads it, so every
// tree shares this one instance.
CTreeStrNode CTreeStr::sentinel = {
    &CTreeStr::sentinel, &CTreeStr::sentinel, nullptr, 0, nullptr, -1};
CTreeStrNode *const CTreeStr::NIL = &CTreeStr::sentinel;

CTreeStr::CTreeStr() : m_tree(NIL, nullptr) {}

CTreeStr::~CTreeStr() {
  CScopedLock lock(m_cs);
  DeleteAllLocked();
}

void CTreeStr::Clear() {
  CScopedLock lock(m_cs);
  DeleteAllLocked();
}

void CTreeStr::DeleteAllLocked() {
  // Clear hands over children before parents; each key array is freed before its node.
  m_tree.Clear([](CTreeStrNode *node) {
    delete[] node->key;
    delete node;
  });
  m_nSize = 0;
}

CTreeStrNode *CTreeStr::FindLocked(const char *key) const {
  CTreeStrNode *node = m_tree.Root();
  while (node != NIL) {
    int c = strcmp(key, node->key);
    if (c == 0) return node;
    node = c < 0 ? node->left : node->right;
  }
  return nullptr;
}

char *CTreeStr::Add(const char *key, int32_t order) {
  if (!key) return nullptr;
  CScopedLock lock(m_cs);
  CTreeStrNode *parent = nullptr;
  CTreeStrNode *node = m_tree.Root();
  int c = 0;
  // The loop keeps the last node visited and the last comparison, so c < 0 tells InsertAt which
  // side of parent the new node takes; an empty tree leaves parent null and the node becomes the
  // root.
  while (node != NIL) {
    c = strcmp(key, node->key);
    if (c == 0) return node->key;
    parent = node;
    node = c < 0 ? node->left : node->right;
  }
  size_t len = strlen(key);
  // Both allocations use nothrow: when the node fails, the copy is freed and null is returned with
  // the tree unchanged.
  char *copy = new (std::nothrow) char[len + 1];
  CTreeStrNode *fresh =
      copy ? new (std::nothrow) CTreeStrNode{NIL, NIL, parent, 1, copy, order} : nullptr;
  if (!fresh) {
    delete[] copy;
    return nullptr;
  }
  memcpy(copy, key, len + 1);
  m_tree.InsertAt(fresh, parent, c < 0);
  ++m_nSize;
  return copy;
}

CTreeStrNode *CTreeStr::Find(const char *key) {
  if (!key) return nullptr;
  CScopedLock lock(m_cs);
  return FindLocked(key);
}

int CTreeStr::GetPos(const char *key) {
  if (!key) return -1;
  CScopedLock lock(m_cs);
  CTreeStrNode *node = FindLocked(key);
  return node ? node->order : -1;
}

CTreeStrNode *CTreeStr::GetFirstPosition() {
  CScopedLock lock(m_cs);
  return m_tree.First();
}

CTreeStrNode *CTreeStr::GetNextPosition(CTreeStrNode *node) {
  // Next would read the sentinel's links, so null and the sentinel are answered here.
  if (!node || node == NIL) return nullptr;
  CScopedLock lock(m_cs);
  return m_tree.Next(node);
}

void CTreeStr::GetAtPosition(CTreeStrNode *node, char *&key) {
  CScopedLock lock(m_cs);
  key = node ? node->key : nullptr;
}

int CTreeStr::GetOrdenAtPosition(CTreeStrNode *node) {
  CScopedLock lock(m_cs);
  return node ? node->order : -1;
}
