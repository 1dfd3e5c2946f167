// CCluster is one named cluster: the list of its member servers in insertion order,
// which is the order of cluster.conf, of every page list and of the requests. The
// cluster owns its servers and deletes them. Names compare exactly; lookups return the
// first match.
// Model operations and the cluster.conf records are in cluster/model/, the request
// operations in cluster/requests/, the pages in cluster/pages/. No lock: the cluster
// programs are single-threaded.
#pragma once

#include <stdio.h>

#include <list>
#include <string>

#include "cluster/model/Server.h"
#include "cluster/model/StringLista.h"

class CParser;

class CCluster : public std::list<CServer *> {
 public:
  CCluster() = default;
  explicit CCluster(const std::string &name) : m_name(name) {}
  virtual ~CCluster();
  CCluster(const CCluster &) = delete;
  CCluster &operator=(const CCluster &) = delete;

  const std::string &getName() const { return m_name; }
  void rename(const std::string &name) { m_name = name; }

  // Creates a server with these values and appends it.
  void crearServidor(std::string name, std::string ip, std::string user, std::string password,
                     std::string type, std::string port, std::string method, std::string state,
                     std::string object, std::string portstunnel, bool httpflag);
  // Appends a server the caller created; the cluster takes ownership.
  void AddServer(CServer *server);
  // First server with that name (respectively ip), or null.
  CServer *findServerByName(const std::string &name) const;
  CServer *findServer(const std::string &ip) const;
  // Delete the first server with that name (respectively ip): 0 when one was deleted,
  // 1 when none matched.
  int deleteServerByName(const std::string &name);
  int deleteServer(const std::string &ip);
  CServer *getFirstServer() const;
  // The server at 0-based position i, or null when i is not below the count.
  CServer *getServer(int i) const;

  // cluster.conf server records. LoadServers reads records up to the cluster's closing
  // "}" (left for the caller); false on a broken record or the end of the file.
  bool LoadServers(CParser &parser);
  bool LoadServer(CParser &parser);
  // False at the first record that could not be written.
  bool StoreServers(FILE *file);
  bool StoreServer(FILE *file, CServer *server);

  // Requests (cluster/requests/). With masterIp given, every server whose ip differs
  // from it is sent a GET of path; the ip of each failed server is appended to
  // failures (when given), separated by ", "; each server's state is appended to its
  // results. Without masterIp nothing is sent.
  void SendHttpRequest(bool flag, const char *path, const char *masterIp, std::string *failures);
  void SendPutHttpRequest(bool flag, const char *path, const char *masterIp, const char *file);
  // Every object of the list to every server, numbered from 1.
  void SendHttpRequest(CStringLista *objects);
  void MakeRequest(CServer *&server, CStringLista *objects);
  // Keeps the object list for a threaded sender that is not part of the system: it
  // starts no thread and sends nothing.
  void SendThreadsHttpRequest(CStringLista *objects);

  // Pages (cluster/pages/), written to out with their HTTP header.
  // The server data form: of server with edit true, else of a new server.
  void writeSrvPageFromTemplate(bool edit, FILE *out, CStringLista *types, std::string clusterName,
                                CServer *server);
  // The request report of server, or of every server when server is null.
  void writeHttpclustplFromTemplate(CServer *server, CStringLista *objects, FILE *out);
  // The rows of the report table (array new; the caller deletes it).
  char *genTableObjectsElement(CServer *server, CStringLista *objects);

 private:
  std::string m_name;
  CStringLista *m_threadObjects = nullptr;  // not owned
  int m_threadsStarted = 0;
  int m_threadsEnded = 0;
};
