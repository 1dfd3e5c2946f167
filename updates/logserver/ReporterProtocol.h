// CReporterProtocol frames, enciphers and parses the messages of the reporter protocol,
// the TCP protocol between the log server and the reporting product. A frame is
//   "0" NUL "0" NUL | body length L (uint32, big-endian) | L body bytes | 4 zero bytes
// and the body is the message itself or one crp1.0 block of it under the installation's
// log-server key (KlvKeys().logserver); a receiver recognises a block by its first seven
// bytes whatever its own crypt flag says.
// Requests: "user\npass\ncommand\n" and the command's parameters, each ended by LF
// ("GetLog" name offset, "GetMonitor" a b, "GetKelvaneFile" path). Responses: a first
// line naming the kind ("LogData", "MonitorData", "ServerError", "BadUser", "NoData",
// "BadCommand", "KelvaneFile"), its parameters (two for "LogData") and the data.
//
// Both sides use the same object: the server reads requests and writes responses, the
// reporting product (and the tests' client) writes requests and reads responses. Read
// refuses bodies above the object's length cap: the server sets 64 KiB before anything
// is authenticated; the default is the protocol's 50,000,000.
// One object per connection, used by one thread; no lock. It owns the parsed message.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class CBuf;

namespace klv::foundation {
class IByteStream;
}

class CReporterProtocol {
 public:
  enum {
    kGetLog = 1,
    kGetMonitor = 2,
    kGetKelvaneFile = 3,
    kLogData = 4,
    kMonitorData = 5,
    kServerError = 6,
    kBadUser = 7,
    kNoData = 8,
    kBadCommand = 9,
    kKelvaneFile = 10,
  };
  static constexpr uint32_t kMaxBody = 50000000;
  static constexpr uint32_t kMaxRequestBody = 65536;
  static constexpr int kTimeout = 360;

  CReporterProtocol() = default;
  ~CReporterProtocol() = default;
  CReporterProtocol(const CReporterProtocol &) = delete;
  CReporterProtocol &operator=(const CReporterProtocol &) = delete;

  void Clear();
  void SetCrypt(bool crypt) { m_crypt = crypt; }
  bool GetCrypt() const { return m_crypt; }
  // Largest body Read accepts.
  void SetMaxLength(uint32_t n) { m_maxLength = n; }
  // Seconds each receive and send waits (360 by default).
  void SetTimeout(int seconds) { m_timeout = seconds; }

  // Receives one frame into message (the message and one NUL). Bytes received (> 0);
  // 0 when the peer closed before sending anything; -1 on a socket failure or time-out;
  // -3 for a bad frame (marker, length above the cap, short body); -4 for a block that
  // does not decode. The header may arrive in pieces.
  int Read(klv::foundation::IByteStream &socket, CBuf &message);
  // Sends the message taken out of the buffer (left empty) as one frame. Bytes sent, or
  // -1 when the block cannot be built, the body does not fit or a send fails.
  int Write(klv::foundation::IByteStream &socket, CBuf &message);

  // Frame of a message (enciphered when the crypt flag is set); false when the block
  // cannot be built or the body would not fit its length field.
  bool BuildFrame(const char *message, size_t length, std::string &frame);
  // Body of a frame held whole in memory, as Read takes it; same result codes (the
  // length on success).
  int ParseFrame(const char *frame, size_t length, std::string &message);

  // Takes the message out of the buffer and parses it as a request or a response.
  bool SetBufAndParseRequest(CBuf &message);
  bool SetBufAndParseResponse(CBuf &message);
  // Parses a message held in memory (without the NUL Read appends).
  bool ParseRequest(const char *message, size_t length);
  bool ParseResponse(const char *message, size_t length);

  // Copy the field (at most size - 1 characters and a NUL) and return its full length;
  // a null buffer or size 0 gives only the length.
  int GetUser(char *out, int size) const;
  int GetPasswd(char *out, int size) const;
  // Parameter i; 0 and an empty buffer outside 0..count - 1.
  int GetParam(int i, char *out, int size) const;
  int GetParamCount() const { return static_cast<int>(m_params.size()); }
  // Copies at most size data bytes; the data length when out is null or size 0.
  int GetData(char *out, int size) const;
  const std::string &Data() const { return m_data; }
  int GetMsgType() const { return m_type; }

 private:
  static int CopyField(const std::string &field, char *out, int size);
  int DecodeBody(const char *body, size_t length, std::string &message);

  std::string m_user, m_passwd, m_command, m_data;
  std::vector<std::string> m_params;
  int m_type = 0;
  bool m_crypt = true;
  uint32_t m_maxLength = kMaxBody;
  int m_timeout = kTimeout;
};
