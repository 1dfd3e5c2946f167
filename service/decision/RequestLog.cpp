#include "service/decision/RequestLog.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "filter/rules/Request.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/text/CopyBytes.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessExit.h"
#include "service/decision/Categorisation.h"

namespace klv::service {
namespace {

constexpr size_t kLineMax = 2047;

// Whether text[0..len) holds a control byte or DEL: eight bytes at a time, then the rest.
bool HasControlByte(const char *text, size_t len) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x;
    memcpy(&x, text + i, 8);
    uint64_t del = x ^ (0x7F * kOnes);
    // A high bit for some byte below 0x20, and for some byte equal to 0x7F.
    if (((x - 0x20 * kOnes) & ~x & kHighs) | ((del - kOnes) & ~del & kHighs)) return true;
  }
  for (; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Builds one line in the caller's buffer of kLineMax + 1 bytes; what does not fit is
// dropped, and a cut line gets its line feed back in Finish. (The decision path logs
// every request: no allocation and no printf here.)
class CLineWriter {
 public:
  explicit CLineWriter(char *out) : m_out(out) {}

  void Char(char c) {
    if (m_n < kLineMax)
      m_out[m_n++] = c;
    else
      m_cut = true;
  }
  // The first n bytes of text, or what fits of them.
  void Bytes(const char *text, size_t n) {
    size_t room = kLineMax - m_n;
    if (n > room) {
      n = room;
      m_cut = true;
    }
    klv::CopyBytes(m_out + m_n, text, n);
    m_n += n;
  }
  void Text(const char *text) { Bytes(text, strlen(text)); }
  // The text with control bytes and DEL written as %XX, at most max bytes of the escaped
  // form, so that it stays one field of one line; every other byte is kept.
  void Escaped(const char *text, size_t max = static_cast<size_t>(-1)) {
    Escaped(text, strlen(text), max);
  }
  // The same for the first `whole` characters of text (a length the caller knows, with no
  // NUL within it).
  void Escaped(const char *text, size_t whole, size_t max) {
    static const char kHex[] = "0123456789ABCDEF";
    // Most texts hold nothing to escape: then they are copied as they are.
    if (!HasControlByte(text, whole)) {
      Bytes(text, whole < max ? whole : max);
      return;
    }
    size_t written = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + whole;
    while (p < end) {
      const unsigned char *run = p;
      while (p < end && *p >= 0x20 && *p != 0x7f) ++p;
      size_t length = static_cast<size_t>(p - run);
      size_t take = length < max - written ? length : max - written;
      Bytes(reinterpret_cast<const char *>(run), take);
      written += take;
      if (take < length || p == end) return;
      const char escape[3] = {'%', kHex[*p >> 4], kHex[*p & 15]};
      for (char c : escape) {
        if (written++ == max) return;
        Char(c);
      }
      ++p;
    }
  }
  void Bracketed(const char *text) { Bracketed(text, strlen(text)); }
  void Bracketed(const char *text, size_t length) {
    Char('[');
    Escaped(text, length, static_cast<size_t>(-1));
    Char(']');
  }
  void Int(int value) {
    char digits[16];
    int n = 0;
    unsigned int v =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    if (value < 0) Char('-');
    while (n) Char(digits[--n]);
  }
  // Ends the line; returns its length.
  size_t Finish() {
    Char('\n');
    if (m_cut) m_out[kLineMax - 1] = '\n';
    m_out[m_n] = '\0';
    return m_n;
  }

 private:
  char *m_out;
  size_t m_n = 0;
  bool m_cut = false;
};

std::string Encoded(const char *text) {
  UriCode coder(KlvKeys().uricode.c_str());
  return coder.encode(text);
}

}  // namespace

size_t FormatRequestLogLine(CRequest *request, const char *rule, bool allowed, int bytes,
                            char *out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!request) return 0;
  if (!rule) rule = "-";
  char categories[1025];
  if (strcmp(rule, "RepeatedBlocking") == 0)
    strcpy(categories, "RepeatedBlocking-oc");
  else if (strstr(rule, "Skype_"))
    strcpy(categories, "Skype-oc");
  else
    GetStringCategorias(request, categories);
  char groups[1023];
  size_t groupsLen = GetStringGroups(request, groups, sizeof(groups));
  // At most 1,022 characters of the file type.
  const char *type = request->filetype[0] ? request->filetype : "-";
  size_t typeLen = strnlen(type, 1022);

  // The calling thread's copy of the settings: nothing below makes it again.
  const CConfig::Values &settings = g_Config.Current();
  const std::string &format = settings.request_format;
  auto on = [&format](size_t i) { return i < format.size() && format[i] == '1'; };

  CLineWriter line(out);
  if (settings.crypt_state) {
    line.Char('+');
    line.Text(Encoded(on(0) ? request->ip : "-").c_str());
    line.Text(" [-] +");
    line.Text(on(2) ? Encoded(request->user).c_str() : "-");
    line.Text(" +");
    line.Text(on(3) ? Encoded(groups).c_str() : "-");
  } else {
    line.Escaped(on(0) ? request->ip : "-");
    line.Text(" [-] ");
    line.Bracketed(on(2) ? request->user : "-");
    line.Char(' ');
    if (on(3))
      line.Bracketed(groups, groupsLen);
    else
      line.Bracketed("-");
  }
  line.Char(' ');
  line.Bracketed(on(4) ? request->date : "-");
  line.Text(" [");
  if (on(5))
    line.Escaped(request->url, request->UrlLength(), 1024);
  else
    line.Escaped("-", 1024);
  line.Text("] ");
  line.Int(allowed ? bytes : 0);
  line.Text(" 0 ");
  line.Char(allowed ? '1' : '0');
  line.Char(' ');
  line.Bracketed(on(9) ? rule : "-");
  line.Char(' ');
  line.Bracketed(on(10) ? categories : "-");
  line.Char(' ');
  if (on(11))
    line.Escaped(type, typeLen, static_cast<size_t>(-1));
  else
    line.Escaped("-");
  return line.Finish();
}

}  // namespace klv::service

void LogRequest(CRequest *request, const char *rule, bool allowed, int bytes) {
  g_RequestLog.ExpectWrite();
  char line[2048];
  size_t length = klv::service::FormatRequestLogLine(request, rule, allowed, bytes, line);
  // Once the log has had its last flush the daemon is ending: the worker waits for the
  // end instead of answering, so that no answer leaves whose line is in no log.
  if (length > 0 && !g_RequestLog.Write(line, length)) AwaitExit();
}
