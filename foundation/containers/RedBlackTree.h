// CRedBlackTree is the balancing core shared by the project's sorted trees (CTreeStr,
// the URL trees of CURLList, the key tree of CBlockings): linking a new node and
// rebalancing, unlinking a node and rebalancing, and the in-order walk. It knows
// nothing of keys: each owner searches the tree with its own comparison and says where
// a new node goes (or gives an ordering for Insert).
//
// Node is any struct with the members left, right and parent (Node *) and an int
// colour member named by the Colour parameter (1 red, 0 black). Missing children are
// the sentinel given to the constructor, which must be black; the root's parent is the
// top value given (null, or the sentinel itself). The core never writes the sentinel,
// so one static sentinel may be shared by trees used on different threads.
//
// Ownership: nodes are allocated by the owner and handed to Insert/InsertAt; Erase
// only unlinks (the owner frees the node), Clear calls the owner's release function
// for every node. Thread-safety: none of its own; the owner's lock guards every call.
#pragma once

namespace klv::foundation {

template <typename Node, int Node::*Colour>
class CRedBlackTree {
 public:
  static constexpr int kBlack = 0;
  static constexpr int kRed = 1;

  CRedBlackTree(Node *nil, Node *top) : m_nil(nil), m_top(top), m_root(nil) {}
  CRedBlackTree(const CRedBlackTree &) = delete;
  CRedBlackTree &operator=(const CRedBlackTree &) = delete;

  // The root, the sentinel when the tree is empty.
  Node *Root() const { return m_root; }
  bool IsNil(const Node *n) const { return n == m_nil; }
  bool IsEmpty() const { return m_root == m_nil; }

  // The smallest node; null when the tree is empty.
  Node *First() const { return IsEmpty() ? nullptr : Minimum(m_root); }
  // The node after n (a node of this tree) in order; null after the largest.
  Node *Next(Node *n) const {
    if (!IsNil(n->right)) return Minimum(n->right);
    Node *up = n->parent;
    while (up != m_top && n == up->right) {
      n = up;
      up = up->parent;
    }
    return up == m_top ? nullptr : up;
  }

  // Links z as the left (asLeft) or right child of parent, where the owner's search
  // ended (parent null when the tree is empty), and rebalances. z's links and colour
  // are set here.
  void InsertAt(Node *z, Node *parent, bool asLeft) {
    Attach(z, parent, asLeft, kRed);
    InsertFixup(z);
  }
  // Links z after every node not greater than it by less(a, b) (a sorts before b), so
  // equal nodes stay in insertion order, and rebalances.
  template <typename Less>
  void Insert(Node *z, Less less) {
    Node *parent = nullptr;
    bool asLeft = false;
    for (Node *x = m_root; !IsNil(x); x = asLeft ? x->left : x->right) {
      parent = x;
      asLeft = less(z, x);
    }
    InsertAt(z, parent, asLeft);
  }

  // Unlinks z (a node of this tree) and rebalances; every other node keeps its place
  // in the walk. The caller frees z.
  void Erase(Node *z) {
    Node *x;        // the node moving into the emptied place, maybe the sentinel
    Node *xParent;  // its parent, kept apart so the sentinel is never written
    int removedColour = z->*Colour;
    if (IsNil(z->left) || IsNil(z->right)) {
      x = IsNil(z->left) ? z->right : z->left;
      xParent = z->parent;
      Transplant(z, x);
    } else {
      Node *y = Minimum(z->right);
      removedColour = y->*Colour;
      x = y->right;
      if (y->parent == z) {
        xParent = y;
      } else {
        xParent = y->parent;
        Transplant(y, x);
        y->right = z->right;
        y->right->parent = y;
      }
      Transplant(z, y);
      y->left = z->left;
      y->left->parent = y;
      y->*Colour = z->*Colour;
    }
    if (removedColour == kBlack) EraseFixup(x, xParent);
  }

  // Makes this tree, which must be empty, the same shape as other, node for node and
  // colour for colour, so that its walks and searches meet the copies in the order other's
  // meet the originals (equal nodes included). copy(node) gives a new node holding the
  // owner's part of other's node; its links and colour are set here. Uses no memory of
  // its own and no recursion. When copy throws, the nodes linked so far stay in this
  // tree, for Clear, and the exception goes on.
  template <typename Copy>
  void CopyFrom(const CRedBlackTree &other, Copy copy) {
    if (other.IsEmpty()) return;
    const Node *from = other.m_root;
    Node *to = Attach(copy(from), nullptr, false, from->*Colour);
    // A step goes down to a child of from not copied yet, or else back up; a copied child
    // is never the sentinel, so to's links tell which children are done.
    for (;;) {
      if (!other.IsNil(from->left) && IsNil(to->left)) {
        from = from->left;
        to = Attach(copy(from), to, true, from->*Colour);
      } else if (!other.IsNil(from->right) && IsNil(to->right)) {
        from = from->right;
        to = Attach(copy(from), to, false, from->*Colour);
      } else if (from == other.m_root) {
        return;
      } else {
        from = from->parent;
        to = to->parent;
      }
    }
  }

