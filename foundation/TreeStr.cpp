/*
 * A red-black tree of strings: each key is copied onto the heap, stored once and tagged with the
 * order number given when it was first added. Add, Find, GetPos, Clear and the position calls take
 * m_cs, while DeleteAll, FindLocked, the rotations and InsertFixup run with it already held.
 * Children end in the shared sentinel NIL rather than null, and the root's parent is null, which
 * is how the rotations and the successor walk find the top. Iterate with GetFirstPosition, then
 * GetNextPosition per node, in strcmp order.
 */
#include "foundation/TreeStr.h"

#include <string.h>

#include <new>
#include <vector>

// The sentinel is black (color 0), points its children at itself and has order -1; InsertFixup
// reads an uncle's color even when the uncle is NIL.
CTreeStrNode CTreeStr::sentinel = {
    &CTreeStr::sentinel, &CTreeStr::sentinel, nullptr, 0, nullptr, -1};
CTreeStrNode *const CTreeStr::NIL = &CTreeStr::sentinel;

CTreeStr::CTreeStr() : m_pRoot(NIL) {}

CTreeStr::~CTreeStr() {
  CScopedLock lock(m_cs);
  DeleteAll();
}

void CTreeStr::Clear() {
  CScopedLock lock(m_cs);
  DeleteAll();
}

void CTreeStr::DeleteAll() {
  // Iterative, so a large tree never deepens the stack.
  std::vector<CTreeStrNode *> pending;
  if (m_pRoot != NIL) pending.push_back(m_pRoot);
  while (!pending.empty()) {
    CTreeStrNode *node = pending.back();
    pending.pop_back();
    if (node->left != NIL) pending.push_back(node->left);
    if (node->right != NIL) pending.push_back(node->right);
    delete[] node->key;
    delete node;
  }
  m_pRoot = NIL;
  m_nSize = 0;
}

CTreeStrNode *CTreeStr::FindLocked(const char *key) const {
  CTreeStrNode *node = m_pRoot;
  while (node != NIL) {
    int c = strcmp(key, node->key);
    if (c == 0) return node;
    node = c < 0 ? node->left : node->right;
  }
  return nullptr;
}

// Returns the stored copy: on a duplicate the existing node's copy (its order unchanged),
// otherwise the new copy; null on a null key or when memory runs out. c keeps the last comparison,
// so the new node goes on the correct side of parent.
char *CTreeStr::Add(const char *key, int32_t order) {
  if (!key) return nullptr;
  CScopedLock lock(m_cs);
  CTreeStrNode *parent = nullptr;
  CTreeStrNode *node = m_pRoot;
  int c = 0;
  while (node != NIL) {
    c = strcmp(key, node->key);
    if (c == 0) return node->key;
    parent = node;
    node = c < 0 ? node->left : node->right;
  }
  size_t len = strlen(key);
  char *copy = new (std::nothrow) char[len + 1];
  CTreeStrNode *fresh =
      copy ? new (std::nothrow) CTreeStrNode{NIL, NIL, parent, 1, copy, order} : nullptr;
  if (!fresh) {
    delete[] copy;
    return nullptr;
  }
  memcpy(copy, key, len + 1);
  if (!parent)
    m_pRoot = fresh;
  else if (c < 0)
    parent->left = fresh;
  else
    parent->right = fresh;
  ++m_nSize;
  InsertFixup(fresh);
  return copy;
}

void CTreeStr::RotateLeft(CTreeStrNode *x) {
  CTreeStrNode *y = x->right;
  x->right = y->left;
  if (y->left != NIL) y->left->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    m_pRoot = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void CTreeStr::RotateRight(CTreeStrNode *x) {
  CTreeStrNode *y = x->left;
  x->left = y->right;
  if (y->right != NIL) y->right->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    m_pRoot = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

void CTreeStr::InsertFixup(CTreeStrNode *x) {
  // x is red; its parent, when red, is never the root, so the grandparent exists.
  while (x->parent && x->parent->color == 1) {
    CTreeStrNode *p = x->parent;
    CTreeStrNode *g = p->parent;
    // Red uncle: recolour parent and uncle black and grandparent red, then continue from the
    // grandparent. Black uncle: at most two rotations, after which p is black and the loop ends.
    if (p == g->left) {
      CTreeStrNode *uncle = g->right;
      if (uncle->color == 1) {
        p->color = 0;
        uncle->color = 0;
        g->color = 1;
        x = g;
      } else {
        if (x == p->right) {
          x = p;
          RotateLeft(x);
          p = x->parent;
        }
        p->color = 0;
        g->color = 1;
        RotateRight(g);
      }
    } else {
      CTreeStrNode *uncle = g->left;
      if (uncle->color == 1) {
        p->color = 0;
        uncle->color = 0;
        g->color = 1;
        x = g;
      } else {
        if (x == p->left) {
          x = p;
          RotateRight(x);
          p = x->parent;
        }
        p->color = 0;
        g->color = 1;
        RotateLeft(g);
      }
    }
  }
  // Recolouring may have turned the root red; it must be black.
  m_pRoot->color = 0;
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
  if (m_pRoot == NIL) return nullptr;
  CTreeStrNode *node = m_pRoot;
  while (node->left != NIL) node = node->left;
  return node;
}

// In-order successor: the leftmost node of the right subtree, or else the parent of the first
// ancestor reached as a left child; null after the largest key, since the root's parent is null.
CTreeStrNode *CTreeStr::GetNextPosition(CTreeStrNode *node) {
  if (!node || node == NIL) return nullptr;
  CScopedLock lock(m_cs);
  if (node->right != NIL) {
    node = node->right;
    while (node->left != NIL) node = node->left;
    return node;
  }
  while (node->parent && node == node->parent->right) node = node->parent;
  return node->parent;
}

void CTreeStr::GetAtPosition(CTreeStrNode *node, char *&key) {
  CScopedLock lock(m_cs);
  key = node ? node->key : nullptr;
}

int CTreeStr::GetOrdenAtPosition(CTreeStrNode *node) {
  CScopedLock lock(m_cs);
  return node ? node->order : -1;
}
