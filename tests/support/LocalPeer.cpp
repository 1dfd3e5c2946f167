#include "tests/support/LocalPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

bool CLocalPeer::Start(const std::vector<std::string> &argv, const std::string &logFile) {
  Stop();
  if (argv.empty()) return false;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The peer also goes when the test process dies without reaching Stop.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int out = open(logFile.empty() ? "/dev/null" : logFile.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  m_pid = pid;
  return true;
}

bool CLocalPeer::WaitForPort(int port, int milliseconds) {
  for (int waited = 0; waited <= milliseconds; waited += 50) {
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    close(fd);
    if (ok) return true;
    usleep(50000);
  }
  return false;
}

void CLocalPeer::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    usleep(20000);
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

namespace {

// Whether nothing listens on, or holds, the port on any address right now. The test
// binds the wildcard address without address reuse, as the daemon's servers may: a
// connection of an earlier test that still waits out its close (TIME_WAIT) on 127.0.0.2
// holds the port against them just as one on 127.0.0.1 does, for up to a minute.
bool PortIsFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Ports come from 20000..31999, below the kernel's range for outgoing connections
// (32768 and up), so no client socket of a concurrent test can take one meanwhile. A
// port is claimed for the whole test process by an flock on a file of its own in
// /tmp/klv-test-ports; the lock dies with the process, so test programs run in
// parallel never hand out the same port.
int FreeLoopbackPort() {
  static const char kDir[] = "/tmp/klv-test-ports";
  mkdir(kDir, 01777);
  static unsigned seed =
      static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
  for (int attempt = 0; attempt < 2000; attempt++) {
    seed = seed * 1103515245u + 12345u;
    int port = 20000 + static_cast<int>((seed >> 8) % 12000);
    std::string lock = std::string(kDir) + "/" + std::to_string(port);
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    if (!PortIsFree(port)) {
      close(fd);
      continue;
    }
    return port;  // fd stays open: the claim lasts until the process ends
  }
  return 0;
}
