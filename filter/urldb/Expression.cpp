/*
 * Compiles a '*' pattern once into its own copy plus the offset and length of each piece between
 * stars. check then compares the first piece at the text's start, searches the middle ones with
 * memmem, and compares or searches the last. ExpressionList keeps the expressions and their 16-bit
 * codes in two parallel vectors. Add, remove, copy and Clear always change both vectors together,
 * so index i of one belongs to index i of the other, and every walk and first match goes by that
 * index order.
 */
#include "filter/urldb/Expression.h"

#include <string.h>

#include <new>

#include "filter/categories/Mask.h"

namespace {

// Lengths are byte counts, not NUL-terminated lengths; a needle longer than the haystack is
// refused before memmem is called.
inline const char *Find(const char *hay, int hayLen, const char *needle, int needleLen) {
  if (hayLen < needleLen) return nullptr;
  return static_cast<const char *>(
      memmem(hay, static_cast<size_t>(hayLen), needle, static_cast<size_t>(needleLen)));
}

}  // namespace

Expression::Expression() = default;

Expression::Expression(const char *pattern) {
  setExpression(pattern);
}

Expression::Expression(const Expression &other) {
  *this = other;
}

Expression &Expression::operator=(const Expression &other) {
  if (this == &other) return *this;
  if (other.m_pattern) {
    m_pattern.reset(new char[other.m_len + 1]);
    memcpy(m_pattern.get(), other.m_pattern.get(), static_cast<size_t>(other.m_len) + 1);
  } else {
    m_pattern.reset();
  }
  m_len = other.m_len;
  m_nseg = other.m_nseg;
  memcpy(m_segOff, other.m_segOff, sizeof(m_segOff));
  memcpy(m_segLen, other.m_segLen, sizeof(m_segLen));
  return *this;
}

Expression::Expression(Expression &&other) noexcept {
  *this = std::move(other);
}

Expression &Expression::operator=(Expression &&other) noexcept {
  if (this == &other) return *this;
  m_pattern = std::move(other.m_pattern);
  m_len = other.m_len;
  m_nseg = other.m_nseg;
  memcpy(m_segOff, other.m_segOff, sizeof(m_segOff));
  memcpy(m_segLen, other.m_segLen, sizeof(m_segLen));
  // Leaves other empty, with a null pattern and no segments, so checking it matches nothing; its
  // segment arrays keep stale values that m_nseg = 0 hides.
  other.free();
  return *this;
}

Expression::~Expression() = default;

void Expression::free() {
  m_pattern.reset();
  m_len = 0;
  m_nseg = 0;
}

void Expression::setExpression(const char *pattern) {
  free();
  if (!pattern) return;
  m_len = static_cast<int>(strlen(pattern));
  m_pattern.reset(new char[m_len + 1]);
  memcpy(m_pattern.get(), pattern, static_cast<size_t>(m_len) + 1);

  // Segments are the pieces between '*' characters: a leading '*' opens no segment,
  // a trailing one closes the last, two adjacent ones make an empty segment.
  int start = (m_len > 0 && pattern[0] == '*') ? 1 : 0;
  // Example: "a**b" yields segments (0,1), (2,0) and (3,1); "*a*" yields only (1,1); a lone "*"
  // yields none.
  for (int i = start; i <= m_len; i++) {
    bool star = i < m_len && pattern[i] == '*';
    if (!star && i < m_len) continue;
    // At a star the piece is kept even when it is empty; at the pattern's end it is kept only when
    // text follows the last star.
    if (star || start < m_len) {
      if (m_nseg < kMaxSegments) {
        m_segOff[m_nseg] = start;
        m_segLen[m_nseg] = i - start;
        m_nseg++;
      }
    }
    start = i + 1;
  }
}

bool Expression::check(const char *text) const {
  if (!text) return false;
  return check(text, static_cast<int>(strlen(text)));
}

