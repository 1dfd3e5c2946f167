/*
 * Builds and parses the agent protocol's frames over a byte stream. Write turns a text payload
 * into a crp block with StringEncoder under the agent key, or copies a raw payload, then sends the
 * 14-byte header and the payload, each send bounded by the time-out. Read sets one deadline for
 * the whole frame and reads up to 128 bytes first. It checks the marker and the announced length,
 * gathers the rest in pieces of up to 4096 bytes, and hands out a malloc'd NUL-terminated copy,
 * decoding text frames first. Socket exceptions are caught and deleted here and become -1.
 */
#include "auth/agents/DCProtocol.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <chrono>
#include <vector>

#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/net/BlockingSocket.h"

namespace klv::auth {
namespace {

// The first read asks for this many bytes, enough for the header and a short payload in one call.
constexpr int kFirstRead = 128;
constexpr int kPiece = 4096;

// Big-endian store, as the header's length field expects: 0x00000102 becomes 00 00 01 02.
void PutU32BE(unsigned char *out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

uint32_t GetU32BE(const unsigned char *in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

// Sends every byte or reports failure; the socket layer throws on errors.
bool SendAll(klv::foundation::IByteStream &socket, const char *data, size_t length, int seconds) {
  return socket.Write(data, static_cast<int>(length), seconds) == static_cast<int>(length);
}

class CDeadline {
 public:
  explicit CDeadline(int seconds)
      : m_end(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
  // Whole seconds left, rounded up; 0 once the deadline has passed.
  int Left() const {
    // Rounding up means a read is never given 0 while time remains: 2.3 s left gives 3, 0.2 s
    // gives 1.
    auto left = m_end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
  }

 private:
  std::chrono::steady_clock::time_point m_end;
};

// A malloc'd copy of n bytes with a NUL behind them; null when memory runs out.
char *MallocCopy(const char *data, size_t n) {
  // The extra byte holds the NUL that every payload handed out by Read ends with.
  char *copy = static_cast<char *>(malloc(n + 1));
  if (!copy) return nullptr;
  if (n) memcpy(copy, data, n);
  copy[n] = '\0';
  return copy;
}

}  // namespace
}  // namespace klv::auth

using namespace klv::auth;

int CDCProtocol::Write(klv::foundation::IByteStream &socket, char type, const char *data,
                       unsigned long length) {
  std::vector<char> payload;
  if (!IsRawType(type)) {
    if (length != 0 && data) {
      // Only the text up to its NUL is encoded; length only tells an empty frame from a text one.
      StringEncoder encoder(KlvKeys().dcagent.c_str());
      encoder.putLine(data, strlen(data));
      encoder.flush();
      // An encoder error or an empty block fails the send before anything reaches the socket.
      if (encoder.error() || encoder.getStringLen() == 0) return -1;
      payload.assign(encoder.getString(), encoder.getString() + encoder.getStringLen());
    }
  } else if (length != 0) {
    if (!data || length > kMaxPayload) return -1;
    payload.assign(data, data + length);
  }
  // The limit also applies to the encoded block, so text frames stay within what a peer's Read
  // accepts.
  if (payload.size() > kMaxPayload) return -1;

  std::vector<char> frame(kHeaderSize, 0);
  frame[0] = static_cast<char>(kMarker);
  PutU32BE(reinterpret_cast<unsigned char *>(frame.data()) + 1,
           static_cast<uint32_t>(payload.size()));
  // Bytes 5 to 12, the reserved field, stay zero from the vector's construction.
  frame[13] = type;
  try {
    // A frame of at most 127 bytes (payload up to 113) goes out in one write; a larger one goes as
    // header, then payload, each with its own time-out.
    if (!payload.empty() && kHeaderSize + payload.size() <= 127) {
      frame.insert(frame.end(), payload.begin(), payload.end());
      if (!SendAll(socket, frame.data(), frame.size(), m_timeout)) return -1;
    } else {
      if (!SendAll(socket, frame.data(), frame.size(), m_timeout)) return -1;
      if (!payload.empty() && !SendAll(socket, payload.data(), payload.size(), m_timeout))
        return -1;
    }
  } catch (CBlockingSocketException *e) {
    delete e;
    return -1;
  }
  return static_cast<int>(kHeaderSize + payload.size());
}

int CDCProtocol::Read(klv::foundation::IByteStream &socket, char &type, char *&payload,
                      unsigned long &length) {
  type = 0;
  payload = nullptr;
  length = 0;
  // One deadline covers the whole frame; every read gets only what is left of it.
  CDeadline deadline(m_timeout);
  char first[kFirstRead];
  int got;
  try {
    got = socket.Read(first, kFirstRead, deadline.Left());
  } catch (CBlockingSocketException *e) {
    delete e;
    return -1;
  }
  // Too short or no marker: the byte count comes back with type 0 and nothing handed out.
  if (got < kHeaderSize || static_cast<unsigned char>(first[0]) != kMarker) return got;
  char frameType = first[13];
  uint32_t announced = GetU32BE(reinterpret_cast<unsigned char *>(first) + 1);
  if (announced == 0) {
    type = frameType;
    return got;
  }
  if (announced > kMaxPayload) return got;

  // The buffer grows with what arrives, so a large announcement costs nothing until
  // the bytes are really there.
  std::vector<char> body;
  size_t already = static_cast<size_t>(got - kHeaderSize);
  // The first read may hold bytes beyond this frame; only the announced payload is kept.
  if (already > announced) already = announced;
  body.assign(first + kHeaderSize, first + kHeaderSize + already);
  int total = got;
  try {
    char piece[kPiece];
    while (body.size() < announced) {
      int left = deadline.Left();
      if (left == 0) break;
      size_t want = announced - body.size();
      int n = socket.Read(piece, want < sizeof(piece) ? static_cast<int>(want) : kPiece, left);
      if (n <= 0) break;
      body.insert(body.end(), piece, piece + n);
      total += n;
    }
  } catch (CBlockingSocketException *e) {
    delete e;
    return -1;
  }
  // A frame cut short by the deadline or by the peer hands out nothing and leaves type 0.
  if (body.size() < announced) return total;

  if (IsRawType(frameType)) {
    payload = MallocCopy(body.data(), body.size());
    if (!payload) {
      syslog(LOG_ERR, "CDCProtocol::Read error malloc when asking for %u bytes", announced);
      return total;
    }
    length = announced;
    type = frameType;
    return total;
  }

  // A text frame must decode to one non-empty line, or it is treated as bad and type stays 0.
  StringEncoder reader(KlvKeys().dcagent.c_str(), body.data(),
                       static_cast<unsigned int>(body.size()), true, true);
  int lineLength = reader.getLineLength();
  if (lineLength < 1) {
    syslog(LOG_ERR, "DCProtocol, Read (getline).");
    return total;
  }
  char *text = static_cast<char *>(malloc(static_cast<size_t>(lineLength) + 1));
  if (!text) {
    syslog(LOG_ERR, "CDCProtocol::Read error malloc 2 when asking for %d bytes", lineLength + 1);
    return total;
  }
  // A line that comes back shorter than getLineLength announced is freed, not handed out in part.
  if (reader.getLine(text, lineLength + 1) != lineLength) {
    free(text);
    return total;
  }
  payload = text;
  length = static_cast<unsigned long>(lineLength);
  type = frameType;
  return total;
}
