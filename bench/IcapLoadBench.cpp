// Load benchmark of the daemon's ICAP and KLV services, beside c-icap's echo service.
//
// It writes an installation with the project's own installer and writers whose package
// holds the 1,000,000 generated entries of the URL-database benchmark (20 categories;
// the rules deny the first ten), starts kelvane_server on it pinned to 4 cores (all
// cores when the machine has fewer) and drives it with a load generator of its own on
// the other cores: K persistent connections, one question in flight on each, every
// answer read in full and its verdict checked against the category of the generated URL
// (about 60 % of the URLs are listed hosts, subdomains and URL prefixes, 40 % are
// unlisted). The daemon is measured over ICAP (REQMOD) and over its own binary protocol,
// KLV (-proto KLV, no content downloads: one question per URL, the answer frame read
// whole; a frame longer than its 4-byte header carries the block answer).
//
// The floor is c-icap's echo service (Debian package c-icap) on the same cores, asked
// for icap://127.0.0.1/echo with the same REQMOD requests (they all carry "Allow: 204",
// which the daemon's REQMOD does not use): a server that reads a request and answers it
// with no decision at all. Only a 200 or 204 answer counts as an answer; any other
// status, and every connection the server closes under load (the generator reconnects
// and asks again), is an error and is printed.
//
// Beside answers per second and the p50, p99 and p99.9 latency, it gives answers per
// CPU second of the server's whole process tree (user + system time of every process
// and thread, from /proc/<pid>/stat), which a busy machine does not distort. Each round
// runs the daemon over ICAP, over KLV and c-icap in turn (each round starting with the
// next of them) at K = 1, 8 and 64; the table gives the medians over the rounds
// (KLV_BENCH_ROUNDS, 3 by default) and the medians of each round's ratios to the echo
// service. Traffic stays on 127.0.0.1.
//
// Run with no arguments (scripts/bench.sh does); it works in a temporary folder that it
// removes at the end (kept when KLV_BENCH_KEEP=1). The exit status is 1 when a verdict
// was wrong or an answer was missing or not a success.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/UrlDatabaseFixture.h"
#include "bench/support/Measurement.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crp/Packer.h"

using klvbench::BenchRounds;
using klvbench::CategoryName;
using klvbench::CategoryOf;
using klvbench::HostOf;
using klvbench::kCategories;
using klvbench::kEntries;
using klvbench::KindOf;
using klvbench::LineOf;
using klvbench::LoadAverage;
using klvbench::Median;
using klvbench::Mix;
using klvbench::PinTo;

namespace {

constexpr int kUrls = 1000000;
constexpr int kDeniedCategories = 10;  // categoria00..09 are denied by the rules
using Clock = std::chrono::steady_clock;

struct Url {
  std::string url;
  std::string host;
  bool deny;
};

// The URLs: 60 % listed (three in four taken straight from an entry: a host wildcard,
// an exact page or a path prefix; one in four a subdomain found through the parent-domain
// retry) and 40 % unlisted hosts.
std::vector<Url> MakeUrls() {
  std::vector<Url> urls;
  urls.reserve(kUrls);
  for (uint64_t i = 0; urls.size() < static_cast<size_t>(kUrls); i++) {
    int pick = static_cast<int>(i % 20);
    if (pick >= 12) {
      std::string h = "host" + std::to_string(i) + ".unlisted" + std::to_string(i % 1000) + ".com";
      urls.push_back({"http://" + h + "/page", h, false});
      continue;
    }
    bool parent = pick >= 9;
    uint64_t j = 0;
    // Independent draws until an entry of a kind this URL can be built from.
    for (uint64_t attempt = 0;; attempt++) {
      j = Mix(i * 64 + attempt) % kEntries;
      int kind = KindOf(j);
      if (parent ? (kind < 45 && !(j & 1)) : kind < 85) break;
    }
    int kind = KindOf(j);
    bool denied = CategoryOf(j) < kDeniedCategories;
    std::string host = HostOf(j);
    if (parent) {
      urls.push_back({"http://img.cdn." + host + "/static/x.css", "img.cdn." + host, denied});
    } else if (kind < 45) {
      std::string h = ((j & 1) ? "www." : "") + host;
      urls.push_back({"http://" + h + "/a/b/index.php?id=" + std::to_string(i), h, denied});
    } else if (kind < 75) {
      urls.push_back({"http://" + host + "/dir" + std::to_string(j % 97) + "/page" +
                          std::to_string(j % 1000) + ".html",
                      host, denied});
    } else {
      urls.push_back(
          {"http://" + host + "/seccion" + std::to_string(j % 13) + "/x.gif", host, denied});
    }
  }
  return urls;
}

// The protocol the generator speaks.
enum class Mode { kIcap, kKlv };

// A KLV question: 00 00, the 16-bit length of the whole message, the client's IPv4
// address, the user and the URL each NUL-terminated.
std::string KlvQuestion(const Url &u) {
  std::string body = std::string("\x0a\x01\x02\x03", 4) + std::string("bench", 6) + u.url;
  body += '\0';
  size_t total = 4 + body.size();
  std::string q = {'\0', '\0', static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)};
  return q + body;
}

