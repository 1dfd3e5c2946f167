/*
 * Keeps URL keys as lower-cased texts with a separate wildcard flag, and stores them in a CURLList
 * whose red-black tree is ordered by CURL::operator<, so a key sorts directly before the keys
 * under it. Lookups follow one search path down the tree and test coverage at each node with
 * Contains or ContainsOrOrder. They then fall back to the ExpressionList m_exprs, which holds the
 * URL text of each key with a '*' inside. Expression keys also sit in a chain linked through the
 * nodes' parent field, so the position walk lists them after the tree.
 */
#include "filter/urldb/URL.h"

#include <string.h>

#include <new>
#include <string>

#include "foundation/containers/PtrList.h"
#include "foundation/text/StrCase.h"

namespace {

// A key's URL text, on the stack when it fits the usual 1,024-byte line.
class UrlText {
 public:
  // Asks for the length first and uses the stack buffer only when the text and its NUL fit in
  // 1,024 bytes: a 1,023-character URL text stays on the stack, a 1,024-character one goes to
  // m_heap.
  explicit UrlText(const CURL &key) {
    int n = key.URL(nullptr);
    if (n < static_cast<int>(sizeof m_stack)) {
      key.URL(m_stack);
      m_text = m_stack;
    } else {
      m_heap.resize(static_cast<size_t>(n));
      key.URL(&m_heap[0]);
      m_text = m_heap.c_str();
    }
  }
  const char *c_str() const { return m_text; }

 private:
  char m_stack[1024];
  std::string m_heap;
  // Points into m_stack or m_heap of this same object, so a UrlText is used only where it was
  // built.
  const char *m_text;
};

// Values of CURLListNode::colour. Tree nodes are black or red; chain nodes carry kExpression,
// which GetNextPosition tests to tell the two kinds apart.
constexpr int kBlack = 0;
constexpr int kExpression = 2;

}  // namespace

// ---- CURL ----

CURL::CURL(const CURL &other) {
  *this = other;
}

// A copy always allocates, so it owns its text even when the source borrowed a caller's buffer.
// The copy constructor relies on the default members being empty, which makes Reset harmless
// there.
CURL &CURL::operator=(const CURL &other) {
  if (this == &other) return *this;
  Reset();
  if (other.m_text) {
    m_text = new char[other.m_len + 1];
    memcpy(m_text, other.m_text, static_cast<size_t>(other.m_len) + 1);
    m_len = other.m_len;
  }
  m_wild = other.m_wild;
  return *this;
}

CURL::~CURL() {
  Reset();
}

// Frees the text only when it came from array new; a borrowed buffer stays the caller's. Every
// early return of Create leaves the key in this empty state.
void CURL::Reset() {
  if (!m_borrowed) delete[] m_text;
  m_borrowed = false;
  m_text = nullptr;
  m_len = 0;
  m_wild = false;
}

int CURL::Create(const char *text) {
  return Create(text, nullptr, 0);
}

int CURL::Create(const char *text, char *buffer, int size) {
  return Create(text, text ? strlen(text) : 0, buffer, size);
}

int CURL::Create(const char *text, size_t length, char *buffer, int size, bool lower) {
  Reset();
  // Reset has already emptied the key, so a rejected text leaves it empty.
  if (!text || !text[0] || text[0] == ' ' || text[0] == '\t' || strcmp(text, "*") == 0) return 1;
  int n = static_cast<int>(length);
  if (text[n - 1] == '/') n--;
  bool wild = false;
  if (n > 0 && text[n - 1] == '*' && !memchr(text, '*', static_cast<size_t>(n - 1))) {
    wild = true;
    n--;
    if (n > 0 && text[n - 1] == '/') n--;
  }
  if (n == 0) return 1;
  // n < size leaves room for the NUL written below; a text of size characters or more gets its own
  // allocation instead.
  if (buffer && n < size) {
    m_text = buffer;
    m_borrowed = true;
  } else {
    m_text = new (std::nothrow) char[n + 1];
    // Out of memory: returns 2 with the key still empty.
    if (!m_text) return 2;
  }
  // Lowers while copying. Without lowering, a buffer that is the text itself already holds the
  // bytes, so no copy is made.
  if (lower)
    LowerInto(m_text, text, static_cast<size_t>(n));
  else if (m_text != text)
    memcpy(m_text, text, static_cast<size_t>(n));
  m_text[n] = '\0';
  m_len = n;
  m_wild = wild;
  return 0;
}

