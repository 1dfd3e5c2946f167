/*
 * Tokens are cut by writing a terminator after each one into the object's own copy, and the cursor
 * remembers where the last token ended.
 */
#include "filter/categories/Texto.h"

#include <string.h>

#include <string>

namespace {
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
}  // namespace

char *CTexto::Cut(size_t start) {
  while (start < m_len && IsBlank(m_copy[start])) start++;
  size_t end = start;
  while (end < m_len && !IsBlank(m_copy[end])) end++;
  m_copy[end] = '\0';
  m_cursor = end;
  return &m_copy[start];
}

char *CTexto::GetFirstToken(const char *text) {
  if (!text) text = "";
  m_len = strlen(text);
  m_copy.assign(text, text + m_len + 1);
  m_active = true;
  return Cut(0);
}

char *CTexto::GetNextToken() {
  if (!m_active || m_cursor >= m_len) return nullptr;
  // Cut left a terminator at m_cursor, so scanning resumes one past it. For "a b", "a" ends at 1,
  // and "b" is cut from 2 and ends at 3, the length, so the next call gives null.
  return Cut(m_cursor + 1);
}

char *CTexto::GetLine(FILE *file) {
  if (!file) return nullptr;
  std::string line;
  char buf[1024];
  bool any = false;
  while (fgets(buf, sizeof(buf), file)) {
    any = true;
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      break;
    }
  }
  if (!any) return nullptr;
  char *out = new char[line.size() + 1];
  memcpy(out, line.c_str(), line.size() + 1);
  return out;
}