// Length of one whole KLV answer frame at the start of buf, or 0 while it is incomplete.
size_t KlvAnswerLength(const std::string &buf) {
  if (buf.size() < 4) return 0;
  size_t total = (static_cast<size_t>(static_cast<unsigned char>(buf[2])) << 8) |
                 static_cast<unsigned char>(buf[3]);
  return buf.size() >= total ? total : 0;
}

// An ICAP REQMOD for the service named service ("reqmod" for the daemon, "echo" for
// c-icap's echo service).
std::string Request(const Url &u, const std::string &service) {
  std::string head = "GET " + u.url + " HTTP/1.1\r\nHost: " + u.host + "\r\n\r\n";
  return "REQMOD icap://127.0.0.1/" + service +
         " ICAP/1.0\r\nHost: 127.0.0.1\r\nAllow: 204\r\n"
         "X-Client-IP: 10.1.2.3\r\nEncapsulated: req-hdr=0, null-body=" +
         std::to_string(head.size()) + "\r\n\r\n" + head;
}

// Length of one whole ICAP answer at the start of buf, or 0 while it is incomplete.
size_t AnswerLength(const std::string &buf) {
  size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  size_t body = end + 4;
  size_t enc = buf.find("Encapsulated:");
  if (enc == std::string::npos || enc > end) return body;
  size_t eol = buf.find("\r\n", enc);
  size_t p = buf.find("null-body=", enc);
  if (p != std::string::npos && p < eol) {
    size_t n = strtoul(buf.c_str() + p + 10, nullptr, 10);
    return buf.size() >= body + n ? body + n : 0;
  }
  p = buf.find("-body=", enc);
  if (p != std::string::npos && p < eol) {
    size_t pos = body + strtoul(buf.c_str() + p + 6, nullptr, 10);
    for (;;) {
      size_t line = buf.find("\r\n", pos);
      if (line == std::string::npos) return 0;
      unsigned long size = strtoul(buf.c_str() + pos, nullptr, 16);
      if (size == 0) return buf.size() >= line + 4 ? line + 4 : 0;
      pos = line + 2 + size + 2;
      if (pos > buf.size()) return 0;
    }
  }
  return body;
}

// True when the whole answer at the start of buf is a success: ICAP 200 or 204, or a
// KLV frame (00 00, length). Otherwise what it starts with goes to what.
bool GoodAnswer(Mode mode, const std::string &buf, std::string &what) {
  if (mode == Mode::kKlv) {
    if (buf.compare(0, 2, std::string(2, '\0')) == 0) return true;
    char hex[16];
    snprintf(hex, sizeof(hex), "%02x %02x", static_cast<unsigned char>(buf[0]),
             static_cast<unsigned char>(buf[1]));
    what = std::string("KLV frame ") + hex;
    return false;
  }
  if (buf.compare(0, 9, "ICAP/1.0 ") == 0 && buf.size() > 12 &&
      (buf.compare(9, 3, "200") == 0 || buf.compare(9, 3, "204") == 0) &&
      (buf[12] == ' ' || buf[12] == '\r'))
    return true;
  what = buf.substr(0, std::min(buf.find("\r\n"), static_cast<size_t>(80)));
  return false;
}

// CPU seconds (user + system; the system part in *system) used so far by pid and every
// process below it: each process's /proc/<pid>/stat counts all its threads, and the
// children it has reaped.
double TreeCpuSeconds(pid_t root, double *system = nullptr) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, unsigned long long> ticks, systemTicks;
  if (DIR *d = opendir("/proc")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      std::string path = std::string("/proc/") + e->d_name + "/stat";
      FILE *f = fopen(path.c_str(), "r");
      if (!f) continue;  // ended meanwhile
      char line[1024];
      bool got = fgets(line, sizeof(line), f) != nullptr;
      fclose(f);
      const char *name = got ? strrchr(line, ')') : nullptr;  // the name may hold spaces
      int ppid = 0;
      unsigned long utime = 0, stime = 0;
      long cutime = 0, cstime = 0;
      if (!name || sscanf(name + 1, " %*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld",
                          &ppid, &utime, &stime, &cutime, &cstime) != 5)
        continue;
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      children[ppid].push_back(pid);
      ticks[pid] = utime + stime + static_cast<unsigned long long>(cutime + cstime);
      systemTicks[pid] = stime + static_cast<unsigned long long>(cstime);
    }
    closedir(d);
  }
  unsigned long long total = 0, totalSystem = 0;
  std::vector<pid_t> pending = {root};
  for (size_t i = 0; i < pending.size() && i < 100000; i++) {
    total += ticks[pending[i]];
    totalSystem += systemTicks[pending[i]];
    for (pid_t c : children[pending[i]]) pending.push_back(c);
  }
  double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (system) *system = static_cast<double>(totalSystem) / hz;
  return static_cast<double>(total) / hz;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// What the generator asks and how it reads the answers.
struct Target {
  const char *name;  // as printed
  Mode mode;
  const char *service;  // the ICAP service path
  bool checkVerdict;    // whether the answers carry the daemon's verdicts
};

struct Result {
  double perSecond = 0;
  double perCpuSecond = 0;            // answers per CPU second of the server's process tree
  double systemShare = 0;             // of that CPU time, the share spent in the kernel
  double p50 = 0, p99 = 0, p999 = 0;  // microseconds
  long answers = 0, wrong = 0;
  long failed = 0;      // answers with a status other than a success
  long reconnects = 0;  // connections the server closed with a question in flight
  long lost = 0;        // questions never answered
  std::string firstFailure;
  long Errors() const { return failed + reconnects + lost; }
};

