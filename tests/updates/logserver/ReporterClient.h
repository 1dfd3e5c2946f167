// A reporting-product client for tests, built on the daemon's own protocol code: it
// connects to a log server on 127.0.0.1, sends one request frame and parses the answer.
#pragma once

#include <string>

#include "foundation/containers/Buf.h"
#include "foundation/net/BlockingSocket.h"
#include "updates/logserver/ReporterProtocol.h"

class CReporterTestClient {
 public:
  explicit CReporterTestClient(bool crypt) { m_protocol.SetCrypt(crypt); }

  bool Connect(int port) {
    try {
      m_socket.Create();
      CSockAddr address(0x7f000001, static_cast<unsigned short>(port));
      m_socket.Connect(address, 10);
      return true;
    } catch (CBlockingSocketException *e) {
      delete e;
      return false;
    }
  }

  // Sends "user\npass\ncommand\nparams..." and reads the answer; false when the
  // exchange fails (the answer is then not parsed).
  bool Ask(const std::string &user, const std::string &pass, const std::string &command,
           const std::string &params) {
    std::string text = user + "\n" + pass + "\n" + command + "\n" + params;
    CBuf out;
    out.BufAlloc();
    out.BufConcat(text.data(), text.size());
    if (m_protocol.Write(m_socket, out) <= 0) return false;
    CBuf in;
    in.BufAlloc();
    if (m_protocol.Read(m_socket, in) <= 0) return false;
    return m_protocol.SetBufAndParseResponse(in);
  }

  int Type() const { return m_protocol.GetMsgType(); }
  std::string Param(int i) const {
    char buf[512];
    m_protocol.GetParam(i, buf, sizeof buf);
    return buf;
  }
  const std::string &Data() const { return m_protocol.Data(); }
  CBlockingSocket &Socket() { return m_socket; }

 private:
  CBlockingSocket m_socket;
  CReporterProtocol m_protocol;
};
