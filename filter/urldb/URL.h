// CURL is a small URL key: a lower-cased URL text without its trailing '/', with a
// wildcard flag when it was written with a trailing '*' (or "/*") and so covers
// every key that continues its text with '/'. CURLList is a set of such keys: a
// red-black tree ordered so that a key and everything below it lie together, plus
// a chain of expression keys (keys holding a '*' before their last character) that
// are matched through an ExpressionList. The URL conditions of the access rules
// keep their yes and not URLs in CURLLists; the block-page tests compare keys.
//
// Ownership: a CURL owns its text; a CURLList owns copies of the keys added to it.
// Thread-safety: a CURLList has its own lock, taken by Add, Remove, Contains,
// Contained, GetURLList, GetAtIndex, the destructor and (on the list copied) the copy
// constructor. The position walk (GetFirstPosition and the rest) and Covers take no
// lock: the caller holds its owner's lock or reads a set nobody changes. Each tree has
// its own sentinel (nothing writes it; the balancing is CRedBlackTree's,
// foundation/RedBlackTree.h). Keys take no lock.
#pragma once

#include "filter/urldb/Expression.h"
#include "foundation/containers/RedBlackTree.h"
#include "foundation/sync/CriticalSection.h"

class CPtrList;

class CURL {
 public:
  CURL() = default;
  CURL(const CURL &other);
  CURL &operator=(const CURL &other);
  ~CURL();

  // Sets the key from text: 0 on success, 1 when the text gives an empty key (null,
  // empty, beginning with a blank, "*" or "/"), 2 when memory runs out.
  int Create(const char *text);
  // The same, with the key's text kept in buffer (size bytes, the caller's: it must stay
  // in place and unchanged while the key lives) when it fits there; a key made often, one
  // per request, so takes no allocation. Copies of the key own their text as usual.
  int Create(const char *text, char *buffer, int size);
  // The same for a text of length characters (text[length] is its NUL); buffer may be
  // text itself, which is then lower-cased in place. lower false: the caller knows that
  // the text holds no upper-case ASCII letter, so it is not lower-cased again.
  int Create(const char *text, size_t length, char *buffer, int size, bool lower = true);
  // Copies the text, followed by "/*" for a wildcard key, and a NUL into out when
  // out is given; returns that text's length. out must hold the result + 1 bytes.
  int URL(char *out) const;
  // The same cut to size - 1 characters; returns the full length.
  int URL(char *out, int size) const;
  // Whether this key covers other (other is empty, equal, or this is a wildcard key
  // whose text other's begins with, followed by the end or '/').
  bool Contains(const CURL &other) const;
  bool Contained(const CURL &other) const { return other.Contains(*this); }
  // Contains(other) and, when that is false, *this < other into before: one reading of
  // the two texts, for a walk of a list's tree that asks both at every node.
  bool ContainsOrOrder(const CURL &other, bool &before) const;
  bool operator<(const CURL &other) const;
  bool operator>(const CURL &other) const { return other < *this; }

  bool IsWildcard() const { return m_wild; }
  bool IsEmpty() const { return m_text == nullptr; }
  const char *Text() const { return m_text ? m_text : ""; }
  int Length() const { return m_len; }
  // Whether the URL text holds a '*' before its last character.
  bool IsExpression() const;

 private:
  void Reset();

  bool m_wild = false;
  bool m_borrowed = false;  // m_text is the caller's buffer, not array new
  char *m_text = nullptr;   // array new unless m_borrowed
  int m_len = 0;
};

struct CURLListNode {
  CURL key;
  CURLListNode *left = nullptr;
  CURLListNode *right = nullptr;
  CURLListNode *parent = nullptr;  // in the expression chain: the next node
  int colour = 0;                  // 0 black, 1 red, 2 expression node
};

class CURLList {
 public:
  CURLList();
  ~CURLList();
  // A copy with a lock of its own that answers Covers, Contains, Contained, the walk and
  // GetAtIndex as other does, the same keys found in the same order: the tree is copied
  // node for node and the expressions in their order. Takes other's lock. Throws
  // std::bad_alloc when memory runs out.
  CURLList(const CURLList &other);
  CURLList &operator=(const CURLList &) = delete;

  // Adds a copy of the key; an equal key added twice is held twice.
  void Add(const CURL &key);
  // Removes one key equal to key (same text and wildcard flag); true when one was.
  bool Remove(const CURL &key);
  // Whether a key on key's search path (or an expression) covers key; copied to found.
  bool Contains(const CURL &key, CURL &found);
  // The same answer without the key found and without the list's lock, for an owner that
  // guards the list with a lock of its own (the rule set's, whose read side lets many
  // threads ask at once: the question changes nothing). Not checked by the analysis, as the
  // walk below.
  bool Covers(const CURL &key) const KLV_NO_THREAD_SAFETY_ANALYSIS;
  // Whether a key on key's search path (or an expression) is covered by key.
  bool Contained(const CURL &key, CURL &found);

  // Walk: the tree in key order, then the expression nodes from the most recent.
  // Null is the end. The walk runs under the owner's lock, which the analysis cannot
  // tie to this list, so it is not checked.
  CURLListNode *GetFirstPosition() const KLV_NO_THREAD_SAFETY_ANALYSIS;
  CURLListNode *GetNextPosition(CURLListNode *pos) const KLV_NO_THREAD_SAFETY_ANALYSIS;
  void GetAtPosition(CURLListNode *pos, CURL &key) const KLV_NO_THREAD_SAFETY_ANALYSIS;

  // Empties list (delete[] of each text), then appends a new[] URL text per key in
  // walk order; the caller frees them.
  void GetURLList(CPtrList &list);
  // The n-th key in walk order (from 1): its URL text into out (cut to size - 1);
  // returns the full length, or 0 when there is no such key.
  int GetAtIndex(int n, char *out, int size = 1024);

 private:
  // The tree was made with m_nil as its sentinel, which never changes.
  bool IsNil(const CURLListNode *n) const { return n == &m_nil; }

  mutable CCriticalSection m_cs;
  CURLListNode m_nil;  // this tree's sentinel, black; also the root's parent
  klv::foundation::CRedBlackTree<CURLListNode, &CURLListNode::colour> m_tree KLV_GUARDED_BY(m_cs);
  CURLListNode *m_exprHead KLV_GUARDED_BY(m_cs) = nullptr;
  ExpressionList m_exprs KLV_GUARDED_BY(m_cs);
};
