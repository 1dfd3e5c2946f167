/*
 * Serves UFP messages. header_read_UFP checks every frame, sets the message's request flags in
 * CBinaryMessage and queues URL questions in g_pListUFP. ServeMessage then builds each answer in
 * the connection's CReplyFrame and writes it. Verdicts come from the registered list check and,
 * when that passes, the content step. Open frames with a question id, confirmations and resets
 * move a process-wide counter of URLs under analysis, guarded by g_MutexNumURL; a confirmation
 * that leaves it at zero brings the end frame.
 */
#include "service/protocols/UfpProtocol.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "service/protocols/ContentStep.h"
#include "service/protocols/ListUFP.h"

CCriticalSection g_MutexNumURL;
int g_iNumURLAnalizarParalelo = 0;

using namespace klv::service;

namespace {

constexpr int kHeader = 12;
constexpr uint32_t kOpOpen = 0x01010001;
constexpr uint32_t kOpConfirm = 0x01010003;
constexpr uint32_t kOpReset = 0x01010004;
constexpr uint32_t kOpAnswer = 0x01010005;
constexpr uint32_t kOpEnd = 0x0101000A;
constexpr uint32_t kOpFilter = 0x01010901;
constexpr uint32_t kOpFilterAnswer = 0x01010902;
// This argument marks a session frame: an open frame with it is the opening request, and a filter
// frame with it asks for the dictionary; any other argument is a question id.
constexpr uint32_t kArgSession = 3;
// The smallest URL question: even with a zero-length URL and text it fills 32 bytes, because the
// text length is read at 28 plus the URL length.
constexpr long long kUrlQuestionMin = 32;
constexpr char kServerName[] = "KELVANE UFP Server";
constexpr uint8_t kVerdictBlock = 1;
constexpr uint8_t kVerdictPass = 2;
constexpr size_t kMaxText = INT_MAX / 4;

void PutHeader(CReplyFrame &reply, uint32_t length, uint32_t op, uint32_t arg) {
  reply.PutU32BE(length);
  reply.PutU32BE(op);
  reply.PutU32BE(arg);
}

// The verdict frame of question id: 01 block with text, 02 pass with "none".
void PutVerdict(CReplyFrame &reply, uint32_t id, uint8_t verdict, const char *text, size_t n) {
  // Length 30 + n covers the 12-byte header, three words, the verdict byte, the text-length word,
  // and the text with its NUL; "none" gives 34.
  PutHeader(reply, static_cast<uint32_t>(30 + n), kOpFilterAnswer, id);
  reply.PutU32BE(2);
  reply.PutU32BE(0);
  reply.PutU32BE(1);
  reply.PutU8(verdict);
  reply.PutU32BE(static_cast<uint32_t>(n + 1));
  reply.PutBytes(text, n);
  reply.PutU8(0);
}

// The text of [begin, end) as a string ("" for a null begin).
std::string Part(const char *begin, const char *end) {
  if (!begin) return std::string();
  return end ? std::string(begin, static_cast<size_t>(end - begin)) : std::string(begin);
}

// The text after prefix in part, when part holds prefix; the rest of part from there.
bool After(const std::string &part, const char *prefix, std::string &out) {
  size_t at = part.find(prefix);
  if (at == std::string::npos) return false;
  out = part.substr(at + strlen(prefix));
  return true;
}

// Copies at most size - 1 bytes and always terminates, so size must be at least 1; a 40-character
// value put into a 32-byte field keeps 31 characters.
void CopyCut(const std::string &value, char *out, size_t size) {
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(out, value.data(), n);
  out[n] = '\0';
}

// Returns 0 when no digits lead the text or the value is out of int range; trailing text is
// ignored, so "8080)" gives 8080.
int Decimal(const char *text) {
  char *end = nullptr;
  long n = strtol(text, &end, 10);
  if (end == text || n < INT_MIN || n > INT_MAX) return 0;
  return static_cast<int>(n);
}

// reset zeroes the counter; otherwise delta is applied only when the total stays non-negative, so
// a confirmation at zero leaves it at zero.
void AddToCounter(int delta, bool reset) {
  CScopedLock lock(g_MutexNumURL);
  if (reset)
    g_iNumURLAnalizarParalelo = 0;
  else if (g_iNumURLAnalizarParalelo + delta >= 0)
    g_iNumURLAnalizarParalelo += delta;
}

}  // namespace

