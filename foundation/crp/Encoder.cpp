/*
 * Implements the keyed block stream. read() loads one block (magic, enciphered length, enciphered
 * LZRW1 payload) or one plain piece into m_data. AssembleLine, GetNumberOfLines and getBuffer hand
 * out that data from m_pos, using Refill to move to the next block. Writers gather lines in m_data
 * until flush() compresses and enciphers them as blocks. m_keys advances over the length field and
 * the payload, so its position carries on from block to block. Error() keeps the first failure and
 * ends the input.
 */
#include "foundation/crp/Encoder.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "foundation/crp/Lzrw1.h"

const unsigned char Encoder::kMagic[7] = {'c', 'r', 'p', '1', '.', '0', 0};

namespace {
constexpr unsigned int kHeaderLen = 18;
constexpr unsigned int kLengthField = 11;
// Parsing stops once the value passes this bound, so len * 10 + 9 never overflows uint32_t.
constexpr uint32_t kParseLimit = 200000000;
// Payload bytes are read in steps of this size, so a length field that promises more
// than the input holds never makes a large allocation.
constexpr unsigned int kReadStep = 1u << 20;
// Decoded data of one written block; keeps even a stored payload far below the
// reader's limit of 10,000,000 bytes.
constexpr unsigned int kMaxBlockData = 8u << 20;
// Longest line a reader assembles: far above the writer's 20,971,520, far below INT_MAX.
constexpr size_t kMaxReadLine = 256u << 20;
}  // namespace

Encoder::Encoder(const unsigned char *key, bool reader, bool blocks)
    : m_reader(reader), m_keys(key), m_blocks(blocks) {}

Encoder::~Encoder() {}

void Encoder::Error(int code) {
  if (!m_error) m_error = code;
  m_eoi = true;
}

bool Encoder::eof() const {
  if (!m_reader || m_error) return true;
  return m_eoi && m_pos >= m_dataLen;
}

unsigned int Encoder::readFully(unsigned char *buffer, unsigned int n) {
  unsigned int got = 0;
  while (got < n && !m_eoi) {
    unsigned int r = readBuffer(buffer + got, n - got);
    if (r == 0) {
      m_eoi = true;
      break;
    }
    got += r;
  }
  return got;
}

int Encoder::read() {
  m_pos = m_dataLen = 0;
  if (m_eoi || !m_reader) return m_error;

  unsigned char head[kHeaderLen];
  unsigned int got = readFully(head, kHeaderLen);
  // Seven matching bytes choose block mode, and fewer than 18 bytes is then a short header. Any
  // other start is plain text, including a stream under 7 bytes.
  if (got > 6 && memcmp(head, kMagic, 7) == 0) {
    m_blocks = true;
    if (got < kHeaderLen) {
      Error(kErrShortHeader);
      return m_error;
    }
    // Deciphering the length field moves m_keys on by 11 bytes, matching writeHeader, so the
    // payload lines up with the key stream.
    m_keys.Decipher(head + 7, kLengthField);
    uint32_t len = 0;
    for (unsigned int i = 0; i < kLengthField; ++i) {
      unsigned char c = head[7 + i];
      if (c == ' ') continue;
      if (c < '0' || c > '9') {
        Error(kErrBadLength);
        return m_error;
      }
      len = len * 10 + (c - '0');
      if (len > kParseLimit) {
        Error(kErrShortPayload);
        return m_error;
      }
    }
    if (len == 0 || len > kMaxPayload) {
      Error(kErrBadLength);
      return m_error;
    }
    m_blockLen = static_cast<int>(len);

    m_raw.clear();
    unsigned int have = 0;
    while (have < len) {
      // The buffer grows one step at a time, so a cut-off file that claims 10,000,000 bytes
      // allocates only what arrived plus one step.
      unsigned int step = std::min(kReadStep, len - have);
      m_raw.resize(have + step);
      unsigned int r = readFully(m_raw.data() + have, step);
      have += r;
      if (r < step) break;
    }
    if (have < len) {
      Error(kErrShortPayload);
      return m_error;
    }
    m_keys.Decipher(m_raw.data(), len);

    // The output buffer starts at five times the payload and grows by a third after each no-room
    // result, up to 9 * len + 64. For example, len 100 tries 500, 666 and 888, then fails at 1184.
    uint64_t cap = 5ull * len;
    const uint64_t maxCap = 9ull * len + 64;
    for (;;) {
      m_data.resize(static_cast<size_t>(cap) + 256);
      uint32_t out = 0;
      int rc = klv::foundation::Lzrw1Decompress(m_raw.data(), len, m_data.data(),
                                                static_cast<uint32_t>(cap), &out);
      if (rc == klv::foundation::kLzrw1Ok) {
        m_dataLen = out;
        break;
      }
      if (rc == klv::foundation::kLzrw1NoRoom) {
        cap = cap * 4 / 3;
        if (cap > maxCap) rc = klv::foundation::kLzrw1Bad;
      }
      if (rc == klv::foundation::kLzrw1Bad) {
        Error(kErrDecode);
        return m_error;
      }
    }
    return m_error;
  }

  m_blocks = false;
  m_data.resize(kPlainPiece);
  memcpy(m_data.data(), head, got);
  got += readFully(m_data.data() + got, kPlainPiece - got);
  m_dataLen = got;
  m_blockLen = 0;
  return m_error;
}