struct Conn {
  int fd = -1;
  std::string out;
  size_t outPos = 0;
  std::string in;
  long index = -1;
  bool inFlight = false;  // a request was sent and its answer not read yet
  Clock::time_point start;
};

// K connections spread over a few generator threads, each with its own epoll set; the
// CPU time counted is that of the process tree of server.
Result Drive(int port, int k, long requests, const std::vector<Url> &urls, const Target &target,
             const std::vector<int> &cpus, pid_t server) {
  const Mode mode = target.mode;
  const std::string service = target.service;
  auto question = [mode, &service](const Url &u) {
    return mode == Mode::kKlv ? KlvQuestion(u) : Request(u, service);
  };
  int threads = std::min<int>(k, std::max<int>(1, std::min<int>(4, static_cast<int>(cpus.size()))));
  std::atomic<long> next{0};
  std::atomic<long> wrong{0}, failed{0}, reconnects{0};
  std::vector<std::string> firstFailure(static_cast<size_t>(threads));
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(threads));
  double system0 = 0, system1 = 0;
  double cpu0 = TreeCpuSeconds(server, &system0);
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      PinTo(cpus);
      int mine = k / threads + (t < k % threads ? 1 : 0);
      int ep = epoll_create1(EPOLL_CLOEXEC);
      std::vector<Conn> conns(static_cast<size_t>(mine));
      std::vector<uint32_t> &lat = latencies[static_cast<size_t>(t)];
      lat.reserve(static_cast<size_t>(requests / threads + 16));
      int active = 0;
      auto issue = [&](Conn &c) {
        long i = next.fetch_add(1);
        if (i >= requests) return false;
        c.index = i;
        c.inFlight = true;
        c.out = question(urls[static_cast<size_t>(i % static_cast<long>(urls.size()))]);
        c.outPos = 0;
        c.in.clear();
        c.start = Clock::now();
        while (c.outPos < c.out.size()) {
          ssize_t n = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
          if (n > 0) {
            c.outPos += static_cast<size_t>(n);
            continue;
          }
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          return false;
        }
        return true;
      };
      auto open = [&](size_t idx) {
        Conn &c = conns[idx];
        c.fd = Connect(port);
        if (c.fd < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = idx;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        return true;
      };
      for (size_t i = 0; i < conns.size(); i++)
        if (open(i) && issue(conns[i])) active++;
      std::vector<epoll_event> events(64);
      char buf[16384];
      long closedHere = 0;  // this thread's reconnects
      while (active > 0) {
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 30000);
        if (n <= 0) break;  // nothing for 30 s: give up on this thread's connections
        for (int e = 0; e < n; e++) {
          size_t idx = events[static_cast<size_t>(e)].data.u64;
          Conn &c = conns[idx];
          ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
          if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          if (r <= 0) {
            // The server closed the connection: an error; the request in flight is
            // sent again on a new one.
            epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
            if (!c.inFlight) continue;  // closed after its last answer: nothing is lost
            reconnects++;
            long again = c.index;
            // A server that closes every connection does not keep the generator going.
            if (++closedHere > 1000 || !open(idx)) {
              active--;  // its question is lost
              continue;
            }
            c.out = question(urls[static_cast<size_t>(again % static_cast<long>(urls.size()))]);
            c.outPos = 0;
            c.in.clear();
            send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            continue;
          }
          c.in.append(buf, static_cast<size_t>(r));
          size_t len = mode == Mode::kKlv ? KlvAnswerLength(c.in) : AnswerLength(c.in);
          if (len == 0) continue;
          auto micros =
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - c.start).count() /
              1000.0;
          lat.push_back(static_cast<uint32_t>(std::min(micros, 4e9)));
          c.inFlight = false;
          std::string what;
          if (!GoodAnswer(mode, c.in, what)) {
            failed++;
            if (firstFailure[static_cast<size_t>(t)].empty())
              firstFailure[static_cast<size_t>(t)] = what;
          } else if (target.checkVerdict) {
            bool denied =
                mode == Mode::kKlv ? len > 4 : c.in.find("302 Object moved") != std::string::npos;
            const Url &u = urls[static_cast<size_t>(c.index % static_cast<long>(urls.size()))];
            if (denied != u.deny) wrong++;
          }
          if (!issue(c)) active--;
        }
      }
      for (Conn &c : conns)
        if (c.fd >= 0) close(c.fd);
      close(ep);
    });
  }
  for (std::thread &t : pool) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = TreeCpuSeconds(server, &system1) - cpu0;
  std::vector<uint32_t> all;
  for (auto &v : latencies) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.answers = static_cast<long>(all.size());
  r.perSecond = static_cast<double>(all.size()) / seconds;
  r.perCpuSecond = cpu > 0 ? static_cast<double>(all.size()) / cpu : 0;
  r.systemShare = cpu > 0 ? (system1 - system0) / cpu : 0;
  auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    size_t i = std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())));
    return static_cast<double>(all[i]);
  };
  r.p50 = pct(0.50);
  r.p99 = pct(0.99);
  r.p999 = pct(0.999);
  r.wrong = wrong.load();
  r.failed = failed.load();
  r.reconnects = reconnects.load();
  r.lost = requests - r.answers;
  for (const std::string &f : firstFailure)
    if (r.firstFailure.empty()) r.firstFailure = f;
  return r;
}

