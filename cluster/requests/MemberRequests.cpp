/*
 * Sends the cluster manager's relayed requests to member servers. Each CServer request resolves
 * its target, either the member's own address or the loopback end of its tunnel, and refuses this
 * daemon's own administration server. It then sends a GET or a PUT and records HTTP_OK or
 * HTTP_ERROR in state. The CCluster loops send to every server but the master and append each
 * state to results. The manager loops do this for every cluster, collect failed addresses into one
 * bounded list shown as a script alert, and, after an Administrator profile change, update the
 * stored credentials.
 */
#include "cluster/requests/MemberRequests.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <syslog.h>

#include <memory>

#include "cluster/model/ClusterConfFile.h"
#include "cluster/model/ClusterManager.h"
#include "cluster/nodegrid/NodegridSettings.h"
#include "cluster/nodegrid/QueryString.h"
#include "foundation/net/HttpClient.h"
#include "foundation/text/WebEscape.h"

namespace {

constexpr size_t kMaxFailureText = 4095;

// Where a member's requests go: its own address and port, or the local end of its
// tunnel. False when the port text is no port.
bool Target(const CServer &server, std::string &host, int &port) {
  const std::string &text = server.httpflag ? server.port : server.portstunnel;
  host = server.httpflag ? server.ip : "127.0.0.1";
  char *end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  // strtol stops at the first non-digit, so "8080x" gives 8080. A text with no leading digit, such
  // as an empty port, and values outside 1..65535, such as "0" or "70000", make the target
  // unusable.
  if (end == text.c_str() || value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// One request to the member; file null for a GET of the object, else a PUT of the file.
bool Send(CServer &server, const char *file) {
  std::string host;
  int port = 0;
  bool ok = false;
  if (!Target(server, host, port)) {
    ok = false;
  } else if (klv::cluster::IsOwnAdminServer(host, port)) {
    syslog(LOG_ERR,
           "NODEGRID: member %s not called: %s:%d is this daemon's own administration "
           "server (is its tunnel started?)",
           server.ip.c_str(), host.c_str(), port);
    ok = false;
  } else {
    const char *proxyHost = klv::cluster::HasProxy() ? g_Proxy.c_str() : nullptr;
    int proxyPort = atoi(g_ProxyPort.c_str());
    if (file) {
      ok = PutInetFile(host.c_str(), port, server.user.c_str(), server.password.c_str(), proxyHost,
                       proxyPort, nullptr, nullptr, server.object.c_str(), file);
    } else {
      char *body = nullptr;
      ok = GetInetResponse(host.c_str(), port, server.user.c_str(), server.password.c_str(),
                           proxyHost, proxyPort, nullptr, nullptr, server.object.c_str(), body);
      delete[] body;
    }
  }
  // Every path, a refusal or a bad port included, leaves state set; the cluster loops copy it into
  // results.
  server.state = ok ? "HTTP_OK" : "HTTP_ERROR";
  return ok;
}

void AppendFailure(std::string &failures, const std::string &ip) {
  if (failures.size() >= kMaxFailureText) return;
  std::string piece = failures.empty() ? ip : ", " + ip;
  if (failures.size() + piece.size() > kMaxFailureText) piece = failures.empty() ? "..." : ", ...";
  failures += piece.substr(0, kMaxFailureText - failures.size());
}

std::string QueryValue(const char *name) {
  // The unique_ptr releases cgigetval's value with delete[]. An absent name and an empty value
  // both give "", so HasQueryValue is needed to tell them apart.
  std::unique_ptr<char[]> value(cgigetval(name, g_QueryString.c_str()));
  return value ? std::string(value.get()) : std::string();
}

bool HasQueryValue(const char *name) {
  std::unique_ptr<char[]> value(cgigetval(name, g_QueryString.c_str()));
  return value != nullptr;
}

}  // namespace

char *itoa(int n) {
  // Twelve bytes hold the longest 32-bit int, "-2147483648" (11 characters), with its NUL.
  static char text[12];
  snprintf(text, sizeof text, "%d", n);
  return text;
}

namespace klv {
namespace cluster {

bool IsOwnAdminServer(const std::string &host, int port) {
  return (host == "127.0.0.1" || strcasecmp(host.c_str(), "localhost") == 0) &&
         port == OwnAdminPort();
}

const char *RelayFailureSentence(const std::string &language) {
  // Any code other than "esp" and "fra" gets the English sentence.
  if (language == "esp") return "Error, No se puede conectar con los siguientes servidores: ";
  if (language == "fra") return "Erreur, On ne peut pas connecter avec ces serveurs: ";
  return "Error, Unable to connect to the following servers: ";
}

}  // namespace cluster
}  // namespace klv

bool CServer::HttpRequest(bool, const char *, const char *path) {
  // The flag and number arguments are unused; a null path requests the object stored by the
  // previous call again.
  if (path) object = path;
  return Send(*this, nullptr);
}

bool CServer::PutHttpRequest(bool, const char *, const char *path, const char *file) {
  if (path) object = path;
  if (!file) {
    state = "HTTP_ERROR";
    return false;
  }
  return Send(*this, file);
}

void CCluster::SendHttpRequest(bool flag, const char *path, const char *masterIp,
                               std::string *failures) {
  // A null masterIp sends nothing. A server whose address equals it is skipped and gets no results
  // entry. failures may be null when no list is wanted.
  if (!masterIp) return;
  for (CServer *server : *this) {
    if (server->ip == masterIp) continue;
    if (!server->HttpRequest(flag, "1", path) && failures) AppendFailure(*failures, server->ip);
    server->results.push_back(server->state);
  }
}

void CCluster::SendPutHttpRequest(bool flag, const char *path, const char *masterIp,
                                  const char *file) {
  if (!masterIp) return;
  for (CServer *server : *this) {
    if (server->ip == masterIp) continue;
    server->PutHttpRequest(flag, "1", path, file);
    server->results.push_back(server->state);
  }
}

void CCluster::SendHttpRequest(CStringLista *objects) {
  for (CServer *server : *this) MakeRequest(server, objects);
}

void CCluster::MakeRequest(CServer *&server, CStringLista *objects) {
  if (!server || !objects) return;
  // Each server numbers its objects from 1; HttpRequest ignores the number.
  int number = 1;
  for (const std::string &object : *objects) {
    server->HttpRequest(true, itoa(number++), object.c_str());
    server->results.push_back(server->state);
  }
}

void CClusterManager::sendHttpAllClusters(bool flag, const char *path, const char *masterIp,
                                          FILE *out) {
  if (!path) return;
  std::string whole = path;
  // The first nine characters of the path are dropped, and the rest up to any '?' is the page
  // name; a path of nine characters or fewer gives an empty name, which starts no credential
  // update.
  std::string page = whole.size() > 9 ? whole.substr(9) : std::string();
  page = page.substr(0, page.find('?'));
  // Relaying a change of the Administrator account: the members' stored account follows,
  // after the request (which still needs the old credentials) has been sent.
  bool credentialUpdate = page == "SetProfileUser" && QueryValue("profile") == "Administrator";
  std::string failures;
  for (CCluster *cluster : *this) {
    cluster->SendHttpRequest(flag, path, masterIp, &failures);
    if (!credentialUpdate || !HasQueryValue("user")) continue;
    std::string user = QueryValue("user");
    std::string password = QueryValue("passwd");
    bool newUser = HasQueryValue("newuser");
    std::string newUserName = QueryValue("newuser");
    for (CServer *server : *cluster) {
      // Only servers whose stored user equals the query's user change. The update runs after this
      // cluster's relay, so each request went out with the stored credentials.
      if (server->user != user) continue;
      // An empty password leaves the member's password as it is, so the stored one stays.
      if (!password.empty() && password.size() <= klv::cluster::kMaxConfValue)
        server->password = password;
      if (newUser && klv::cluster::IsStorableConfValue(newUserName)) server->user = newUserName;
    }
  }
  if (failures.empty() || !out) return;
  // The failure list is escaped for the script string; the opening sentence is a fixed literal.
  fprintf(out, "<script>alert(\"%s%s\");</script>\n",
          klv::cluster::RelayFailureSentence(g_Language),
          klv::foundation::ScriptEscape(failures).c_str());
  fflush(out);
}

void CClusterManager::sendPutHttpAllClusters(bool flag, const char *path, const char *masterIp,
                                             const char *file) {
  for (CCluster *cluster : *this) cluster->SendPutHttpRequest(flag, path, masterIp, file);
}
