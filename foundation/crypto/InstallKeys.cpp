/*
 * Holds the one process-wide key set with no lock. KlvLoadKeys parses "name value" lines into a
 * copy and installs it only when the whole file is accepted, so a failed load leaves the earlier
 * keys in place, and a missing file is success with nothing changed.
 */
#include "foundation/crypto/InstallKeys.h"

#include <errno.h>
#include <stdio.h>
#include <syslog.h>

#include <fstream>
#include <sstream>

namespace {
CInstallKeys g_keys;
}

const CInstallKeys &KlvKeys() {
  return g_keys;
}

void KlvResetKeys() {
  // Returns every key to its default-constructed value.
  g_keys = CInstallKeys();
}

bool KlvLoadKeys(const char *path) {
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return true;
    syslog(LOG_ERR, "Unable to read %s", path);
    return false;
  }
  CInstallKeys keys = g_keys;
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    // Text from '#' on is a comment, and words after the value are ignored.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string name, value;
    if (!(words >> name)) continue;
    if (!(words >> value)) {
      syslog(LOG_ERR, "KlvLoadKeys: %s: no value for %s", path, name.c_str());
      return false;
    }
    std::string *slot = nullptr;
    if (name == "package")
      slot = &keys.package;
    else if (name == "uricode")
      slot = &keys.uricode;
    else if (name == "dist")
      slot = &keys.dist;
    else if (name == "dcagent")
      slot = &keys.dcagent;
    else if (name == "logserver")
      slot = &keys.logserver;
    else if (name == "update_user")
      slot = &keys.updateUser;
    else if (name == "update_password")
      slot = &keys.updatePassword;
    else if (name == "update_host")
      slot = &keys.updateHost;
    else if (name == "update_host2")
      slot = &keys.updateHost2;
    if (!slot) {
      syslog(LOG_ERR, "KlvLoadKeys: %s: unknown key %s", path, name.c_str());
      return false;
    }
    *slot = value;
  }
  g_keys = keys;
  return true;
}
