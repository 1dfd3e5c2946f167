/*
 * Locates the build and source trees, builds a test installation with klvinstall in a temporary
 * folder, and runs kelvane_server from it as a child process. CTestInstallation picks five
 * loopback ports, while CTestDaemon::Start passes three on the command line and records four for
 * WaitForAllPorts. The waits poll every 20 ms until a deadline, and every path that sees the child
 * end goes through Reaped, which clears the pid so later calls return at once.
 */
#include "tests/support/TestDaemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/LocalPeer.h"

namespace {

bool IsFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The build folder: KLV_BINARY_DIR, else the parent of the folder of this program.
std::string BuildDir() {
  const char *env = getenv("KLV_BINARY_DIR");
  if (env && *env) return env;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  std::string path = exe;
  // Checks the program's folder and then its parent for CMakeCache.txt: for /b/tests/unit it tries
  // /b/tests, then /b, and with neither found it still returns /b.
  for (int up = 0; up < 2; up++) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    path.resize(slash);
    if (IsFile(path + "/CMakeCache.txt")) return path;
  }
  return path;
}

// Runs argv and waits; the exit status, or -1.
int Run(const std::vector<std::string> &argv, const std::string &logFile) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The log is appended to rather than truncated. execv does no PATH search, so argv[0] must be
    // a path.
    int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string KlvProgram(const std::string &name) {
  std::string build = BuildDir();
  // bin is tried before tools; if the name is in neither, the bin path is returned anyway.
  for (const char *dir : {"/bin/", "/tools/"})
    if (IsFile(build + dir + name)) return build + dir + name;
  return build + "/bin/" + name;
}

std::string KlvSourceDir() {
  const char *env = getenv("KLV_SOURCE_DIR");
  if (env && *env) return env;
  std::ifstream cache(BuildDir() + "/CMakeCache.txt");
  std::string line;
  static const char kKey[] = "Kelvane_SOURCE_DIR:STATIC=";
  while (std::getline(cache, line))
    if (line.compare(0, sizeof(kKey) - 1, kKey) == 0) return line.substr(sizeof(kKey) - 1);
  return ".";
}

CTestInstallation::CTestInstallation(const CTestInstallOptions &options) {
  filterPort = FreeLoopbackPort();
  adminPort = FreeLoopbackPort();
  authPort = FreeLoopbackPort();
  logServerPort = FreeLoopbackPort();
  updatePort = FreeLoopbackPort();
  std::string sample = options.sample.empty() ? KlvSourceDir() + "/sample" : options.sample;
  // The installation is the temporary folder itself; the installer's log lies beside it.
  std::string target = Path();
  std::string log = Path() + ".install.log";
  std::vector<std::string> install = {KlvProgram("klvinstall"),
                                      target,
                                      "--from",
                                      sample,
                                      "--auth-port",
                                      std::to_string(authPort),
                                      "--update-port",
                                      std::to_string(updatePort),
                                      "--admin-password",
                                      options.adminPassword,
                                      "--language",
                                      options.language};
  // Every test installation holds the built cluster manager, as a real one does (a test
  // program built alone, without it, gets an installation without the cluster pages).
  std::string nodegrid = KlvProgram("nodegrid");
  if (access(nodegrid.c_str(), X_OK) == 0) {
    install.push_back("--nodegrid");
    install.push_back(nodegrid);
  }
  int status = Run(install, log);
  std::string output = CTempDir::Read(log);
  // The installer's log is deleted at once, so after a failure its text survives only in m_error.
  unlink(log.c_str());
  if (status != 0) {
    m_error = "klvinstall failed (" + std::to_string(status) + "): " + output;
    return;
  }
  // Removals run before the files are written, so a path named in both ends up holding the new
  // content.
  for (const std::string &r : options.remove) Remove(r);
  for (const auto &f : options.files) Write(f.first, f.second);
  m_ok = true;
}

void CTestInstallation::Write(const std::string &relative, const std::string &content) const {
  m_dir.Write(relative, content);
}

bool CTestInstallation::Remove(const std::string &relative) const {
  return unlink(File(relative).c_str()) == 0;
}

std::string CTestInstallation::Read(const std::string &relative) const {
  return CTempDir::Read(File(relative));
}

CTestDaemon::~CTestDaemon() {
  if (m_pid > 0) Stop(SIGKILL, 5000);
  if (!m_log.empty()) unlink(m_log.c_str());
}

