/*
 * Implements the doubly linked pointer list. Every change keeps the head, tail and count in step,
 * whether nodes are added or removed at either end or next to a given position.
 * RemoveAllKeepingNodes moves the nodes onto a spare chain, and NewNode takes from that chain
 * before it allocates. RemoveAt, by contrast, frees its node at once.
 */
#include "foundation/containers/PtrList.h"

#include <assert.h>

namespace {

// Follows next only, the one link the spare chain keeps; next is read before the node is deleted.
void FreeChain(stPtrListNode *node) {
  while (node) {
    stPtrListNode *next = node->next;
    delete node;
    node = next;
  }
}

}  // namespace

CPtrList::~CPtrList() {
  FreeChain(m_pHead);
  FreeChain(m_pSpare);
}

stPtrListNode *CPtrList::NewNode(void *element, stPtrListNode *next, stPtrListNode *prev) {
  stPtrListNode *node = m_pSpare;
  if (!node) return new stPtrListNode{element, next, prev};
  // Pops the first spare node; the assignment below overwrites all three members, so nothing the
  // node held before is seen.
  m_pSpare = node->next;
  *node = stPtrListNode{element, next, prev};
  return node;
}

void CPtrList::RemoveAllKeepingNodes() {
  if (m_pTail) {
    // Splices the whole live chain in front of the spare chain through the tail's next link, in
    // constant time; a list with a null tail has nothing to keep.
    m_pTail->next = m_pSpare;
    m_pSpare = m_pHead;
  }
  m_pHead = m_pTail = nullptr;
  m_nCount = 0;
}

void CPtrList::AddTail(void *element) {
  stPtrListNode *node = NewNode(element, nullptr, m_pTail);
  if (m_pTail)
    m_pTail->next = node;
  else
    m_pHead = node;
  m_pTail = node;
  ++m_nCount;
}

void *CPtrList::RemoveHead() {
  assert(m_pHead && "RemoveHead on an empty list");
  if (!m_pHead) return nullptr;
  void *element = m_pHead->element;
  // RemoveAt frees the node, so the element is read first.
  RemoveAt(m_pHead);
  return element;
}

void *CPtrList::RemoveTail() {
  assert(m_pTail && "RemoveTail on an empty list");
  if (!m_pTail) return nullptr;
  void *element = m_pTail->element;
  RemoveAt(m_pTail);
  return element;
}

void *CPtrList::GetNext(stPtrListNode *&position) const {
  assert(position);
  if (!position) return nullptr;
  void *element = position->element;
  position = position->next;
  return element;
}

void *CPtrList::GetPrev(stPtrListNode *&position) const {
  assert(position);
  if (!position) return nullptr;
  void *element = position->element;
  position = position->prev;
  return element;
}

void *CPtrList::GetAt(stPtrListNode *position) const {
  assert(position);
  return position ? position->element : nullptr;
}

void CPtrList::SetAt(stPtrListNode *position, void *element) {
  assert(position);
  if (position) position->element = element;
}

void CPtrList::RemoveAt(stPtrListNode *position) {
  assert(position);
  if (!position) return;
  // A null prev or next means position was the first or last node, so the head or tail moves
  // instead of a neighbour's link.
  if (position->prev)
    position->prev->next = position->next;
  else
    m_pHead = position->next;
  if (position->next)
    position->next->prev = position->prev;
  else
    m_pTail = position->prev;
  // The node is freed, not kept as a spare, so any copy of this position becomes invalid.
  delete position;
  --m_nCount;
}

void CPtrList::InsertBefore(stPtrListNode *position, void *element) {
  assert(position);
  if (!position) return;
  // Example: inserting before the head gives the new node a null prev, so the branch below makes
  // it the new head.
  stPtrListNode *node = NewNode(element, position, position->prev);
  if (position->prev)
    position->prev->next = node;
  else
    m_pHead = node;
  position->prev = node;
  ++m_nCount;
}

void CPtrList::InsertAfter(stPtrListNode *position, void *element) {
  assert(position);
  if (!position) return;
  stPtrListNode *node = NewNode(element, position->next, position);
  if (position->next)
    position->next->prev = node;
  else
    m_pTail = node;
  position->next = node;
  ++m_nCount;
}
