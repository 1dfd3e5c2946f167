// Base64 with the standard alphabet (A-Z, a-z, 0-9, '+', '/', '=' padding) for
// NUL-terminated texts, as HTTP Basic credentials use it. CBase64 is the byte-wise
// state machine; CBase64Ctl encodes or decodes a whole text into a new array that the
// caller frees with delete[]. No line breaks are ever written; decoding skips '=' and
// every character outside the alphabet and never fails on malformed input.
// No lock: each object is used by one thread at a time.
#pragma once

#include <stdint.h>

class CBase64 {
 public:
  // Resets the state (the class has no constructor; call Init first).
  void Init();
  // False when the group already holds 3 bytes (b not taken); otherwise takes b and
  // returns whether the group still has room.
  bool AddByteToEncode(unsigned char b);
  // The next pending character of the group; false when none is pending.
  bool GetEncodedByte(unsigned char *out);
  // False when the group already holds 4 characters; true without taking ch when ch is
  // outside the alphabet; otherwise takes its 6 bits and returns whether the group
  // still has room.
  bool AddByteToDecode(unsigned char ch);
  // The next pending byte of the group; false when none is pending.
  bool GetDecodedByte(unsigned char *out);

 private:
  int m_nEncodeIn;
  int m_nEncodeOut;
  int m_nDecodeIn;
  int m_nDecodeOut;
  uint32_t m_nEncodeAcc;  // first byte of a group in bits 16-23
  uint32_t m_nDecodeAcc;  // first character's 6 bits in bits 18-23
};

class CBase64Ctl {
 public:
  CBase64Ctl() = default;
  // Frees out (delete[]) when set and sets it to a new[] NUL-terminated text holding
  // the encoding of text's bytes up to its NUL. False, with out null, for a null text
  // or when memory runs out.
  bool Encode(const char *text, char *&out);
  // Same conventions; out receives the decoded bytes followed by a NUL.
  bool Decode(const char *text, char *&out);

 private:
  CBase64 m_base64;
};
