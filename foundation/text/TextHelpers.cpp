#include "foundation/text/TextHelpers.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_mywriteWaitMs{15000};
std::atomic<klv::foundation::MywriteSendFn> g_mywriteSend{nullptr};

// Sockets are written without blocking, so a peer that stops reading is caught by the
// wait in mywrite instead of hanging the send, and with MSG_NOSIGNAL, so a reset peer
// gives an error instead of SIGPIPE. Anything else (pipes, files) falls back to write,
// in pieces of at most PIPE_BUF bytes, which a writable pipe takes without blocking.
ssize_t DefaultSend(int fd, const void *data, size_t length) {
  ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, data, length < PIPE_BUF ? length : PIPE_BUF);
  return n;
}

// 1 writable, 0 time-out, -1 failure.
int WaitWritable(int fd) {
  struct pollfd p = {fd, POLLOUT, 0};
  for (;;) {
    int r = poll(&p, 1, g_mywriteWaitMs.load());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    return 1;  // writable, or an error state that the write itself reports
  }
}

}  // namespace

namespace klv::foundation {

int MywriteWaitMs() {
  return g_mywriteWaitMs.load();
}
void SetMywriteWaitMs(int ms) {
  g_mywriteWaitMs.store(ms);
}
void SetMywriteSendFn(MywriteSendFn fn) {
  g_mywriteSend.store(fn);
}

}  // namespace klv::foundation

int mywrite(int fd, const char *data, int length) {
  if (length <= 0) return 0;
  if (fd < 0) return -1;
  klv::foundation::MywriteSendFn doSend = g_mywriteSend.load();
  if (!doSend) doSend = DefaultSend;
  int written = 0, zeroWrites = 0;
  while (written < length) {
    if (WaitWritable(fd) <= 0) return -1;
    ssize_t n = doSend(fd, data + written, static_cast<size_t>(length - written));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    if (n == 0) {
      syslog(LOG_ERR, "mywrite: suspicius socket write 0 bytes.");
      if (++zeroWrites >= 6) return written;
      continue;
    }
    written += static_cast<int>(n);
  }
  return length;
}

void ParseEscape(const char *in, char *out) {
  // The output never runs ahead of the input, so out may be in.
  size_t j = 0;
  int state = 0;  // 0 normal, 1 after '%', 2 after '%' and one character
  char first = 0;
  for (size_t i = 0; in[i]; ++i) {
    char c = in[i];
    if (state == 1) {
      first = c;
      state = 2;
    } else if (state == 2) {
      char hex[3] = {first, c, '\0'};
      out[j++] = static_cast<char>(strtol(hex, nullptr, 16) & 0xFF);
      state = 0;
    } else if (c == '%') {
      state = 1;
    } else {
      out[j++] = c == '+' ? ' ' : c;
    }
  }
  out[j] = '\0';
}

void ParseEscape(char *text) {
  if (text) ParseEscape(text, text);
}

void ProcesaUrl(char *text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == ' ') *text = '+';
}

void BackSlash(char *&text) {
  if (!text) return;
  size_t extra = 0, len = 0;
  for (; text[len]; ++len)
    if (text[len] == '\\' || text[len] == '\'') ++extra;
  if (!extra) return;
  char *escaped = new char[len + extra + 1];
  size_t j = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\\' || text[i] == '\'') escaped[j++] = '\\';
    escaped[j++] = text[i];
  }
  escaped[j] = '\0';
  delete[] text;
  text = escaped;
}

void ClearBlanksAndLineFeed(char *text) {
  if (!text) return;
  const char *in = text;
  while (*in == ' ') ++in;
  char *out = text;
  for (; *in; ++in)
    if (*in != '\r' && *in != '\n') *out++ = *in;
  *out = '\0';
}

int myfseeko(FILE *file, long long offset, int whence) {
  return fseeko64(file, static_cast<off64_t>(offset), whence);
}

long long myftello(FILE *file) {
  return static_cast<long long>(ftello64(file));
}

long long myatoi64(const char *text) {
  return text ? strtoll(text, nullptr, 10) : 0;
}

namespace klv::foundation {

bool ReadCappedLine(FILE *file, size_t maxChars, std::string &out) {
  std::string buf(maxChars + 1, '\0');
  if (!fgets(&buf[0], static_cast<int>(buf.size()), file)) return false;
  size_t len = strlen(buf.c_str());
  if (len > 0 && buf[len - 1] == '\n') {
    --len;
  } else {
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') {
    }
  }
  if (len > 0 && buf[len - 1] == '\r') --len;
  out.assign(buf, 0, len);
  return true;
}

}  // namespace klv::foundation
