/*
 * Sends raw ICAP requests over a blocking TCP socket and reads answers until a completeness
 * predicate holds, the peer closes or a deadline passes. IcapAnswerComplete is the predicate that
 * IcapRoundTrip passes to ReadUntil. It reads the Encapsulated header to find how many bytes must
 * follow the header block, and for chunked bodies it walks the chunk sizes with ChunkedComplete.
 * IcapGetAnswer and IcapVerdict build a whole REQMOD exchange on these, while Dechunk, IcapBase64
 * and Chunked build or unpack bodies for tests.
 */
#include "tests/support/IcapTestClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/LoopbackSocket.h"

int IcapConnect(int port, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int fd = ConnectLoopback(port);
    if (fd >= 0) return fd;
    // At least one attempt is made even with zero milliseconds, since the deadline is checked only
    // after a failed connect.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(20000);
  }
}

bool IcapSend(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE,
    // so the caller just gets false.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadUntil(int fd, const std::function<bool(const std::string &)> &complete,
                      int milliseconds, bool *closed) {
  std::string buf;
  if (closed) *closed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The predicate is tried on the empty buffer first, so one that holds for "" returns without
  // reading.
  while (!complete(buf)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Each poll waits only the time left, so the whole call stays within milliseconds however many
    // pieces arrive.
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char tmp[65536];
    ssize_t n = recv(fd, tmp, sizeof(tmp), 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream and a recv error both count as closed; a poll time-out or poll error leaves
    // closed false.
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    buf.append(tmp, static_cast<size_t>(n));
  }
  return buf;
}

namespace {

// Whether a chunked body starting at pos ends within buf.
bool ChunkedComplete(const std::string &buf, size_t pos) {
  for (;;) {
    size_t eol = buf.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    unsigned long size = strtoul(buf.c_str() + pos, nullptr, 16);
    // A zero-size chunk ends the body only once the blank line after it has arrived: for
    // "5\r\nhello\r\n0\r\n\r\n" pos goes from 0 to 10, size 0 is read there and the final CRLF is
    // found at 13. strtoul stops at ';', so "0; ieof" counts as the last chunk too.
    if (size == 0) return buf.find("\r\n", eol + 2) != std::string::npos;
    pos = eol + 2 + size + 2;
    if (pos > buf.size()) return false;
  }
}

}  // namespace

bool IcapAnswerComplete(const std::string &buf) {
  // An ICAP 0.95 204 has no header block to wait for; its first line is enough.
  if (buf.compare(0, 12, "HTTP/1.1 204") == 0) return buf.find("\r\n") != std::string::npos;
  size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = buf.substr(0, end + 2);
  size_t body = end + 4;
  size_t enc = head.find("Encapsulated:");
  // With no Encapsulated header nothing follows the header block.
  if (enc == std::string::npos) return true;
  std::string line = head.substr(enc, head.find("\r\n", enc) - enc);
  // opt-body and null-body are tested before the generic "-body=" because both names contain it;
  // the OPTIONS body is awaited up to its zero line.
  if (line.find("opt-body") != std::string::npos)
    return buf.find(";\r\n0\r\n", body) != std::string::npos ||
           buf.find("\r\n0\r\n\r\n", body) != std::string::npos;
  size_t p;
  if ((p = line.find("null-body=")) != std::string::npos)
    return buf.size() >= body + strtoul(line.c_str() + p + 10, nullptr, 10);
  if ((p = line.find("-body=")) != std::string::npos) {
    size_t offset = strtoul(line.c_str() + p + 6, nullptr, 10);
    if (buf.size() < body + offset) return false;
    // For req-body or res-body, such as res-body=120, the chunks start 120 bytes after the ICAP
    // header block.
    return ChunkedComplete(buf, body + offset);
  }
  // No body entry in the Encapsulated line: the header block alone is the whole answer.
  return true;
}

std::string IcapRoundTrip(int fd, const std::string &request, int milliseconds) {
  if (!IcapSend(fd, request)) return "";
  return ReadUntil(fd, IcapAnswerComplete, milliseconds);
}

std::string IcapHttpGet(const std::string &url) {
  std::string host = url.substr(url.find("//") + 2);
  host = host.substr(0, host.find('/'));
  return "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string IcapGetAnswer(int port, const std::string &url) {
  std::string http = IcapHttpGet(url);
  // null-body is the length of the whole GET, so the encapsulated request is headers only.
  std::string icap =
      "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nX-Client-IP: "
      "10.1.1.1\r\nEncapsulated: req-hdr=0, null-body=" +
      std::to_string(http.size()) + "\r\n\r\n";
  int fd = IcapConnect(port);
  if (fd < 0) return "";
  std::string answer = IcapRoundTrip(fd, icap + http);
  close(fd);
  return answer;
}

std::string IcapVerdict(int port, const std::string &url) {
  std::string answer = IcapGetAnswer(port, url);
  if (answer.empty()) return "?";
  // Codes are searched anywhere in the answer and 302 is checked first, so an answer holding both
  // counts as deny; an answer that hands the exact GET back counts as allow.
  if (answer.find("302") != std::string::npos) return "deny";
  if (answer.find("204") != std::string::npos || answer.find(IcapHttpGet(url)) != std::string::npos)
    return "allow";
  return "?";
}

bool PeerCloses(int fd, int milliseconds) {
  bool closed = false;
  // The predicate never holds, so reading runs until close or time-out and whatever arrives is
  // dropped.
  ReadUntil(
      fd, [](const std::string &) { return false; }, milliseconds, &closed);
  return closed;
}

std::string Dechunk(const std::string &chunked) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t eol = chunked.find("\r\n", pos);
    if (eol == std::string::npos) break;
    unsigned long size = strtoul(chunked.c_str() + pos, nullptr, 16);
    // Stops at the zero chunk or at a chunk claiming more bytes than remain;
    // "3\r\nabc\r\n0\r\n\r\n" gives "abc".
    if (size == 0 || eol + 2 + size > chunked.size()) break;
    out += chunked.substr(eol + 2, size);
    pos = eol + 2 + size + 2;
  }
  return out;
}

std::string IcapBase64(const std::string &text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full 3-byte group becomes 4 characters; 1 or 2 leftover bytes are padded below, so 4
  // input bytes give 8 characters ending in "==".
  while (i + 2 < text.size()) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                 (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    i += 3;
  }
  if (i + 1 == text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                 (static_cast<unsigned char>(text[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Chunked(const std::string &data, bool ieof, size_t chunkSize) {
  std::string out;
  char hex[32];
  // Pieces are chunkSize bytes except the last: 5000 bytes in 4096-byte chunks give size lines
  // "1000" and "388" (904), and empty data gives only the closing chunk.
  for (size_t pos = 0; pos < data.size(); pos += chunkSize) {
    std::string piece = data.substr(pos, chunkSize);
    snprintf(hex, sizeof(hex), "%zx\r\n", piece.size());
    out += hex + piece + "\r\n";
  }
  // The ieof extension tells the ICAP server that the preview already holds the whole body.
  out += ieof ? "0; ieof\r\n\r\n" : "0\r\n\r\n";
  return out;
}
