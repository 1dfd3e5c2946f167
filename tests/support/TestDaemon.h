// Test installations and test daemons, for every end-to-end test of kelvane_server.
//
// CTestInstallation writes a complete installation folder in a fresh temporary folder
// with the project's own installer (tools/klvinstall) from the repository's sample
// installation, on free loopback ports, then applies the test's own files and removals.
// The folder goes when the object does.
//
// CTestDaemon runs kelvane_server on such an installation as a child process with
// KELVANE_LOG_STDERR=1, so its system-log lines land in its log file next to the
// installation; it waits for ports and log lines with bounded polls and stops the
// daemon by its pid, reporting the exit status. The destructor kills a daemon still
// running. Both locate the programs in the build folder of the test program.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

struct CTestInstallOptions {
  // The sample tree to install; empty: the repository's sample/.
  std::string sample;
  // Files written after the installer ran (path relative to the installation -> content).
  std::map<std::string, std::string> files;
  // Files removed after the installer ran (relative paths).
  std::vector<std::string> remove;
  // Default language of config.conf.
  std::string language = "eng";
  // Administrator password of admin.cfg (account "admin").
  std::string adminPassword = "test-password";
};

class CTestInstallation {
 public:
  explicit CTestInstallation(const CTestInstallOptions &options = CTestInstallOptions());
  CTestInstallation(const CTestInstallation &) = delete;
  CTestInstallation &operator=(const CTestInstallation &) = delete;

  // Whether the installer succeeded; Error() tells what went wrong otherwise.
  bool Ok() const { return m_ok; }
  const std::string &Error() const { return m_error; }
  const std::string &Path() const { return m_dir.Path(); }
  std::string File(const std::string &relative) const { return Path() + "/" + relative; }
  // The folder of the request logs (log_dir of config.conf).
  std::string LogDir() const { return Path() + "/log"; }
  void Write(const std::string &relative, const std::string &content) const;
  bool Remove(const std::string &relative) const;
  std::string Read(const std::string &relative) const;

  // Free loopback ports of this installation's servers: the filter port, the
  // administration, authentication and log-server ports, and the port the update
  // servers of updates.conf point at (nothing listens there).
  int filterPort = 0;
  int adminPort = 0;
  int authPort = 0;
  int logServerPort = 0;
  int updatePort = 0;

 private:
  CTempDir m_dir;
  bool m_ok = false;
  std::string m_error;
};

class CTestDaemon {
 public:
  CTestDaemon() = default;
  ~CTestDaemon();
  CTestDaemon(const CTestDaemon &) = delete;
  CTestDaemon &operator=(const CTestDaemon &) = delete;

  // Starts kelvane_server <installation> -p -a -log_server_port (the installation's
  // ports; withPorts false leaves them out) followed by extraArgs. False when the
  // process cannot be started.
  bool Start(const CTestInstallation &installation, const std::vector<std::string> &extraArgs = {},
             bool withPorts = true);
  // Starts with no arguments at all but args (the usage cases).
  bool StartRaw(const std::vector<std::string> &args, const std::string &logFile);
  // An environment variable of the daemons started from now on (besides
  // KELVANE_LOG_STDERR), e.g. libfaketime's.
  void SetEnvironment(const std::string &name, const std::string &value) { m_env[name] = value; }
  // True once 127.0.0.1:port accepts, within milliseconds; false early when the daemon ended.
  bool WaitForPort(int port, int milliseconds = klvtest::kLoadedMachineMs);
  // The filter, administration, authentication and log-server ports all accept.
  bool WaitForAllPorts(int milliseconds = klvtest::kLoadedMachineMs);
  // True once the log holds text, within milliseconds (also when the daemon ended).
  bool WaitForLog(const std::string &text, int milliseconds = klvtest::kLoadedMachineMs);
  // Everything the daemon wrote to standard output and error so far.
  std::string Log() const;
  // The file that collects it.
  const std::string &LogFile() const { return m_log; }
  // How many times text occurs in the log.
  int CountInLog(const std::string &text) const;

  // Sends sig and waits for the end: the exit status, or -1 when the daemon did not
  // end within milliseconds (it is killed then) or ended by a signal.
  int Stop(int sig = SIGTERM, int milliseconds = klvtest::kLoadedMachineMs);
  // Waits for the daemon to end on its own: its exit status, or -1 on time-out (the
  // daemon keeps running) or for an end by a signal.
  int WaitExit(int milliseconds = klvtest::kLoadedMachineMs);
  // Whether the daemon still runs; one that ended is reaped (and never signalled again).
  bool Running();
  pid_t Pid() const { return m_pid; }

 private:
  // Forgets the reaped daemon's pid, which the system may give to another process now,
  // and removes what libfaketime (when preloaded) left in /dev/shm under that pid: the
  // daemon ends with _exit, so the library's own clean-up never runs.
  void Reaped();

  pid_t m_pid = -1;
  std::string m_log;
  std::map<std::string, std::string> m_env;
  int m_ports[4] = {0, 0, 0, 0};  // filter, administration, authentication, log server
};

// The path of a program of the build: "<build>/bin/<name>" or "<build>/tools/<name>".
std::string KlvProgram(const std::string &name);
// The repository folder (KLV_SOURCE_DIR, or found from the build folder).
std::string KlvSourceDir();

// For a test that started the daemon inside the test process (StartFilter): the daemon's
// detached threads go on using its global objects until the process ends, and the daemon
// itself ends with _exit so that no destructor pulls them away. This registers an exit
// handler that ends the test process the same way, with the tests' result, before the
// global objects' destructors run. Call it once the daemon has started.
void EndTestProcessLikeTheDaemon();