std::string BuildDir() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  std::string p = exe;
  p.resize(p.rfind('/'));
  p.resize(p.rfind('/'));
  return p;
}

std::string SourceDir(const std::string &build) {
  std::ifstream cache(build + "/CMakeCache.txt");
  std::string line;
  const std::string key = "Kelvane_SOURCE_DIR:STATIC=";
  while (std::getline(cache, line))
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return ".";
}

bool WriteText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Starts argv pinned to cpus (taskset), output into log; the pid or -1.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<int> &cpus,
            const std::string &log) {
  std::string list;
  for (int c : cpus) list += (list.empty() ? "" : ",") + std::to_string(c);
  std::vector<std::string> full = {"taskset", "-c", list};
  full.insert(full.end(), argv.begin(), argv.end());
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> a;
    for (std::string &s : full) a.push_back(&s[0]);
    a.push_back(nullptr);
    execvp("taskset", a.data());
    _exit(127);
  }
  return pid;
}

bool WaitForPort(int port, pid_t pid) {
  for (int i = 0; i < 1500; i++) {
    int fd = Connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(20000);
  }
  return false;
}

int StopProcess(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; i++) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The installation: the sample through klvinstall with room for 64 proxy connections,
// then (generated) the generated package and rules that deny its first ten categories.
bool MakeInstallation(const std::string &build, const std::string &dir, int authPort,
                      bool generated) {
  std::string inst = dir + "/inst";
  std::string cmd = "'" + build + "/tools/klvinstall' '" + inst + "' --from '" + SourceDir(build) +
                    "/sample' --auth-port " + std::to_string(authPort) +
                    " --update-port 9 --admin-password bench > '" + dir + "/install.log' 2>&1";
  if (system(cmd.c_str()) != 0) return false;
  WriteText(inst + "/etc/options.conf",
            "ICAP/1.0 200 OK\nMethods: x\nService: Kelvane web filter\nISTAG: x\n"
            "Max-Connections: 64\nAllow: 204\nPreview: x\nTransfer-Preview: *\n"
            "Encapsulated: opt-body=0\n\n");
  if (!generated) return true;
  std::string gen = dir + "/gen";
  std::string members = dir + "/members";
  if (system(("mkdir -p '" + gen + "' '" + members + "'").c_str()) != 0) return false;
  CCategorySet set;
  set.Create(kCategories, 1);
  std::string catex = "size\n{\ncategories = " + std::to_string(kCategories) +
                      "\nlanguages = 1\n}\nlanguages\n{\neng\n}\ncategories\n{\n";
  for (int i = 0; i < kCategories; i++) {
    set.SetCategory(i, CategoryName(i).c_str());
    set.AddType(i, CAT_CONTENT);
    catex +=
        CategoryName(i) + "\n{\nnames\n{\n" + CategoryName(i) + "\n}\ntypes\n{\ncontent\n}\n}\n";
  }
  catex += "}\n";
  std::vector<FILE *> out(2 * kCategories);
  for (int i = 0; i < kCategories; i++)
    for (int n = 0; n < 2; n++)
      out[static_cast<size_t>(2 * i + n)] =
          fopen((gen + "/" + CategoryName(i) + (n ? "not" : "yes") + "user.edu").c_str(), "w");
  for (uint64_t j = 0; j < kEntries; j++) {
    int cat;
    bool no;
    std::string line = LineOf(j, cat, no) + "\n";
    fwrite(line.data(), 1, line.size(), out[static_cast<size_t>(2 * cat + (no ? 1 : 0))]);
  }
  for (FILE *f : out) fclose(f);
  WriteText(members + "/categoryex.edu", catex);
  std::string package = inst + "/files/list.crp";
  Packer packer;
  char name[] = "categoryex.edu";
  char *names[] = {name};
  if (!packer.pack(package.c_str(), members.c_str(), 1, names)) return false;
  CURLDatabaseO source;
  if (!LoadURLDatabaseO(set, (gen + "/%suser.edu").c_str(), source) ||
      !WriteURLDatabaseOToCRP(source, set, package.c_str()))
    return false;
  std::string rules = "rule DenyHalf\n{\n\taction deny\n\turl\n\t{\n\t\tcat\n\t\t{\n";
  for (int i = 0; i < kDeniedCategories; i++) rules += "\t\t\t" + CategoryName(i) + "\n";
  rules += "\t\t}\n\t}\n}\n\nrule AllowAll\n{\n\taction allow\n}\n";
  WriteText(inst + "/etc/kelvane.conf", rules);
  unlink((inst + "/etc/catpriority.txt").c_str());
  unlink((inst + "/files/juegosyesuser.edu").c_str());
  return true;
}

constexpr int kKs[] = {1, 8, 64};
// Per K and round; at K = 1 a run lasts some seconds too, so that a moment's stall of a
// shared machine does not decide it.
constexpr long kRequests[] = {150000, 300000, 1000000};
constexpr int kKCount = 3;

