// Shared by the tests of the settings pages against a running kelvane_server: a test
// installation (klvinstall) with its daemon, raw administrator requests sent byte for
// byte, the catalogue texts the pages answer with, a stub nodegrid that records the
// pages relayed to the cluster members, and a reader of a page's script variables.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/admin/AdminTestKit.h"
#include "tests/support/TestDaemon.h"

namespace klvtest {

// The text of key in the sample catalogue of lang (as the catalogue reads it: the first
// entry wins); the key itself when absent.
inline std::string CatalogueText(const std::string &lang, const std::string &key) {
  std::ifstream in(std::string(KLV_SOURCE_DIR) + "/sample/manager/" + lang + "/Mensajes.txt",
                   std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t sep = line.find_first_of(" \t");
    if (sep == std::string::npos || line.compare(0, sep, key) != 0 || sep != key.size()) continue;
    size_t text = line.find_first_not_of(" \t", sep);
    return text == std::string::npos ? "" : line.substr(text);
  }
  return key;
}

// The body of the error page of key in lang.
inline std::string ErrorBody(const std::string &lang, const std::string &key) {
  return "<html><body>" + CatalogueText(lang, key) + "</body></html>\r\n";
}

// The body of the refusal of a value that its file cannot hold: the error page of key in
// lang whose script shows the text and goes back to the form.
inline std::string RefusalBody(const std::string &lang, const std::string &key) {
  std::string text = CatalogueText(lang, key);
  return "<html><body>" + text + "<script>alert('" + text +
         "');history.back();</script></body></html>\r\n";
}

// The alert call of key's text in lang, as a page's message holds it.
inline std::string AlertOf(const std::string &lang, const std::string &key) {
  return "alert('" + CatalogueText(lang, key) + "')";
}

// The value a page's script assigns to name ("name = value;" or "name=value;"), quotes
// kept; empty when the page assigns none.
inline std::string ScriptVar(const std::string &page, const std::string &name) {
  for (const std::string &sep : {std::string(" = "), std::string("=")}) {
    std::string needle = "\n" + name + sep;
    size_t at = page.find(needle);
    if (at == std::string::npos) continue;
    size_t start = at + needle.size();
    size_t end = page.find(";\n", start);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return "";
}

// The block of rule name in a rule file's text ("rule name" up to its closing brace),
// empty when the file has no such rule.
inline std::string RuleBlock(const std::string &file, const std::string &name) {
  std::string head = "rule " + name + "\n{\n";
  size_t at = file.compare(0, head.size(), head) == 0 ? 0 : file.find("\n" + head);
  if (at == std::string::npos) return "";
  if (at > 0) ++at;
  size_t end = file.find("\n}\n", at);
  return file.substr(at, end == std::string::npos ? std::string::npos : end + 3 - at);
}

// The rule names of a rule file, in file order.
inline std::vector<std::string> RuleNames(const std::string &file) {
  std::vector<std::string> names;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 5, "rule ") == 0) names.push_back(line.substr(5));
  return names;
}

// kelvane_server on a fresh test installation, with the administrator admin/test-password.
class CPagesDaemon {
 public:
  explicit CPagesDaemon(const CTestInstallOptions &options = CTestInstallOptions())
      : m_inst(options) {}

  // Starts the daemon and waits for its administration port. with a stub nodegrid and
  // the cluster flag on, every relayed page appends its CGI name to "relayed.txt".
  bool Start(bool recordRelays = false) {
    if (!m_inst.Ok()) return false;
    if (recordRelays) {
      std::string stub = m_inst.File("manager/nodegrid/nodegrid");
      mkdir(m_inst.File("manager/nodegrid").c_str(), 0755);
      m_inst.Write("manager/nodegrid/nodegrid",
                   "#!/bin/sh\necho \"$3\" >> '" + m_inst.File("relayed.txt") + "'\n");
      chmod(stub.c_str(), 0755);
      m_inst.Write("etc/cluster.conf", "0\r\n1\r\n");
    }
    return m_daemon.Start(m_inst) && m_daemon.WaitForPort(m_inst.adminPort);
  }

  // The whole answer to an administrator's GET of target, sent as it stands.
  std::string Get(const std::string &target) const {
    return Exchange(m_inst.adminPort,
                    "GET " + target + " HTTP/1.0\r\n" + Basic("admin", "test-password") + "\r\n");
  }
  // The body of that answer.
  std::string Page(const std::string &target) const { return Body(Get(target)); }
  // The body of an administrator's POST of body to path.
  std::string Post(const std::string &path, const std::string &body) const {
    return Body(Exchange(m_inst.adminPort,
                         "POST " + path + " HTTP/1.0\r\n" + Basic("admin", "test-password") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  }
  // The pages relayed so far, one CGI name a line.
  std::string Relayed() const { return m_inst.Read("relayed.txt"); }

  const CTestInstallation &Inst() const { return m_inst; }
  CTestDaemon &Daemon() { return m_daemon; }
  std::string Read(const std::string &relative) const { return m_inst.Read(relative); }
  void Write(const std::string &relative, const std::string &content) const {
    m_inst.Write(relative, content);
  }

 private:
  CTestInstallation m_inst;
  CTestDaemon m_daemon;
};

}  // namespace klvtest
