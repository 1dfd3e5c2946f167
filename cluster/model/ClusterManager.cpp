#include "cluster/model/ClusterManager.h"

#include <syslog.h>
#include <unistd.h>

#include "cluster/model/ClusterConfFile.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"

bool g_HttpsFlag = false;
int g_ActivarDesactivar = 0;

namespace {

using klv::cluster::IsStorableConfValue;

bool IsStorableServer(const CServer &server) {
  // The password is written as hexadecimal digits, so only its length matters.
  return IsStorableConfValue(server.name) && IsStorableConfValue(server.ip) &&
         IsStorableConfValue(server.port) && IsStorableConfValue(server.user) &&
         server.password.size() <= klv::cluster::kMaxConfValue &&
         server.password.find('\0') == std::string::npos && IsStorableConfValue(server.type) &&
         IsStorableConfValue(server.portstunnel) && IsStorableConfValue(server.state);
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
  while (parser.GetToken(token) >= 0) {
    CCluster *cluster = LoadCluster(parser);
    if (!cluster) return false;
    push_back(cluster);
  }
  return true;
}

CCluster *CClusterManager::LoadCluster(CParser &parser) {
  if (!parser.NextToken("cluster")) return nullptr;
  std::string name;
  if (parser.GetToken(name) < 0) return nullptr;
  parser.NextToken();
  if (!parser.NextToken("{")) return nullptr;
  CCluster *cluster = new CCluster(name);
  if (!cluster->LoadServers(parser) || !parser.NextToken("}")) {
    delete cluster;
    return nullptr;
  }
  return cluster;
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
  // Runs of the cluster programs overlap: each writes its own temporary file, so the
  // last complete rewrite wins and no two runs ever write into one file.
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

bool CClusterManager::StoreCluster(CCluster *cluster, FILE *file) {
  if (!cluster || !file) return false;
  return klv::cluster::PutConfLine(file, "cluster", cluster->getName().c_str()) &&
         klv::cluster::PutConfLine(file, "{", nullptr) && cluster->StoreServers(file) &&
         klv::cluster::PutConfLine(file, "}", nullptr);
}
