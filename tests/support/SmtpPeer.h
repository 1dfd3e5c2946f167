// CSmtpPeer runs Debian's aiosmtpd as a real SMTP server on 127.0.0.1 for one test and
// records the envelope of every message it accepts: the MAIL FROM and each RCPT TO
// address exactly as the client sent them (UTF-8 bytes under SMTPUTF8), so that a test
// compares them with the address it expects byte for byte. The server offers SMTPUTF8
// unless asked not to. Owns the server process (stopped by the destructor) and its
// temporary folder; one test thread uses it.
#pragma once

#include <string>

#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"

class CSmtpPeer {
 public:
  explicit CSmtpPeer(bool offerSmtpUtf8 = true);
  CSmtpPeer(const CSmtpPeer &) = delete;
  CSmtpPeer &operator=(const CSmtpPeer &) = delete;

  // True once the server accepts connections.
  bool Ready() const { return m_ready; }
  unsigned short Port() const { return m_port; }
  // The record so far: for each message "MAIL FROM <address>\n", one "RCPT TO <address>\n"
  // per recipient and "END\n"; "CLOSED\n" whenever the connection of a client that said
  // Helo or Ehlo ends.
  std::string Record() const;
  // Waits (bounded) until n connections have ended; false when they did not.
  bool WaitClosed(int n) const;

 private:
  CTempDir m_dir;
  std::string m_record;
  unsigned short m_port = 0;
  CLocalPeer m_proc;
  bool m_ready = false;
};
