// Shared by the tests of the web pages: a page handler run on one end of a socket pair,
// and the body of a whole answer.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/JoiningThread.h"

namespace klvtest {

inline std::string Body(const std::string &answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Runs a page handler on one end of a socket pair and returns everything it wrote.
template <typename Fn>
std::string Capture(Fn fn) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "<socketpair failed>";
  std::string out;
  klvtest::CJoiningThread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) out.append(buf, n);
  });
  fn(sv[0]);
  close(sv[0]);
  reader.Join();
  close(sv[1]);
  return out;
}

}  // namespace klvtest
