// The line readers of the URL lists' loaders (CListO, CSearchUrl): one line at a time
// from a list file (through a FileEncoder) or from a section of a package. Each holds a
// reference to its source and a buffer for the current line; the text stays valid until
// the next call of Next. No lock: the list that reads holds its own.
#pragma once

#include <stddef.h>

#include <vector>

#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/FileEncoder.h"

namespace klv::filter {

// Lines of a list file. Next is false at the end, at an empty line and at a line that
// does not come whole; the reader's error() then tells a read error from the end.
class CFileLines {
 public:
  explicit CFileLines(FileEncoder &reader) : m_reader(reader) {}
  bool Next() {
    if (m_reader.eof()) return false;
    int n = m_reader.getLineLength();
    if (n <= 0) return false;
    m_buf.resize(static_cast<size_t>(n) + 1);
    if (m_reader.getLine(m_buf.data(), n + 1) != n) return false;
    m_len = n;
    return true;
  }
  const char *Text() const { return m_buf.data(); }
  int Length() const { return m_len; }

 private:
  FileEncoder &m_reader;
  std::vector<char> m_buf;
  int m_len = 0;
};

// Lines of a package section. Next is false at the section's end (an empty line ends it
// too) and after a read error or a line that does not come whole, which Failed tells.
class CSectionLines {
 public:
  explicit CSectionLines(CRPDecoder &decoder) : m_decoder(decoder) {}
  bool Next() {
    if (m_decoder.EndOfFile()) return false;
    int n = m_decoder.GetLineLength();
    if (n <= 0) {
      // The section's end, or a read error, which GetLine reports.
      char probe[1];
      m_failed = m_decoder.GetLine(probe, 1) < 0;
      return false;
    }
    m_buf.resize(static_cast<size_t>(n) + 1);
    if (m_decoder.GetLine(m_buf.data(), n + 1) != n) {
      m_failed = true;
      return false;
    }
    m_len = n;
    return true;
  }
  bool Failed() const { return m_failed; }
  const char *Text() const { return m_buf.data(); }
  int Length() const { return m_len; }

 private:
  CRPDecoder &m_decoder;
  std::vector<char> m_buf;
  int m_len = 0;
  bool m_failed = false;
};

}  // namespace klv::filter