bool Encoder::Refill() {
  // This loops so that a block which decodes to no bytes is passed over.
  while (m_pos >= m_dataLen) {
    if (m_eoi || m_error) return false;
    read();
  }
  return true;
}

int Encoder::AssembleLine() {
  m_line.clear();
  if (!Refill()) return 0;
  for (;;) {
    const unsigned char *p = m_data.data() + m_pos;
    size_t avail = m_dataLen - m_pos;
    const unsigned char *nl = static_cast<const unsigned char *>(memchr(p, '\n', avail));
    size_t take = nl ? static_cast<size_t>(nl - p) : avail;
    // The limit counts bytes across blocks, so a stream with no line feed cannot grow m_line
    // without bound.
    if (m_line.size() + take > kMaxReadLine) {
      Error(kErrDecode);
      return 1;
    }
    // Without a carriage return the piece is appended whole; otherwise each '\r' is dropped,
    // including one in mid-line.
    if (!memchr(p, '\r', take)) {
      m_line.append(reinterpret_cast<const char *>(p), take);
    } else {
      for (size_t i = 0; i < take; ++i)
        if (p[i] != '\r') m_line.push_back(static_cast<char>(p[i]));
    }
    m_pos += static_cast<unsigned int>(take);
    if (nl) {
      ++m_pos;
      Refill();  // so that eof() is exact right after the last line
      return 1;
    }
    if (!Refill()) return 1;  // the input ended inside the line
  }
}

int Encoder::getLineLength() {
  if (m_error || !m_reader) return 0;
  AssembleLine();
  if (m_error) return 0;
  return static_cast<int>(m_line.size());
}

int Encoder::getLine(char *out, int size) {
  if (m_error) return m_error;
  int len = static_cast<int>(m_line.size());
  // A too-small buffer returns 0 and keeps the line, so the caller can retry with getLineLength()
  // + 1.
  if (!out || size < len + 1) return 0;
  memcpy(out, m_line.data(), len);
  out[len] = 0;
  m_line.clear();
  return len;
}

int Encoder::nextLine(std::string &line) {
  line.clear();
  if (m_error) return m_error;
  if (!m_reader) return 0;
  int got = AssembleLine();
  if (m_error) return m_error;
  if (!got) return 0;
  line.swap(m_line);
  m_line.clear();
  return 1;
}

int Encoder::getBuffer(char *out, int copy) {
  if (m_error) return m_error;
  if (copy && out && m_dataLen) memcpy(out, m_data.data(), m_dataLen);
  return static_cast<int>(m_dataLen);
}

int Encoder::GetNumberOfLines(const char *marker, int n) {
  if (m_error) return m_error;
  m_line.clear();
  if (eof()) return 0;
  int count = 0;
  int matched = 0;  // marker bytes matched at the current line start; -1: not a marker line
  bool found = n <= 0;
  // matched carries progress through the marker across Refill calls, so a marker split between
  // blocks is still found. A line that stops matching is skipped with memchr up to its line feed
  // and counted.
  while (!found) {
    if (!Refill()) return m_error ? m_error : count;
    if (matched < 0) {
      const unsigned char *p = m_data.data() + m_pos;
      const void *nl = memchr(p, '\n', m_dataLen - m_pos);
      if (!nl) {
        m_pos = m_dataLen;
        continue;
      }
      m_pos += static_cast<unsigned int>(static_cast<const unsigned char *>(nl) - p) + 1;
      if (count < INT_MAX) ++count;
      matched = 0;
      continue;
    }
    unsigned char c = m_data[m_pos++];
    if (c == static_cast<unsigned char>(marker[matched])) {
      if (++matched == n) found = true;
    } else if (c == '\n') {
      if (count < INT_MAX) ++count;
      matched = 0;
    } else {
      matched = -1;
    }
  }
  // Skip the rest of the marker line and its line feed.
  while (Refill()) {
    const unsigned char *p = m_data.data() + m_pos;
    const void *nl = memchr(p, '\n', m_dataLen - m_pos);
    if (nl) {
      m_pos += static_cast<unsigned int>(static_cast<const unsigned char *>(nl) - p) + 1;
      Refill();
      break;
    }
    m_pos = m_dataLen;
  }
  return m_error ? m_error : count;
}

