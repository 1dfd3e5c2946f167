/*
 * Turns messages into length-prefixed frames and back, optionally passing the body through a
 * StringEncoder block, and splits the decoded text into the request or response fields the object
 * keeps. Read and ParseFrame both check the marker and the length, then hand the body to
 * DecodeBody; BuildFrame and Write go the other way. The Parse methods and their SetBuf wrappers
 * call Clear first, so each parse replaces the fields of the one before, while the crypt flag,
 * length cap and timeout set on the object stay.
 */
#include "updates/logserver/ReporterProtocol.h"

#include <string.h>

#include <algorithm>

#include "foundation/containers/Buf.h"
#include "foundation/crp/Encoder.h"
#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/net/BlockingSocket.h"

namespace {

// First four bytes of every frame; Read and ParseFrame answer anything else with -3.
const unsigned char kMarker[4] = {'0', 0, '0', 0};
// The marker plus the 32-bit big-endian body length.
constexpr size_t kHeader = 8;
// Bytes after the body; receivers read and drop them without looking at their value.
constexpr size_t kTrailer = 4;

// The same key serves enciphering in BuildFrame and deciphering in DecodeBody; it is fetched on
// every call.
const char *Key() {
  return KlvKeys().logserver.c_str();
}

// A body is treated as a block only when it starts with the encoder's magic; shorter bodies and
// all others pass through as plain text.
bool IsBlock(const char *body, size_t length) {
  return length >= sizeof Encoder::kMagic &&
         memcmp(body, Encoder::kMagic, sizeof Encoder::kMagic) == 0;
}

// Example: bytes 00 00 01 2C give 300.
uint32_t GetU32BE(const unsigned char *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Writes the most significant byte first, the inverse of GetU32BE.
void PutU32BE(std::string &out, uint32_t n) {
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
}

// Moves the text up to the next LF into field; false when there is no LF.
bool TakeLine(const char *&p, const char *end, std::string &field) {
  // On false neither p nor field changes, so text after the last LF never becomes a field.
  const char *lf = static_cast<const char *>(memchr(p, '\n', end - p));
  if (!lf) return false;
  field.assign(p, lf - p);
  p = lf + 1;
  return true;
}

// Takes the message's storage from the buffer (BufReturn) and parses it with parse.
template <class Parse>
bool ParseTaken(CBuf &message, Parse parse) {
  char *data = nullptr;
  unsigned long length = 0;
  // The buffer gives up its storage, which is released with free after parsing; a null pointer is
  // parsed as an empty message.
  message.BufReturn(data, length);
  // Read appends one NUL after the message; it is no part of it.
  if (data && length > 0 && data[length - 1] == '\0') --length;
  bool ok = parse(data ? data : "", data ? length : 0);
  free(data);
  return ok;
}

}  // namespace

// Resets the parsed fields only; the crypt flag, length cap and timeout stay as set.
void CReporterProtocol::Clear() {
  m_user.clear();
  m_passwd.clear();
  m_command.clear();
  m_data.clear();
  m_params.clear();
  m_type = 0;
}

// Returns 0 or -4. A plain body is copied unchanged; a block is read chunk by chunk, each chunk's
// size asked for first and the message grown by that much before the bytes are fetched into it.
int CReporterProtocol::DecodeBody(const char *body, size_t length, std::string &message) {
  if (!IsBlock(body, length)) {
    message.assign(body, length);
    return 0;
  }
  StringEncoder reader(Key(), const_cast<char *>(body), static_cast<unsigned int>(length), true,
                       true);
  message.clear();
  while (!reader.eof()) {
    int n = reader.getBuffer(nullptr, 0);
    // A negative size means the block cannot be read any further.
    if (n < 0) return -4;
    if (n > 0) {
      size_t at = message.size();
      message.resize(at + n);
      reader.getBuffer(&message[at], 1);
    }
    if (reader.read() != 0) break;
  }
  // A block that decodes to nothing counts as a failure, so an enciphered empty message is never
  // accepted.
  if (reader.error() || message.empty()) return -4;
  return 0;
}

int CReporterProtocol::ParseFrame(const char *frame, size_t length, std::string &message) {
  // Same checks as Read, but the whole frame is in memory, so its length must match exactly: a
  // body length of 10 needs a frame of 8 + 10 + 4 = 22 bytes.
  if (length < kHeader || memcmp(frame, kMarker, 4) != 0) return -3;
  uint32_t body = GetU32BE(reinterpret_cast<const unsigned char *>(frame) + 4);
  if (body > m_maxLength || length != kHeader + body + kTrailer) return -3;
  int r = DecodeBody(frame + kHeader, body, message);
  // On success the frame length is the result, capped so it fits an int.
  return r < 0 ? r : static_cast<int>(std::min<size_t>(length, INT32_MAX));
}

int CReporterProtocol::Read(klv::foundation::IByteStream &socket, CBuf &message) {
  try {
    unsigned char header[kHeader];
    size_t got = 0;
    // The header may come split over several segments: keep receiving until it is whole.
    while (got < kHeader) {
      int n = socket.Read(reinterpret_cast<char *>(header) + got, static_cast<int>(kHeader - got),
                          m_timeout);
      // A close or error in the middle of the header means a broken frame (-3), unlike one before
      // any byte arrived.
      if (n <= 0) return got == 0 ? 0 : -3;
      got += n;
    }
    if (memcmp(header, kMarker, 4) != 0) return -3;
    uint32_t length = GetU32BE(header + 4);
    // The cap is checked before the buffer is sized, so a header alone cannot make the reader
    // allocate more than the cap plus 4 bytes.
    if (length > m_maxLength) return -3;
    std::string body(static_cast<size_t>(length) + kTrailer, '\0');
    size_t have = 0;
    while (have < body.size()) {
      // The body and its trailer are received in pieces of at most 1024 bytes.
      int want = static_cast<int>(std::min<size_t>(1024, body.size() - have));
      int n = socket.Read(&body[have], want, m_timeout);
      if (n <= 0) break;
      have += n;
    }
    if (have != body.size()) return -3;
    // Drops the trailer before decoding.
    body.resize(length);
    std::string text;
    if (DecodeBody(body.data(), body.size(), text) < 0) return -4;
    // The buffer is emptied first, then the decoded text and one NUL are appended, which is why
    // ParseTaken strips that NUL.
    message.SetZero();
    if (!message.BufConcat(text.data(), text.size()) || !message.BufConcatChar('\0')) return -1;
    return static_cast<int>(std::min<size_t>(kHeader + length + kTrailer, INT32_MAX));
  } catch (CBlockingSocketException *e) {
    delete e;
    return -1;
  }
}

// With the crypt flag off the message goes out as it is; a receiver still tells a block by its
// magic, not by its own flag.
bool CReporterProtocol::BuildFrame(const char *message, size_t length, std::string &frame) {
  std::string body;
  if (m_crypt) {
    StringEncoder writer(Key());
    // An empty message is not fed to the encoder; only flush runs for it.
    if (length > 0 && writer.putBuffer(message, length) != 0) return false;
    if (writer.flush() != 0) return false;
    body.assign(writer.getString(), writer.getStringLen());
  } else {
    body.assign(message, length);
  }
  // Keeps the whole frame, header and trailer included, within 32 bits.
  if (body.size() > UINT32_MAX - kHeader - kTrailer) return false;
  frame.assign(reinterpret_cast<const char *>(kMarker), 4);
  PutU32BE(frame, static_cast<uint32_t>(body.size()));
  frame += body;
  frame.append(kTrailer, '\0');
  return true;
}

int CReporterProtocol::Write(klv::foundation::IByteStream &socket, CBuf &message) {
  char *data = nullptr;
  unsigned long length = 0;
  message.BufReturn(data, length);
  std::string frame;
  bool built = BuildFrame(data ? data : "", data ? length : 0, frame);
  free(data);
  if (!built) return -1;
  try {
    size_t sent = 0;
    // Frames up to 1023 bytes go out in one send; longer ones go as the 8-byte header and then
    // pieces of at most 4096 bytes.
    if (frame.size() <= 1023) {
      sent = socket.Write(frame.data(), static_cast<int>(frame.size()), m_timeout);
    } else {
      sent = socket.Write(frame.data(), static_cast<int>(kHeader), m_timeout);
      while (sent >= kHeader && sent < frame.size()) {
        int piece = static_cast<int>(std::min<size_t>(4096, frame.size() - sent));
        int n = socket.Write(frame.data() + sent, piece, m_timeout);
        // A short send ends the loop; the byte count then falls short of the frame and the call
        // returns -1.
        if (n < piece) {
          sent += n;
          break;
        }
        sent += n;
      }
    }
    if (sent != frame.size()) return -1;
    return static_cast<int>(std::min<size_t>(sent, INT32_MAX));
  } catch (CBlockingSocketException *e) {
    delete e;
    return -1;
  }
}

// Example: "u\np\nGetKelvaneFile\n/x\nrest" gives user u, password p, the one parameter /x and
// data rest. The command sets m_type and how many LF-ended parameter lines must follow; an unknown
// command leaves m_type 0.
bool CReporterProtocol::ParseRequest(const char *message, size_t length) {
  Clear();
  const char *p = message, *end = message + length;
  if (!TakeLine(p, end, m_user) || !TakeLine(p, end, m_passwd) || !TakeLine(p, end, m_command))
    return false;
  int count;
  if (m_command == "GetLog") {
    m_type = kGetLog;
    count = 2;
  } else if (m_command == "GetMonitor") {
    m_type = kGetMonitor;
    count = 2;
  } else if (m_command == "GetKelvaneFile") {
    m_type = kGetKelvaneFile;
    count = 1;
  } else {
    m_type = 0;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    std::string param;
    if (!TakeLine(p, end, param)) {
      // On failure the parameters are dropped, but user, password and command stay as read.
      m_params.clear();
      return false;
    }
    m_params.push_back(param);
  }
  // Everything after the last parameter line, LFs included, is data.
  m_data.assign(p, end - p);
  return true;
}

// Same layout as ParseRequest without the user and password lines; only LogData carries parameter
// lines (two), and every other kind goes straight to data.
bool CReporterProtocol::ParseResponse(const char *message, size_t length) {
  Clear();
  const char *p = message, *end = message + length;
  if (!TakeLine(p, end, m_command)) return false;
  static const struct {
    const char *name;
    int type;
  } kKinds[] = {{"LogData", kLogData},         {"MonitorData", kMonitorData},
                {"ServerError", kServerError}, {"BadUser", kBadUser},
                {"NoData", kNoData},           {"BadCommand", kBadCommand},
                {"KelvaneFile", kKelvaneFile}};
  for (const auto &k : kKinds) {
    if (m_command == k.name) m_type = k.type;
  }
  // Clear set m_type to 0, so it is still 0 when no name in the table matched.
  if (!m_type) return false;
  int count = m_type == kLogData ? 2 : 0;
  for (int i = 0; i < count; ++i) {
    std::string param;
    if (!TakeLine(p, end, param)) {
      m_params.clear();
      return false;
    }
    m_params.push_back(param);
  }
  m_data.assign(p, end - p);
  return true;
}

// Takes and frees the buffer's storage, so the buffer is empty afterwards whatever the result.
bool CReporterProtocol::SetBufAndParseRequest(CBuf &message) {
  return ParseTaken(message,
                    [this](const char *data, size_t length) { return ParseRequest(data, length); });
}

bool CReporterProtocol::SetBufAndParseResponse(CBuf &message) {
  return ParseTaken(
      message, [this](const char *data, size_t length) { return ParseResponse(data, length); });
}

// Returns the full length so a caller can spot truncation: "abcdef" with size 4 writes "abc" and a
// NUL and returns 6.
int CReporterProtocol::CopyField(const std::string &field, char *out, int size) {
  if (out && size > 0) {
    size_t n = std::min(field.size(), static_cast<size_t>(size - 1));
    memcpy(out, field.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(field.size());
}

int CReporterProtocol::GetUser(char *out, int size) const {
  return CopyField(m_user, out, size);
}

int CReporterProtocol::GetPasswd(char *out, int size) const {
  return CopyField(m_passwd, out, size);
}

int CReporterProtocol::GetParam(int i, char *out, int size) const {
  if (i < 0 || i >= static_cast<int>(m_params.size())) {
    if (out && size > 0) out[0] = '\0';
    return 0;
  }
  return CopyField(m_params[i], out, size);
}

// Data may hold NULs, so it is copied as bytes with no NUL added; the result is the count copied,
// at most size.
int CReporterProtocol::GetData(char *out, int size) const {
  if (!out || size <= 0) return static_cast<int>(m_data.size());
  size_t n = std::min(m_data.size(), static_cast<size_t>(size));
  memcpy(out, m_data.data(), n);
  return static_cast<int>(n);
}
