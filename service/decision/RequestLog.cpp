#include "service/decision/RequestLog.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string>

#include "filter/rules/Request.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/text/CopyBytes.h"
#include "foundation/text/StrCase.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessExit.h"
#include "service/decision/Categorisation.h"

namespace klv::service {
namespace {

constexpr size_t kLineMax = CRequestLogLine::kLineMax;

constexpr uint64_t kOnes = 0x0101010101010101ull;

// Non-zero when the eight bytes of x hold a control byte or DEL (a byte of the others may
// also show a bit then; zero means none is there).
inline uint64_t ControlBits(uint64_t x) {
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  return ((x - 0x20 * kOnes) & ~x & kHighs) | ByteBits(x, 0x7F);
}

inline uint64_t Load8(const char *p) {
  uint64_t x;
  memcpy(&x, p, 8);
  return x;
}

inline uint64_t Load4(const char *p) {
  uint32_t x;
  memcpy(&x, p, 4);
  return x;
}

// Whether text[0..len) holds a control byte or DEL: eight bytes at a time, the last eight
// (or, below eight, two overlapping fours) read once more rather than byte by byte.
bool HasControlByte(const char *text, size_t len) {
  if (len >= 8) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8)
      if (ControlBits(Load8(text + i))) return true;
    return i < len && ControlBits(Load8(text + len - 8)) != 0;
  }
  if (len >= 4) return ControlBits(Load4(text) | Load4(text + len - 4) << 32) != 0;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Copies text[0..len) to out and tells whether it held no control byte or DEL: the check
// and the copy in one pass, sixteen or eight bytes at a time (the last sixteen or eight,
// or below eight two overlapping fours, read and written once more). out must have room
// for len bytes.
inline bool CopyIfPlain(char *out, const char *text, size_t len) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions (every x86-64).
  if (len >= 16) {
    const __m128i kLastControl = _mm_set1_epi8(0x1F), kDel = _mm_set1_epi8(0x7F);
    __m128i found = _mm_setzero_si128();
    auto copy16 = [&](size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), v);
      // A byte up to 0x1F is its own minimum with 0x1F.
      __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, kLastControl), v);
      found = _mm_or_si128(found, _mm_or_si128(control, _mm_cmpeq_epi8(v, kDel)));
    };
    size_t i = 0;
    for (; i + 16 <= len; i += 16) copy16(i);
    if (i < len) copy16(len - 16);
    return _mm_movemask_epi8(found) == 0;
  }
#endif
  if (len >= 8) {
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t x = Load8(text + i);
      bits |= ControlBits(x);
      memcpy(out + i, &x, 8);
    }
    if (i < len) {
      uint64_t x = Load8(text + len - 8);
      bits |= ControlBits(x);
      memcpy(out + len - 8, &x, 8);
    }
    return bits == 0;
  }
  if (len >= 4) {
    uint32_t a, b;
    memcpy(&a, text, 4);
    memcpy(&b, text + len - 4, 4);
    memcpy(out, &a, 4);
    memcpy(out + len - 4, &b, 4);
    return ControlBits(a | uint64_t{b} << 32) == 0;
  }
  bool plain = true;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = text[i];
    plain &= c >= 0x20 && c != 0x7f;
  }
  return plain;
}

// Where a line stands: its length so far and whether something was dropped.
struct CLineState {
  size_t n;
  bool cut;
};

// Builds one line, or the rest of one from a CLineState on, in the caller's buffer of
// kLineMax + 1 bytes; what does not fit is dropped, and a cut line gets its line feed back
// in Finish. (The decision path logs every request: no allocation and no printf here.)
// kRoomy: the caller has made sure that all this writer writes fits, each text escaped at
// its longest; then no write is measured against the room left.
template <bool kRoomy>
class CLineWriter {
 public:
  using CState = CLineState;
  explicit CLineWriter(char *out) : m_out(out) {}
  CLineWriter(char *out, CState state) : m_out(out), m_n(state.n), m_cut(state.cut) {}
  CState State() const { return {m_n, m_cut}; }

