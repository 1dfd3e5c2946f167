/*
 * Builds HTTP/1.0 GET and PUT requests and reads their replies over a CBlockingSocket. A request
 * may go through a proxy, using an absolute URI, and may carry Basic credentials. BuildRequest
 * checks the pieces and caps the size, Send resolves, connects and writes, and a Read function
 * then parses the reply from an IByteStream, so the readers also work on memory streams. Each
 * public entry point turns a socket exception into false, zero or an empty result, deletes the
 * exception, and counts a failed close as a failure. Every wait passes through Timeout, which
 * SetInetTimeoutLimit can cap for the whole process.
 */
#include "foundation/net/HttpClient.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "foundation/files/CheckedFile.h"
#include "foundation/files/FileUtils.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/system/Stat.h"
#include "foundation/text/Base64.h"

namespace {

// 0 means no cap. A positive value is the longest wait allowed, in seconds.
std::atomic<int> g_timeoutLimit{0};

int Timeout(int seconds) {
  int limit = g_timeoutLimit.load();
  // Example: with a limit of 10, a 120-second wait becomes 10 and a 5-second wait stays 5. With a
  // limit of 0, every wait stays as given.
  return limit > 0 && limit < seconds ? limit : seconds;
}

struct Timeouts {
  int connect, write, read;
};

// Bytes that would end or split a request line or header.
bool HasControl(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

// Extra header text must be whole lines, each ending in CR LF, without an empty line
// (which would end the header and let the rest pass as body or a second request).
bool ValidExtraHeaders(const char *text) {
  size_t n = strlen(text);
  if (n == 0) return true;
  // Example: "X-A: 1\r\nX-B: 2\r\n" passes and "X-A: 1" fails for its missing CR LF. "X-A:
  // 1\r\n\r\n" also fails, because the second CR sits at lineStart, which makes an empty line.
  if (n < 2 || text[n - 2] != '\r' || text[n - 1] != '\n') return false;
  size_t lineStart = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 >= n || text[i + 1] != '\n' || i == lineStart) return false;
      ++i;
      lineStart = i + 1;
    } else if (c == '\n' || (c < 0x20 && c != '\t') || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// "<name>: Basic <base64 of user:password>\r\n"; false when the credential text or the
// line would exceed 1,023 characters or cannot be encoded.
bool BasicLine(const char *name, const char *user, const char *password, std::string &out) {
  // A null password is sent as empty, which gives "user:".
  std::string plain = std::string(user) + ":" + (password ? password : "");
  // Both size checks come before anything is appended, so out is left unchanged on failure.
  if (plain.size() > 1023) return false;
  CBase64Ctl b64;
  char *encoded = nullptr;
  if (!b64.Encode(plain.c_str(), encoded) || !encoded) return false;
  // Encode hands back an array-new buffer, which is deleted once it is copied into the line.
  std::string line = std::string(name) + ": Basic " + encoded + "\r\n";
  delete[] encoded;
  if (line.size() > 1023) return false;
  out += line;
  return true;
}

// The whole request, or false (nothing to send) when it cannot be built safely within
// limit bytes. contentLength < 0: no Content-Length header.
bool BuildRequest(const char *method, const char *host, int port, const char *user,
                  const char *password, const char *proxyHost, const char *proxyUser,
                  const char *proxyPassword, const char *path, const char *extraHeaders,
                  long long contentLength, size_t limit, std::string &request) {
  // A null or empty host, a null path, or control bytes in either refuse the request before
  // anything is built.
  if (!host || !path || !*host || HasControl(host) || HasControl(path)) return false;
  if (extraHeaders && !ValidExtraHeaders(extraHeaders)) return false;
  request.clear();
  request += method;
  request += ' ';
  if (proxyHost) request += "http://" + std::string(host) + ":" + std::to_string(port);
  request += path;
  request += " HTTP/1.0\r\nHost: ";
  request += host;
  request += "\r\n";
  // The headers go out in a fixed order: Host, the extra lines, Authorization, Content-Length and
  // Proxy-Authorization, then the empty line.
  if (extraHeaders) request += extraHeaders;
  if (user && !BasicLine("Authorization", user, password, request)) return false;
  if (contentLength >= 0) request += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  // Proxy-Authorization depends only on proxyUser, whether or not proxyHost is set.
  if (proxyUser) {
    std::string line;
    if (!BasicLine("Proxy-Authorization", proxyUser, proxyPassword, line)) return false;
    request += line;
  }
  request += "\r\n";
  // The size checked includes the final empty line. A request over limit is refused, and callers
  // then send nothing.
  return request.size() <= limit;
}

// Resolves, connects and writes the whole request; throws the socket's exception.
void SendRequest(CBlockingSocket &socket, const char *host, int port, const char *proxyHost,
                 int proxyPort, const std::string &request, const Timeouts &t) {
  // The address resolved is the proxy's when proxyHost is set, otherwise the host's.
  CSockAddr address =
      proxyHost ? CBlockingSocket::GetHostByName(proxyHost, static_cast<unsigned short>(proxyPort))
                : CBlockingSocket::GetHostByName(host, static_cast<unsigned short>(port));
  // 0 leaves SO_REUSEADDR off for this outgoing socket.
  socket.Create(0);
  socket.Connect(address, Timeout(t.connect));
  int length = static_cast<int>(request.size());
  // A short write means the peer stopped taking bytes. It is thrown like a socket failure, so Send
  // reports it as false.
  if (socket.Write(request.data(), length, Timeout(t.write)) != length)
    throw new CBlockingSocketException("Unable to send data through socket.");
}

// SendRequest without the exception: false when the request did not go out.
bool Send(CBlockingSocket &socket, const char *host, int port, const char *proxyHost, int proxyPort,
          const std::string &request, const Timeouts &t) {
  try {
    SendRequest(socket, host, port, proxyHost, proxyPort, request, t);
    return true;
  } catch (CBlockingSocketException *e) {
    // The socket layer throws heap pointers, so each one caught is deleted here.
    delete e;
    return false;
  }
}

// Closes the connection; false when the system reports a failure.
bool Closed(CBlockingSocket &socket) {
  try {
    // Close leaves the socket without a descriptor even when it throws, so the destructor does not
    // close the number again.
    socket.Close();
    return true;
  } catch (CBlockingSocketException *e) {
    delete e;
    return false;
  }
}

// Reads into buffer (room bytes) until the header has ended, the buffer is full or the
// peer closes; returns the bytes held. A header may arrive in several pieces.
int ReadHead(klv::foundation::IByteStream &in, char *buffer, int room, int seconds) {
  int have = 0;
  while (have < room) {
    // buffer must hold room + 1 bytes, because the NUL after the last byte can land at
    // buffer[room]. A read exception passes to the caller.
    int n = in.Read(buffer + have, room - have, seconds);
    if (n <= 0) break;
    have += n;
    buffer[have] = '\0';
    // The whole buffer is searched again after each piece, so a CR LF CR LF split across two reads
    // is still found.
    if (strstr(buffer, "\r\n\r\n")) break;
  }
  buffer[have] = '\0';
  return have;
}

int Status(const char *reply) {
  int status = 0;
  // Only "HTTP/<digits>.<digits> <status>" is recognised, so "HTTP/1.0 404 Not Found" gives 404.
  // Any other start gives 0, which no caller accepts.
  if (sscanf(reply, "HTTP/%*d.%*d %d", &status) != 1) return 0;
  return status;
}

}  // namespace

namespace klv::foundation {
void SetInetTimeoutLimit(int seconds) {
  // Zero or a negative value removes the cap.
  g_timeoutLimit = seconds > 0 ? seconds : 0;
}

bool ReadInetResponse(IByteStream &in, int seconds, char *&body) {
  // body must be null or an array-new text, since it is freed first. It stays null on every
  // failure.
  delete[] body;
  body = nullptr;
  char reply[4096 + 1];
  int received = 0;
  try {
    // At most 4096 bytes are kept, read until the peer closes. A time-out or failure before the
    // close makes the call false even when bytes arrived.
    while (received < 4096) {
      int n = in.Read(reply + received, 4096 - received, seconds);
      if (n <= 0) break;
      received += n;
    }
  } catch (CBlockingSocketException *e) {
    delete e;
    return false;
  }
  reply[received] = '\0';
  if (received == 0 || Status(reply) != 200) return false;
  const char *end = strstr(reply, "\r\n\r\n");
  // A reply without the blank line, or with nothing after it, fails. strlen takes the body only up
  // to its first NUL byte.
  if (!end || end[4] == '\0') return false;
  const char *start = end + 4;
  size_t n = strlen(start);
  body = new char[n + 1];
  memcpy(body, start, n + 1);
  return true;
}

bool ReadInetFile(IByteStream &in, int seconds, const char *localFile) {
  char block[2048 + 1];
  CCheckedFile file;
  try {
    // The header must end within the first 2,048 bytes. Body bytes read along with it are written
    // to the file below.
    int n = ReadHead(in, block, 2048, seconds);
    if (n <= 0 || Status(block) != 200) return false;
    char *end = strstr(block, "\r\n\r\n");
    unsigned long long expected = 0;
    // Only the header counts: the same words inside the body mean nothing.
    if (end) *end = '\0';
    if (const char *cl = strstr(block, "Content-Length:")) {
      // The name is matched in this exact case. 15 is its length, so strtoull starts right after
      // the colon and skips blanks. A value of 0 or no header means any length is accepted at the
      // end.
      expected = strtoull(cl + 15, nullptr, 10);
      // The announced total goes to g_Stat here, and the received count is updated after each
      // block.
      g_Stat.SetUploadBytes(static_cast<unsigned long>(expected));
    }
    if (!end) return false;
    const char *first = end + 4;
    // Example: if 300 bytes are read and the blank line starts at offset 196, first sits at 200
    // and 100 body bytes are already in hand.
    unsigned long long received = static_cast<unsigned long long>(block + n - first);
    g_Stat.SetUploadBytesRec(static_cast<unsigned long>(received));
    // The local file is opened, and truncated by "wb", only after the status and the header have
    // passed.
    file = CCheckedFile(localFile, "wb");
    if (!file) return false;
    if (received > 0 && fwrite(first, 1, received, file.Get()) != received) return false;
    for (;;) {
      n = in.Read(block, 2048, seconds);
      if (n <= 0) break;
      received += static_cast<unsigned long long>(n);
      g_Stat.SetUploadBytesRec(static_cast<unsigned long>(received));
      if (fwrite(block, 1, static_cast<size_t>(n), file.Get()) != static_cast<size_t>(n))
        return false;
    }
    // A failed flush loses data as surely as a short write.
    if (!file.Close()) return false;
    // With a Content-Length, the download succeeds only when exactly that many bytes came before
    // the peer closed.
    return expected == 0 || received == expected;
  } catch (CBlockingSocketException *e) {
    delete e;
    return false;
  }
}

bool ReadPutReply(IByteStream &in, int seconds) {
  char piece[1024 + 1];
  try {
    int n = ReadHead(in, piece, 1024, seconds);
    // Only status 201 counts. The header is read up to 1,024 bytes and nothing else in it is used.
    return n > 0 && Status(piece) == 201;
  } catch (CBlockingSocketException *e) {
    delete e;
    return false;
  }
}

// buffer gets raw bytes, header included, with no terminating NUL. A failure while reading returns
// 0 even after bytes were stored.
int ReadInetFullResponse(IByteStream &in, int seconds, int room, char *buffer) {
  int stored = 0;
  try {
    while (stored < room) {
      int n = in.Read(buffer + stored, room - stored, seconds);
      if (n <= 0) break;
      stored += n;
    }
  } catch (CBlockingSocketException *e) {
    delete e;
    return 0;
  }
  return stored;
}

}  // namespace klv::foundation

bool GetInetResponse(const char *host, int port, const char *user, const char *password,
                     const char *proxyHost, int proxyPort, const char *proxyUser,
                     const char *proxyPassword, const char *path, char *&body) {
  // body follows the same rule as in ReadInetResponse: it is freed and nulled first.
  delete[] body;
  body = nullptr;
  std::string request;
  if (!BuildRequest("GET", host, port, user, password, proxyHost, proxyUser, proxyPassword, path,
                    nullptr, -1, 4095, request))
    return false;
  // The connect, write and read waits in seconds, each capped by Timeout.
  const Timeouts t = {15, 15, 15};
  CBlockingSocket socket;
  if (!Send(socket, host, port, proxyHost, proxyPort, request, t) ||
      !klv::foundation::ReadInetResponse(socket, Timeout(t.read), body))
    return false;
  // A reply received on a connection whose close fails is discarded.
  if (Closed(socket)) return true;
  delete[] body;
  body = nullptr;
  return false;
}

// The trailing int argument is not used.
bool GetInetFile(const char *host, int port, const char *user, const char *password,
                 const char *proxyHost, int proxyPort, const char *proxyUser,
                 const char *proxyPassword, const char *path, const char *localFile,
                 const char *extraHeaders, int) {
  std::string request;
  if (!localFile || !BuildRequest("GET", host, port, user, password, proxyHost, proxyUser,
                                  proxyPassword, path, extraHeaders, -1, 2047, request))
    return false;
  // The 120-second read wait applies to each Read call, not to the whole download.
  const Timeouts t = {15, 120, 120};
  CBlockingSocket socket;
  // When an earlier step fails, Closed is skipped and the socket's destructor closes the
  // descriptor.
  return Send(socket, host, port, proxyHost, proxyPort, request, t) &&
         klv::foundation::ReadInetFile(socket, Timeout(t.read), localFile) && Closed(socket);
}

bool PutInetFile(const char *host, int port, const char *user, const char *password,
                 const char *proxyHost, int proxyPort, const char *proxyUser,
                 const char *proxyPassword, const char *path, const char *localFile) {
  int size = 0;
  // The size read here becomes the Content-Length sent and the number of bytes the loop below
  // sends.
  if (!localFile || !GetFileSize(localFile, size)) return false;
  CCheckedFile file(localFile, "rb");
  if (!file) return false;
  std::string request;
  if (!BuildRequest("PUT", host, port, user, password, proxyHost, proxyUser, proxyPassword, path,
                    nullptr, size, 1023, request))
    return false;
  const Timeouts t = {15, 15, 15};
  CBlockingSocket socket;
  if (!Send(socket, host, port, proxyHost, proxyPort, request, t)) return false;
  try {
    char piece[1024];
    long long left = size;  // never more than announced, even if the file grew
    while (left > 0) {
      size_t want = left < 1024 ? static_cast<size_t>(left) : 1024;
      size_t got = fread(piece, 1, want, file.Get());
      if (got == 0) return false;  // the file shrank: the announced length would be a lie
      // Write returns fewer bytes only when the peer stopped taking them, and that ends the
      // upload.
      if (socket.Write(piece, static_cast<int>(got), Timeout(t.write)) != static_cast<int>(got))
        return false;
      left -= static_cast<long long>(got);
    }
  } catch (CBlockingSocketException *e) {
    delete e;
    return false;
  }
  // The file is closed before waiting for the reply, and the result of its close is not used.
  file.Close();
  bool created = klv::foundation::ReadPutReply(socket, Timeout(t.read));
  // Closed runs whatever the reply was, so the socket is always closed before the result is given.
  return Closed(socket) && created;
}

void GetInetFullResponse(const char *host, int port, const char *user, const char *password,
                         const char *proxyHost, int proxyPort, const char *proxyUser,
                         const char *proxyPassword, const char *path, int &size, char *buffer) {
  // size is in and out: the room in buffer going in, the bytes stored coming out, and 0 on any
  // failure.
  int room = size;
  size = 0;
  if (!buffer || room <= 0) return;
  std::string request;
  if (!BuildRequest("GET", host, port, user, password, proxyHost, proxyUser, proxyPassword, path,
                    nullptr, -1, 4095, request))
    return;
  const Timeouts t = {5, 5, 5};
  CBlockingSocket socket;
  if (!Send(socket, host, port, proxyHost, proxyPort, request, t)) return;
  int stored = klv::foundation::ReadInetFullResponse(socket, Timeout(t.read), room, buffer);
  // When the close fails, the bytes stay in buffer but size stays 0.
  if (Closed(socket)) size = stored;
}