void ParseaUFP(const char *text, const char *open, const char *close, char *out, size_t size) {
  if (!out || size == 0) return;
  if (!text) {
    out[0] = '\0';
    return;
  }
  const char *from = strstr(text, open);
  // A missing open or close leaves out as it was, which is why callers clear or preset the buffer.
  if (!from) return;
  from += strlen(open);
  const char *to = strstr(from, close);
  if (!to) return;
  CopyCut(std::string(from, static_cast<size_t>(to - from)), out, size);
}

void ParseaUFP(const char *text, const char *prefix, char *out, size_t size) {
  if (!out || size == 0) return;
  if (!text || !prefix) {
    out[0] = '\0';
    return;
  }
  // A text no longer than prefix yields an empty out.
  size_t skip = strlen(prefix);
  CopyCut(strlen(text) > skip ? std::string(text + skip) : std::string(), out, size);
}

void InfProtocolUFP_In(const char *text, UfpAttributes &values) {
  // Resets every field first, so anything not found keeps its default: empty addresses, zero ports
  // and user "-".
  values = UfpAttributes();
  if (!text) return;
  const char *source = strstr(text, ":source");
  const char *destination = strstr(text, ":destination");
  // Both markers are required, with :destination after :source; otherwise every field keeps its
  // default.
  if (!source || !destination || destination < source) return;
  std::string sourcePart = Part(source, destination);
  const char *userMark = strstr(destination, ":user_name");
  // Without :user_name the destination part is just "-", so dstIp and dstPort stay at their
  // defaults.
  std::string destinationPart = userMark ? Part(destination, userMark) : std::string("-");
  const char *maskMark = strstr(destination, ":mask");
  std::string maskPart, maskLenPart, rulePart;
  if (maskMark) {
    const char *maskEnd = strchr(maskMark, ')');
    maskPart = Part(maskMark, maskEnd);
    // :mask_len is looked for only after the mask's ')', and :rule only after the mask_len's ')',
    // so these three are read in that order or not at all.
    const char *lenMark = maskEnd ? strstr(maskEnd, ":mask_len") : nullptr;
    const char *lenEnd = lenMark ? strchr(lenMark, ')') : nullptr;
    if (lenMark) maskLenPart = Part(lenMark, lenEnd);
    const char *ruleMark = lenEnd ? strstr(lenEnd, ":rule") : nullptr;
    if (ruleMark) rulePart = Part(ruleMark, strchr(ruleMark, ')'));
  }
  char port[32] = "";
  ParseaUFP(sourcePart.c_str(), ":ip (", ")", values.srcIp, sizeof(values.srcIp));
  ParseaUFP(sourcePart.c_str(), ":port (", ")", port, sizeof(port));
  values.srcPort = Decimal(port);
  // Cleared between uses because ParseaUFP leaves the buffer unchanged when the destination has no
  // port.
  port[0] = '\0';
  ParseaUFP(destinationPart.c_str(), ":ip (", ")", values.dstIp, sizeof(values.dstIp));
  ParseaUFP(destinationPart.c_str(), ":port (", ")", port, sizeof(port));
  values.dstPort = Decimal(port);
  if (userMark) {
    // The user part runs from :destination to :mask, or to the end of the text when there is no
    // mask.
    std::string userPart = Part(destination, maskMark);
    ParseaUFP(userPart.c_str(), ":user_name (", ")", values.user, sizeof(values.user));
  }
  std::string value;
  if (After(maskPart, ":mask (", value)) CopyCut(value, values.mask, sizeof(values.mask));
  // Each part was cut at its ')', so After yields the bare value: ":mask_len (24" gives 24.
  if (After(maskLenPart, ":mask_len (", value)) values.maskLen = Decimal(value.c_str());
  if (After(rulePart, ":type (", value)) CopyCut(value, values.type, sizeof(values.type));
}

