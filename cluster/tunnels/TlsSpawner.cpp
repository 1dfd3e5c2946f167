#include "cluster/tunnels/TlsSpawner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <vector>

#include "cluster/model/ClusterConfLock.h"
#include "cluster/model/ClusterManager.h"
#include "foundation/files/CheckedFile.h"

int gPuertoInicial = 10247;

namespace klv {
namespace cluster {

CTunnelSettings &TunnelSettings() {
  static CTunnelSettings settings;
  return settings;
}

std::string StunnelPidFile(const std::string &dir, const std::string &ip, const std::string &port) {
  return dir + "stunnel." + ip + "." + port + ".pid";
}

bool IsStunnelProcess(long pid) {
  if (pid <= 1) return false;
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  CCheckedFile file(path.c_str(), "r");
  if (!file) return false;
  char name[32] = {0};
  if (!fgets(name, sizeof name, file.Get())) return false;
  return strncmp(name, "stunnel", 7) == 0;
}

}  // namespace cluster
}  // namespace klv

namespace {

constexpr int kStartWaitMs = 5000;
constexpr int kPollMs = 50;

// A member's address and port become part of a file name: they must not lead out of the
// folder.
bool UsableInFileName(const std::string &text) {
  return !text.empty() && text.find('/') == std::string::npos && text != "." && text != "..";
}

// The process number written at the start of a pid file; 0 when there is none.
long ReadPid(const std::string &path, bool &opened) {
  CCheckedFile file(path.c_str(), "r");
  opened = file.IsOpen();
  if (!opened) return 0;
  long pid = 0;
  if (fscanf(file.Get(), "%ld", &pid) != 1) return 0;
  return pid;
}

// Stops the tunnel named by one pid file and removes the file.
void StopByPidFile(const std::string &path, bool logMissing) {
  bool opened = false;
  long pid = ReadPid(path, opened);
  if (!opened) {
    if (logMissing) syslog(LOG_ERR, "ERROR: Reading stunnel pid file");
    return;
  }
  if (klv::cluster::IsStunnelProcess(pid))
    kill(static_cast<pid_t>(pid), SIGKILL);
  else
    syslog(LOG_ERR, "ERROR: stunnel pid file names no running stunnel, only the file removed");
  unlink(path.c_str());
}

// Starts one attempt on local port: the child's standard error goes to errors.
pid_t StartStunnel(const std::vector<std::string> &arguments, int errors) {
  std::vector<char *> argv;
  for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    // The tunnel outlives this program and any terminal it was started from.
    setsid();
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
    }
    dup2(errors, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (devNull >= 0) close(devNull);
  return pid;
}

// Waits up to the start time for the child to end; true when it still runs. status gets
// the child's wait status when it ended.
bool StillRunningAfterStart(pid_t pid, int &status) {
  status = 0;
  for (int waited = 0; waited < kStartWaitMs; waited += kPollMs) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return false;
    usleep(kPollMs * 1000);
  }
  return waitpid(pid, &status, WNOHANG) == 0;
}

