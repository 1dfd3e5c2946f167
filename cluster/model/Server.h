// CServer is one member of a cluster: the address and account with which its
// administration web server is called, how it is reached (directly, or through the local
// end of a TLS tunnel), and the outcome of the requests of the current run. The fields
// are plain public data, loaded from and stored to cluster.conf by the cluster that owns
// the server (ClusterManager.h). The password is held in clear in memory; the file holds
// it hex-coded and no log line or page ever shows it.
// The request operations are implemented in cluster/requests/. No lock: the cluster
// programs are single-threaded.
#pragma once

#include <string>

#include "cluster/model/StringLista.h"

class CServer {
 public:
  CServer() = default;
  // Note the argument order: port comes sixth, after type.
  CServer(const std::string &name, const std::string &ip, const std::string &user,
          const std::string &password, const std::string &type, const std::string &port,
          const std::string &method, const std::string &state, const std::string &object,
          const std::string &portstunnel, bool httpflag);
  virtual ~CServer() = default;
  CServer(const CServer &) = delete;
  CServer &operator=(const CServer &) = delete;

  // GET of the server's object (replaced by path first when path is given), with the
  // server's account. Sets state to "HTTP_OK" and returns true on status 200 with a body,
  // else sets "HTTP_ERROR". The flag and tag do not change the request.
  bool HttpRequest(bool flag, const char *tag, const char *path);
  // PUT of the local file to path (which becomes the object); true only on status 201.
  bool PutHttpRequest(bool flag, const char *tag, const char *path, const char *file);

  std::string name;
  std::string ip;
  std::string user;
  std::string port;  // decimal text
  std::string password;
  std::string type;
  std::string method;       // not stored; "GET" for every loaded server
  std::string state;        // "HTTP_OK", "HTTP_ERROR" or "UNKNOWN"
  std::string object;       // not stored; path of the last request
  std::string portstunnel;  // decimal text: local port of the member's TLS tunnel
  bool httpflag = false;    // true: reached directly; false: through 127.0.0.1:portstunnel
  CStringLista results;     // state texts of this run's requests, one per request
};
