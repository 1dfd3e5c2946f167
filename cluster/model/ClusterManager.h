// CClusterManager is the list of clusters, in the order of cluster.conf, and the file
// itself: LoadClusters reads cluster.conf into the list and sets the two process-wide
// flags kept with the model; StoreClusters rewrites the whole file from memory.
//
// cluster.conf is text, one item a line, each line ended by CR LF:
//   the https flag "1"/"0", the cluster flag "1"/"0", then per cluster
//   cluster "NAME" / { / its server records / }
// and per server eleven lines:
//   server "NAME" / { / ip "…" / port "…" / user "…" / password "HEX" / type "…" /
//   portstunnel "…" / httpflag "1"|"0" / state "…" / }
// The reader goes by the order of the tokens (any layout the settings parser reads);
// an empty server block and a stray token between server records are skipped, any other
// deviation fails the whole load. The file holds member passwords (hex-coded, so in
// effect in clear): the store rewrites it crash-safely, readable by its owner only, and
// refuses the whole store when a value could not be read back (ClusterConfFile.h).
//
// The manager owns its clusters and deletes them. Runs of the cluster programs overlap:
// a nodegrid run holds the file's lock (ClusterConfLock.h) from its load to its store,
// and one that waits for members, or a tlsspawner run, stores its outcome into a copy
// loaded again under the lock (TakeServerChanges). No thread lock: the cluster programs
// are single-threaded.
#pragma once

#include <stdio.h>

#include <list>
#include <string>

#include "cluster/model/Cluster.h"

class CParser;

// Token 1 of cluster.conf. Nothing acts on it; every writer writes back what was read.
extern bool g_HttpsFlag;
// Token 2 of cluster.conf, the cluster flag: 1 = changes are replayed on the members.
extern int g_ActivarDesactivar;

class CClusterManager : public std::list<CCluster *> {
 public:
  CClusterManager() = default;
  virtual ~CClusterManager();
  CClusterManager(const CClusterManager &) = delete;
  CClusterManager &operator=(const CClusterManager &) = delete;

  // Appends a new empty cluster (no check for an existing name) and returns it.
  CCluster *CreateCluster(const std::string &name);
  // Appends a cluster the caller created; the manager takes ownership.
  void AddCluster(CCluster *cluster);
  CCluster *findCluster(const std::string &name) const;
  CCluster *getFirstCluster() const;
  // The cluster at 0-based position i, or null when i is not below the count.
  CCluster *getCluster(int i) const;
  void renameCluster(const std::string &oldName, const std::string &newName);
  // Deletes the first cluster with that name and its servers: 0 when deleted, 1 when
  // none matched.
  int deleteCluster(const std::string &name);

  // Appends the clusters of the file and sets g_HttpsFlag and g_ActivarDesactivar.
  // False (with a system-log line when the file cannot be opened) when the file cannot
  // be read whole; the clusters read up to a broken record stay in the list.
  bool LoadClusters(const char *path);
  // Rewrites the file with the flags and every cluster; false, with the previous file
  // left as it was, when a value cannot be stored or the file cannot be written.
  bool StoreClusters(const char *path);
  // Copies into this list's servers every stored value in which changed differs from
  // base, where changed is base after a run's requests (the same clusters and servers in
  // the same order). A server of this list stands for the server of base with the same
  // cluster name, name and address, the n-th such server for the n-th; servers that are
  // not in this list are left out, and servers not in base keep their values.
  void TakeServerChanges(const CClusterManager &base, const CClusterManager &changed);
  // Loads the file at path as it is now, takes into it the changes a run made (changed
  // against loaded, the list as the run loaded it: TakeServerChanges) and stores it; false
  // when the file cannot be read or written. The caller holds the file's lock.
  static bool StoreServerChanges(const char *path, const CClusterManager &loaded,
                                 const CClusterManager &changed);
  // One cluster record; null (nothing appended) when it is broken.
  CCluster *LoadCluster(CParser &parser);
  bool StoreCluster(CCluster *cluster, FILE *file);

  // Requests (cluster/requests/). The relay of one administration request to every
  // member of every cluster except masterIp; when members failed, one script line
  // naming them goes to out (the administrator's connection).
  void sendHttpAllClusters(bool flag, const char *path, const char *masterIp, FILE *out = stdout);
  // PUT of file to path on every member except masterIp; writes nothing.
  void sendPutHttpAllClusters(bool flag, const char *path, const char *masterIp, const char *file);

  // Pages (cluster/pages/), written to out with their HTTP header.
  // The main page for selected (null allowed) with the body attribute alert.
  void writeMainPageFromTemplate(CCluster *selected, const char *alert, FILE *out);
  // The cluster name form: of cluster with edit true, of a new cluster with edit false.
  void writeClusterNamePageFromTemplate(bool edit, FILE *out, CCluster *cluster);
  void writeClusterDisabledPageFromTemplate(FILE *out);
  // Option elements of the clusters (selected marked) and of one cluster's servers;
  // array new, the caller deletes them.
  char *genArrayClusters(CCluster *selected);
  char *genArrayServers(CCluster *cluster);
};