bool Expression::check(const char *text, int tlen) const {
  if (!m_pattern || !text) return false;
  const char *p = m_pattern.get();
  if (m_nseg == 0) return m_len > 0;  // a lone '*' matches everything
  bool leading = p[0] == '*';
  bool trailing = p[m_len - 1] == '*';
  int pos = 0, i = 0;
  if (!leading) {
    int l = m_segLen[0];
    // Without a leading '*' the first piece is anchored at offset 0; when the pattern holds no
    // star at all, the text must equal that piece whole.
    if (!trailing && m_nseg == 1) return tlen == l && memcmp(text, p, static_cast<size_t>(l)) == 0;
    if (tlen < l || memcmp(text, p + m_segOff[0], static_cast<size_t>(l)) != 0) return false;
    pos = l;
    i = 1;
    if (m_nseg == 1) return true;
  }
  // Middle pieces are found left to right, each at its earliest place after the previous one: for
  // "*a*b*c*" and text "xaybzc", "a" ends at pos 2, "b" at 4, and "c" is then searched from 4.
  for (; i < m_nseg - 1; i++) {
    const char *f = Find(text + pos, tlen - pos, p + m_segOff[i], m_segLen[i]);
    if (!f) return false;
    pos = static_cast<int>(f - text) + m_segLen[i];
  }
  const char *seg = p + m_segOff[m_nseg - 1];
  int l = m_segLen[m_nseg - 1];
  // Without a trailing '*', the last piece is compared against the text's final bytes.
  if (!trailing) return tlen >= l && memcmp(text + tlen - l, seg, static_cast<size_t>(l)) == 0;
  if (Find(text + pos, tlen - pos, seg, l)) return true;
  // "dir/*" also stands for "dir" itself at the end of the text.
  if (m_len >= 2 && p[m_len - 2] == '/' && l >= 1 && seg[l - 1] == '/') {
    // A last piece of just "/" leaves nothing to look for, so any text that got this far matches.
    if (l == 1) return true;
    const char *f = Find(text + pos, tlen - pos, seg, l - 1);
    return f && static_cast<int>(f - text) + l - 1 == tlen;
  }
  return false;
}

int Expression::getExpression(char *out, int size) const {
  if (!out || size <= 0) return m_len + 1;
  // An empty expression has a null buffer; n is then 0, only the NUL is written, and 1 is
  // returned.
  int n = m_len < size - 1 ? m_len : size - 1;
  if (n > 0) memcpy(out, m_pattern.get(), static_cast<size_t>(n));
  out[n] = '\0';
  return n + 1;
}

// The copy is built before this list is touched; the swaps cannot throw, and the old vectors are
// freed together with copy.
ExpressionList &ExpressionList::operator=(const ExpressionList &other) {
  if (this == &other) return *this;
  ExpressionList copy(other);
  m_exprs.swap(copy.m_exprs);
  m_codes.swap(copy.m_codes);
  return *this;
}

