// Helpers of the end-to-end tests of the updates subsystem in kelvane_server: the update
// server (python3's http.server on loopback, serving the files of a folder, its access
// log telling the polls), update replies and packages made with the project's own
// encoder and package writer, ICAP requests to the daemon, updates.conf through the
// settings' own writer, and libfaketime for the daemon's clock.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "foundation/crp/PackageKey.h"
#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "tests/support/CatPackage.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"
#include "updates/settings/Updates.h"

namespace klvtest {

inline long long NowMs() {
  return SteadyMs();
}

inline int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// One update request as the server logged it, its fields decoded.
struct CPoll {
  std::string id, status, size;
};

// python3's http.server on an installation's update port. gettrans.dll answers every
// poll the same way until the test puts another one in place.
class CUpdateServer {
 public:
  // With a package delay, a short handler on python3's http.server serves the same
  // files but answers a request for a .crp file only after that many seconds, having
  // logged "package requested <path>" at once.
  bool Start(int port, int packageDelay = 0) {
    m_dir.Write("www/.keep", "");
    std::vector<std::string> argv = {"python3", "-m",        "http.server", std::to_string(port),
                                     "--bind",  "127.0.0.1", "--directory", m_dir.File("www")};
    if (packageDelay > 0) {
      std::string script = m_dir.Write("slow.py", kSlowServer);
      argv = {"python3", script, std::to_string(port), m_dir.File("www"),
              std::to_string(packageDelay)};
    }
    return m_peer.Start(argv, m_dir.File("access.log")) && m_peer.WaitForPort(port);
  }
  void Stop() { m_peer.Stop(); }

  // Replaces a served file whole, so that no request reads half of it.
  void Put(const std::string &name, const std::string &content) {
    std::string temp = m_dir.Write("staging/" + name, content);
    ASSERT_EQ(rename(temp.c_str(), m_dir.File("www/" + name).c_str()), 0) << name;
  }
  // The reply to every poll from now on, as one crp1.0 block under the package key
  // (or plain text).
  void Reply(const std::string &text, bool encode = true) {
    std::string body = text;
    if (encode) {
      StringEncoder writer(klv::foundation::crp::PackageKey());
      writer.putBuffer(text.data(), text.size());
      writer.flush();
      body.assign(writer.getString(), writer.getStringLen());
    }
    Put("gettrans.dll", body);
  }

  std::string Log() const { return CTempDir::Read(m_dir.File("access.log")); }
  // Every update request so far, in order.
  std::vector<CPoll> Polls() const {
    std::string log = Log();
    static const std::regex kPoll(
        "GET /gettrans\\.dll\\?ID=([0-9a-fA-F]*)&Status=([0-9a-fA-F]*)&Size=([0-9a-fA-F]*) ");
    UriCode coder(KlvKeys().package.c_str());
    std::vector<CPoll> polls;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kPoll);
         it != std::sregex_iterator(); ++it) {
      CPoll p;
      p.id = coder.decode((*it)[1].str().c_str());
      p.status = coder.decode((*it)[2].str().c_str());
      p.size = coder.decode((*it)[3].str().c_str());
      polls.push_back(p);
    }
    return polls;
  }
  // Waits for a poll, after the first `after` ones, whose Status is status (any Status
  // when empty); false on time-out.
  bool WaitForPoll(const std::string &status, size_t after = 0, CPoll *out = nullptr,
                   int milliseconds = 60000) {
    return WaitUntil(
        [&] {
          std::vector<CPoll> polls = Polls();
          for (size_t i = after; i < polls.size(); i++) {
            if (!status.empty() && polls[i].status != status) continue;
            if (out) *out = polls[i];
            return true;
          }
          return false;
        },
        milliseconds);
  }
  // How many times path was asked for (answered or not).
  int Requests(const std::string &path) const { return Count(Log(), "\"GET " + path + " HTTP"); }
  // How many package requests the slow handler has begun to answer.
  int PackageRequests() const { return Count(Log(), "package requested "); }

 private:
  static constexpr const char *kSlowServer =
      "import functools, http.server, sys, time\n"
      "port, root, delay = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])\n"
      "class Handler(http.server.SimpleHTTPRequestHandler):\n"
      "    def do_GET(self):\n"
      "        if self.path.endswith('.crp'):\n"
      "            sys.stderr.write('package requested %s\\n' % self.path)\n"
      "            sys.stderr.flush()\n"
      "            time.sleep(delay)\n"
      "        super().do_GET()\n"
      "server = http.server.ThreadingHTTPServer(('127.0.0.1', port),\n"
      "    functools.partial(Handler, directory=root))\n"
      "server.serve_forever()\n";

  CTempDir m_dir;
  CLocalPeer m_peer;
};

