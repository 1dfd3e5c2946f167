// CSquidPeer runs a real squid (Debian's squid 5) for one test: a configuration of its
// own in a temporary folder, an HTTP port on 127.0.0.1 from FreeLoopbackPort, no cache,
// access for localhost only, and the ICAP services the test names. It is stopped by pid
// (Stop, or the destructor).
#pragma once

#include <string>
#include <vector>

#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"

class CSquidPeer {
 public:
  CSquidPeer() = default;
  ~CSquidPeer() { Stop(); }
  CSquidPeer(const CSquidPeer &) = delete;
  CSquidPeer &operator=(const CSquidPeer &) = delete;

  // Starts squid with a REQMOD and a RESPMOD service (ICAP URIs; an empty one is left
  // out) and extra configuration lines, and waits until its port accepts. False when it
  // cannot be started; Log() then tells why.
  bool Start(const std::string &reqmodUri, const std::string &respmodUri,
             const std::vector<std::string> &extra = {});
  void Stop();
  int Port() const { return m_port; }
  // "http://127.0.0.1:<port>", for curl -x.
  std::string ProxyUrl() const;
  // squid's own cache.log and what it wrote to standard error.
  std::string Log() const;

 private:
  CTempDir m_dir;
  CLocalPeer m_peer;
  int m_port = 0;
};

// The ICAP lines of the sample installation's squid settings
// (sample/proxy/squid-kelvane.conf), asking the daemon on filterPort: Start("", "", lines)
// runs squid as the sample has it.
std::vector<std::string> SampleSquidLines(int filterPort);

// Runs curl through a proxy: "curl -s -D - -o <body file> -x <proxy> <url>" plus args.
// The response head, and the body into body when it is given; the head is empty when
// curl could not run.
std::string CurlThroughProxy(const std::string &proxy, const std::string &url,
                             std::string *body = nullptr,
                             const std::vector<std::string> &args = {});
