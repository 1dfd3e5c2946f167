/*
 * Splits configuration text into tokens, one line at a time. The text comes from a plain file,
 * from a file read line by line through m_des, or from memory. FillTokens refills the token queue
 * only when it is empty; Peek shows the front token and Consume drops it. The Get*Parameter calls
 * expect a keyword token followed by a value token, and consume both on success.
 */
#include "foundation/files/Parser.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char *Dup(const char *begin, size_t n) {
  char *t = new char[n + 1];
  if (n) memcpy(t, begin, n);
  t[n] = 0;
  return t;
}
}  // namespace

CParser::CParser() {}

CParser::~CParser() {
  Close();
}

void CParser::ClearTokens() {
  m_tokens.clear();
}

void CParser::Close() {
  m_file.Close();
  ClearTokens();
  m_source = m_cursor = nullptr;
}

bool CParser::Create(const char *path, const char *key) {
  Close();
  m_enciphered = false;
  m_fromFile = true;
  if (!path) return false;
  if (key) {
    // A key that m_des rejects fails before the file is opened.
    if (!m_des.SetKey(key)) return false;
    m_file = CCheckedFile(path, "rb");
    m_enciphered = true;
  } else {
    m_file = CCheckedFile(path, "r");
  }
  return m_file.IsOpen();
}

bool CParser::Create_bloqueos(const char *source, bool fromFile) {
  if (fromFile) return Create(source, nullptr);
  Close();
  m_enciphered = false;
  m_fromFile = false;
  if (!source) return false;
  m_source = m_cursor = source;
  return true;
}

bool CParser::ReadLine(std::string &line) {
  line.clear();
  if (!m_fromFile) {
    if (!m_cursor || !*m_cursor) return false;
    const char *nl = strchr(m_cursor, '\n');
    size_t n = nl ? static_cast<size_t>(nl - m_cursor) : strlen(m_cursor);
    line.assign(m_cursor, n < kMaxLine ? n : kMaxLine);
    // The +1 steps over the newline. A last line without one leaves the cursor on the NUL, which
    // the next call reports as the end.
    m_cursor += nl ? n + 1 : n;
    return true;
  }
  if (!m_file) return false;
  if (m_enciphered) {
    char *text = nullptr;
    bool ok = m_des.DecryptLine(m_file.Get(), text);
    if (!ok || !text) {
      delete[] text;
      return false;
    }
    size_t n = strlen(text);
    line.assign(text, n < kMaxLine ? n : kMaxLine);
    memset(text, 0, n);
    delete[] text;
    return true;
  }
  int c = getc(m_file.Get());
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    // Characters past kMaxLine are read and dropped, so the next line still starts after the
    // newline.
    if (line.size() < kMaxLine) line += static_cast<char>(c);
    c = getc(m_file.Get());
  }
  return true;
}

bool CParser::FillTokens() {
  std::string line;
  // Blank and comment-only lines add no tokens, so the loop keeps reading until a line gives one
  // or the source ends.
  while (m_tokens.empty()) {
    if (!ReadLine(line)) return false;
    const char *p = line.c_str();  // a NUL byte ends the line's text
    // A '#' ends the tokens even inside quotes, because the line is cut before it is split.
    const char *hash = strchr(p, '#');
    const char *end = hash ? hash : p + strlen(p);
    while (p < end) {
      while (p < end && IsSeparator(*p)) ++p;
      if (p >= end) break;
      if (*p == '"') {
        const char *start = ++p;
        const char *q = static_cast<const char *>(memchr(start, '"', end - start));
        const char *stop = q ? q : end;
        m_tokens.emplace_back(start, stop - start);
        // An unclosed quote runs to the end of the line; "" gives an empty token.
        p = q ? q + 1 : end;
      } else {
        const char *start = p;
        while (p < end && !IsSeparator(*p)) ++p;
        m_tokens.emplace_back(start, p - start);
      }
    }
  }
  return true;
}

const char *CParser::Peek() {
  if (!FillTokens()) return nullptr;
  return m_tokens.front().c_str();
}

void CParser::Consume() {
  if (!m_tokens.empty()) m_tokens.pop_front();
}

int CParser::GetToken(char *out) {
  const char *t = Peek();
  if (!t) {
    if (out) *out = 0;
    return -1;
  }
  size_t n = strlen(t);
  if (out) memcpy(out, t, n + 1);
  return static_cast<int>(n);
}

int CParser::GetToken(char *out, int size) {
  const char *t = Peek();
  if (!t) {
    if (out && size > 0) *out = 0;
    return -1;
  }
  size_t n = strlen(t);
  if (out && size > 0) {
    // Returns the full length, so a caller can detect truncation: token "abcdef" with size 4 gives
    // "abc" and returns 6.
    size_t c = n < static_cast<size_t>(size - 1) ? n : static_cast<size_t>(size - 1);
    memcpy(out, t, c);
    out[c] = 0;
  }
  return static_cast<int>(n);
}

int CParser::GetToken(std::string &out) {
  const char *t = Peek();
  if (!t) {
    out.clear();
    return -1;
  }
  out = t;
  return static_cast<int>(out.size());
}

bool CParser::NextToken(const char *keyword) {
  const char *t = Peek();
  if (!t) return false;
  bool match = !keyword || strcmp(t, keyword) == 0;
  // The token is consumed even when it does not match.
  Consume();
  return match;
}

bool CParser::GetIntParameter(const char *keyword, int &value) {
  if (!NextToken(keyword)) return false;
  const char *t = Peek();
  if (!t) return false;
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(t, &end, 10);
  // strtoll reads a leading number, so "12abc" gives 12, and an out-of-range value is clamped to
  // int. A token with no digits is left unconsumed.
  if (end == t) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  value = static_cast<int>(v);
  Consume();
  return true;
}

bool CParser::GetStringParameter(const char *keyword, char *&value) {
  // The previous string is freed first, and the caller owns the new[] result.
  delete[] value;
  value = nullptr;
  if (!NextToken(keyword)) return false;
  const char *t = Peek();
  if (!t) return false;
  value = Dup(t, strlen(t));
  Consume();
  return true;
}

bool CParser::GetStringParameter(const char *keyword, std::string &value) {
  value.clear();
  if (!NextToken(keyword)) return false;
  const char *t = Peek();
  if (!t) return false;
  value = t;
  Consume();
  return true;
}

bool CParser::GetBoolParameter(const char *keyword, bool &value) {
  if (!NextToken(keyword)) return false;
  const char *t = Peek();
  if (!t) return false;
  // Only the exact text "TRUE" gives true; "true" or "1" gives false.
  value = strcmp(t, "TRUE") == 0;
  Consume();
  return true;
}