// Reply lines that make the update loop poll every second (list 1, actions 1 and 2).
inline std::string FastPolls() {
  return "1 1 config time 1\n1 2 config wait 1\n";
}

// updates.conf written by the update settings' own writer.
struct CUpdatesConf {
  int interval = 3600;
  int frequency = 1;
  int start = 0;
  int end = 24;
  std::string weekDay = "mon";
  int size = 20;
  std::vector<std::string> servers;
};

inline bool WriteUpdatesConf(const CTestInstallation &inst, const CUpdatesConf &c) {
  CUpdates u;
  u.SetData(c.interval, c.frequency, c.start, c.end, c.weekDay.c_str(), 1, false, "", 0, 30, 300,
            c.size, false, "", "");
  u.SetServers(c.servers);
  return StoreUpdates(inst.File("etc/updates.conf").c_str(), u);
}

// A full URL-database package in the sample's layout (the members of sample/src/list),
// with extra lines appended to pornografiayes.edu and the given status.edu line.
inline std::string SamplePackage(const std::string &extraAdult, const std::string &status) {
  static const char *const kMembers[] = {
      "categoryex.edu",     "pornografiayes.edu", "pornografianot.edu", "azaryes.edu",
      "modelosyes.edu",     "juegosyes.edu",      "juegosnot.edu",      "traductoresyes.edu",
      "traductoresptn.edu", "buscadoresyes.edu",  "educacionyes.edu",   "multicrp.ana",
      "multiurlcrp.ana"};
  std::vector<CatMember> members;
  for (const char *name : kMembers) {
    std::string text = CTempDir::Read(KlvSourceDir() + "/sample/src/list/" + name);
    if (std::string(name) == "pornografiayes.edu") text += extraAdult;
    members.push_back({name, text});
  }
  members.push_back({"status.edu", status + "\n"});
  CTempDir dir;
  std::string path = dir.File("listall3.crp");
  if (!CatMakePackage(path, members)) return std::string();
  return CTempDir::Read(path);
}

// A REQMOD of a GET of url (without body) to the daemon's filter port; the answer.
inline std::string IcapGet(int port, const std::string &url) {
  std::string host = url.substr(url.find("//") + 2);
  host = host.substr(0, host.find('/'));
  std::string head = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  std::string request =
      "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\nEncapsulated: req-hdr=0, "
      "null-body=" +
      std::to_string(head.size()) + "\r\n\r\n" + head;
  int fd = IcapConnect(port);
  if (fd < 0) return std::string();
  std::string answer = IcapRoundTrip(fd, request);
  close(fd);
  return answer;
}

// Whether the answer sends the browser to the block page for the sample's rule that
// denies the adult categories.
inline bool DeniedByAdultRule(const std::string &answer) {
  return answer.find("/cgi-bin/stop?CAT=[") != std::string::npos &&
         answer.find("RULE=[DenyAdult]") != std::string::npos;
}

// The libfaketime library, or empty when it is not installed.
inline std::string FakeTimeLibrary() {
  for (const char *path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/faketime/libfaketime.so.1"})
    if (access(path, R_OK) == 0) return path;
  return std::string();
}

// Runs the daemon under libfaketime. Its clock follows the faked-time text in
// specFile ("@2026-01-05 10:00:00" starts there and runs on, "+2d" is two days ahead),
// read again at every clock call, so the test can move the daemon's date while it runs;
// the monotonic clock stays real. False when libfaketime is missing.
inline bool UseFakeTime(CTestDaemon &daemon, const std::string &specFile) {
  std::string library = FakeTimeLibrary();
  if (library.empty()) return false;
  daemon.SetEnvironment("LD_PRELOAD", library);
  daemon.SetEnvironment("FAKETIME_TIMESTAMP_FILE", specFile);
  daemon.SetEnvironment("FAKETIME_NO_CACHE", "1");
  daemon.SetEnvironment("FAKETIME_DONT_FAKE_MONOTONIC", "1");
  // A sanitizer runtime linked as a shared library need not come first then.
  const char *asan = getenv("ASAN_OPTIONS");
  std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
  daemon.SetEnvironment("ASAN_OPTIONS", options + "verify_asan_link_order=0");
  return true;
}

}  // namespace klvtest