int Encoder::putLine(const char *text, unsigned long n) {
  // The length check comes before the sticky error, so an overlong line returns -1 even on a
  // failed writer.
  if (n > kMaxLine) return -1;
  if (m_error) return m_error;
  if (m_reader) return kErrReader;
  if (m_blocks) {
    m_data.insert(m_data.end(), reinterpret_cast<const unsigned char *>(text),
                  reinterpret_cast<const unsigned char *>(text) + n);
    m_data.push_back('\n');
    m_dataLen = static_cast<unsigned int>(m_data.size());
    return m_error;
  }
  if (n && writeBuffer(reinterpret_cast<const unsigned char *>(text),
                       static_cast<unsigned int>(n)) < n) {
    Error(kErrWrite);
    return m_error;
  }
  static const unsigned char kLineFeed = '\n';
  if (writeBuffer(&kLineFeed, 1) < 1) Error(kErrWrite);
  return m_error;
}

int Encoder::putBuffer(const char *bytes, unsigned long n) {
  if (m_error) return m_error;
  if (m_reader) return kErrReader;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
  if (m_blocks) {
    m_data.insert(m_data.end(), p, p + n);
    m_dataLen = static_cast<unsigned int>(m_data.size());
    return flush();
  }
  while (n > 0 && !m_error) {
    // Plain writes go out in steps of at most 1 GiB, so each fits writeBuffer's unsigned int
    // count.
    unsigned int step = static_cast<unsigned int>(std::min<unsigned long>(n, 1u << 30));
    if (writeBuffer(p, step) < step) Error(kErrWrite);
    p += step;
    n -= step;
  }
  return m_error;
}

int Encoder::writeHeader(unsigned int length) {
  if (m_error) return m_error;
  if (writeBuffer(kMagic, 7) < 7) {
    Error(kErrMagicWrite);
    return m_error;
  }
  char field[kLengthField + 1];
  // The length is printed right-aligned in 11 characters; e.g. 42 becomes nine blanks then 42,
  // which the reader's blank skipping undoes.
  snprintf(field, sizeof(field), "%11d", static_cast<int>(length));
  m_keys.Encipher(reinterpret_cast<unsigned char *>(field), kLengthField);
  if (writeBuffer(reinterpret_cast<unsigned char *>(field), kLengthField) < kLengthField)
    Error(kErrWrite);
  return m_error;
}

int Encoder::WriteBlock(const unsigned char *data, unsigned int n) {
  // There are kLzrw1DstExtra spare bytes because the compressed form, or the stored copy with its
  // 4 flag bytes, can be longer than n.
  m_raw.resize(static_cast<size_t>(n) + klv::foundation::kLzrw1DstExtra);
  uint32_t len = klv::foundation::Lzrw1Compress(data, n, m_raw.data());
  if (writeHeader(len)) return m_error;
  m_keys.Encipher(m_raw.data(), len);
  if (writeBuffer(m_raw.data(), len) < len) Error(kErrWrite);
  return m_error;
}

int Encoder::flush() {
  if (m_error) return m_error;
  if (m_reader) return kErrReader;
  if (!m_blocks) return m_error;
  size_t total = m_data.size();
  // With kMaxBlockData at 8 MiB, 20 MiB waiting go out as blocks of 8, 8 and 4 MiB. A write error
  // stops the loop, but the waiting data is cleared either way.
  for (size_t off = 0; off < total && !m_error; off += kMaxBlockData) {
    unsigned int n = static_cast<unsigned int>(std::min<size_t>(kMaxBlockData, total - off));
    WriteBlock(m_data.data() + off, n);
  }
  m_data.clear();
  m_dataLen = 0;
  return m_error;
}

void Encoder::FlushLinea() {
  std::string().swap(m_line);
}

void Encoder::ReallocateLine() {
  size_t undelivered = m_dataLen > m_pos ? m_dataLen - m_pos : 0;
  // This reserves 524,289 bytes when at most 524,288 are undelivered, otherwise twice the
  // remainder plus one; e.g. 1,000,000 undelivered reserves 2,000,001 more.
  size_t grow = undelivered <= 524288 ? 524289 : 2 * undelivered + 1;
  m_line.reserve(m_line.size() + grow);
}