char *NewText(const std::string &text) {
  char *copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

char *FindFreePortAndRunStunnel(const char *dir, const char *ip, const char *port) {
  const CTunnelSettings &settings = klv::cluster::TunnelSettings();
  std::string folder = dir ? dir : "", address = ip ? ip : "", memberPort = port ? port : "";
  if (!UsableInFileName(address) || !UsableInFileName(memberPort)) {
    syslog(LOG_ERR, "ERROR: Member address or port cannot name a pid file");
    return NewText("0");
  }
  std::string pidFile = klv::cluster::StunnelPidFile(folder, address, memberPort);
  for (int attempt = 0; attempt < settings.portAttempts && gPuertoInicial <= 65535; ++attempt) {
    int local = gPuertoInicial;
    // The error file is created afresh for every attempt and never through a link.
    int errors = open("salida.txt", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (errors < 0) {
      syslog(LOG_ERR, "ERROR: Opening salida.txt: %s", strerror(errno));
      return NewText("0");
    }
    std::vector<std::string> arguments = {
        settings.stunnel,           "-d", "127.0.0.1:" + std::to_string(local), "-f", "-r",
        address + ":" + memberPort, "-c"};
    if (!settings.cafile.empty()) {
      arguments.insert(arguments.end(), {"-A", settings.cafile, "-v", "2"});
    }
    arguments.insert(arguments.end(), {"-P", pidFile, "-D", "3"});
    pid_t child = StartStunnel(arguments, errors);
    if (child < 0) {
      close(errors);
      syslog(LOG_ERR, "ERROR: Starting stunnel: %s", strerror(errno));
      return NewText("0");
    }
    int status = 0;
    bool running = StillRunningAfterStart(child, status);
    struct stat st;
    bool quiet = fstat(errors, &st) == 0 && st.st_size == 0;
    close(errors);
    if (!running && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      // The program could not be run at all: no other port would do better.
      syslog(LOG_ERR, "ERROR: Unable to run %s", settings.stunnel.c_str());
      return NewText("0");
    }
    if (running && quiet) {
      gPuertoInicial = local + 1;
      return NewText(std::to_string(local));
    }
    if (running) {
      // A start that complained is not used: its process must not stay behind.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      unlink(pidFile.c_str());
    }
    gPuertoInicial = local + 1;
  }
  syslog(LOG_ERR, "ERROR: No local port for a tunnel to %s:%s within %d attempts", address.c_str(),
         memberPort.c_str(), settings.portAttempts);
  return NewText("0");
}

int LaunchStunnel(const char *dir, const char *name, CClusterManager *manager) {
  if (!manager) return 0;
  bool all = !name || !*name;
  for (int c = 0; CCluster *cluster = manager->getCluster(c); ++c) {
    if (!all) {
      CServer *server = cluster->findServerByName(name);
      if (!server) continue;
      if (server->httpflag) return 1;
      char *port = FindFreePortAndRunStunnel(dir, server->ip.c_str(), server->port.c_str());
      std::string text = port ? port : "0";
      delete[] port;
      if (text == "0") {
        syslog(LOG_ERR, "ERROR: Trying to run stunnel");
        return 0;
      }
      server->portstunnel = text;
      return 1;
    }
    for (int s = 0; CServer *server = cluster->getServer(s); ++s) {
      if (server->httpflag) continue;
      char *port = FindFreePortAndRunStunnel(dir, server->ip.c_str(), server->port.c_str());
      std::string text = port ? port : "0";
      delete[] port;
      if (text == "0") {
        syslog(LOG_ERR, "ERROR: Trying to run stunnel");
        return 0;
      }
      server->portstunnel = text;
    }
  }
  return 1;
}

void KillStunnel(const char *dir, const char *name, CClusterManager *manager) {
  if (!name || !*name) {
    syslog(LOG_ERR, "ERROR: Trying to kill stunnel (Server empty)");
    return;
  }
  CServer *server = nullptr;
  for (int c = 0; manager && !server; ++c) {
    CCluster *cluster = manager->getCluster(c);
    if (!cluster) break;
    server = cluster->findServerByName(name);
  }
  if (!server) {
    syslog(LOG_ERR, "ERROR: Unable to find server");
    return;
  }
  if (!UsableInFileName(server->ip) || !UsableInFileName(server->port)) {
    syslog(LOG_ERR, "ERROR: Reading stunnel pid file");
    return;
  }
  StopByPidFile(klv::cluster::StunnelPidFile(dir ? dir : "", server->ip, server->port), true);
}

void KillAllStunnel(const char *dir) {
  std::string folder = dir ? dir : "";
  DIR *d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  std::vector<std::string> pidFiles;
  while (dirent *entry = readdir(d)) {
    std::string file = entry->d_name;
    if (file.size() > 12 && file.compare(0, 8, "stunnel.") == 0 &&
        file.compare(file.size() - 4, 4, ".pid") == 0)
      pidFiles.push_back(folder + file);
  }
  closedir(d);
  for (const std::string &path : pidFiles) StopByPidFile(path, false);
}

namespace klv {
namespace cluster {

int RunTlsSpawner(int argc, char **argv) {
  int args = argc - 1;
  if (args < 2) {
    syslog(LOG_ERR, "ERROR: Number of params calling tlsspawner");
    return 0;
  }
  long flag = strtol(argv[1], nullptr, 10);
  std::string dir = argv[2];
  if (dir.empty() || dir.back() != '/') dir += '/';
  const char *name = args == 3 ? argv[3] : nullptr;
  std::string conf = dir + "cluster.conf";
  // The tunnel starts take seconds each, so the run does not hold the lock meanwhile: it
  // keeps the list as loaded, and under the lock again stores the ports it set into the
  // file as it is then, so that no change stored in between is undone.
  CClusterConfLock confLock(conf);
  confLock.Lock();
  CClusterManager manager, loaded;
  if (!manager.LoadClusters(conf.c_str()) || !loaded.LoadClusters(conf.c_str())) {
    syslog(LOG_ERR, "ERROR: Reading cluster.conf from ttlsspawner");
    return 0;
  }
  confLock.Unlock();
  if (flag < 0 || flag > 4) {
    syslog(LOG_ERR, "ERROR:Flag parameter is not correct");
    return 0;
  }
  TunnelSettings().Load(dir + "tlsspawner.conf");
  switch (flag) {
    case 0:
      KillAllStunnel(dir.c_str());
      LaunchStunnel(dir.c_str(), nullptr, &manager);
      break;
    case 1:
      KillAllStunnel(dir.c_str());
      break;
    case 2:
      LaunchStunnel(dir.c_str(), name, &manager);
      break;
    case 3:
      KillStunnel(dir.c_str(), name, &manager);
      LaunchStunnel(dir.c_str(), name, &manager);
      break;
    case 4:
      KillStunnel(dir.c_str(), name, &manager);
      break;
  }
  confLock.Lock();
  bool stored = CClusterManager::StoreServerChanges(conf.c_str(), loaded, manager);
  confLock.Unlock();
  if (!stored) syslog(LOG_ERR, "ERROR: Writing cluster.conf");
  return 1;
}

}  // namespace cluster
}  // namespace klv
