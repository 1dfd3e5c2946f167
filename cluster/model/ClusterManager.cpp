/*
 * Reads and writes cluster.conf as a list of owned CCluster pointers. LoadClusters takes the two
 * flag tokens and hands each record to LoadCluster, which leaves the server lines to
 * CCluster::LoadServers. StoreClusters checks every value first, writes the flags and each record
 * through StoreCluster into a temporary file, and puts it in place only when every write
 * succeeded. StoreServerChanges reloads the file and uses TakeServerChanges to copy in only the
 * server values a run altered, so overlapping runs do not undo each other's stores.
 */
#include "cluster/model/ClusterManager.h"

#include <syslog.h>
#include <unistd.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "cluster/model/ClusterConfFile.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"

// Both flags are set only by LoadClusters and written back by StoreClusters; a run may change the
// second one in between.
bool g_HttpsFlag = false;
int g_ActivarDesactivar = 0;

namespace {

using klv::cluster::IsStorableConfValue;

// Only stored fields are checked: method, object and results never reach the file, and httpflag is
// written as "1" or "0".
bool IsStorableServer(const CServer &server) {
  // The password is written as hexadecimal digits, so only its length matters.
  return IsStorableConfValue(server.name) && IsStorableConfValue(server.ip) &&
         IsStorableConfValue(server.port) && IsStorableConfValue(server.user) &&
         server.password.size() <= klv::cluster::kMaxConfValue &&
         server.password.find('\0') == std::string::npos && IsStorableConfValue(server.type) &&
         IsStorableConfValue(server.portstunnel) && IsStorableConfValue(server.state);
}

// Cluster name, server name, address.
using ServerKey = std::tuple<std::string, std::string, std::string>;

// A field the run left alone keeps what another run stored meanwhile. Example: base port "80",
// file now "8080": changed "80" leaves "8080", changed "443" gives "443".
void TakeChanged(const std::string &base, const std::string &changed, std::string &value) {
  if (changed != base) value = changed;
}

void TakeChangedServer(const CServer &base, const CServer &changed, CServer &server) {
  TakeChanged(base.name, changed.name, server.name);
  TakeChanged(base.ip, changed.ip, server.ip);
  TakeChanged(base.port, changed.port, server.port);
  TakeChanged(base.user, changed.user, server.user);
  TakeChanged(base.password, changed.password, server.password);
  TakeChanged(base.type, changed.type, server.type);
  TakeChanged(base.portstunnel, changed.portstunnel, server.portstunnel);
  TakeChanged(base.state, changed.state, server.state);
  if (changed.httpflag != base.httpflag) server.httpflag = changed.httpflag;
}

}  // namespace

CClusterManager::~CClusterManager() {
  for (CCluster *cluster : *this) delete cluster;
  clear();
}

CCluster *CClusterManager::CreateCluster(const std::string &name) {
  CCluster *cluster = new CCluster(name);
  push_back(cluster);
  return cluster;
}

void CClusterManager::AddCluster(CCluster *cluster) {
  if (cluster) push_back(cluster);
}

CCluster *CClusterManager::findCluster(const std::string &name) const {
  for (CCluster *cluster : *this)
    if (cluster->getName() == name) return cluster;
  return nullptr;
}

CCluster *CClusterManager::getFirstCluster() const {
  return empty() ? nullptr : front();
}

// With three clusters, i = 2 gives the third and i = 3 gives null.
CCluster *CClusterManager::getCluster(int i) const {
  if (i < 0) return nullptr;
  for (CCluster *cluster : *this) {
    if (i == 0) return cluster;
    --i;
  }
  return nullptr;
}

void CClusterManager::renameCluster(const std::string &oldName, const std::string &newName) {
  if (CCluster *cluster = findCluster(oldName)) cluster->rename(newName);
}

// Returns right after erase, as the erased iterator cannot be advanced; later clusters with the
// same name stay.
int CClusterManager::deleteCluster(const std::string &name) {
  for (iterator it = begin(); it != end(); ++it) {
    if ((*it)->getName() == name) {
      delete *it;
      erase(it);
      return 0;
    }
  }
  return 1;
}

