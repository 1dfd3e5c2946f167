// StringEncoder is the keyed encoder (Encoder.h) on memory. As a reader it reads the
// caller's buffer in place (not copied: it must stay valid while the reader lives) and
// decodes its first block or piece in the constructor. As a writer it collects the
// encoded bytes in a string of its own: getString()/getStringLen() give them (not
// NUL-terminated), valid until the next write or the encoder's end.
// One thread; no lock.
#pragma once

#include <vector>

#include "foundation/crp/Encoder.h"

class StringEncoder : public Encoder {
 public:
  // Reader (reader true) over n bytes of data; or a writer (reader false; data unused).
  StringEncoder(const unsigned char *key, char *data, unsigned int n, bool reader, bool blocks);
  StringEncoder(const char *key, char *data, unsigned int n, bool reader, bool blocks)
      : StringEncoder(reinterpret_cast<const unsigned char *>(key), data, n, reader, blocks) {}
  // Writer in block mode.
  explicit StringEncoder(const unsigned char *key);
  explicit StringEncoder(const char *key)
      : StringEncoder(reinterpret_cast<const unsigned char *>(key)) {}
  ~StringEncoder() override;

  const char *getString() const { return m_out.empty() ? "" : m_out.data(); }
  unsigned int getStringLen() const { return static_cast<unsigned int>(m_out.size()); }

  static constexpr unsigned int nStringIncrement = 512;

 protected:
  unsigned int readBuffer(unsigned char *buffer, unsigned int n) override;
  unsigned int writeBuffer(const unsigned char *bytes, unsigned int n) override;

 private:
  const char *m_in = nullptr;
  std::vector<char> m_out;
  unsigned int m_consumed = 0;
  unsigned int m_inSize = 0;
};
