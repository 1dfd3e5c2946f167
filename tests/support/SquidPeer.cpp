/*
 * Writes a squid configuration for one test, starts squid in the foreground under CLocalPeer and
 * waits for its HTTP port. It also offers helpers that run curl through such a proxy and that turn
 * the sample installation's squid settings into configuration lines. ProxyUrl and Log are only
 * meaningful after Start, because both depend on the port and on files that Start creates.
 */
#include "tests/support/SquidPeer.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/NeedProgram.h"
#include "tests/support/TestDaemon.h"

bool CSquidPeer::Start(const std::string &reqmodUri, const std::string &respmodUri,
                       const std::vector<std::string> &extra) {
  // squid started as root works as the proxy user: its folder must be open to it.
  chmod(m_dir.Path().c_str(), 0777);
  m_port = FreeLoopbackPort();
  const std::string d = m_dir.Path();
  std::string conf = "http_port 127.0.0.1:" + std::to_string(m_port) +
                     "\n"
                     "pid_filename " +
                     d + "/squid.pid\ncache_log " + d + "/cache.log\naccess_log " + d +
                     "/access.log\ncache_store_log none\ncoredump_dir " + d +
                     "\n"
                     "cache deny all\ncache_mem 8 MB\npinger_enable off\n"
                     "http_access allow localhost\nhttp_access deny all\n"
                     "shutdown_lifetime 1 seconds\n"
                     "icap_enable on\nicap_preview_enable on\nicap_persistent_connections on\n"
                     "adaptation_send_client_ip on\nadaptation_send_username on\n"
                     "icap_client_username_header X-Authenticated-User\n"
                     "icap_client_username_encode on\n";
  // An empty URI leaves out the whole service, both its icap_service line and its
  // adaptation_access rule. With bypass=off, a failing ICAP service fails the request instead of
  // being skipped.
  if (!reqmodUri.empty())
    conf += "icap_service kv_req reqmod_precache " + reqmodUri +
            " bypass=off\nadaptation_access kv_req allow all\n";
  if (!respmodUri.empty())
    conf += "icap_service kv_resp respmod_precache " + respmodUri +
            " bypass=off\nadaptation_access kv_resp allow all\n";
  // Extra lines come after all generated ones, so they may refer to the kv_req and kv_resp
  // services defined above.
  for (const std::string &line : extra) conf += line + "\n";
  m_dir.Write("squid.conf", conf);
  std::string program = klvtest::FindProgram("squid");
  // -N keeps squid in the foreground, so the pid CLocalPeer holds is squid's own and Stop reaches
  // it.
  if (!m_peer.Start({program, "-N", "-f", d + "/squid.conf"}, d + "/stderr.log")) return false;
  return m_peer.WaitForPort(m_port);
}

void CSquidPeer::Stop() {
  m_peer.Stop();
}

std::string CSquidPeer::ProxyUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string CSquidPeer::Log() const {
  return CTempDir::Read(m_dir.File("cache.log")) + CTempDir::Read(m_dir.File("stderr.log"));
}

std::string CurlThroughProxy(const std::string &proxy, const std::string &url, std::string *body,
                             const std::vector<std::string> &args) {
  CTempDir dir;
  // -D writes the response head to the file head and -o writes the body to the file body. Both
  // live in a temporary folder that is removed on return, and --max-time bounds the run to 60
  // seconds.
  std::vector<std::string> argv = {"curl",           "-s", "--max-time",     "60", "-D",
                                   dir.File("head"), "-o", dir.File("body"), "-x", proxy};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(url);
  pid_t pid = fork();
  if (pid < 0) return "";
  if (pid == 0) {
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    execvp("curl", a.data());
    _exit(127);
  }
  int status = 0;
  // curl's exit status is not examined: a run that wrote no head file simply reads as an empty
  // head.
  waitpid(pid, &status, 0);
  if (body) *body = CTempDir::Read(dir.File("body"));
  return CTempDir::Read(dir.File("head"));
}

std::vector<std::string> SampleSquidLines(int filterPort) {
  std::string text = CTempDir::Read(KlvSourceDir() + "/sample/proxy/squid-kelvane.conf");
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Only a '#' in the first column marks a comment, so an indented one is kept.
    if (line.empty() || line[0] == '#') continue;
    // Replaces every 13-character @FILTER_PORT@: with filterPort 1344, "...:@FILTER_PORT@/req"
    // becomes "...:1344/req".
    for (size_t p; (p = line.find("@FILTER_PORT@")) != std::string::npos;)
      line.replace(p, 13, std::to_string(filterPort));
    lines.push_back(line);
  }
  return lines;
}
