/*
 * Binds two CDES schedules, one encrypting and one decrypting, to one 8-character key. It runs
 * them over data in ECB blocks with zero padding and frames each line as a 4-byte little-endian
 * length followed by cipher bytes. DecryptLine reads in bounded steps and wipes the plaintext copy
 * it no longer needs.
 */
#include "foundation/crypto/DESCtl.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {
constexpr size_t kReadStep = 64 * 1024;

// Volatile writes keep the clearing from being dropped as dead stores.
void Wipe(void *p, size_t n) {
  volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Bytes left in a regular file after the current position; -1 when unknown (a pipe).
long long RemainingBytes(FILE *file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  long pos = ftell(file);
  if (pos < 0) return -1;
  return static_cast<long long>(st.st_size) - pos;
}
}  // namespace

CDESCtl::CDESCtl() {}

CDESCtl::~CDESCtl() {
  if (m_key) {
    Wipe(m_key, 9);
    delete[] m_key;
  }
}

bool CDESCtl::SetKey(const char *key) {
  if (!key || strlen(key) != 8) return false;
  uint32_t w[2];
  CDES::BytesToWords(reinterpret_cast<const unsigned char *>(key), w);
  m_enc.BuildEncryptionKey(w);
  m_dec.BuildDecryptionKey(w);
  Wipe(w, sizeof(w));
  if (!m_key) m_key = new char[9];
  // Copies the terminating NUL too, so m_key holds all 9 bytes that the destructor wipes.
  memcpy(m_key, key, 9);
  return true;
}

bool CDESCtl::Run(const CDES &des, const void *in, int n, char *&out, int &outSize) {
  delete[] out;
  out = nullptr;
  outSize = 0;
  if (!m_key || n < 0 || (n > 0 && !in)) return false;
  // Rounds up to whole blocks: n = 13 gives 16, and the second block holds 5 data bytes and 3
  // zeros.
  int size = (n + 7) / 8 * 8;
  if (size == 0) return true;
  out = new char[size];
  const unsigned char *src = static_cast<const unsigned char *>(in);
  unsigned char *dst = reinterpret_cast<unsigned char *>(out);
  for (int off = 0; off < size; off += 8) {
    unsigned char block[8] = {0};
    memcpy(block, src + off, std::min(8, n - off));  // the last block is a padded copy
    des.CodecBytes(block, dst + off);
  }
  outSize = size;
  return true;
}

bool CDESCtl::EncryptData(const void *in, int n, char *&out, int &outSize) {
  return Run(m_enc, in, n, out, outSize);
}

bool CDESCtl::DecryptData(const void *in, int n, char *&out, int &outSize) {
  return Run(m_dec, in, n, out, outSize);
}

bool CDESCtl::EncryptLine(FILE *file, const char *text) {
  if (!m_key || !file || !text) return false;
  size_t len = strlen(text);
  // This limit keeps the padded size within int: len + 7 cannot overflow, and 0x7FFFFFF0 is
  // already a multiple of 8.
  if (len > 0x7FFFFFF0u) return false;
  char *cipher = nullptr;
  int size = 0;
  if (!EncryptData(text, static_cast<int>(len), cipher, size)) return false;
  unsigned char head[4];
  uint32_t n = static_cast<uint32_t>(size);
  for (int i = 0; i < 4; ++i) head[i] = static_cast<unsigned char>((n >> (8 * i)) & 0xFF);
  bool ok = fwrite(head, 1, 4, file) == 4;
  if (ok && size) ok = fwrite(cipher, 1, size, file) == static_cast<size_t>(size);
  delete[] cipher;
  return ok && !ferror(file);
}

bool CDESCtl::DecryptLine(FILE *file, char *&text) {
  delete[] text;
  text = nullptr;
  if (!file) return false;
  unsigned char head[4];
  size_t got = fread(head, 1, 4, file);
  // Zero bytes read at end of file is a clean end, so it returns true with text null.
  if (got == 0) return feof(file) && !ferror(file);
  if (got < 4) return false;  // a record cut inside its length
  uint32_t n = uint32_t(head[0]) | (uint32_t(head[1]) << 8) | (uint32_t(head[2]) << 16) |
               (uint32_t(head[3]) << 24);
  if (n % 8 != 0 || n > 0x7FFFFFF8u) return false;
  long long left = RemainingBytes(file);
  // For a pipe the length cannot be checked ahead, so only the stepped reads bound the memory
  // used.
  if (left >= 0 && static_cast<long long>(n) > left) return false;
  // Read in steps so that a length the input does not hold never allocates much.
  std::vector<unsigned char> cipher;
  while (cipher.size() < n) {
    size_t step = std::min<size_t>(kReadStep, n - cipher.size());
    size_t have = cipher.size();
    cipher.resize(have + step);
    if (fread(cipher.data() + have, 1, step, file) != step) return false;
  }
  // This check comes after the read, so the file has moved past the record even when it fails.
  if (!m_key) return false;
  char *plain = nullptr;
  int size = 0;
  if (!DecryptData(cipher.data(), static_cast<int>(n), plain, size)) return false;
  text = new char[size + 1];
  if (size) memcpy(text, plain, size);
  // The padding zeros are kept inside text: "abc" comes back as 8 bytes, and as a C string it
  // still ends after "c".
  text[size] = 0;
  Wipe(plain, size);
  delete[] plain;
  return true;
}
