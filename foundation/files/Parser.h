// CParser reads the keyword-and-value settings files as a stream of tokens. Grammar:
// lines of at most 1,024 characters (the rest of a longer line is skipped); leading
// blanks, tabs and carriage returns skipped; '#' starts a comment to the end of the line,
// also between quotes; tokens are separated by blanks, tabs and carriage returns; a
// token that begins with '"' runs to the next '"' (quotes dropped; nothing unescaped)
// or to the end of the line. A last line without a line feed is used like any other.
// A file is plain text, or (Create with an 8-character key) a sequence of DES-enciphered
// lines (DESCtl.h), each deciphered text taken as one line.
// Owns the open file and the queued tokens. A parser is a local object of one loader;
// no lock.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <deque>
#include <string>

#include "foundation/crypto/DESCtl.h"
#include "foundation/files/CheckedFile.h"

class CParser {
 public:
  // The longest line read; what follows on the line is skipped.
  static constexpr size_t kMaxLine = 1024;

  CParser();
  ~CParser();
  CParser(const CParser &) = delete;
  CParser &operator=(const CParser &) = delete;

  // Closes a previous file and drops queued tokens; opens path as plain text, or as
  // enciphered lines when key is given (false for a key that is not 8 characters).
  bool Create(const char *path, const char *key = nullptr);
  // fromFile: as Create(source) in plain mode. Otherwise tokens come from the text
  // source (same grammar, lines split at '\n'), which must outlive the parser.
  bool Create_bloqueos(const char *source, bool fromFile);

  // Length of the next token (not consumed), -1 at the end of the input. This form
  // copies into out when it is not null: out must hold the length + 1 (ask with null
  // first). Prefer the sized or std::string forms.
  int GetToken(char *out);
  // Copies at most size - 1 bytes, NUL-terminated; returns the full length.
  int GetToken(char *out, int size);
  int GetToken(std::string &out);
  // Consumes the next token; true when keyword is null or equals it exactly; false at
  // the end of the input (nothing consumed).
  bool NextToken(const char *keyword = nullptr);
  // The keyword token is consumed whether it matches or not. Then:
  // value read as a decimal integer (sign allowed, trailing characters ignored, clamped
  // to the int range); false, the token left queued, when it is no number.
  bool GetIntParameter(const char *keyword, int &value);
  // value is deleted (array delete) and set to null first, so it must be null or an
  // array-new text the caller owns; on success it is a new array-new text.
  bool GetStringParameter(const char *keyword, char *&value);
  bool GetStringParameter(const char *keyword, std::string &value);
  // value = (token == "TRUE").
  bool GetBoolParameter(const char *keyword, bool &value);

 private:
  void Close();
  void ClearTokens();
  bool ReadLine(std::string &line);
  bool FillTokens();
  const char *Peek();
  void Consume();

  CCheckedFile m_file;
  std::deque<std::string> m_tokens;  // the tokens read and not consumed, first token first
  CDESCtl m_des;
  bool m_enciphered = false;
  bool m_fromFile = true;
  const char *m_source = nullptr;
  const char *m_cursor = nullptr;
};