int header_read_UFP(iserver_conn *conn) {
  CBinaryMessage *m = BinaryMessage(conn);
  if (!m) return -1;
  // Flags left from the connection's previous message are cleared before this one is read.
  m->ufp_url = m->ufp_confirm = m->ufp_hello = m->ufp_dictionary = 0;
  std::vector<FrameSpan> frames;
  if (ReadFramesOrRefuse(conn, 4, kHeader, "header_read_UFP", frames) < 0) return -1;
  const unsigned char *b = reinterpret_cast<const unsigned char *>(conn->icap_hdr->data);
  // Every URL question must lie inside its frame before anything of the message is acted on.
  for (const FrameSpan &f : frames) {
    const unsigned char *p = b + f.offset;
    if (GetU32BE(p + 4) != kOpFilter || GetU32BE(p + 8) == kArgSession) continue;
    long long length = static_cast<long long>(f.length);
    if (length < kUrlQuestionMin)
      return RefuseMessage(conn, "header_read_UFP: URL question out of its frame");
    long long l1 = GetU32BE(p + 20);
    if (kUrlQuestionMin + l1 > length)
      return RefuseMessage(conn, "header_read_UFP: URL question out of its frame");
    // Worked check: a 100-byte frame with a URL length of 40 passes 32 + 40 <= 100 and reads the
    // text length at 68; a text length of 30 is then refused, since 102 > 100.
    long long l2 = GetU32BE(p + 28 + l1);
    if (kUrlQuestionMin + l1 + l2 > length)
      return RefuseMessage(conn, "header_read_UFP: URL question out of its frame");
  }
  if (!g_pListUFP) return RefuseMessage(conn, "header_read_UFP: no request queue");
  bool recognised = false, undefined = false;
  // One queue slot per message: it is taken at the first question, shared by the rest, and handed
  // to DesbloqueaLista after the loop.
  int slot = -1;
  for (const FrameSpan &f : frames) {
    const unsigned char *p = b + f.offset;
    uint32_t op = GetU32BE(p + 4);
    uint32_t arg = GetU32BE(p + 8);
    switch (op) {
      case kOpOpen:
        recognised = true;
        if (arg == kArgSession)
          m->ufp_hello = 1;
        else
          AddToCounter(1, false);
        break;
      case kOpConfirm:
        recognised = true;
        m->ufp_confirm = 1;
        // A confirmation counts one URL less; ServeMessage ends the exchange when this brings the
        // counter to zero.
        AddToCounter(-1, false);
        break;
      case kOpReset:
        recognised = true;
        AddToCounter(0, true);
        break;
      case kOpFilter: {
        recognised = true;
        if (arg == kArgSession) {
          m->ufp_dictionary = 1;
          break;
        }
        uint32_t l1 = GetU32BE(p + 20);
        uint32_t l2 = GetU32BE(p + 28 + l1);
        const char *urlAt = reinterpret_cast<const char *>(p + 24);
        const char *textAt = reinterpret_cast<const char *>(p + 32 + l1);
        // strnlen keeps each copy inside its declared length even when the field holds no NUL.
        std::string url(urlAt, strnlen(urlAt, l1));
        std::string text(textAt, strnlen(textAt, l2));
        UfpAttributes values;
        InfProtocolUFP_In(text.c_str(), values);
        if (slot < 0) slot = g_pListUFP->GetPosicionInsertar(conn);
        g_pListUFP->Add(slot, values.srcIp, values.dstIp, values.user, url.c_str(), arg);
        m->ufp_url = 1;
        break;
      }
      default:
        // An unknown operation zeroes the counter and is logged once, but recognised frames in the
        // same message are still served.
        undefined = true;
        AddToCounter(0, true);
        break;
    }
  }
  if (slot >= 0) g_pListUFP->DesbloqueaLista(slot);
  if (undefined) syslog(LOG_ERR, "header_read_UFP: Comunication UFP undefined");
  if (!recognised) {
    conn->closing = 1;
    return -1;
  }
  return 1;
}

