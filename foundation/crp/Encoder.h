// Encoder reads and writes encoded streams: data cut into crp1.0 blocks, each an LZRW1
// payload under the additive key stream of CKeyStream (KeyStream.h), which runs on
// across all blocks of one stream. Readers also accept plain text.
//
// Block layout:
//   0   7   "crp1.0" and a NUL, not enciphered
//   7   11  the payload length P printed with "%11d", enciphered
//   18  P   the payload (Lzrw1.h), enciphered
// A reader skips blanks in the length field and accepts P from 1 to 10,000,000. Where
// the magic is missing (at the start or at any next block) the bytes are plain text,
// handed out 20,480 at a time.
//
// Encoder is abstract: FileEncoder (FileEncoder.h) reads and writes a FILE, and
// StringEncoder (StringEncoder.h) reads a caller's buffer and writes into its own
// string. The encoder owns its buffers; nothing is flushed on destruction, so a writer's
// owner calls flush() last. An encoder belongs to one thread and has no lock.
//
// Errors are sticky: the first one is kept, ends the input, and is returned by getLine,
// getBuffer, flush, putLine and putBuffer from then on.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/crypto/KeyStream.h"

class Encoder {
 public:
  // Error codes (sticky, see above).
  enum : int {
    kErrShortHeader = -1,   // block header shorter than 18 bytes after the magic
    kErrBadLength = -2,     // length field with a non-digit, or 0, or above the limit
    kErrShortPayload = -3,  // length running above 200,000,000, or payload cut short
    kErrWrite = -4,         // length field or payload written short
    kErrDecode = -5,        // payload that does not decode
    kErrMagicWrite = -12,   // magic written short
    kErrReader = -20,       // writing operation called on a reader
  };
  static constexpr unsigned int kMaxPayload = 10000000;  // largest payload a reader takes
  static constexpr unsigned long kMaxLine = 20971520;    // longest line a writer takes
  static constexpr unsigned int kPlainPiece = 20480;     // plain text handed out at a time
  static const unsigned char kMagic[7];                  // "crp1.0" and a NUL

  Encoder(const unsigned char *key, bool reader, bool blocks);
  virtual ~Encoder();
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;

  // --- reading ---
  // True for a writer, after an error, and once the input has ended and every decoded
  // byte has been handed out.
  bool eof() const;
  // Assembles the next line ("\n" ends it, '\r' is dropped) and returns its length;
  // 0 both for an empty line and at the end (see nextLine for a distinct end). A line
  // assembled earlier and not taken by getLine is dropped.
  int getLineLength();
  // The error code after an error; 0 when size < line length + 1 (the line stays);
  // otherwise copies the line NUL-terminated, empties the line buffer and returns its length.
  int getLine(char *out, int size);
  // Next line into line: 1 for a line (possibly empty), 0 at the end of the data,
  // the error code after an error.
  int nextLine(std::string &line);
  // Decoded bytes of the current block (copied into out when copy != 0); the error code
  // after an error. Does not move on.
  int getBuffer(char *out, int copy);
  // Counts lines up to the next line beginning with the n marker bytes and skips that
  // line; the marker is found also when a block boundary falls inside or before it.
  // 0 at the end of the data; the error code after an error.
  int GetNumberOfLines(const char *marker, int n);
  // Reads and decodes the next block or plain piece; returns the error code.
  int read();

  // --- writing ---
  // -1 for a line above 20,971,520 bytes (nothing written, not stored). Block mode:
  // appends the bytes and "\n" to the waiting data; plain mode writes them at once.
  int putLine(const char *text, unsigned long n);
  // Block mode: appends and flushes at once; plain mode writes at once.
  int putBuffer(const char *bytes, unsigned long n);
  // Writes the waiting data as a block (as several blocks when it would not fit the
  // reader's payload limit); nothing when nothing waits. -20 on a reader.
  int flush();
  int writeHeader(unsigned int length);
  void Error(int code);
  void FlushLinea();
  void ReallocateLine();

  int error() const { return m_error; }
  bool isReader() const { return m_reader; }
  bool isBlocks() const { return m_blocks; }

 protected:
  // Source and sink of the concrete encoder.
  virtual unsigned int readBuffer(unsigned char *buffer, unsigned int n) = 0;
  virtual unsigned int writeBuffer(const unsigned char *bytes, unsigned int n) = 0;
  // Reads until n bytes arrived or the source ended; returns the bytes read.
  unsigned int readFully(unsigned char *buffer, unsigned int n);

  int m_error = 0;
  bool m_reader;
  unsigned int m_dataLen = 0;  // reader: decoded bytes held; writer: bytes waiting
  unsigned int m_pos = 0;      // reader: next byte to hand out
  int m_blockLen = 0;          // reader: payload length of the current block
  std::vector<unsigned char> m_data;
  std::vector<unsigned char> m_raw;
  bool m_eoi = false;
  std::string m_line;
  klv::foundation::CKeyStream m_keys;
  bool m_blocks;

 private:
  // Reads until decoded data is available or the input has ended.
  bool Refill();
  int WriteBlock(const unsigned char *data, unsigned int n);
  int AssembleLine();
};