// Where the servers and the load generator run.
struct Bench {
  std::vector<Url> urls;
  std::vector<int> serverCpus, clientCpus;
  // Profile mode: the daemon's administration port, and how many administration pages it
  // serves at once before the measured run (KLV_BENCH_PROFILE_ADMIN; none by default).
  int adminPort = 0;
  int adminPages = 0;
};

// Asks for n administration pages at once (the rule list, as the sample's administrator
// "admin" with the bench's password), each on a connection of its own, each answer read
// to its end: n of the server's administration workers serve one each.
void AdminPages(int port, int n) {
  std::vector<std::thread> clients;
  for (int i = 0; i < n; i++)
    clients.emplace_back([port] {
      int fd = Connect(port);
      if (fd < 0) return;
      const std::string ask =
          "GET /cgi-bin/reglas?LANG=eng HTTP/1.0\r\nAuthorization: Basic YWRtaW46YmVuY2g=\r\n\r\n";
      send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
      char buf[4096];
      while (recv(fd, buf, sizeof(buf), 0) > 0) {
      }
      close(fd);
    });
  for (std::thread &t : clients) t.join();
}

// One server's turn in a round: started pinned to the server cores, warmed up, driven
// at each K, stopped. False when it did not start (its log tells why); status is its
// exit status.
bool RunServer(const Bench &bench, const std::vector<std::string> &argv, const std::string &log,
               int port, const Target &target, std::vector<Result> (&runs)[kKCount], int &status) {
  pid_t pid = Spawn(argv, bench.serverCpus, log);
  if (pid < 0 || !WaitForPort(port, pid)) {
    if (pid > 0) StopProcess(pid);
    fprintf(stderr, "%s did not start; see %s\n", target.name, log.c_str());
    return false;
  }
  Drive(port, 8, 20000, bench.urls, target, bench.clientCpus, pid);  // warm-up
  for (int i = 0; i < kKCount; i++)
    runs[i].push_back(Drive(port, kKs[i], kRequests[i], bench.urls, target, bench.clientCpus, pid));
  status = StopProcess(pid);
  return true;
}

template <typename Field>
double MedianOf(const std::vector<Result> &runs, Field field) {
  std::vector<double> v;
  for (const Result &r : runs) v.push_back(field(r));
  return Median(v);
}

// The median over the rounds of one figure of a against the same figure of the echo run
// of the same round; 0 without echo runs.
template <typename Field>
double MedianRatio(const std::vector<Result> &a, const std::vector<Result> &echo, Field field) {
  std::vector<double> v;
  for (size_t i = 0; i < a.size() && i < echo.size(); i++)
    if (field(echo[i]) > 0) v.push_back(field(a[i]) / field(echo[i]));
  return Median(v);
}

const auto kRate = [](const Result &r) { return r.perSecond; };
const auto kPerCpu = [](const Result &r) { return r.perCpuSecond; };

// Sums of the counters over the rounds, the first failure seen.
Result Totals(const std::vector<Result> &runs) {
  Result t;
  for (const Result &r : runs) {
    t.answers += r.answers;
    t.wrong += r.wrong;
    t.failed += r.failed;
    t.reconnects += r.reconnects;
    t.lost += r.lost;
    if (t.firstFailure.empty()) t.firstFailure = r.firstFailure;
  }
  return t;
}

void PrintRow(int k, const char *name, const std::vector<Result> &runs,
              const std::vector<Result> *echo) {
  Result t = Totals(runs);
  char ratios[64] = "     - |          -";
  if (echo && !echo->empty())
    snprintf(ratios, sizeof(ratios), "%5.2fx | %9.2fx", MedianRatio(runs, *echo, kRate),
             MedianRatio(runs, *echo, kPerCpu));
  printf("| %3d | %-12s | %9.0f | %6.0f | %6.0f | %8.0f | %13.0f | %s | %5ld | %6ld |\n", k, name,
         MedianOf(runs, kRate), MedianOf(runs, [](const Result &r) { return r.p50; }),
         MedianOf(runs, [](const Result &r) { return r.p99; }),
         MedianOf(runs, [](const Result &r) { return r.p999; }), MedianOf(runs, kPerCpu), ratios,
         t.wrong, t.Errors());
}

// One thread of a server's process tree, from /proc/<pid>/task/<tid>/{stat,status}.
struct TaskFigures {
  std::string name;
  double cpu = 0;        // user + system seconds
  long sleeps = 0;       // voluntary context switches: each one a sleep and a wake-up
  long preemptions = 0;  // involuntary context switches
};

// Every thread of every process of the tree below root, by thread id.
std::map<pid_t, TaskFigures> TreeTasks(pid_t root) {
  std::map<pid_t, TaskFigures> tasks;
  std::vector<pid_t> pending = {root};
  double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (size_t i = 0; i < pending.size() && i < 1000; i++) {
    std::string base = "/proc/" + std::to_string(pending[i]) + "/task";
    DIR *d = opendir(base.c_str());
    if (!d) continue;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      pid_t tid = static_cast<pid_t>(atoi(e->d_name));
      std::string dir = base + "/" + e->d_name;
      TaskFigures t;
      std::ifstream status(dir + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.compare(0, 5, "Name:") == 0)
          t.name = line.substr(line.find_first_not_of(" \t", 5));
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
          t.sleeps = atol(line.c_str() + 24);
        if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0)
          t.preemptions = atol(line.c_str() + 27);
      }
      std::ifstream stat(dir + "/stat");
      std::getline(stat, line);
      size_t close = line.rfind(')');
      unsigned long utime = 0, stime = 0;
      if (close != std::string::npos &&
          sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                 &utime, &stime) == 2)
        t.cpu = static_cast<double>(utime + stime) / hz;
      tasks[tid] = t;
      // The processes this thread forked (c-icap's children).
      std::ifstream children(dir + "/children");
      pid_t child;
      while (children >> child) pending.push_back(child);
    }
    closedir(d);
  }
  return tasks;
}