int iserver_response_package_confirm_UFP(iserver_conn *conn, caUFP *reply) {
  uint32_t id = 0;
  // Returns 0 when there is no queue or no question waits for this connection, so the caller
  // writes nothing.
  if (!g_pListUFP || !g_pListUFP->GetNumComuniHeader_UFP(conn, id)) return 0;
  return iserver_responseUFPOK(conn, reply, id);
}

int iserver_responseUFP(iserver_conn *conn, caUFP *reply) {
  if (!g_pListUFP) return 0;
  IRequestDecisions &decisions = RegisteredDecisions();
  // Drains every slot this connection queued, answering each slot's questions in order and freeing
  // the slot with LiberaLista afterwards.
  for (int slot; (slot = g_pListUFP->GetCabecera(conn)) != -1;) {
    int count = g_pListUFP->GetTamanioLista(slot);
    for (int i = 0; i < count; i++) {
      CRequestUFP r;
      if (!g_pListUFP->GetNodo(slot, i, r)) break;
      // The first question's acknowledgement went out before the verdicts.
      if (i > 0) iserver_responseUFPOK(conn, reply, r.id);
      // Writable copies back DataInICAP's char pointers for the length of the check; the URL
      // serves as both url and data.
      std::string url = r.url, ip = r.src, user = r.user, data = r.url;
      char groups[] = "-";
      DataInICAP in;
      in.url = &url[0];
      in.client_ip = &ip[0];
      in.user = &user[0];
      in.groups = groups;
      in.data = &data[0];
      in.data_len = static_cast<int>(data.size());
      DataOutICAP out;
      decisions.CheckLists(&in, &out, nullptr, nullptr);
      std::string content;
      // A block text from the lists wins; otherwise the content step runs ungated and with no
      // veto; otherwise the pass verdict "none" is sent. out.reply is released with free on every
      // path.
      if (out.reply && out.reply_len > 0)
        PutVerdict(*reply, r.id, kVerdictBlock, out.reply,
                   AnswerTextLength(out.reply, out.reply_len, kMaxText));
      else if (ContentStepBlocks(r.url.c_str(), r.src.c_str(), r.user.c_str(), nullptr, false,
                                 content))
        PutVerdict(*reply, r.id, kVerdictBlock, content.c_str(),
                   AnswerTextLength(content.c_str(), static_cast<int>(content.size()), kMaxText));
      else
        PutVerdict(*reply, r.id, kVerdictPass, "none", 4);
      free(out.reply);
    }
    g_pListUFP->LiberaLista(slot);
  }
  return 0;
}

int iserver_responseUFP_Resp(iserver_conn *, caUFP *reply, int flag) {
  // Any nonzero flag builds nothing but still returns 1.
  if (flag == 0) PutHeader(*reply, kHeader, kOpAnswer, kArgSession);
  return 1;
}

int iserver_responseUFP_Desc(iserver_conn *, caUFP *reply) {
  uint32_t n = sizeof(kServerName);  // with its NUL
  // "KELVANE UFP Server" has 18 characters, so n is 19 and the frame length is 43: header, three
  // words and the name.
  PutHeader(*reply, 24 + n, kOpFilterAnswer, kArgSession);
  reply->PutU32BE(0);
  reply->PutU32BE(0);
  reply->PutU32BE(n);
  reply->PutBytes(kServerName, n);
  return 1;
}

void crearDiccionario(Diccionario *dic, int kind) {
  *dic = Diccionario();
  // Skips entries past the 64th and names over 255 characters. Each kept entry adds its length
  // with NUL, plus a four-byte length word, to total, so "Blocked" and "Allowed" make 24.
  auto add = [dic](const char *text, size_t n) {
    if (dic->count >= 64 || n > 255) return;
    memcpy(dic->entries[dic->count], text, n);
    dic->entries[dic->count][n] = '\0';
    dic->lengths[dic->count] = static_cast<uint32_t>(n + 1);
    dic->total += static_cast<uint32_t>(n + 1 + 4);
    dic->count++;
  };
  if (kind == 1) {
    add("Blocked", 7);
    add("Allowed", 7);
    return;
  }
  for (const std::string &name : klv::service::RegisteredDecisions().CategoryNames(std::string())) {
    if (dic->count >= 64) break;
    if (name.empty() || name.size() > 255) continue;
    add(name.c_str(), name.size());
  }
}

