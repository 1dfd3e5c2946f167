/*
 * Turns text into lower-case hex of its key-stream-enciphered bytes, and back again. Each call
 * restretches m_keys from the copied key, so no call affects the next. The result lives in m_out,
 * which grows in 512-byte steps and is wiped on destruction.
 */
#include "foundation/crypto/UriCode.h"

#include <stdlib.h>
#include <string.h>

char UriCode::szDummyResult[1] = {0};

UriCode::UriCode(const char *key) : m_key(key ? key : "") {}

UriCode::~UriCode() {
  volatile char *p = m_out.data();
  for (size_t i = 0; i < m_out.size(); ++i) p[i] = 0;
}

void UriCode::clavelarga(const unsigned char *key) {
  m_keys.Stretch(key);
}

void UriCode::encrypt(unsigned char *bytes, unsigned long n) {
  m_keys.Encipher(bytes, n);
}

void UriCode::decrypt(unsigned char *bytes, unsigned long n) {
  m_keys.Decipher(bytes, n);
}

void UriCode::increaseBuffer() {
  m_out.resize(m_out.size() + 512);
}

// Grows in whole steps: a need of 1,100 bytes from an empty buffer ends at 1,536.
void UriCode::Reserve(size_t n) {
  while (m_out.size() < n) increaseBuffer();
}

char *UriCode::encode(const char *text) {
  if (!text || !*text) return szDummyResult;
  clavelarga(reinterpret_cast<const unsigned char *>(m_key.c_str()));
  size_t n = strlen(text);
  std::vector<unsigned char> bytes(text, text + n);
  encrypt(bytes.data(), n);
  // Each byte takes two digits, plus one for the NUL: "abc" needs 7 bytes.
  Reserve(2 * n + 1);
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    m_out[2 * i] = kDigits[bytes[i] >> 4];
    m_out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  m_out[2 * n] = 0;
  return m_out.data();
}

char *UriCode::decode(const char *hex) {
  if (!hex || !*hex) return szDummyResult;
  size_t len = strlen(hex);
  if (len % 2) return szDummyResult;
  clavelarga(reinterpret_cast<const unsigned char *>(m_key.c_str()));
  size_t n = len / 2;
  Reserve(n + 1);
  for (size_t i = 0; i < n; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    unsigned char b = static_cast<unsigned char>(strtol(pair, nullptr, 16));
    decrypt(&b, 1);
    m_out[i] = static_cast<char>(b);
    // A zero byte ends the text early; m_out[n] still terminates the buffer when no zero byte
    // occurs.
    if (b == 0) break;
  }
  m_out[n] = 0;
  return m_out.data();
}
