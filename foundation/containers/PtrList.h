// CPtrList is the general-purpose doubly linked list of untyped pointers. A position is
// a pointer to a node (stPtrListNode); a null position means "no node". The list owns
// its nodes only: it never frees, copies or inspects the elements, which belong to the
// list's owner (usually taken out one by one with RemoveHead and freed there).
// No lock: a list shared between threads is guarded by its owner's CCriticalSection.
#pragma once

struct stPtrListNode {
  void *element;
  stPtrListNode *next;
  stPtrListNode *prev;
};

class CPtrList {
 public:
  CPtrList() = default;
  // Frees the nodes that are left; the elements are the owner's.
  ~CPtrList();
  CPtrList(const CPtrList &) = delete;
  CPtrList &operator=(const CPtrList &) = delete;

  bool IsEmpty() const { return m_nCount == 0; }
  int GetCount() const { return m_nCount; }

  void AddTail(void *element);
  // Unlink the end node and return its element. The list must not be empty: that is a
  // caller error, caught by an assertion in debug builds; release builds return null.
  void *RemoveHead();
  void *RemoveTail();

  // The first node itself, not its element (read it with GetAt); null when empty.
  stPtrListNode *GetHead() const { return m_pHead; }
  stPtrListNode *GetHeadPosition() const { return m_pHead; }
  stPtrListNode *GetTailPosition() const { return m_pTail; }

  // Return the element at position and move position to the next (previous) node,
  // null past the end. Positions must be nodes of this list.
  void *GetNext(stPtrListNode *&position) const;
  void *GetPrev(stPtrListNode *&position) const;
  void *GetAt(stPtrListNode *position) const;
  void SetAt(stPtrListNode *position, void *element);

  // Unlinks and frees the node; the element is not freed. A null position is ignored.
  void RemoveAt(stPtrListNode *position);
  // Empties the list (the elements are not freed) but keeps its nodes for the next
  // additions: a list filled again and again, as one kept per thread, then allocates
  // nothing once it has had its largest size. The destructor frees the kept nodes.
  void RemoveAllKeepingNodes();
  // Insert a new node next to position, updating the first/last node as needed.
  void InsertBefore(stPtrListNode *position, void *element);
  void InsertAfter(stPtrListNode *position, void *element);

 private:
  // A kept node when there is one, else a new one.
  stPtrListNode *NewNode(void *element, stPtrListNode *next, stPtrListNode *prev);

  int m_nCount = 0;
  stPtrListNode *m_pHead = nullptr;
  stPtrListNode *m_pTail = nullptr;
  stPtrListNode *m_pSpare = nullptr;  // kept nodes, chained through next
};