// out needs m_len + 3 bytes for a wildcard key and m_len + 1 otherwise. With out null only the
// length comes back, which UrlText and GetURLList use to size their buffers.
int CURL::URL(char *out) const {
  if (!m_text) {
    if (out) out[0] = '\0';
    return 0;
  }
  if (out) {
    memcpy(out, m_text, static_cast<size_t>(m_len));
    if (m_wild) {
      out[m_len] = '/';
      out[m_len + 1] = '*';
      out[m_len + 2] = '\0';
    } else {
      out[m_len] = '\0';
    }
  }
  return m_wild ? m_len + 2 : m_len;
}

// Example: text "ab", wildcard, so full is 4. With size 4, n is 3 and out is "ab/". With size 2,
// out is "a". With size 1, out is empty. Every case returns 4.
int CURL::URL(char *out, int size) const {
  int full = URL(nullptr);
  if (!out || size <= 0) return full;
  if (full < size) {
    URL(out);
    return full;
  }
  int n = size - 1;
  int fromText = n < m_len ? n : m_len;
  if (fromText > 0) memcpy(out, m_text, static_cast<size_t>(fromText));
  static const char kTail[] = "/*";
  // At most the '/' is added. For a plain key full equals m_len, so n < m_len here; for a wildcard
  // key n is at most m_len + 1, and kTail[i - m_len] then starts at '/'.
  for (int i = fromText; i < n; i++) out[i] = kTail[i - m_len];
  out[n] = '\0';
  return full;
}

// Example: wildcard "a.com/x" covers "a.com/x" (with or without the flag) and "a.com/x/y", but not
// "a.com/xy". A plain "a.com/x" covers only a plain "a.com/x". An empty key covers nothing but
// another empty key.
bool CURL::Contains(const CURL &other) const {
  if (!other.m_text) return true;
  if (!m_text || !m_wild) {
    return !other.m_wild && m_text && other.m_len == m_len &&
           memcmp(other.m_text, m_text, static_cast<size_t>(m_len)) == 0;
  }
  if (other.m_len < m_len || memcmp(other.m_text, m_text, static_cast<size_t>(m_len)) != 0) {
    return false;
  }
  return other.m_len == m_len || other.m_text[m_len] == '/';
}

// Example order: "a-b" < "a" < "a/b" < "a0", because the end of "a" reads as '/' (0x2F), above '-'
// and below '0'. Equal texts compare equal whatever their wildcard flags.
bool CURL::operator<(const CURL &other) const {
  if (!m_text) return other.m_text != nullptr;
  if (!other.m_text) return false;
  int m = m_len < other.m_len ? m_len : other.m_len;
  int c = memcmp(m_text, other.m_text, static_cast<size_t>(m));
  if (c != 0) return c < 0;
  // The end of a text counts as '/', so a key sorts right before its sub-keys.
  unsigned char a = m < m_len ? static_cast<unsigned char>(m_text[m]) : '/';
  unsigned char b = m < other.m_len ? static_cast<unsigned char>(other.m_text[m]) : '/';
  if (a != b) return a < b;
  return m_len < other.m_len;
}

// Gives the answers of Contains followed by operator<, but reads the common prefix of the two
// texts only once per node.
bool CURL::ContainsOrOrder(const CURL &other, bool &before) const {
  if (!m_text || !other.m_text) {
    if (Contains(other)) return true;
    before = *this < other;
    return false;
  }
  // Both texts hold a character at least; most keys met on a walk differ in the first.
  unsigned char a = static_cast<unsigned char>(m_text[0]);
  unsigned char b = static_cast<unsigned char>(other.m_text[0]);
  // A first byte that differs decides the order exactly as memcmp would.
  if (a != b) {
    before = a < b;
    return false;
  }
  int m = m_len < other.m_len ? m_len : other.m_len;
  int c = memcmp(m_text, other.m_text, static_cast<size_t>(m));
  if (c != 0) {
    before = c < 0;
    return false;
  }
  // The coverage test of Contains, for two non-empty keys with equal prefixes.
  if (m_wild ? other.m_len == m_len || (other.m_len > m_len && other.m_text[m_len] == '/')
             : !other.m_wild && other.m_len == m_len)
    return true;
  a = m < m_len ? static_cast<unsigned char>(m_text[m]) : '/';
  b = m < other.m_len ? static_cast<unsigned char>(other.m_text[m]) : '/';
  before = a != b ? a < b : m_len < other.m_len;
  return false;
}

