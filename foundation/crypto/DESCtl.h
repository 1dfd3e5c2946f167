// CDESCtl enciphers with CDES (Des.h) in ECB mode with zero padding under an
// 8-character text key, and reads and writes the DES-enciphered line, the record of the
// system's enciphered settings files:
//   [N: 4 bytes, unsigned little-endian, a multiple of 8][N cipher bytes]
// where the cipher bytes are the text (no NUL, no line feed) zero-padded to a multiple
// of 8; an empty text is N = 0. A file is such records back to back.
// Owns both key schedules and a copy of the key, wiped on destruction. Buffers handed
// out are array-new; the caller deletes them. One caller; no lock.
#pragma once

#include <stdio.h>

#include "foundation/crypto/Des.h"

class CDESCtl {
 public:
  CDESCtl();
  ~CDESCtl();
  CDESCtl(const CDESCtl &) = delete;
  CDESCtl &operator=(const CDESCtl &) = delete;

  // Accepts only a key of exactly 8 characters; any other changes nothing.
  bool SetKey(const char *key);
  bool HasKey() const { return m_key != nullptr; }

  // Deletes out (array delete), then sets it to a new buffer of n rounded up to a
  // multiple of 8 (null for n = 0) holding the enciphered (deciphered) blocks; false
  // without a key or for n < 0.
  bool EncryptData(const void *in, int n, char *&out, int &outSize);
  bool DecryptData(const void *in, int n, char *&out, int &outSize);

  // Writes one enciphered line of text; false without a key or when a write fails.
  bool EncryptLine(FILE *file, const char *text);
  // Deletes text, then reads one enciphered line into a new NUL-terminated text.
  // True with text null at the end of the file; false for a cut or malformed record
  // (N not a multiple of 8, or more than the file holds) or without a key.
  bool DecryptLine(FILE *file, char *&text);

 private:
  bool Run(const CDES &des, const void *in, int n, char *&out, int &outSize);

  CDES m_enc;
  CDES m_dec;
  char *m_key = nullptr;
};