// Appends to whatever the list already holds. Any first token other than "0" sets g_HttpsFlag, and
// any second token other than "0" sets g_ActivarDesactivar to 1.
bool CClusterManager::LoadClusters(const char *path) {
  CParser parser;
  if (!path || !parser.Create(path)) {
    syslog(LOG_ERR, "ERROR: Opening log file (cluster.conf)");
    return false;
  }
  std::string token;
  if (parser.GetToken(token) < 0) return false;
  g_HttpsFlag = token != "0";
  parser.NextToken();
  if (parser.GetToken(token) < 0) return false;
  g_ActivarDesactivar = token == "0" ? 0 : 1;
  parser.NextToken();
  // Each further token must open a cluster record; the loop ends when GetToken returns a negative
  // value.
  while (parser.GetToken(token) >= 0) {
    CCluster *cluster = LoadCluster(parser);
    if (!cluster) return false;
    push_back(cluster);
  }
  return true;
}

// Expects the word cluster, the name, then "{", the server records and "}"; the name is read with
// GetToken and then stepped over with NextToken.
CCluster *CClusterManager::LoadCluster(CParser &parser) {
  if (!parser.NextToken("cluster")) return nullptr;
  std::string name;
  if (parser.GetToken(name) < 0) return nullptr;
  parser.NextToken();
  if (!parser.NextToken("{")) return nullptr;
  CCluster *cluster = new CCluster(name);
  // A record broken halfway is deleted here, so the caller never owns a partial cluster.
  if (!cluster->LoadServers(parser) || !parser.NextToken("}")) {
    delete cluster;
    return nullptr;
  }
  return cluster;
}

void CClusterManager::TakeServerChanges(const CClusterManager &base,
                                        const CClusterManager &changed) {
  std::map<ServerKey, std::vector<std::pair<const CServer *, const CServer *>>> pairs;
  // The walk stops at the end of the shorter list, so clusters or servers beyond it get no pair.
  for (auto b = base.begin(), c = changed.begin(); b != base.end() && c != changed.end();
       ++b, ++c) {
    for (auto bs = (*b)->begin(), cs = (*c)->begin(); bs != (*b)->end() && cs != (*c)->end();
         ++bs, ++cs)
      pairs[ServerKey((*b)->getName(), (*bs)->name, (*bs)->ip)].emplace_back(*bs, *cs);
  }
  std::map<ServerKey, size_t> seen;
  for (CCluster *cluster : *this) {
    for (CServer *server : *cluster) {
      ServerKey key(cluster->getName(), server->name, server->ip);
      size_t n = seen[key]++;
      auto found = pairs.find(key);
      if (found == pairs.end() || n >= found->second.size()) continue;
      TakeChangedServer(*found->second[n].first, *found->second[n].second, *server);
    }
  }
}

// A failed reload returns false before anything is written, leaving the file as it is.
bool CClusterManager::StoreServerChanges(const char *path, const CClusterManager &loaded,
                                         const CClusterManager &changed) {
  CClusterManager current;
  if (!current.LoadClusters(path)) return false;
  current.TakeServerChanges(loaded, changed);
  return current.StoreClusters(path);
}

bool CClusterManager::StoreClusters(const char *path) {
  if (!path) return false;
  for (CCluster *cluster : *this) {
    bool storable = IsStorableConfValue(cluster->getName());
    for (CServer *server : *cluster) storable = storable && IsStorableServer(*server);
    if (!storable) {
      // The value itself is not logged: it may hold line ends or a password.
      syslog(LOG_ERR, "ERROR: Writing cluster.conf: a cluster or server value cannot be stored");
      return false;
    }
  }
  // Each run writes its own temporary file, so that runs the file's lock does not
  // serialise (one that could not open the lock file) never write into one file.
  std::string suffix = ".tmp." + std::to_string(static_cast<long>(getpid()));
  CAtomicFile file(path, 0600, suffix.c_str());
  FILE *out = file.Stream();
  if (!out) return false;
  bool ok = klv::cluster::PutConfLine(out, g_HttpsFlag ? "1" : "0", nullptr) &&
            klv::cluster::PutConfLine(out, g_ActivarDesactivar != 0 ? "1" : "0", nullptr);
  for (CCluster *cluster : *this)
    if (!StoreCluster(cluster, out)) ok = false;
  // A file that was not written whole is not put in place of the previous one.
  return ok && file.Commit();
}

// The layout LoadCluster reads; the && chain stops at the first failed write.
bool CClusterManager::StoreCluster(CCluster *cluster, FILE *file) {
  if (!cluster || !file) return false;
  return klv::cluster::PutConfLine(file, "cluster", cluster->getName().c_str()) &&
         klv::cluster::PutConfLine(file, "{", nullptr) && cluster->StoreServers(file) &&
         klv::cluster::PutConfLine(file, "}", nullptr);
}