// Example: "a*b" is an expression. A wildcard "a.com/x" is not, since its '*' comes only from the
// flag. A non-empty key has m_len of at least 1, so m_len - 1 does not wrap.
bool CURL::IsExpression() const {
  if (!m_text) return false;
  // The URL text is the text plus "/*" for a wildcard; only its last byte may be '*'.
  size_t scan = m_wild ? static_cast<size_t>(m_len) : static_cast<size_t>(m_len - 1);
  return memchr(m_text, '*', scan) != nullptr;
}

// ---- CURLList ----

CURLList::CURLList() : m_tree(&m_nil, &m_nil) {
  // The sentinel links to itself and is black, so the tree's leaves and the root's parent read as
  // black nodes.
  m_nil.left = m_nil.right = m_nil.parent = &m_nil;
  m_nil.colour = kBlack;
}

CURLList::CURLList(const CURLList &other) : CURLList() {
  // This list is whole once the delegated constructor ends: when a copy below throws, its
  // destructor frees what was copied so far.
  CScopedLock lock(other.m_cs);
  m_tree.CopyFrom(other.m_tree, [](const CURLListNode *n) { return new CURLListNode{n->key}; });
  // tail always points at the link to fill next, so the copied chain keeps other's order, most
  // recent first.
  CURLListNode **tail = &m_exprHead;
  for (const CURLListNode *n = other.m_exprHead; n; n = n->parent) {
    *tail = new CURLListNode{n->key};
    (*tail)->colour = kExpression;
    tail = &(*tail)->parent;
  }
  m_exprs = other.m_exprs;
}

// Tree nodes are freed through the Clear callback and chain nodes along their parent links, all
// under the list's own lock.
CURLList::~CURLList() {
  CScopedLock lock(m_cs);
  m_tree.Clear([](CURLListNode *n) { delete n; });
  while (m_exprHead) {
    CURLListNode *next = m_exprHead->parent;
    delete m_exprHead;
    m_exprHead = next;
  }
  m_exprs.Clear();
}

void CURLList::Add(const CURL &key) {
  CScopedLock lock(m_cs);
  CURLListNode *z = new CURLListNode;
  z->key = key;
  // An expression key never enters the tree. Its URL text goes into m_exprs for matching, and its
  // node goes to the head of the chain for Remove and the walk.
  if (key.IsExpression()) {
    UrlText text(key);
    m_exprs.add(text.c_str());
    z->colour = kExpression;
    z->parent = m_exprHead;
    m_exprHead = z;
    return;
  }
  m_tree.Insert(z, [](const CURLListNode *a, const CURLListNode *b) { return a->key < b->key; });
}

bool CURLList::Remove(const CURL &key) {
  CScopedLock lock(m_cs);
  if (key.IsExpression()) {
    UrlText text(key);
    CURLListNode *prev = nullptr;
    // Chain entries are compared by full URL text, so text and wildcard flag must both match; the
    // first match from the head is removed.
    for (CURLListNode *n = m_exprHead; n; prev = n, n = n->parent) {
      UrlText nt(n->key);
      if (strcmp(nt.c_str(), text.c_str()) != 0) continue;
      (prev ? prev->parent : m_exprHead) = n->parent;
      delete n;
      // The pattern list drops every copy of the text; put back one per node left.
      m_exprs.remove(text.c_str());
      for (CURLListNode *m = m_exprHead; m; m = m->parent) {
        UrlText mt(m->key);
        if (strcmp(mt.c_str(), text.c_str()) == 0) m_exprs.add(text.c_str());
      }
      return true;
    }
    m_exprs.remove(text.c_str());
    return false;
  }
  // Keys of equal text (whatever their wildcard flag) form one run in key order;
  // look through the whole run, since a rotation may put the wanted one on either
  // side of an equal-text key with the other flag.
  CURLListNode *first = nullptr;
  // Lower-bound search: ends on the leftmost node not less than key, the first of the equal-text
  // run, or null when every key is smaller.
  for (CURLListNode *x = m_tree.Root(); !IsNil(x);) {
    if (x->key < key) {
      x = x->right;
    } else {
      first = x;
      x = x->left;
    }
  }
  for (CURLListNode *n = first; n && !(key < n->key); n = m_tree.Next(n)) {
    // Covering each other means the same text and the same flag; a wildcard covers its plain twin,
    // but not the reverse.
    if (n->key.Contains(key) && key.Contains(n->key)) {
      m_tree.Erase(n);
      delete n;
      return true;
    }
  }
  return false;
}