int iserver_responseUFP_DIC(iserver_conn *conn, caUFP *reply, bool shortForm) {
  if (shortForm) return iserver_responseUFP_Resp(conn, reply, 0);
  Diccionario dic;
  crearDiccionario(&dic, 1);
  // Length 33 + total covers the header, five words, the entries and the closing byte; the kind-1
  // dictionary gives 57.
  PutHeader(*reply, 33 + dic.total, kOpFilterAnswer, kArgSession);
  reply->PutU32BE(1);
  reply->PutU32BE(0);
  reply->PutU32BE(1);
  reply->PutU32BE(static_cast<uint32_t>(dic.count));
  // The entry count rounded up to a multiple of eight: 2 gives 8.
  reply->PutU32BE(static_cast<uint32_t>((dic.count + 7) / 8 * 8));
  for (int i = 0; i < dic.count; i++) {
    reply->PutU32BE(dic.lengths[i]);
    reply->PutBytes(dic.entries[i], dic.lengths[i]);
  }
  reply->PutU8(0);
  return 1;
}

int iserver_responseUFPOK(iserver_conn *, caUFP *reply, uint32_t id) {
  PutHeader(*reply, kHeader, kOpAnswer, id);
  return 1;
}

int iserver_responseUFPFIN(iserver_conn *, caUFP *reply) {
  PutHeader(*reply, kHeader, kOpEnd, 0);
  return 1;
}

int iserver_writereplyUFP(iserver_conn *conn, caUFP *reply) {
  return WriteFrame(conn, *reply);
}

namespace klv::service {

int NumURLAnalizarParalelo() {
  CScopedLock lock(g_MutexNumURL);
  return g_iNumURLAnalizarParalelo;
}

void CUfpFrontEnd::ServeMessage(iserver_conn *conn) {
  // Nothing is answered for a message that failed to read or held no recognised frame.
  if (header_read_UFP(conn) < 0) return;
  CBinaryMessage *m = BinaryMessage(conn);
  CReplyFrame &reply = m->reply;
  // Answers go out in a fixed order: acknowledgement and verdicts, then the end frame, then the
  // opening answer and description, then the dictionary.
  if (m->ufp_url) {
    reply.Clear();
    if (iserver_response_package_confirm_UFP(conn, &reply)) {
      // A peer that took no acknowledgement is not asked about (its slots go with it).
      if (iserver_writereplyUFP(conn, &reply) < 0) return;
      reply.Clear();
      iserver_responseUFP(conn, &reply);
      if (reply.Size()) iserver_writereplyUFP(conn, &reply);
    }
  }
  // The end frame goes out only once no announced URL remains. It also ends the message's answers,
  // so any opening or dictionary request in the same message is skipped.
  if (m->ufp_confirm && NumURLAnalizarParalelo() == 0) {
    reply.Clear();
    iserver_responseUFPFIN(conn, &reply);
    iserver_writereplyUFP(conn, &reply);
    return;
  }
  if (m->ufp_hello) {
    reply.Clear();
    iserver_responseUFP_Resp(conn, &reply, 0);
    iserver_writereplyUFP(conn, &reply);
    reply.Clear();
    iserver_responseUFP_Desc(conn, &reply);
    iserver_writereplyUFP(conn, &reply);
  }
  if (m->ufp_dictionary) {
    reply.Clear();
    iserver_responseUFP_DIC(conn, &reply, false);
    iserver_writereplyUFP(conn, &reply);
  }
}

void CUfpFrontEnd::ReleaseConnection(iserver_conn *conn) {
  // This connection's queued questions are dropped before the base class releases the connection.
  if (g_pListUFP) g_pListUFP->DropOwner(conn);
  CBinaryFrontEnd::ReleaseConnection(conn);
}

}  // namespace klv::service
