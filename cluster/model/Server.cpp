/*
 * Builds a CServer from all its stored and run-time values.
 */
#include "cluster/model/Server.h"

// The initialiser list follows the field order of the class, not the argument order; results
// starts empty.
CServer::CServer(const std::string &name_, const std::string &ip_, const std::string &user_,
                 const std::string &password_, const std::string &type_, const std::string &port_,
                 const std::string &method_, const std::string &state_, const std::string &object_,
                 const std::string &portstunnel_, bool httpflag_)
    : name(name_),
      ip(ip_),
      user(user_),
      port(port_),
      password(password_),
      type(type_),
      method(method_),
      state(state_),
      object(object_),
      portstunnel(portstunnel_),
      httpflag(httpflag_) {}
