/*
 * Two entry points share this file. ReadClusterFlag reads the second token of etc/cluster.conf,
 * and CGINodegrid calls it first whenever a CGI name is given. CGINodegrid then makes the
 * connection blocking and builds the whole launch through BuildNodegridLaunch. It forks a child
 * that writes onto the connection and waits for that child to end. BuildNodegridLaunch depends on
 * g_szInstallDir, g_Config's log folder, g_WebPort and the process environment.
 */
#include "admin/relay/ClusterRelay.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/files/Parser.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

extern char **environ;

// A first token is read and skipped before the flag, so "1 0" gives 0 and "1 1" gives 1. Any
// second token other than exactly "0" counts as 1.
int ReadClusterFlag(int socket) {
  std::string path = KlvInstallPath("etc/cluster.conf");
  CParser parser;
  if (!parser.Create(path.c_str())) return 2;
  std::string token;
  if (parser.GetToken(token) < 0) {
    WriteErrorPage(socket,
                   g_clIdioma.Mensaje("eng", "Error: Reading https flag from cluster.conf"));
    syslog(LOG_ERR, "Unable to read https flag from cluster.conf.");
    return 2;
  }
  parser.NextToken();
  if (parser.GetToken(token) < 0) {
    WriteErrorPage(socket,
                   g_clIdioma.Mensaje("eng", "Error: Reading cluster flag from cluster.conf"));
    syslog(LOG_ERR, "Unable to read cluster flag from cluster.conf.");
    return 2;
  }
  return token == "0" ? 0 : 1;
}

namespace klv::admin {

// Trailing slashes are stripped, then one is added: "/var/log//" gives "/var/log/", and "" gives
// "/".
std::string WithOneTrailingSlash(const std::string &dir) {
  std::string out = dir;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + "/";
}

CNodegridLaunch BuildNodegridLaunch(const char *query, const char *cgiName, const char *file) {
  CNodegridLaunch launch;
  // A null installation folder is passed to nodegrid as ".".
  const char *install = g_szInstallDir ? g_szInstallDir : ".";
  launch.program = KlvInstallPath("manager/nodegrid/nodegrid");
  launch.argv = {"nodegrid",
                 "",
                 install,
                 cgiName && *cgiName ? cgiName : "(null)",
                 WithOneTrailingSlash(g_Config.GetLogDirectory()),
                 "(null)",
                 "0",
                 std::to_string(g_WebPort)};
  if (file) launch.argv.push_back(file);
  // Every entry except an existing QUERY_STRING is copied, so the child sees exactly one
  // QUERY_STRING: this request's, empty when the query is null.
  for (char **e = environ; e && *e; ++e)
    if (strncmp(*e, "QUERY_STRING=", 13) != 0) launch.env.push_back(*e);
  launch.env.push_back(std::string("QUERY_STRING=") + (query ? query : ""));
  return launch;
}

}  // namespace klv::admin

void CGINodegrid(char *query, int socket, const char *cgiName, const char *file) {
  // With a CGI name, a flag of 0 or 2 ends here without running nodegrid; for 2, ReadClusterFlag
  // may already have written the error page.
  if (cgiName && *cgiName && ReadClusterFlag(socket) != 1) return;
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0) {
    syslog(LOG_ERR, "CGINodegrid: fcntl F_GETFL error");
    flags = 0;
  }
  if (fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) < 0)
    syslog(LOG_ERR, "CGINodegrid: fcntl F_SETFL error");

  // Everything the child needs exists before fork: between fork and exec it calls only
  // async-signal-safe functions, since another thread may hold the allocator's lock.
  klv::admin::CNodegridLaunch launch = klv::admin::BuildNodegridLaunch(query, cgiName, file);
  // These pointers point into launch's strings, so launch must stay alive until execve. Both
  // vectors end in the null pointer execve expects.
  std::vector<char *> argv, envp;
  for (std::string &a : launch.argv) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string &e : launch.env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const char *program = launch.program.c_str();
  rlimit files{};
  // maxFd bounds the fallback close loop: the soft descriptor limit when it is finite and below
  // 65536, otherwise 65536.
  int maxFd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                      files.rlim_cur < 65536
                  ? static_cast<int>(files.rlim_cur)
                  : 65536;

  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    // nodegrid's standard output becomes the administrator's connection, so whatever it prints is
    // the answer.
    if (dup2(socket, STDOUT_FILENO) < 0) _exit(127);
    // Everything from 3 upward is closed, including the connection's own number, which stays
    // reachable as stdout. If close_range fails, each descriptor below maxFd is closed one by one.
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < maxFd; ++fd) close(fd);
    execve(program, argv.data(), envp.data());
    // This is reached only when execve failed; _exit leaves the parent's atexit handlers and stdio
    // buffers alone.
    _exit(127);
  }
  int status;
  // The wait is retried when a signal interrupts it, so the function returns only once nodegrid
  // has ended; its exit status is not used.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}
