// The notice mail of repeated-attempt blocking: one strict SMTP dialogue with the mail
// server of the blocking settings, sending a message whose body names the blocked key.
// The same address is sender and recipient, exactly as stored (as typed on the
// administration page, in its ISO-8859-1): an ASCII address with Helo, any other in UTF-8
// with Ehlo and SMTPUTF8, and only to a server that offers it. Any unexpected reply,
// time-out or socket failure ends the dialogue silently.
//
// The key comes from outside (the proxy's user name): control characters are removed from
// it and it is cut to kMaxMailKey characters, and a body line starting with '.' is
// dot-stuffed, so it can neither end the DATA part nor inject commands. A mail address
// holding CR, LF, '<' or '>' (or longer than kMaxMailAddress) is refused and nothing is sent.
//
// Runs on the calling thread, which waits up to 15 s for the connection and for each reply.
// No lock of its own; the settings are read through their locked getters.
#pragma once

class CBlockingConfig;

namespace klv::filter {

constexpr int kMaxMailKey = 1024;
constexpr int kMaxMailAddress = 1024;

// The SMTP port, 25; tests point it at a local server.
extern unsigned short g_usBlockingMailPort;

}  // namespace klv::filter
void SendBlockingMail(const char *key, CBlockingConfig *settings);
