// UriCode scrambles a short text with the key stream of the keyed encoder (KeyStream.h,
// restarted for every call, so the same text and key always give the same result) and
// writes it as lower-case hexadecimal, two digits a byte. It keeps passwords and log
// fields out of plain sight; it is obfuscation, not secrecy: files holding UriCode
// passwords are created with mode 0600 and decoded values are never logged.
// The object owns its output, which stays valid until its next call or its end;
// szDummyResult (an empty text) stands for input that gives no result. No lock: callers
// create one object per use.
#pragma once

#include <string>
#include <vector>

#include "foundation/crypto/KeyStream.h"

class UriCode {
 public:
  // The key is copied.
  explicit UriCode(const char *key);
  ~UriCode();
  UriCode(const UriCode &) = delete;
  UriCode &operator=(const UriCode &) = delete;

  // The UriCode text of text; szDummyResult for a null or empty text.
  char *encode(const char *text);
  // The text of a UriCode text (pairs read as strtol does, base 16; a byte that comes
  // out 0 ends the text); szDummyResult for a null, empty or odd-length input.
  char *decode(const char *hex);

  void increaseBuffer();
  void clavelarga(const unsigned char *key);
  void encrypt(unsigned char *bytes, unsigned long n);
  void decrypt(unsigned char *bytes, unsigned long n);

  static char szDummyResult[1];

 private:
  void Reserve(size_t n);

  klv::foundation::CKeyStream m_keys;
  std::string m_key;
  std::vector<char> m_out;
};