  void Char(char c) {
    if (kRoomy || m_n < kLineMax)
      m_out[m_n++] = c;
    else
      m_cut = true;
  }
  // The first n bytes of text, or what fits of them.
  void Bytes(const char *text, size_t n) {
    size_t room = kLineMax - m_n;
    if (!kRoomy && n > room) {
      n = room;
      m_cut = true;
    }
    klv::CopyBytes(m_out + m_n, text, n);
    m_n += n;
  }
  void Text(const char *text) { Bytes(text, strlen(text)); }
  // A literal of the line's own, of a length known here.
  template <size_t N>
  void Literal(const char (&text)[N]) {
    if (!kRoomy && kLineMax - m_n < N - 1) return Bytes(text, N - 1);
    memcpy(m_out + m_n, text, N - 1);
    m_n += N - 1;
  }
  // The first `whole` characters of text (a length the caller knows, with no NUL within
  // it) with control bytes and DEL written as %XX, at most max bytes of the escaped form,
  // so that it stays one field of one line; every other byte is kept.
  void Escaped(const char *text, size_t whole, size_t max) {
    // Most texts hold nothing to escape and fit: then they are copied as they are, checked
    // while copied (a text that holds one is written again, over its copy).
    if (whole <= max && (kRoomy || whole <= kLineMax - m_n) &&
        CopyIfPlain(m_out + m_n, text, whole)) {
      m_n += whole;
      return;
    }
    // The state goes and comes back by value: the writer's address is never taken, so that
    // its length stays out of memory, where every byte written might change it.
    CState state = EscapedOrCut(m_out, {m_n, m_cut}, text, whole, max);
    m_n = state.n;
    m_cut = state.cut;
  }
  // Escaped's way for a text that holds something to escape or does not fit: written by a
  // writer of its own from state on; returns the state after it.
  __attribute__((noinline)) static CState EscapedOrCut(char *out, CState state, const char *text,
                                                       size_t whole, size_t max) {
    CLineWriter line(out, state);
    line.EscapedSlowly(text, whole, max);
    return {line.m_n, line.m_cut};
  }
  void EscapedSlowly(const char *text, size_t whole, size_t max) {
    static const char kHex[] = "0123456789ABCDEF";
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
  void Bracketed(const char *text, size_t length) {
    Char('[');
    Escaped(text, length, static_cast<size_t>(-1));
    Char(']');
  }
  // A field that the request format may leave out: bracketed when shown, "[-]" when not.
  void BracketedIf(bool shown, const char *text, size_t length) {
    if (shown)
      Bracketed(text, length);
    else
      Literal("[-]");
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
    if (!kRoomy && m_cut) m_out[kLineMax - 1] = '\n';
    m_out[m_n] = '\0';
    return m_n;
  }

 private:
  char *m_out;
  size_t m_n = 0;
  bool m_cut = false;
};

// Whether the rule's name of len characters holds "Skype_" (the Skype test's names).
bool NamesSkype(const char *rule, size_t len) {
  if (len < 6) return false;
  const char *last = rule + len - 6;  // the last place where "Skype_" can start
  for (const char *p = rule; p <= last; ++p) {
    p = static_cast<const char *>(memchr(p, 'S', static_cast<size_t>(last - p) + 1));
    if (!p) return false;
    if (memcmp(p + 1, "kype_", 5) == 0) return true;
  }
  return false;
}

std::string Encoded(const char *text) {
  UriCode coder(KlvKeys().uricode.c_str());
  return coder.encode(text);
}

inline bool Shown(uint32_t shown, int i) {
  return (shown >> i) & 1;
}

// Writes the fields before the verdict's (address, user, groups, date and URL) into out,
// as shown and crypt (crypt_state) say; returns where the line stands after them.
template <bool kRoomy>
CLineState WriteHead(CRequest *request, const char *groups, size_t groupsLen, uint32_t shown,
                     bool crypt, char *out) {
  CLineWriter<kRoomy> line(out);
  if (crypt) {
    line.Char('+');
    line.Text(Encoded(Shown(shown, 0) ? request->ip : "-").c_str());
    line.Literal(" [-] +");
    line.Text(Shown(shown, 2) ? Encoded(request->user).c_str() : "-");
    line.Literal(" +");
    line.Text(Shown(shown, 3) ? Encoded(groups).c_str() : "-");
  } else {
    if (Shown(shown, 0))
      line.Escaped(request->ip, request->IpLength(), static_cast<size_t>(-1));
    else
      line.Char('-');
    line.Literal(" [-] ");
    line.BracketedIf(Shown(shown, 2), request->user, request->UserLength());
    line.Char(' ');
    line.BracketedIf(Shown(shown, 3), groups, groupsLen);
  }
  line.Char(' ');
  line.BracketedIf(Shown(shown, 4), request->date, request->DateLength());
  line.Literal(" [");
  if (Shown(shown, 5))
    line.Escaped(request->url, request->UrlLength(), 1024);
  else
    line.Char('-');
  line.Literal("] ");
  return line.State();
}

// The verdict's texts, with their lengths.
struct CTailTexts {
  const char *rule;
  size_t ruleLen;
  const char *categories;
  size_t categoriesLen;
  const char *type;
  size_t typeLen;
  bool allowed;
  int bytes;
};

// Writes the verdict's fields (bytes, verdict, rule, categories and file type) after the
// head that state ends, and the line feed; returns the line's length.
template <bool kRoomy>
size_t WriteTail(const CTailTexts &t, uint32_t shown, CLineState state, char *out) {
  CLineWriter<kRoomy> line(out, state);
  line.Int(t.allowed ? t.bytes : 0);
  line.Literal(" 0 ");
  line.Char(t.allowed ? '1' : '0');
  line.Char(' ');
  line.BracketedIf(Shown(shown, 9), t.rule, t.ruleLen);
  line.Char(' ');
  line.BracketedIf(Shown(shown, 10), t.categories, t.categoriesLen);
  line.Char(' ');
  if (Shown(shown, 11))
    line.Escaped(t.type, t.typeLen, static_cast<size_t>(-1));
  else
    line.Char('-');
  return line.Finish();
}

}  // namespace

