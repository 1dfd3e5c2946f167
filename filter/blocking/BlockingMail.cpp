#include "filter/blocking/BlockingMail.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "filter/blocking/Blockings.h"
#include "foundation/net/BlockingSocket.h"

unsigned short klv::filter::g_usBlockingMailPort = 25;

namespace {

const int kStepSeconds = 15;
const int kBufferSize = 4096;

// Removes control characters (CR and LF among them) and cuts to max characters.
std::string CleanText(const char *text, int max) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
       *p && static_cast<int>(out.size()) < max; ++p) {
    if (*p >= 32 && *p != 127) out.push_back(static_cast<char>(*p));
  }
  return out;
}

// One reply: a single read of at most 4,095 bytes; true when it starts with the code.
bool Expect(CBlockingSocket &s, int code) {
  char reply[kBufferSize];
  int n = s.Read(reply, kBufferSize - 1, kStepSeconds);
  if (n <= 0) return false;
  reply[n] = '\0';
  int got = 0;
  if (sscanf(reply, "%d", &got) != 1) return false;
  return got == code;
}

// A whole reply, which may run over several lines ("250-..." lines before the last
// "250 ..."), read within kBufferSize bytes; true when its code is code. Its text into
// reply.
bool ExpectLines(CBlockingSocket &s, int code, std::string &reply) {
  reply.clear();
  char part[kBufferSize];
  while (reply.size() < kBufferSize) {
    int n = s.Read(part, static_cast<int>(kBufferSize - reply.size()), kStepSeconds);
    if (n <= 0) return false;
    reply.append(part, n);
    // The last line is the first whose code is followed by a blank.
    for (size_t line = 0; line < reply.size();) {
      size_t end = reply.find("\r\n", line);
      if (end == std::string::npos) break;
      if (end - line >= 4 && reply[line + 3] == ' ') return atoi(reply.c_str() + line) == code;
      line = end + 2;
    }
  }
  return false;
}

// True when a reply to Ehlo names the extension (case-insensitive) on one of its lines.
bool Offers(const std::string &reply, const char *extension) {
  size_t n = strlen(extension);
  for (size_t line = 0; line < reply.size();) {
    size_t end = reply.find("\r\n", line);
    if (end == std::string::npos) end = reply.size();
    if (end - line == n + 4 && strncasecmp(reply.c_str() + line + 4, extension, n) == 0)
      return true;
    line = end + 2;
  }
  return false;
}

// The address as stored (the administration page's ISO-8859-1) in UTF-8, which SMTPUTF8
// carries.
std::string Latin1ToUtf8(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool Send(CBlockingSocket &s, const std::string &text) {
  int n = static_cast<int>(text.size());
  return s.Write(text.data(), n, kStepSeconds) == n;
}

// The dialogue after connecting; false at the first unexpected reply. "Quit" is sent only
// after a complete dialogue. An ASCII address keeps the plain Helo dialogue; any other
// can only reach its mailbox as typed in UTF-8 under SMTPUTF8 (RFC 6531), so it is sent
// only to a server that offers it.
bool Dialogue(CBlockingSocket &s, const std::string &address, const std::string &body, bool utf8) {
  if (!Expect(s, 220)) return false;
  if (utf8) {
    std::string reply;
    if (!Send(s, "Ehlo KELVANE\r\n") || !ExpectLines(s, 250, reply) || !Offers(reply, "SMTPUTF8"))
      return false;
  } else if (!Send(s, "Helo KELVANE\r\n") || !Expect(s, 250)) {
    return false;
  }
  if (!Send(s, "Mail from: <" + address + (utf8 ? "> SMTPUTF8\r\n" : ">\r\n")) || !Expect(s, 250))
    return false;
  if (!Send(s, "Rcpt to: <" + address + ">\r\n") || !Expect(s, 250)) return false;
  if (!Send(s, "Data\r\n") || !Expect(s, 354)) return false;
  std::string message = "Subject: KELVANE Blocking\r\nFrom: <" + address + ">\r\nTo: <" + address +
                        ">\r\n\r\n" + body + "\r\n.\r\n";
  if (!Send(s, message) || !Expect(s, 250)) return false;
  if (!Send(s, "Quit\r\n")) return false;
  char reply[kBufferSize];
  s.Read(reply, kBufferSize - 1, kStepSeconds);
  return true;
}

}  // namespace

void SendBlockingMail(const char *key, CBlockingConfig *settings) {
  if (!key || !settings) return;
  int addressLen = settings->GetMailAddress(nullptr, 0);
  int serverLen = settings->GetMailServer(nullptr, 0);
  if (addressLen == 0 || serverLen == 0) return;
  if (addressLen > klv::filter::kMaxMailAddress) return;
  std::string address(addressLen + 1, '\0'), server(serverLen + 1, '\0');
  settings->GetMailAddress(&address[0], addressLen + 1);
  settings->GetMailServer(&server[0], serverLen + 1);
  address.resize(strlen(address.c_str()));
  server.resize(strlen(server.c_str()));
  if (address.empty() || server.empty()) return;
  if (address.find_first_of("\r\n<>") != std::string::npos) return;
  address = CleanText(address.c_str(), klv::filter::kMaxMailAddress);
  bool utf8 = false;
  for (unsigned char c : address) utf8 = utf8 || c >= 0x80;
  if (utf8) address = Latin1ToUtf8(address);
  std::string body = CleanText(key, klv::filter::kMaxMailKey) + " blocked.";
  if (body[0] == '.') body.insert(0, 1, '.');

  CBlockingSocket s;
  try {
    CSockAddr peer =
        CBlockingSocket::GetHostByName(server.c_str(), klv::filter::g_usBlockingMailPort);
    s.Create(0);
    s.Connect(peer, kStepSeconds);
    Dialogue(s, address, body, utf8);
  } catch (CBlockingSocketException *e) {
    delete e;
  }
  try {
    if (s.IsOpen()) s.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }
}
