// The listening half shared by the provisional administration and authentication
// servers: bind a port with the servers' retry rule (every 10 s, up to 300 s, a warning
// once a minute) and accept connections, closing each unanswered, until the stop mark
// is set. It lets start-up and tests see the ports open before the real servers land.
#pragma once

namespace klv::provisional {

struct ListenMessages {
  const char *busy;     // logged after the first failed try and then once a minute
  const char *giveUp;   // logged when 300 s have passed
  const char *started;  // logged when the bind succeeded after a retry
};

// The listening descriptor, or -1 after giveUp was logged. reuse sets SO_REUSEADDR.
int BindWithRetry(int port, bool reuse, const ListenMessages &messages);
// Accepts and closes connections until the stop mark is set.
void AcceptAndClose(int fd);
// Real milliseconds slept between two tries (10,000); tests shorten it.
void SetRetrySleep(int milliseconds);

}  // namespace klv::provisional
