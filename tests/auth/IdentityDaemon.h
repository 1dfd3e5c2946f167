// Shared by the end-to-end tests of user identification: authen.conf texts, one ICAP
// REQMOD sent to a test daemon, and the request log read back after the daemon stopped.
#pragma once

#include <glob.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/IcapTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"
#include "tests/support/WaitUntil.h"

namespace klvtest {

// authen.conf as the authentication settings' writer lays it out.
inline std::string AuthenConf(bool active, int type, int port, bool alias = false,
                              int time = 3600) {
  return std::string("active ") + (active ? "TRUE" : "FALSE") + "\ntype " + std::to_string(type) +
         "\nhost \"127.0.0.1\"\nport " + std::to_string(port) + "\ntime " + std::to_string(time) +
         "\nUserAlias " + (alias ? "TRUE" : "FALSE") +
         "\nUserAliasTimeout 604800\nEnabledClientCerts FALSE\nClientCertsLDAPField \"\"\n"
         "EnabledUserSearch TRUE\n";
}

// Sends one REQMOD for url from clientIp, with userValue (decoded) as the proxy's
// X-Authenticated-User when it is not empty and extraIcap (whole header lines) among the
// ICAP headers; the daemon's answer ("" when none came).
inline std::string Reqmod(int port, const std::string &url, const std::string &clientIp,
                          const std::string &userValue = "", int milliseconds = kLoadedMachineMs,
                          const std::string &extraIcap = "") {
  std::string host = url.substr(url.find("//") + 2);
  host = host.substr(0, host.find('/'));
  std::string http = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  std::string icap =
      "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n"
      "X-Client-IP: " +
      clientIp + "\r\n";
  if (!userValue.empty()) icap += "X-Authenticated-User: " + IcapBase64(userValue) + "\r\n";
  icap += extraIcap;
  icap += "Encapsulated: req-hdr=0, null-body=" + std::to_string(http.size()) + "\r\n\r\n";
  int fd = IcapConnect(port);
  if (fd < 0) return "";
  std::string answer = IcapRoundTrip(fd, icap + http, milliseconds);
  close(fd);
  return answer;
}

// Every request-log file of the installation, joined.
inline std::string RequestLog(const CTestInstallation &installation) {
  std::string all;
  glob_t found;
  std::string pattern = installation.LogDir() + "/request*.log";
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) all += CTempDir::Read(found.gl_pathv[i]);
    globfree(&found);
  }
  return all;
}

}  // namespace klvtest
