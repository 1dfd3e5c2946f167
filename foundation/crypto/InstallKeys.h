// The fixed keys and default passwords of the installation, kept in one place.
// Each has the default the file formats were written with; an installation may
// override any of them in the optional file "etc/keys.conf" (lines "name value",
// '#' starts a comment), read once at start-up before any other thread runs.
// Changing a key makes files written with the old one unreadable.
#pragma once

#include <string>

struct CInstallKeys {
  std::string package = "tanbu784";        // packages, update replies, block-page code
  std::string uricode = "p29m8301";        // UriCode fields; DES key of admin.cfg/adminlog.cfg
  std::string dist = "t5wK8d2q";           // dist.conf
  std::string dcagent = "k58rd17p";        // domain-controller agent protocol
  std::string logserver = "e73b48n6";      // log-server protocol
  std::string updateUser = "kelvane";      // default update-server user
  std::string updatePassword = "r83w15m";  // default update-server password
  // The built-in pair of update servers, used while updates.conf names none:
  // host[:port][/path].
  std::string updateHost = "updates.kelvane.net";    // primary
  std::string updateHost2 = "updates2.kelvane.net";  // secondary
};

// The keys in force (the defaults until KlvLoadKeys has read an override).
const CInstallKeys &KlvKeys();

// Reads overrides from path. An absent file keeps the defaults and succeeds; an
// unreadable file or an unknown name or a line without a value fails and changes nothing.
bool KlvLoadKeys(const char *path);
// Back to the built-in defaults (tests).
void KlvResetKeys();
