// Expression is a text pattern in which '*' stands for any run of characters (also
// an empty one). The URL lists keep the administrator's '*' patterns that are no
// plain trailing wildcard in an ExpressionList, each with a 16-bit list code in the
// format of the sorted URL list (category index, 0x4000 for a not list, 0x7FFF for
// every category). The directory settings use a single Expression on user names.
//
// Matching: a pattern without a leading '*' must begin the text; the pieces between
// '*' characters (at most kMaxSegments are recorded) are found left to right; a
// pattern without a trailing '*' must end the text; a pattern ending in "/*" also
// matches the text that stops right before that "/". A pattern without any '*'
// matches only the equal text.
//
// Both classes own their copies of the patterns. Neither takes a lock: the owner of
// a shared list (CListO, CSearchUrl, CURLList) guards it with its own.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

class CMask;

class Expression {
 public:
  static constexpr int kMaxSegments = 10;

  Expression();
  explicit Expression(const char *pattern);
  Expression(const Expression &other);
  Expression &operator=(const Expression &other);
  Expression(Expression &&other) noexcept;
  Expression &operator=(Expression &&other) noexcept;
  ~Expression();

  // Replaces the pattern (null empties the expression).
  void setExpression(const char *pattern);
  // Whether text matches; an empty expression matches nothing.
  bool check(const char *text) const;
  bool check(const char *text, int len) const;
  // Copies the pattern into out, cut to size - 1 characters, and a NUL; returns the
  // bytes copied with the NUL, or the pattern length + 1 when out is null or size 0.
  int getExpression(char *out, int size) const;
  // The pattern text (empty for an empty expression).
  const char *pattern() const { return m_pattern ? m_pattern.get() : ""; }
  int length() const { return m_len; }
  void free();

 private:
  std::unique_ptr<char[]> m_pattern;
  int m_len = 0;
  int m_nseg = 0;
  int m_segOff[kMaxSegments] = {};
  int m_segLen[kMaxSegments] = {};
};

class ExpressionList {
 public:
  static constexpr uint16_t kEveryCategory = 0x7FFF;
  static constexpr uint16_t kNotBit = 0x4000;

  ExpressionList() = default;
  ~ExpressionList() = default;
  // Copies hold the same patterns and codes in the same order (the walks and the first
  // match follow it). Both throw std::bad_alloc when memory runs out; the assignment then
  // leaves the list as it was.
  ExpressionList(const ExpressionList &) = default;
  ExpressionList &operator=(const ExpressionList &other);
  // A new copy of the list, or null when memory ran out (the lists' CopyFrom).
  std::unique_ptr<ExpressionList> Copy() const;

  void Clear();
  int count() const { return static_cast<int>(m_exprs.size()); }

  void add(const char *pattern, uint16_t code);
  void add(const char *pattern) { add(pattern, kEveryCategory); }
  void add(const char *pattern, int category, bool notList);

  bool check(const char *text) const;
  // Clears both masks, then for every matching expression sets its category in the
  // yes mask, or in the not mask for a not code; 0x7FFF sets the whole not mask.
  bool check(const char *text, CMask &yes, CMask &no) const;

  // Indexes whose code equals code; -1 when none.
  int getFirstPos(uint16_t code) const;
  int getNextPos(int pos, uint16_t code) const;
  // Indexes whose code is category (+ 0x4000 when notList), or 0x7FFF when notList.
  int getFirstPos(int category, bool notList) const;
  int getNextPos(int pos, int category, bool notList) const;
  int getExpressionAt(int pos, char *out, int size) const;
  // The code without the not bit into category, the not bit into notList; returns it.
  bool getCategoryAt(int pos, int &category, bool &notList) const;

  // Removes every expression of the code (any code for 0x7FFF) whose pattern equals
  // pattern; true when one was removed. Later expressions keep their order.
  bool remove(const char *pattern, uint16_t code);
  bool remove(const char *pattern) { return remove(pattern, kEveryCategory); }
  bool remove(const char *pattern, int category, bool notList);

  // The first expression matching text; its pattern goes to out (getExpression).
  bool contains(const char *text, char *out, int size) const;
  // The first stored pattern that the given pattern, as an expression, matches; that
  // stored pattern goes to out.
  bool contained(const char *pattern, char *out, int size) const;

 private:
  std::vector<Expression> m_exprs;
  std::vector<uint16_t> m_codes;
};