bool CTestDaemon::StartRaw(const std::vector<std::string> &args, const std::string &logFile) {
  if (m_pid > 0) return false;
  m_log = logFile;
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), KlvProgram("kelvane_server"));
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The daemon gets SIGKILL if the test process dies. The environment is changed only in the
    // child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("KELVANE_LOG_STDERR", "1", 1);
    for (const auto &e : m_env) setenv(e.first.c_str(), e.second.c_str(), 1);
    int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    // If kelvane_server cannot be run, WaitExit sees 127 as the exit status.
    _exit(127);
  }
  m_pid = pid;
  return true;
}

bool CTestDaemon::Start(const CTestInstallation &inst, const std::vector<std::string> &extraArgs,
                        bool withPorts) {
  std::vector<std::string> args = {inst.Path()};
  if (withPorts) {
    args.insert(args.end(),
                {"-p", std::to_string(inst.filterPort), "-a", std::to_string(inst.adminPort),
                 "-log_server_port", std::to_string(inst.logServerPort)});
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // The ports are recorded even when withPorts is false. authPort is never on the command line,
  // because it was given to klvinstall.
  m_ports[0] = inst.filterPort;
  m_ports[1] = inst.adminPort;
  m_ports[2] = inst.authPort;
  m_ports[3] = inst.logServerPort;
  // The log lives next to the installation, not inside it.
  return StartRaw(args, inst.Path() + ".daemon.log");
}

bool CTestDaemon::Running() {
  if (m_pid <= 0) return false;
  int status;
  // WNOHANG returns 0 while the child runs; a reaped pid or an error both count as gone.
  if (waitpid(m_pid, &status, WNOHANG) == 0) return true;
  Reaped();
  return false;
}

void CTestDaemon::Reaped() {
  auto preload = m_env.find("LD_PRELOAD");
  if (m_pid > 0 && preload != m_env.end() &&
      preload->second.find("libfaketime") != std::string::npos) {
    std::string pid = std::to_string(m_pid);
    unlink(("/dev/shm/faketime_shm_" + pid).c_str());
    unlink(("/dev/shm/sem.faketime_sem_" + pid).c_str());
  }
  // With m_pid at -1, Running, WaitExit and Stop return at once.
  m_pid = -1;
}

bool CTestDaemon::WaitForPort(int port, int milliseconds) {
  long long deadline = NowMs() + milliseconds;
  while (NowMs() < deadline) {
    if (m_pid > 0) {
      int status;
      // A daemon that exits during startup ends the wait at once rather than after the full time.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        Reaped();
        return false;
      }
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    if (fd >= 0) close(fd);
    if (ok) return true;
    usleep(20000);
  }
  return false;
}

bool CTestDaemon::WaitForLog(const std::string &text, int milliseconds) {
  long long deadline = NowMs() + milliseconds;
  for (;;) {
    if (Log().find(text) != std::string::npos) return true;
    if (NowMs() >= deadline) return false;
    usleep(20000);
  }
}

bool CTestDaemon::WaitForAllPorts(int milliseconds) {
  // Before Start, m_ports[0] is 0, so this is false at once. Each port gets the full milliseconds,
  // so the total can reach four times that.
  return m_ports[0] > 0 && WaitForPort(m_ports[0], milliseconds) &&
         WaitForPort(m_ports[1], milliseconds) && WaitForPort(m_ports[2], milliseconds) &&
         WaitForPort(m_ports[3], milliseconds);
}

std::string CTestDaemon::Log() const {
  return CTempDir::Read(m_log);
}

int CTestDaemon::CountInLog(const std::string &text) const {
  std::string log = Log();
  int n = 0;
  // Overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) n++;
  return n;
}

int CTestDaemon::WaitExit(int milliseconds) {
  if (m_pid <= 0) return -1;
  long long deadline = NowMs() + milliseconds;
  for (;;) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      Reaped();
      // A timeout, a death by signal and a daemon that is not running all give -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (NowMs() >= deadline) return -1;
    usleep(20000);
  }
}

int CTestDaemon::Stop(int sig, int milliseconds) {
  if (m_pid <= 0) return -1;
  kill(m_pid, sig);
  int status = WaitExit(milliseconds);
  // A positive m_pid here means WaitExit timed out, so SIGKILL and a blocking wait follow and the
  // result is -1.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    Reaped();
    return -1;
  }
  return status;
}

void EndTestProcessLikeTheDaemon() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // _exit ends the process with gtest's verdict and skips destructors and any later exit handling,
  // so fflush must write buffered output first; the static flag ensures only one registration.
  atexit([] {
    fflush(nullptr);
    _exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
  });
}
