/*
 * CBase64 packs one group (up to three bytes, or four alphabet characters) into a 24-bit
 * accumulator and hands out its characters or bytes from the top, resetting once the last one is
 * taken. CBase64Ctl feeds a whole text through it, draining each full group before the next input
 * byte and draining the partial last group at the end.
 */
#include "foundation/text/Base64.h"

#include <string.h>

#include <new>

namespace {

constexpr char BinaryToCBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each alphabet character, 255 for every other byte. Indexed by unsigned char,
// so bytes from 0x80 never give a negative index.
struct DecodeTable {
  unsigned char value[256];
};
constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  for (int i = 0; i < 256; ++i) t.value[i] = 255;
  for (int i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(BinaryToCBase64[i])] = i;
  return t;
}
constexpr DecodeTable CBase64ToBinary = MakeDecodeTable();

}  // namespace

void CBase64::Init() {
  m_nEncodeIn = m_nEncodeOut = m_nDecodeIn = m_nDecodeOut = 0;
  m_nEncodeAcc = m_nDecodeAcc = 0;
}

bool CBase64::AddByteToEncode(unsigned char b) {
  if (m_nEncodeIn >= 3) return false;
  // Byte k of a group lands at bits 16 - 8k, so three bytes fill bits 0-23 with the first byte on
  // top.
  m_nEncodeAcc |= static_cast<uint32_t>(b) << (16 - 8 * m_nEncodeIn);
  ++m_nEncodeIn;
  // n bytes give n + 1 characters (1 gives 2, 2 give 3, 3 give 4); the caller adds the '='
  // padding.
  m_nEncodeOut = m_nEncodeIn + 1;
  return m_nEncodeIn < 3;
}

bool CBase64::GetEncodedByte(unsigned char *out) {
  if (m_nEncodeOut <= 0) return false;
  *out = static_cast<unsigned char>(BinaryToCBase64[(m_nEncodeAcc >> 18) & 63]);
  m_nEncodeAcc = (m_nEncodeAcc << 6) & 0xFFFFFF;
  if (--m_nEncodeOut == 0) {
    m_nEncodeIn = 0;
    m_nEncodeAcc = 0;
  }
  return true;
}

bool CBase64::AddByteToDecode(unsigned char ch) {
  if (m_nDecodeIn >= 4) return false;
  unsigned char v = CBase64ToBinary.value[ch];
  if (v == 255) return true;
  m_nDecodeAcc |= static_cast<uint32_t>(v) << (18 - 6 * m_nDecodeIn);
  ++m_nDecodeIn;
  // One or two characters give one byte, three give two, and four give three.
  m_nDecodeOut = m_nDecodeIn <= 2 ? 1 : m_nDecodeIn - 1;
  return m_nDecodeIn < 4;
}

bool CBase64::GetDecodedByte(unsigned char *out) {
  if (m_nDecodeOut <= 0) return false;
  *out = static_cast<unsigned char>((m_nDecodeAcc >> 16) & 0xFF);
  m_nDecodeAcc = (m_nDecodeAcc << 8) & 0xFFFFFF;
  if (--m_nDecodeOut == 0) {
    m_nDecodeIn = 0;
    m_nDecodeAcc = 0;
  }
  return true;
}

bool CBase64Ctl::Encode(const char *text, char *&out) {
  delete[] out;
  out = nullptr;
  if (!text) return false;
  size_t len = strlen(text);
  // This leaves room for every full group, one padded group and the NUL: 4 bytes give 8
  // characters, and 4 / 3 * 4 + 5 = 9.
  char *result = new (std::nothrow) char[len / 3 * 4 + 5];
  if (!result) return false;
  size_t j = 0;
  unsigned char c;
  m_base64.Init();
  for (size_t i = 0; i < len; ++i) {
    // False here means this byte completed a group of three, which is drained at once so the next
    // byte starts a fresh group.
    if (!m_base64.AddByteToEncode(static_cast<unsigned char>(text[i])))
      while (m_base64.GetEncodedByte(&c)) result[j++] = static_cast<char>(c);
  }
  size_t groupStart = j;
  while (m_base64.GetEncodedByte(&c)) result[j++] = static_cast<char>(c);
  // Only a partial last group is padded: 1 byte left gives 2 characters and "==", 2 give 3 and
  // "="; with none left, j equals groupStart.
  if (j > groupStart)
    while ((j - groupStart) % 4) result[j++] = '=';
  result[j] = '\0';
  out = result;
  return true;
}

bool CBase64Ctl::Decode(const char *text, char *&out) {
  delete[] out;
  out = nullptr;
  if (!text) return false;
  size_t len = strlen(text);
  char *result = new (std::nothrow) char[len / 3 * 4 + 5];
  if (!result) return false;
  size_t j = 0;
  unsigned char c;
  m_base64.Init();
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '=') continue;
    if (!m_base64.AddByteToDecode(static_cast<unsigned char>(text[i])))
      while (m_base64.GetDecodedByte(&c)) result[j++] = static_cast<char>(c);
  }
  while (m_base64.GetDecodedByte(&c)) result[j++] = static_cast<char>(c);
  result[j] = '\0';
  out = result;
  return true;
}
