#include "tests/support/Rpcbind.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"

namespace {

constexpr int kPortmapperPort = 111;
// How long a test waits for another process's claim: less than a test's time limit.
constexpr int kClaimWaitMs = 200000;

}  // namespace

CRpcbind::CRpcbind() {
  static const char kDir[] = "/tmp/klv-test-ports";
  mkdir(kDir, 01777);
  int fd = open((std::string(kDir) + "/rpcbind").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    m_error = "cannot open the claim file of rpcbind";
    return;
  }
  for (int waited = 0; waited <= kClaimWaitMs; waited += 100) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_lock = fd;
      return;
    }
    usleep(100000);
  }
  close(fd);
  m_error = "another test process held the port mapper for too long";
}

CRpcbind::~CRpcbind() {
  m_peer.Stop();
  if (m_lock >= 0) close(m_lock);
}

std::string CRpcbind::Missing() {
  std::string missing = klvtest::MissingPrograms({"rpcbind", "rpcinfo"});
  if (!missing.empty()) missing += " (package rpcbind)";
  return missing;
}

bool CRpcbind::Answers() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(kPortmapperPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

bool CRpcbind::Start() {
  if (!Claimed()) return false;
  if (m_peer.Running() || Answers()) return true;
  std::string rpcbind = klvtest::FindProgram("rpcbind");
  if (rpcbind.empty()) {
    m_error = "rpcbind is not installed";
    return false;
  }
  // Without -w it starts empty: rpcbind saves its table when it ends, and a warm start
  // would bring back whatever an earlier, interrupted test run left registered.
  if (!m_peer.Start({rpcbind, "-f"}, m_dir.File("rpcbind.log")) ||
      !m_peer.WaitForPort(kPortmapperPort)) {
    m_error = "rpcbind did not start: " + CTempDir::Read(m_dir.File("rpcbind.log"));
    m_peer.Stop();
    return false;
  }
  return true;
}

bool CRpcbind::StopOwn() {
  m_peer.Stop();
  // The stopped rpcbind's sockets close with it; anything still answering is not ours.
  for (int waited = 0; waited < 5000 && Answers(); waited += 50) usleep(50000);
  if (Answers()) {
    m_error = "a port mapper this test did not start answers on 127.0.0.1:111";
    return false;
  }
  return true;
}

RpcinfoResult Rpcinfo(const std::vector<std::string> &args) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), klvtest::FindProgram("rpcinfo"));
  // rpcinfo writes its failures to standard error: fold it into the output.
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  ProgramResult r = RunProgram(shell, {}, "", 30);
  return {r.status, r.output};
}

bool RpcinfoListsProgram(unsigned long program, bool listed) {
  RpcinfoResult r = Rpcinfo({"-p", "127.0.0.1"});
  if (r.status != 0) return false;
  bool udp = false, tcp = false;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    unsigned long number = 0, version = 0;
    std::string proto;
    if (!(words >> number >> version >> proto)) continue;
    if (number != program || version != 2) continue;
    udp = udp || proto == "udp";
    tcp = tcp || proto == "tcp";
  }
  return listed ? udp && tcp : !udp && !tcp;
}