std::unique_ptr<ExpressionList> ExpressionList::Copy() const {
  try {
    return std::make_unique<ExpressionList>(*this);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void ExpressionList::Clear() {
  m_exprs.clear();
  m_exprs.shrink_to_fit();
  m_codes.clear();
  m_codes.shrink_to_fit();
}

void ExpressionList::add(const char *pattern, uint16_t code) {
  // Capacity grows by 100 at a time once at most one free slot remains. Reserving the codes to the
  // same capacity lets push_back run without reallocating after emplace_back has succeeded, which
  // keeps both vectors equal in length.
  if (m_exprs.size() + 2 > m_exprs.capacity()) {
    m_exprs.reserve(m_exprs.capacity() + 100);
    m_codes.reserve(m_exprs.capacity());
  }
  m_exprs.emplace_back(pattern);
  m_codes.push_back(code);
}

void ExpressionList::add(const char *pattern, int category, bool notList) {
  // Example: category 5 on a not list gives code 0x4005.
  add(pattern, static_cast<uint16_t>(category + (notList ? kNotBit : 0)));
}

bool ExpressionList::check(const char *text) const {
  if (!text) return false;
  int len = static_cast<int>(strlen(text));
  for (const Expression &e : m_exprs) {
    if (e.check(text, len)) return true;
  }
  return false;
}

bool ExpressionList::check(const char *text, CMask &yes, CMask &no) const {
  yes.ClearAll();
  no.ClearAll();
  if (!text) return false;
  int len = static_cast<int>(strlen(text));
  bool any = false;
  for (size_t i = 0; i < m_exprs.size(); i++) {
    if (!m_exprs[i].check(text, len)) continue;
    any = true;
    uint16_t code = m_codes[i];
    // 0x7FFF includes the not bit, so it is tested first; otherwise the not branch would set
    // category 0x3FFF.
    if ((code & kEveryCategory) == kEveryCategory) {
      no.SetAll();
    } else if (code & kNotBit) {
      // 0xBFFF clears the not bit: code 0x4005 sets category 5.
      no.Set(code & 0xBFFF);
    } else {
      yes.Set(code);
    }
  }
  return any;
}

int ExpressionList::getFirstPos(uint16_t code) const {
  return getNextPos(-1, code);
}

int ExpressionList::getNextPos(int pos, uint16_t code) const {
  if (pos < -1) pos = -1;
  for (size_t i = static_cast<size_t>(pos + 1); i < m_codes.size(); i++) {
    if (m_codes[i] == code) return static_cast<int>(i);
  }
  return -1;
}

int ExpressionList::getFirstPos(int category, bool notList) const {
  return getNextPos(-1, category, notList);
}

int ExpressionList::getNextPos(int pos, int category, bool notList) const {
  if (pos < -1) pos = -1;
  int want = category + (notList ? kNotBit : 0);
  for (size_t i = static_cast<size_t>(pos + 1); i < m_codes.size(); i++) {
    // On a not walk, every-category entries are returned as well, in list order with the others.
    if (m_codes[i] == want || (notList && m_codes[i] == kEveryCategory)) return static_cast<int>(i);
  }
  return -1;
}

int ExpressionList::getExpressionAt(int pos, char *out, int size) const {
  if (pos < 0 || pos >= count()) {
    if (out && size > 0) out[0] = '\0';
    return 0;
  }
  return m_exprs[static_cast<size_t>(pos)].getExpression(out, size);
}

bool ExpressionList::getCategoryAt(int pos, int &category, bool &notList) const {
  if (pos < 0 || pos >= count()) {
    category = -1;
    notList = false;
    return false;
  }
  uint16_t code = m_codes[static_cast<size_t>(pos)];
  // An every-category code 0x7FFF reads back as category 0x3FFF with notList true.
  category = code & 0xBFFF;
  notList = (code & kNotBit) != 0;
  return notList;
}

bool ExpressionList::remove(const char *pattern, uint16_t code) {
  if (!pattern) return false;
  bool removed = false;
  // Compacts in place: w is the next slot to keep, so survivors move down in order and both
  // vectors are cut to w at the end.
  size_t w = 0;
  for (size_t i = 0; i < m_exprs.size(); i++) {
    // The whole pattern is compared: a pattern longer than a 1,024-byte line must
    // still be removable.
    bool same = strcmp(m_exprs[i].pattern(), pattern) == 0;
    if (same && (code == kEveryCategory || m_codes[i] == code)) {
      removed = true;
      continue;
    }
    if (w != i) {
      m_exprs[w] = std::move(m_exprs[i]);
      m_codes[w] = m_codes[i];
    }
    w++;
  }
  m_exprs.resize(w);
  m_codes.resize(w);
  return removed;
}

bool ExpressionList::remove(const char *pattern, int category, bool notList) {
  int code = category;
  // 0x7FFF gets no not bit, so the call removes the pattern under any code.
  if (notList && category != kEveryCategory) code += kNotBit;
  return remove(pattern, static_cast<uint16_t>(code));
}

bool ExpressionList::contains(const char *text, char *out, int size) const {
  if (!text) return false;
  int len = static_cast<int>(strlen(text));
  // The loop stops at the first match in list order; out is left untouched when nothing matches.
  for (const Expression &e : m_exprs) {
    if (e.check(text, len)) {
      e.getExpression(out, size);
      return true;
    }
  }
  return false;
}

bool ExpressionList::contained(const char *pattern, char *out, int size) const {
  if (!pattern) return false;
  // The given pattern is compiled and each stored pattern is read as plain text: given "ab*", a
  // stored "abc*" is found because its text begins with "ab".
  Expression probe(pattern);
  for (const Expression &e : m_exprs) {
    if (probe.check(e.pattern(), e.length())) {
      e.getExpression(out, size);
      return true;
    }
  }
  return false;
}