CRequestLogLine::CRequestLogLine(CRequest *request) : m_request(request) {
  m_out[0] = '\0';
}

void CRequestLogLine::Begin() {
  if (m_begun || !m_request) return;
  m_begun = true;
  CRequest *request = m_request;
  // The calling thread's copy of the settings: the line keeps what it needs of them, so
  // that both steps write it as the settings were at its beginning.
  const CConfig::Values &settings = g_Config.Current();
  m_shown = settings.request_fields;
  const bool crypt = settings.crypt_state;
  char groups[1023];
  size_t groupsLen = GetStringGroups(request, groups, sizeof(groups));
  // Each text at its longest escaped (three characters a byte, the URL's cut at 1,024) and
  // every other character of the head (at most 32): when that fits, nothing needs cutting.
  size_t urlLongest = request->UrlLength() >= 342 ? 1024 : 3 * request->UrlLength();
  size_t longest =
      3 * (request->IpLength() + request->UserLength() + groupsLen + request->DateLength()) +
      urlLongest + 32;
  CLineState state = !crypt && longest <= kLineMax
                         ? WriteHead<true>(request, groups, groupsLen, m_shown, false, m_out)
                         : WriteHead<false>(request, groups, groupsLen, m_shown, crypt, m_out);
  m_n = state.n;
  m_cut = state.cut;
}

size_t CRequestLogLine::Finish(const char *rule, bool allowed, int bytes) {
  if (!m_request) return 0;
  Begin();
  if (!rule) rule = "-";
  char categories[1025];
  size_t categoriesLen;
  size_t ruleLen = strlen(rule);
  if (ruleLen == sizeof("RepeatedBlocking") - 1 && memcmp(rule, "RepeatedBlocking", ruleLen) == 0) {
    categoriesLen = sizeof("RepeatedBlocking-oc") - 1;
    memcpy(categories, "RepeatedBlocking-oc", categoriesLen + 1);
  } else if (NamesSkype(rule, ruleLen)) {
    categoriesLen = sizeof("Skype-oc") - 1;
    memcpy(categories, "Skype-oc", categoriesLen + 1);
  } else {
    categoriesLen = GetStringCategorias(m_request, categories);
  }
  // At most 1,022 characters of the file type.
  const char *type = m_request->filetype[0] ? m_request->filetype : "-";
  size_t typeLen = strnlen(type, 1022);
  CTailTexts t = {rule, ruleLen, categories, categoriesLen, type, typeLen, allowed, bytes};
  // As the head's: each text at its longest escaped, the bytes' digits and every other
  // character of the tail (at most 32).
  size_t longest = 3 * (ruleLen + categoriesLen + typeLen) + 32;
  if (!m_cut && longest <= kLineMax - m_n) return WriteTail<true>(t, m_shown, {m_n, m_cut}, m_out);
  return WriteTail<false>(t, m_shown, {m_n, m_cut}, m_out);
}

void CRequestLogLine::Log(const char *rule, bool allowed, int bytes) {
  if (!m_request) return;
  g_RequestLog.ExpectWrite();
  size_t length = Finish(rule, allowed, bytes);
  // Once the log has had its last flush the daemon is ending: the worker waits for the
  // end instead of answering, so that no answer leaves whose line is in no log.
  if (length > 0 && !g_RequestLog.Write(m_out, length)) AwaitExit();
}

size_t FormatRequestLogLine(CRequest *request, const char *rule, bool allowed, int bytes,
                            char *out) {
  if (!out) return 0;
  out[0] = '\0';
  CRequestLogLine line(request);
  size_t length = line.Finish(rule, allowed, bytes);
  memcpy(out, line.Text(), length + 1);
  return length;
}

}  // namespace klv::service

void LogRequest(CRequest *request, const char *rule, bool allowed, int bytes) {
  klv::service::CRequestLogLine(request).Log(rule, allowed, bytes);
}
