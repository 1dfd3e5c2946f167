// CTexto cuts a line of text into tokens separated by blanks and tabs. It keeps its
// own copy of the text: tokens point into that copy and stay valid until the next
// GetFirstToken or the destruction; the caller may free its text right away.
// One object belongs to one thread; no lock.
#pragma once

#include <stdio.h>

#include <vector>

class CTexto {
 public:
  CTexto() = default;
  ~CTexto() = default;
  CTexto(const CTexto &) = delete;
  CTexto &operator=(const CTexto &) = delete;

  // Copies text and returns its first token (empty for an empty or all-blank text).
  char *GetFirstToken(const char *text);
  // The next token; an empty token when only blanks were left, then null.
  char *GetNextToken();
  // One whole line of any length without its "\n", as a new[] text the caller frees
  // with delete[]; null at the end of the file with nothing read.
  static char *GetLine(FILE *file);

 private:
  char *Cut(size_t start);

  std::vector<char> m_copy;  // the text and its terminator
  size_t m_cursor = 0;
  size_t m_len = 0;
  bool m_active = false;
};
