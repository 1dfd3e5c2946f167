/*
 * Finds built programs, runs one as a child whose input and output are pipes, and reads memory
 * fields from /proc. RunProgram builds argv and the environment before fork, so the child only
 * redirects, changes folder and executes. The parent then writes all the input and closes its end.
 * It polls the output pipe in 200 ms steps until end of file or the deadline, and finally reaps
 * the child.
 */
#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

std::string BuiltProgram(const std::string &name) {
  const char *dir = getenv("KLV_BINARY_DIR");
  // KLV_BINARY_DIR wins when set and non-empty; otherwise the path is relative to the running test
  // binary, e.g. /b/tests/t gives /b/tests/../bin/name.
  if (dir && *dir) return std::string(dir) + "/bin/" + name;
  // Run by hand: test programs live in <build>/tests, programs in <build>/bin.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return exe.substr(0, exe.rfind('/')) + "/../bin/" + name;
}

ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::vector<std::string> &environment,
                         const std::string &workingFolder, int timeoutSeconds,
                         const std::string &input) {
  ProgramResult result;
  if (argv.empty()) return result;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The environment is built before fork: the child only redirects and executes.
  std::vector<std::string> envStrings;
  // A variable in environment replaces the inherited one with the same name (the part before '='),
  // e.g. PATH=/x drops the inherited PATH; the extras are appended in their given order.
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string &extra : environment)
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    if (!replaced) envStrings.push_back(entry);
  }
  for (const std::string &extra : environment) envStrings.push_back(extra);
  std::vector<char *> env;
  for (const std::string &e : envStrings) env.push_back(const_cast<char *>(e.c_str()));
  env.push_back(nullptr);
  int out[2], in[2];
  // O_CLOEXEC keeps the unused pipe ends out of the executed program; the dup2 copies on 0 and 1
  // do not carry the flag, so they survive execve.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // A failed chdir ends the child with 126 and a failed execve with 127, both ordinary exit
    // statuses in the result.
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  if (pid < 0) {
    close(out[0]);
    close(in[1]);
    return result;
  }
  // With SIGPIPE ignored, a write to a child that has closed its input fails with an error instead
  // of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in[1], input.data(), input.size());
    (void)ignored;
  }
  close(in[1]);
  time_t deadline = time(nullptr) + timeoutSeconds;
  char buffer[4096];
  bool timedOut = false;
  for (;;) {
    // time has one-second steps and the check uses >, so a run may last up to about a second past
    // the limit before it is killed.
    if (time(nullptr) > deadline) {
      timedOut = true;
      break;
    }
    pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(out[0], buffer, sizeof buffer);
    // End of file (all writers of the pipe closed) or a read error ends collection; the child may
    // still be running and is then waited for.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A timeout or a death by signal gives -1; otherwise the child's exit code.
  result.status = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Matches a line that starts with the field name and a colon, e.g. "VmRSS:   1234 kB" gives 1234,
// since strtol skips the spaces and stops at " kB".
long ProcessStatusKb(pid_t pid, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}
