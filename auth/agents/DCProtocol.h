// CDCProtocol sends and receives one frame of the protocol spoken with the agents on the
// domain controllers. A frame is the marker 0x4B, the payload length (32 bits, most
// significant byte first), 8 reserved bytes (written as zeros, ignored when read), a type
// byte and the payload. Types 4 and 6 carry raw bytes; every other type carries one line
// of text as a crp1.0 block under the agent key (KlvKeys().dcagent), compressed, with a
// key stream that starts afresh in every frame.
//
// The protocol has no authentication: whoever can answer in an agent's place can bind
// any user to any client address. Agents must be reached over a trusted network or a
// tunnel.
//
// Payloads that Read hands out are allocated with malloc and freed by the caller with
// free; they always end in a NUL that the length does not count. No lock and no state
// but the time-out: each agent connection owns its own object and socket.
#pragma once

#include <stdint.h>

namespace klv::foundation {
class IByteStream;
}

class CDCProtocol {
 public:
  // Request types. The replies to 1, 2, 5 and 4 are text; the reply to 6 is raw.
  static constexpr char kUsers = 1;
  static constexpr char kGroups = 2;
  static constexpr char kUserAtAddress = 4;
  static constexpr char kUserGroups = 5;
  static constexpr char kNewLogons = 6;

  static constexpr int kHeaderSize = 14;
  static constexpr unsigned char kMarker = 0x4B;
  // Largest payload accepted from a peer; a longer announcement is a bad frame.
  static constexpr uint32_t kMaxPayload = 64u * 1024 * 1024;
  static constexpr int kDefaultTimeout = 300;

  // Sends one frame. Text types take the text up to its NUL and ignore length unless it
  // is 0 (then the frame has no payload); types 4 and 6 send length bytes as they are.
  // Returns the bytes sent, header included; -1 when the socket fails or not every
  // byte could be sent.
  int Write(klv::foundation::IByteStream &socket, char type, const char *data,
            unsigned long length);
  // Receives one frame. Type 0 means no valid frame arrived (too short, wrong marker,
  // length above kMaxPayload, cut short, text that does not decode); nothing is handed
  // out then. Returns the bytes read, header included, or -1 when the socket fails.
  // The whole frame must arrive within the time-out, however the peer paces it.
  int Read(klv::foundation::IByteStream &socket, char &type, char *&payload, unsigned long &length);

  // Seconds each send may wait and the whole of a Read may take (default 300).
  void SetTimeout(int seconds) { m_timeout = seconds > 0 ? seconds : 1; }
  int GetTimeout() const { return m_timeout; }

  static bool IsRawType(char type) { return type == kUserAtAddress || type == kNewLogons; }

 private:
  int m_timeout = kDefaultTimeout;
};