// What the threads of a server did between two snapshots, per answer: each busy thread
// (CPU microseconds, sleeps, each one a wake-up, and preemptions), busiest first, the
// rest summed up.
void PrintTasks(const std::map<pid_t, TaskFigures> &before,
                const std::map<pid_t, TaskFigures> &after, long answers) {
  std::vector<std::pair<pid_t, TaskFigures>> busy;
  TaskFigures rest;
  int restCount = 0;
  for (const auto &one : after) {
    TaskFigures d = one.second;
    auto it = before.find(one.first);
    if (it != before.end()) {
      d.cpu -= it->second.cpu;
      d.sleeps -= it->second.sleeps;
      d.preemptions -= it->second.preemptions;
    }
    busy.emplace_back(one.first, d);
  }
  std::sort(busy.begin(), busy.end(), [](const auto &a, const auto &b) {
    return a.second.cpu + 1e-6 * static_cast<double>(a.second.sleeps) >
           b.second.cpu + 1e-6 * static_cast<double>(b.second.sleeps);
  });
  double n = answers > 0 ? static_cast<double>(answers) : 1;
  printf("| thread           |   tid | CPU us/answer | sleeps/answer | preemptions/answer |\n");
  for (size_t i = 0; i < busy.size(); i++) {
    const TaskFigures &t = busy[i].second;
    if (i >= 12 || (t.cpu <= 0 && t.sleeps <= 0)) {
      rest.cpu += t.cpu;
      rest.sleeps += t.sleeps;
      rest.preemptions += t.preemptions;
      restCount++;
      continue;
    }
    printf("| %-16s | %5d | %13.2f | %13.4f | %18.4f |\n", t.name.c_str(), busy[i].first,
           1e6 * t.cpu / n, static_cast<double>(t.sleeps) / n,
           static_cast<double>(t.preemptions) / n);
  }
  printf("| %3d other(s)     |       | %13.2f | %13.4f | %18.4f |\n", restCount, 1e6 * rest.cpu / n,
         static_cast<double>(rest.sleeps) / n, static_cast<double>(rest.preemptions) / n);
}

