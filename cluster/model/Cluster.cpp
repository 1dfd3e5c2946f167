/*
 * Implements the model side of CCluster, whose list holds heap-allocated servers. Servers are
 * added by crearServidor, AddServer or LoadServer, and released by the delete functions and the
 * destructor. LoadServer reads one cluster.conf record in the same fixed key order that
 * StoreServer writes it. The password is written through ConvertToHex and read back through
 * DescifrarPassword, and the arrays both return are released with delete[]. Lookups and deletions
 * walk the list from the front and act on the first match.
 */
#include "cluster/model/Cluster.h"

#include "cluster/model/ClusterConfFile.h"
#include "cluster/model/Crypt.h"
#include "foundation/files/Parser.h"

// Each server is deleted before clear(), so the list never holds freed pointers while the base
// destructor runs.
CCluster::~CCluster() {
  for (CServer *server : *this) delete server;
  clear();
}

void CCluster::crearServidor(std::string name, std::string ip, std::string user,
                             std::string password, std::string type, std::string port,
                             std::string method, std::string state, std::string object,
                             std::string portstunnel, bool httpflag) {
  push_back(new CServer(name, ip, user, password, type, port, method, state, object, portstunnel,
                        httpflag));
}

void CCluster::AddServer(CServer *server) {
  if (server) push_back(server);
}

CServer *CCluster::findServerByName(const std::string &name) const {
  for (CServer *server : *this)
    if (server->name == name) return server;
  return nullptr;
}

CServer *CCluster::findServer(const std::string &ip) const {
  for (CServer *server : *this)
    if (server->ip == ip) return server;
  return nullptr;
}

int CCluster::deleteServerByName(const std::string &name) {
  for (iterator it = begin(); it != end(); ++it) {
    if ((*it)->name == name) {
      delete *it;
      // Returning right after erase keeps the loop from advancing the iterator that erase
      // invalidated, so only the first match is removed.
      erase(it);
      return 0;
    }
  }
  return 1;
}

int CCluster::deleteServer(const std::string &ip) {
  for (iterator it = begin(); it != end(); ++it) {
    if ((*it)->ip == ip) {
      delete *it;
      erase(it);
      return 0;
    }
  }
  return 1;
}

CServer *CCluster::getFirstServer() const {
  return empty() ? nullptr : front();
}

// Counts i down while walking the list. For example, with three servers i = 2 returns the third
// and i = 3 returns null.
CServer *CCluster::getServer(int i) const {
  if (i < 0) return nullptr;
  for (CServer *server : *this) {
    if (i == 0) return server;
    --i;
  }
  return nullptr;
}

bool CCluster::LoadServers(CParser &parser) {
  std::string token;
  for (;;) {
    if (parser.GetToken(token) < 0) return false;
    if (token == "}") return true;
    if (token != "server") {
      parser.NextToken();  // a stray token between records
      continue;
    }
    if (!LoadServer(parser)) return false;
  }
}

bool CCluster::LoadServer(CParser &parser) {
  parser.NextToken();  // "server"
  std::string name;
  if (parser.GetToken(name) < 0) return false;
  parser.NextToken();
  if (!parser.NextToken("{")) return false;
  std::string token;
  if (parser.GetToken(token) < 0) return false;
  if (token == "}") {  // an empty block: no server
    parser.NextToken();
    return true;
  }
  // The keys must appear in exactly this order, the order StoreServer writes. A different order, a
  // missing key, or an extra key before "}" makes the record fail.
  static const char *const kKeys[] = {"ip",   "port",        "user",     "password",
                                      "type", "portstunnel", "httpflag", "state"};
  std::string values[8];
  for (int i = 0; i < 8; ++i) {
    if (!parser.NextToken(kKeys[i])) return false;
    if (parser.GetToken(values[i]) < 0) return false;
    parser.NextToken();
  }
  if (!parser.NextToken("}")) return false;
  char *password = DescifrarPassword(values[3].c_str());
  // Any httpflag other than "0" reads as true. Method and object are fixed values, not read from
  // the file, and a null result from DescifrarPassword becomes an empty password.
  push_back(new CServer(name, values[0], values[2], password ? password : "", values[4], values[1],
                        "GET", values[7], "/cgi-bin/index?lang=eng", values[5], values[6] != "0"));
  delete[] password;
  return true;
}

bool CCluster::StoreServers(FILE *file) {
  for (CServer *server : *this)
    if (!StoreServer(file, server)) return false;
  return true;
}

bool CCluster::StoreServer(FILE *file, CServer *server) {
  if (!file || !server) return false;
  char *hex = ConvertToHex(server->password.c_str());
  std::string password = hex ? hex : "";
  delete[] hex;
  using klv::cluster::PutConfLine;
  // The && chain stops at the first line that fails to write, so a failure can leave a partial
  // record in the file.
  return PutConfLine(file, "server", server->name.c_str()) && PutConfLine(file, "{", nullptr) &&
         PutConfLine(file, "ip", server->ip.c_str()) &&
         PutConfLine(file, "port", server->port.c_str()) &&
         PutConfLine(file, "user", server->user.c_str()) &&
         PutConfLine(file, "password", password.c_str()) &&
         PutConfLine(file, "type", server->type.c_str()) &&
         PutConfLine(file, "portstunnel", server->portstunnel.c_str()) &&
         PutConfLine(file, "httpflag", server->httpflag ? "1" : "0") &&
         PutConfLine(file, "state", server->state.c_str()) && PutConfLine(file, "}", nullptr);
}

void CCluster::SendThreadsHttpRequest(CStringLista *objects) {
  m_threadObjects = objects;
  m_threadsStarted = 0;
  m_threadsEnded = 0;
}