bool CURLList::Contains(const CURL &key, CURL &found) {
  CScopedLock lock(m_cs);
  // Tries only the search path. A covering node ends the search; otherwise it moves right past
  // smaller keys and left at equal or larger ones.
  for (CURLListNode *x = m_tree.Root(); !IsNil(x); x = (x->key < key) ? x->right : x->left) {
    if (x->key.Contains(key)) {
      found = x->key;
      return true;
    }
  }
  // m_exprs is asked only when it holds a pattern; the pattern it reports is turned back into a
  // key by Create, lower-cased and with the flag set from a trailing '*'.
  if (m_exprs.count() == 0) return false;
  UrlText text(key);
  char pattern[1024];
  if (!m_exprs.contains(text.c_str(), pattern, sizeof pattern)) return false;
  found.Create(pattern);
  return true;
}

bool CURLList::Covers(const CURL &key) const {
  for (const CURLListNode *x = m_tree.Root(); !IsNil(x);) {
    bool before;
    // before true means the node's key is less than key, so the search turns right.
    if (x->key.ContainsOrOrder(key, before)) return true;
    x = before ? x->right : x->left;
  }
  if (m_exprs.count() == 0) return false;
  UrlText text(key);
  char pattern[1024];
  return m_exprs.contains(text.c_str(), pattern, sizeof pattern);
}

bool CURLList::Contained(const CURL &key, CURL &found) {
  CScopedLock lock(m_cs);
  UrlText text(key);
  // An expression key cannot be tested with Contains, so it is built into an Expression once, and
  // each node's URL text on the key's search path is checked against it.
  if (key.IsExpression()) {
    Expression e(text.c_str());
    for (CURLListNode *x = m_tree.Root(); !IsNil(x); x = (x->key < key) ? x->right : x->left) {
      UrlText nt(x->key);
      if (e.check(nt.c_str())) {
        found = x->key;
        return true;
      }
    }
  } else {
    for (CURLListNode *x = m_tree.Root(); !IsNil(x); x = (x->key < key) ? x->right : x->left) {
      if (key.Contains(x->key)) {
        found = x->key;
        return true;
      }
    }
  }
  if (m_exprs.count() == 0) return false;
  char pattern[1024];
  // found is built from the pattern m_exprs reports, as in Contains.
  if (!m_exprs.contained(text.c_str(), pattern, sizeof pattern)) return false;
  found.Create(pattern);
  return true;
}

// The walk starts at the tree's first key in order; when the tree gives none, it starts at the
// chain head.
CURLListNode *CURLList::GetFirstPosition() const {
  CURLListNode *first = m_tree.First();
  return first ? first : m_exprHead;
}

CURLListNode *CURLList::GetNextPosition(CURLListNode *pos) const {
  if (!pos) return nullptr;
  // Chain nodes link through parent and end in null; after the tree's last node the walk moves on
  // to the chain.
  if (pos->colour == kExpression) return pos->parent;
  CURLListNode *next = m_tree.Next(pos);
  return next ? next : m_exprHead;
}

void CURLList::GetAtPosition(CURLListNode *pos, CURL &key) const {
  if (pos) key = pos->key;
}

// The caller's list is emptied before the lock is taken; only the walk runs under m_cs.
void CURLList::GetURLList(CPtrList &list) {
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
  CScopedLock lock(m_cs);
  for (CURLListNode *p = GetFirstPosition(); p; p = GetNextPosition(p)) {
    // URL(nullptr) gives the length without the NUL, hence the + 1.
    char *text = new char[p->key.URL(nullptr) + 1];
    p->key.URL(text);
    list.AddTail(text);
  }
}

// Counts from 1 along the walk, so each call is linear in n. An n below 1 or past the end gives 0,
// which a found key never returns, since a key's text is never empty.
int CURLList::GetAtIndex(int n, char *out, int size) {
  if (n < 1) return 0;
  CScopedLock lock(m_cs);
  int i = 1;
  for (CURLListNode *p = GetFirstPosition(); p; p = GetNextPosition(p), i++) {
    if (i == n) return p->key.URL(out, size);
  }
  return 0;
}
