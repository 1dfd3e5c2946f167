// Copies of the running benchmark, each a process of its own that measures one thread when
// asked. Run together, they give every core's one-thread rate at one moment with nothing
// shared between the threads: the baseline for what threads of one process keep. On a
// machine whose cores differ in speed (a shared virtual machine), one thread alone measures
// whichever core it landed on, and that baseline moves from run to run.
//
// The protocol, over two pipes the copies inherit (their numbers in KLV_BENCH_SOLO as
// "GO,RESULTS"): a copy writes "ready" to RESULTS once it has set up, then for each byte it
// reads from GO measures once and writes its rate per CPU second as one line; it ends at
// end-of-file on GO. Lines are shorter than PIPE_BUF, so the copies' writes never mix.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace klvbench {

class SoloCopies {
 public:
  SoloCopies() = default;
  SoloCopies(const SoloCopies &) = delete;
  SoloCopies &operator=(const SoloCopies &) = delete;
  // Lets the copies end (end-of-file on GO) and waits for them, bounded; those still
  // running after 60 s are killed.
  ~SoloCopies() { Stop(); }

  // Starts n copies of this program; false (with the reason on stderr) when one could not
  // be started.
  bool Start(int n) {
    // A copy that died leaves GO without a reader: its write then fails instead of
    // ending this process.
    signal(SIGPIPE, SIG_IGN);
    int go[2], results[2];
    if (pipe(go) != 0) return false;
    if (pipe(results) != 0) {
      close(go[0]);
      close(go[1]);
      return false;
    }
    // The copies keep only their ends: GO's write end and RESULTS' read end stay here, so
    // that closing GO ends them all and a copy that dies shows as end-of-file.
    fcntl(go[1], F_SETFD, FD_CLOEXEC);
    fcntl(results[0], F_SETFD, FD_CLOEXEC);
    m_go = go[1];
    m_results = results[0];
    std::string setting =
        "KLV_BENCH_SOLO=" + std::to_string(go[0]) + "," + std::to_string(results[1]);
    std::vector<std::string> env;
    // The same variant (KLV_BENCH_BLOCKING and the like), but not the mode.
    for (char **e = environ; *e; e++)
      if (strncmp(*e, "KLV_BENCH_PROFILE=", 18) != 0 && strncmp(*e, "KLV_BENCH_SOLO=", 15) != 0)
        env.push_back(*e);
    env.push_back(setting);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, nullptr};
    bool ok = true;
    for (int i = 0; i < n && ok; i++) {
      pid_t pid;
      ok = posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) == 0;
      if (ok) m_pids.push_back(pid);
    }
    close(go[0]);
    close(results[1]);
    if (!ok) fprintf(stderr, "could not start a copy of the benchmark\n");
    return ok;
  }

  // Waits until every copy has set up, at most timeoutSeconds.
  bool AwaitReady(int timeoutSeconds) {
    std::vector<std::string> lines = ReadLines(m_pids.size(), timeoutSeconds);
    for (const std::string &l : lines)
      if (l != "ready") return false;
    return lines.size() == m_pids.size();
  }

  // One round: every copy measures at once; their rates per CPU second (empty when a copy
  // failed or took longer than timeoutSeconds).
  std::vector<double> Measure(int timeoutSeconds) {
    std::string bytes(m_pids.size(), 'g');
    if (write(m_go, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {};
    std::vector<std::string> lines = ReadLines(m_pids.size(), timeoutSeconds);
    std::vector<double> rates;
    for (const std::string &l : lines) rates.push_back(atof(l.c_str()));
    if (rates.size() != m_pids.size()) rates.clear();
    return rates;
  }

  void Stop() {
    if (m_go >= 0) close(m_go);
    m_go = -1;
    time_t deadline = time(nullptr) + 60;
    for (pid_t pid : m_pids) {
      int status;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (time(nullptr) > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        usleep(20000);
      }
    }
    m_pids.clear();
    if (m_results >= 0) close(m_results);
    m_results = -1;
  }

 private:
  // Up to n lines from RESULTS, waiting at most timeoutSeconds in all.
  std::vector<std::string> ReadLines(size_t n, int timeoutSeconds) {
    std::vector<std::string> lines;
    time_t deadline = time(nullptr) + timeoutSeconds;
    while (lines.size() < n) {
      size_t end;
      while ((end = m_pending.find('\n')) != std::string::npos && lines.size() < n) {
        lines.push_back(m_pending.substr(0, end));
        m_pending.erase(0, end + 1);
      }
      if (lines.size() >= n) break;
      long left = static_cast<long>(deadline - time(nullptr));
      if (left <= 0) break;
      pollfd p = {m_results, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left * 1000)) <= 0) break;
      char buf[256];
      ssize_t got = read(m_results, buf, sizeof(buf));
      if (got <= 0) break;
      m_pending.append(buf, static_cast<size_t>(got));
    }
    return lines;
  }

  int m_go = -1, m_results = -1;
  std::vector<pid_t> m_pids;
  std::string m_pending;
};

}  // namespace klvbench
