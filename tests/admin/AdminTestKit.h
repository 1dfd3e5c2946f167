// Shared by the administration server's tests: an installation folder holding a copy of
// the sample's web content (manager/), an admin.cfg written with the project's own
// writer, a cluster.conf, and an action log; an in-process administration server on a
// free loopback port; and a raw HTTP client that sends exact bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "admin/server/WebServerThread.h"
#include "filter/rules/DecisionTables.h"
#include "foundation/text/Base64.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/web/WebTestKit.h"
#include "web/accounts/ProfileManager.h"
#include "web/catalogue/Idioma.h"

namespace klvtest {

inline std::string Basic(const std::string &user, const std::string &password) {
  std::string plain = user + ":" + password;
  char *out = nullptr;
  CBase64Ctl b64;
  b64.Encode(plain.c_str(), out);
  std::string token = out ? out : "";
  delete[] out;
  return "Authorization: Basic " + token + "\r\n";
}

// Sends the bytes to 127.0.0.1:port and reads until the server closes (within the bound
// of a loaded machine).
inline std::string Exchange(int port, const std::string &bytes,
                            int waitMs = klvtest::kLoadedMachineMs) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return "<connect failed>";
  }
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += n;
  }
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  char buf[4096];
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, n);
  }
  close(s);
  return out;
}

// Standard output of a shell command.
inline std::string Shell(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::string Get(int port, const std::string &path, const std::string &headers = "") {
  return Exchange(port, "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n");
}

// An installation with the sample's web content, accounts and cluster flag.
class CAdminInstall {
 public:
  CAdminInstall() : m_install(m_dir.Path()) {
    namespace fs = std::filesystem;
    fs::copy(std::string(KLV_SOURCE_DIR) + "/sample/manager", m_dir.File("manager"),
             fs::copy_options::recursive);
    fs::create_directories(m_dir.File("etc"));
    fs::create_directories(m_dir.File("logs"));
    SetClusterFlag("0");
    m_dir.Write("etc/config.conf",
                "active TRUE\nstop_url \"local\"\nlog_dir \"" + m_dir.File("logs") +
                    "\"\ndef_lang \"eng\"\nrequest_log 1\nrequest_format \"1111111111\"\n"
                    "crypt_state FALSE\nlog_days 7\nlog_chunk_size 65536\n"
                    "encrypt_reporter_protocol FALSE\nblock_page_lang \"eng\"\n");
    m_loaded = g_Config.Load();
    g_ActionLog.SetPath(ActionLog().c_str());
    WriteAccounts();
  }
  ~CAdminInstall() {
    g_ProfileManager.Clear();
    g_ActionLog.SetPath(nullptr);
  }

  // Administrator admin/secret, an inactive account, a Urls_Operator that may not open
  // the profile pages, and a Reports_operator denied every page named here.
  void WriteAccounts() {
    g_ProfileManager.Clear();
    g_ProfileManager.AddProfile("Administrator");
    g_ProfileManager.AddProfileUser("Administrator", "admin");
    g_ProfileManager.SetProfileUser("Administrator", "admin", "admin", "secret");
    g_ProfileManager.SetProfileUserStatus("Administrator", "admin", true);
    g_ProfileManager.AddProfileUser("Administrator", "sleeper");
    g_ProfileManager.SetProfileUser("Administrator", "sleeper", "sleeper", "zzz");
    g_ProfileManager.AddProfile("Urls_Operator");
    g_ProfileManager.AddProfileUser("Urls_Operator", "urls");
    g_ProfileManager.SetProfileUser("Urls_Operator", "urls", "urls", "pw u&rl");
    g_ProfileManager.SetProfileUserStatus("Urls_Operator", "urls", true);
    g_ProfileManager.AddProfileNoAction("Urls_Operator", "/cgi-bin/EditProfile");
    g_ProfileManager.AddProfileNoAction("Urls_Operator", "/cgi-bin/Menu");
    g_ProfileManager.StoreProfiles(File("etc/admin.cfg").c_str());
  }

  void SetClusterFlag(const std::string &flag) {
    m_dir.Write("etc/cluster.conf", "0\r\n" + flag + "\r\n");
  }
  std::string File(const std::string &rel) const { return m_dir.File(rel); }
  std::string ActionLog() const { return m_dir.File("logs/actions.log"); }
  const CTempDir &Dir() const { return m_dir; }
  bool ConfigLoaded() const { return m_loaded; }

 private:
  CTempDir m_dir;
  bool m_loaded = false;
  CScopedInstallDir m_install;
};

// The administration server of the current installation, on a free port, with the given
// number of workers; stopped and its workers joined at the end of the scope. Its pages
// show and change decision tables of its own (empty).
class CAdminServer {
 public:
  explicit CAdminServer(int workers = 4) {
    m_savedPort = g_WebPort;
    m_savedThreads = g_nWebServerThreads;
    g_WebPort = m_port = FreeLoopbackPort();
    g_nWebServerThreads = workers;
    g_bStopKelvane = false;
    m_ok = klv::admin::OpenWebServer(m_tables);
    if (m_ok) m_accept = klvtest::CJoiningThread([] { WebServerThreadProc(nullptr); });
  }
  ~CAdminServer() {
    if (m_ok) {
      g_bStopKelvane = true;
      shutdown(klv::admin::WebListenSocket(), SHUT_RDWR);
      m_accept.Join();
    }
    klv::admin::CloseWebServer();
    g_bStopKelvane = false;
    g_WebPort = m_savedPort;
    g_nWebServerThreads = m_savedThreads;
  }
  bool Ok() const { return m_ok; }
  int Port() const { return m_port; }
  klv::filter::CDecisionTables &Tables() { return m_tables; }

 private:
  klv::filter::CDecisionTables m_tables;
  int m_port = 0;
  int m_savedPort = 0;
  int m_savedThreads = 0;
  bool m_ok = false;
  klvtest::CJoiningThread m_accept;
};

}  // namespace klvtest