// One run of k connections against one server on 2 cores, for a profiler that follows
// the bench's children (perf record -g -- bench_IcapLoadBench), and a breakdown of its
// threads' CPU time and sleeps per answer. The daemon works on the sample's own small
// database (the cost of serving, not of looking up), or on the generated one.
int Profile(const Bench &bench, const std::vector<std::string> &argv, const std::string &log,
            int port, int k, const Target &target, long requests) {
  pid_t pid = Spawn(argv, bench.serverCpus, log);
  if (pid < 0 || !WaitForPort(port, pid)) {
    if (pid > 0) StopProcess(pid);
    fprintf(stderr, "%s did not start; see %s\n", target.name, log.c_str());
    return 1;
  }
  Drive(port, 8, 20000, bench.urls, target, bench.clientCpus, pid);  // warm-up
  if (bench.adminPages > 0 && strcmp(target.service, "echo") != 0) {
    AdminPages(bench.adminPort, bench.adminPages);
    printf("%d administration pages served at once before the run\n", bench.adminPages);
  }
  printf("%s (pid %d), %d connections, %ld questions\n", target.name, pid, k, requests);
  std::map<pid_t, TaskFigures> before = TreeTasks(pid);
  Result r = Drive(port, k, requests, bench.urls, target, bench.clientCpus, pid);
  std::map<pid_t, TaskFigures> after = TreeTasks(pid);
  int status = StopProcess(pid);
  printf(
      "answers/s %.0f, p50 %.0f us, p99 %.0f us, p99.9 %.0f us; %.0f answers per CPU-s (%.1f us "
      "of CPU each, %.0f %% in the kernel); errors %ld; exit status %d\n",
      r.perSecond, r.p50, r.p99, r.p999, r.perCpuSecond,
      r.perCpuSecond > 0 ? 1e6 / r.perCpuSecond : 0.0, 100 * r.systemShare, r.Errors(), status);
  if (target.checkVerdict) printf("verdicts checked: %ld, wrong: %ld\n", r.answers, r.wrong);
  PrintTasks(before, after, r.answers);
  return r.Errors() == 0 && r.wrong == 0 ? 0 : 1;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 1) cores = 1;
  // KLV_BENCH_PROFILE=K (1..64): only Profile() at K connections, the daemon on 2 cores.
  const char *profile = getenv("KLV_BENCH_PROFILE");
  int profileK = profile ? atoi(profile) : 0;
  bool profiling = profileK >= 1 && profileK <= 64;
  // KLV_BENCH_PROFILE_CORES: the server's cores when profiling (2 by default).
  const char *profileCores = getenv("KLV_BENCH_PROFILE_CORES");
  int serverCores = std::min(
      profiling ? (profileCores && atoi(profileCores) > 0 ? atoi(profileCores) : 2) : 4, cores);
  // KLV_BENCH_PROFILE_DATABASE=large: the profile runs on the 1,000,000-entry database too.
  const char *profileDatabase = getenv("KLV_BENCH_PROFILE_DATABASE");
  bool largeProfile = profileDatabase && strcmp(profileDatabase, "large") == 0;
  Bench bench;
  for (int c = 0; c < cores; c++)
    (c < serverCores ? bench.serverCpus : bench.clientCpus).push_back(c);
  if (bench.clientCpus.empty()) bench.clientCpus = bench.serverCpus;
  int rounds = BenchRounds(3);
  char tmpl[] = "/tmp/klv_icap_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  auto removeDir = [&dir] {
    if (getenv("KLV_BENCH_KEEP"))
      printf("kept %s\n", dir.c_str());
    else if (system(("rm -rf '" + dir + "'").c_str()) != 0)
      fprintf(stderr, "could not remove %s\n", dir.c_str());
  };
  std::string build = BuildDir();
  printf("ICAP and KLV load benchmark\n");
  printf(
      "cores: %d (servers on cores 0-%d, load generator on cores %d-%d); load average %s at "
      "start\n",
      cores, serverCores - 1, bench.clientCpus.front(), bench.clientCpus.back(),
      LoadAverage().c_str());
  int filterPort = FreePort(), adminPort = FreePort(), authPort = FreePort(), logPort = FreePort(),
      echoPort = FreePort();
  auto t0 = Clock::now();
  if (!MakeInstallation(build, dir, authPort, !profiling || largeProfile)) {
    // What klvinstall said goes to standard error before its folder goes.
    fprintf(stderr, "could not write the installation in %s; its log:\n", dir.c_str());
    if (FILE *log = fopen((dir + "/install.log").c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof(line), log)) fputs(line, stderr);
      fclose(log);
    }
    removeDir();
    return 1;
  }
  bench.urls = MakeUrls();
  long listed = 0, denied = 0;
  for (const Url &u : bench.urls) {
    listed += u.url.find(".unlisted") == std::string::npos;
    denied += u.deny;
  }
  if (!profiling)
    printf("installation and %d URLs (%.0f %% listed, %.0f %% to be denied) in %.1f s\n", kUrls,
           100.0 * static_cast<double>(listed) / kUrls, 100.0 * static_cast<double>(denied) / kUrls,
           std::chrono::duration<double>(Clock::now() - t0).count());

  std::vector<std::string> daemonArgs = {build + "/bin/kelvane_server",
                                         dir + "/inst",
                                         "-p",
                                         std::to_string(filterPort),
                                         "-a",
                                         std::to_string(adminPort),
                                         "-log_server_port",
                                         std::to_string(logPort)};
  // The same daemon and URLs over KLV (no content downloads: nothing leaves loopback).
  std::vector<std::string> klvArgs = daemonArgs;
  for (const char *a : {"-proto", "KLV", "-download_content", "FALSE"}) klvArgs.push_back(a);
  std::string conf = "PidFile " + dir + "/c-icap.pid\nCommandsSocket " + dir +
                     "/c-icap.ctl\nTimeout 300\nMaxKeepAliveRequests 0\nKeepAliveTimeout 600\n"
                     "StartServers " +
                     std::to_string(serverCores) + "\nMaxServers " + std::to_string(serverCores) +
                     "\nMinSpareThreads 10\nMaxSpareThreads 80\n"
                     "ThreadsPerChild 32\nMaxRequestsPerChild 0\nPort 127.0.0.1:" +
                     std::to_string(echoPort) +
                     "\nTmpDir /tmp\nMaxMemObject 131072\nDebugLevel 0\nPipelining on\n"
                     "ModulesDir /usr/lib/x86_64-linux-gnu/c_icap\n"
                     "ServicesDir /usr/lib/x86_64-linux-gnu/c_icap\n"
                     "TemplateDir /usr/share/c_icap/templates/\nServerLog " +
                     dir + "/c-icap-server.log\nService echo srv_echo.so\n";
  WriteText(dir + "/c-icap.conf", conf);
  bool haveEcho = access("/usr/bin/c-icap", X_OK) == 0;

  const Target icap = {"kelvane ICAP", Mode::kIcap, "reqmod", true};
  const Target klv = {"kelvane KLV", Mode::kKlv, "", true};
  const Target echo = {"c-icap echo", Mode::kIcap, "echo", false};
  if (profiling) {
    // KLV_BENCH_PROFILE_SERVER: icap (the default), klv or echo; KLV_BENCH_PROFILE_REQUESTS:
    // the questions asked (1,000,000 by default). The verdicts are checked on the generated
    // database only: the sample's small one does not know the generated URLs.
    const char *which = getenv("KLV_BENCH_PROFILE_SERVER");
    const char *count = getenv("KLV_BENCH_PROFILE_REQUESTS");
    // KLV_BENCH_PROFILE_ADMIN=N: N administration pages at once after the warm-up.
    const char *admin = getenv("KLV_BENCH_PROFILE_ADMIN");
    bench.adminPort = adminPort;
    bench.adminPages = admin ? std::max(0, atoi(admin)) : 0;
    long requests = count && atol(count) > 0 ? atol(count) : 1000000;
    std::string server = which ? which : "icap";
    int rc;
    if (server == "echo")
      rc = Profile(bench, {"/usr/bin/c-icap", "-N", "-f", dir + "/c-icap.conf"},
                   dir + "/c-icap.log", echoPort, profileK, echo, requests);
    else if (server == "klv")
      rc = Profile(bench, klvArgs, dir + "/daemon-klv.log", filterPort, profileK,
                   {klv.name, klv.mode, klv.service, largeProfile}, requests);
    else
      rc = Profile(bench, daemonArgs, dir + "/daemon.log", filterPort, profileK,
                   {icap.name, icap.mode, icap.service, largeProfile}, requests);
    removeDir();
    return rc;
  }
  std::vector<Result> icapRuns[kKCount], klvRuns[kKCount], echoRuns[kKCount];
  std::string icapStatus, klvStatus;
  for (int round = 0; round < rounds; round++) {
    // Each round starts with another server, so that none always runs at the same
    // moment of the round (a shared machine's load drifts).
    for (int turn = 0; turn < 3; turn++) {
      int status = 0;
      switch ((round + turn) % 3) {
        case 0:
          if (!RunServer(bench, daemonArgs, dir + "/daemon.log", filterPort, icap, icapRuns,
                         status))
            return 1;
          icapStatus += " " + std::to_string(status);
          break;
        case 1:
          if (!RunServer(bench, klvArgs, dir + "/daemon-klv.log", filterPort, klv, klvRuns, status))
            return 1;
          klvStatus += " " + std::to_string(status);
          break;
        default:
          if (haveEcho && !RunServer(bench, {"/usr/bin/c-icap", "-N", "-f", dir + "/c-icap.conf"},
                                     dir + "/c-icap.log", echoPort, echo, echoRuns, status))
            haveEcho = false;
      }
    }
  }
  if (!haveEcho)
    for (auto &runs : echoRuns) runs.clear();

  printf("\nmedians of %d round(s); \"x echo\": the median of each round's ratio to c-icap echo\n",
         rounds);
  printf(
      "|   K | server       | answers/s | p50 us | p99 us | p99.9 us | answers/CPU-s | x echo "
      "| x echo/CPU | wrong | errors |\n");
  printf(
      "|-----|--------------|-----------|--------|--------|----------|---------------|--------"
      "|------------|-------|--------|\n");
  for (int i = 0; i < kKCount; i++) {
    PrintRow(kKs[i], icap.name, icapRuns[i], &echoRuns[i]);
    PrintRow(kKs[i], klv.name, klvRuns[i], &echoRuns[i]);
    if (haveEcho) PrintRow(kKs[i], echo.name, echoRuns[i], &echoRuns[i]);
  }
  if (!haveEcho) printf("c-icap is not installed (package c-icap): no echo floor measured\n");

  long wrong = 0, errors = 0, checked = 0;
  for (int i = 0; i < kKCount; i++) {
    struct {
      const Target &target;
      const std::vector<Result> &runs;
    } all[] = {{icap, icapRuns[i]}, {klv, klvRuns[i]}, {echo, echoRuns[i]}};
    for (const auto &one : all) {
      Result t = Totals(one.runs);
      if (one.target.checkVerdict) checked += t.answers;
      wrong += t.wrong;
      errors += t.Errors();
      if (t.Errors() > 0)
        printf(
            "errors of %s at K = %d: %ld answer(s) not 200/204 (first: \"%s\"), %ld "
            "reconnect(s), %ld question(s) unanswered\n",
            one.target.name, kKs[i], t.failed, t.firstFailure.c_str(), t.reconnects, t.lost);
    }
  }
  printf("verdicts checked: %ld, wrong: %ld; errors (all servers): %ld\n", checked, wrong, errors);
  long echoErrors = 0;
  for (const auto &runs : echoRuns) echoErrors += Totals(runs).Errors();
  if (haveEcho && echoErrors > 0) {
    printf("goals against the echo service not judged: its runs had errors\n");
  } else if (haveEcho) {
    bool cpuMet = true, rateMet = true;
    for (int i = 0; i < kKCount; i++)
      for (const std::vector<Result> *runs : {&icapRuns[i], &klvRuns[i]}) {
        cpuMet = cpuMet && MedianRatio(*runs, echoRuns[i], kPerCpu) >= 1.0;
        rateMet = rateMet && MedianRatio(*runs, echoRuns[i], kRate) >= 1.0;
      }
    printf(
        "goals at K = 1, 8, 64, ICAP and KLV: answers/CPU-s >= echo's: %s; answers/s >= echo's: "
        "%s\n",
        cpuMet ? "met" : "MISSED", rateMet ? "met" : "MISSED");
  }
  double p99 = MedianOf(icapRuns[kKCount - 1], [](const Result &r) { return r.p99; });
  printf("goal: p99 < 1,000 us at K = 64 on 4 cores (ICAP): %s%s\n", p99 < 1000 ? "met" : "MISSED",
         serverCores < 4 ? " (fewer than 4 cores)" : "");
  printf("kelvane_server exit statuses per round: ICAP%s, KLV%s\n", icapStatus.c_str(),
         klvStatus.c_str());
  printf("load average %s at end\n", LoadAverage().c_str());
  removeDir();
  return wrong == 0 && errors == 0 ? 0 : 1;
}
