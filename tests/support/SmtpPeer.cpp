/*
 * Starts a Python aiosmtpd server, passed as a script on the command line, on a free loopback
 * port, and reads back the file that server appends envelopes to. The constructor picks the port,
 * launches the interpreter through CLocalPeer with the port, the record path and the SMTPUTF8 flag
 * as arguments, and waits for the port. Record and WaitClosed only read the record file, so they
 * may be called at any time, even while the server is still writing.
 */
#include "tests/support/SmtpPeer.h"

#include <unistd.h>

#include "tests/support/WaitUntil.h"

namespace {

// The server: aiosmtpd's SMTP protocol with a handler that appends the envelope of each
// message to the record file; the addresses are written back to the bytes that came.
const char kServer[] = R"PY(
import asyncio, sys
from aiosmtpd.smtp import SMTP
port, record, utf8 = int(sys.argv[1]), sys.argv[2], sys.argv[3] == '1'
def write(data):
    with open(record, 'ab') as f:
        f.write(data)
def raw(text):
    return text.encode('utf-8', 'surrogateescape')
class Recorder:
    async def handle_DATA(self, server, session, envelope):
        lines = b'MAIL FROM ' + raw(envelope.mail_from) + b'\n'
        for to in envelope.rcpt_tos:
            lines += b'RCPT TO ' + raw(to) + b'\n'
        write(lines + b'END\n')
        return '250 OK'
class Server(SMTP):
    # Only a client that said Helo or Ehlo counts: the wait for the port connects too.
    def connection_lost(self, error):
        greeted = self.session is not None and self.session.host_name
        super().connection_lost(error)
        if greeted:
            write(b'CLOSED\n')
async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: Server(Recorder(), hostname='kelvane-test', enable_SMTPUTF8=utf8),
        '127.0.0.1', port)
    async with server:
        await server.serve_forever()
asyncio.run(main())
)PY";

const char *Python() {
  // Debian's python3, which carries aiosmtpd, before any other in PATH.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

// m_record is built from m_dir, which works because m_dir is declared first and so is constructed
// first.
CSmtpPeer::CSmtpPeer(bool offerSmtpUtf8)
    : m_record(m_dir.File("record")), m_port(static_cast<unsigned short>(FreeLoopbackPort())) {
  // Each step runs only if the one before succeeded, so a zero port, a failed launch or a port
  // that never accepts all leave m_ready false. The -u flag keeps the interpreter's output to
  // server.log unbuffered.
  m_ready = m_port != 0 &&
            m_proc.Start({Python(), "-u", "-c", kServer, std::to_string(m_port), m_record,
                          offerSmtpUtf8 ? "1" : "0"},
                         m_dir.File("server.log")) &&
            m_proc.WaitForPort(m_port);
}

std::string CSmtpPeer::Record() const {
  return CTempDir::Read(m_record);
}

bool CSmtpPeer::WaitClosed(int n) const {
  return klvtest::WaitUntil([&] {
    std::string text = Record();
    int closed = 0;
    // Counts every "CLOSED\n" line in the record: after two greeted sessions end, the text holds
    // two, so WaitClosed(2) is satisfied.
    for (size_t at = text.find("CLOSED\n"); at != std::string::npos;
         at = text.find("CLOSED\n", at + 1))
      ++closed;
    return closed >= n;
  });
}