  // Unlinks every node and passes each to release (children before parents). Uses
  // no memory and no recursion, so any tree can be cleared.
  template <typename Release>
  void Clear(Release release) {
    Node *n = IsEmpty() ? nullptr : m_root;
    while (n) {
      if (!IsNil(n->left)) {
        n = n->left;
      } else if (!IsNil(n->right)) {
        n = n->right;
      } else {
        Node *up = n->parent == m_top ? nullptr : n->parent;
        if (up) (up->left == n ? up->left : up->right) = m_nil;
        release(n);
        n = up;
      }
    }
    m_root = m_nil;
  }

 private:
  using Link = Node *Node::*;

  static Link Other(Link side) { return side == &Node::left ? &Node::right : &Node::left; }
  static bool IsRed(const Node *n) { return n->*Colour == kRed; }

  Node *Minimum(Node *n) const {
    while (!IsNil(n->left)) n = n->left;
    return n;
  }

  // Attaches z without children as the left (asLeft) or right child of parent (as the root
  // when parent is null), with colour; no rebalancing. Returns z.
  Node *Attach(Node *z, Node *parent, bool asLeft, int colour) {
    z->left = z->right = m_nil;
    z->*Colour = colour;
    if (!parent) {
      z->parent = m_top;
      m_root = z;
    } else {
      z->parent = parent;
      (asLeft ? parent->left : parent->right) = z;
    }
    return z;
  }

  // Turns x down towards side: its child on the other side takes its place.
  // Rotate(x, &Node::left, &Node::right) is the usual left rotation.
  void Rotate(Node *x, Link side, Link other) {
    Node *y = x->*other;
    x->*other = y->*side;
    if (!IsNil(y->*side)) (y->*side)->parent = x;
    y->parent = x->parent;
    if (x->parent == m_top)
      m_root = y;
    else if (x == x->parent->*side)
      x->parent->*side = y;
    else
      x->parent->*other = y;
    y->*side = x;
    x->parent = y;
  }

  // Puts v (maybe the sentinel) where u hangs.
  void Transplant(Node *u, Node *v) {
    if (u->parent == m_top)
      m_root = v;
    else if (u == u->parent->left)
      u->parent->left = v;
    else
      u->parent->right = v;
    if (!IsNil(v)) v->parent = u->parent;
  }

  void InsertFixup(Node *x) {
    // x is red; a red parent is never the root, so the grandparent exists.
    while (x->parent != m_top && IsRed(x->parent)) {
      Node *p = x->parent;
      Node *g = p->parent;
      Link side = p == g->left ? &Node::left : &Node::right;
      Link other = Other(side);
      Node *uncle = g->*other;
      if (IsRed(uncle)) {
        p->*Colour = kBlack;
        uncle->*Colour = kBlack;
        g->*Colour = kRed;
        x = g;
      } else {
        if (x == p->*other) {
          x = p;
          Rotate(x, side, other);
          p = x->parent;
        }
        p->*Colour = kBlack;
        g->*Colour = kRed;
        Rotate(g, other, side);
      }
    }
    m_root->*Colour = kBlack;
  }

  // x carries an extra black; parent is its parent (x may be the sentinel). A
  // sibling of a doubly-black place always is a real node, so the side test is sound.
  void EraseFixup(Node *x, Node *parent) {
    while (x != m_root && !IsRed(x)) {
      Link side = x == parent->left ? &Node::left : &Node::right;
      Link other = Other(side);
      Node *w = parent->*other;
      if (IsRed(w)) {
        w->*Colour = kBlack;
        parent->*Colour = kRed;
        Rotate(parent, side, other);
        w = parent->*other;
      }
      if (!IsRed(w->left) && !IsRed(w->right)) {
        w->*Colour = kRed;
        x = parent;
        parent = x->parent;
      } else {
        if (!IsRed(w->*other)) {
          (w->*side)->*Colour = kBlack;
          w->*Colour = kRed;
          Rotate(w, other, side);
          w = parent->*other;
        }
        w->*Colour = parent->*Colour;
        parent->*Colour = kBlack;
        (w->*other)->*Colour = kBlack;
        Rotate(parent, side, other);
        x = m_root;
      }
    }
    if (!IsNil(x)) x->*Colour = kBlack;
  }

  Node *const m_nil;
  Node *const m_top;
  Node *m_root;
};

}  // namespace klv::foundation
