// CSlapd runs Debian's slapd for one test: a private configuration and database in a
// temporary folder, loaded from LDIF files with slapadd, listening on 127.0.0.1 at a
// free port, and stopped by its pid (Stop, or the destructor when a test fails early).
// Start returns once ldapsearch gets an answer.
//
// The directory: suffix dc=example,dc=test, root DN cn=admin,dc=example,dc=test with
// password "secret" (no limits), the core, cosine, inetorgperson and nis schemas, the
// test schema of the fixture folder (primaryGroupID / primaryGroupToken in an auxiliary
// class), and cn=reader,dc=example,dc=test limited to two entries per search.
// Passwords are readable only for binding. slapd logs its operations (stats level) to
// LogPath(), so tests can count binds and searches.
//
// The fixtures live in tests/support/ldap/: base.ldif (users, groups) and
// kelvane-test.schema. One test, one thread; no lock.
#pragma once

#include <string>
#include <vector>

#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"

class CSlapd {
 public:
  static constexpr const char *kSuffix = "dc=example,dc=test";
  static constexpr const char *kRootDn = "cn=admin,dc=example,dc=test";
  static constexpr const char *kRootPassword = "secret";
  static constexpr const char *kReaderDn = "cn=reader,dc=example,dc=test";
  static constexpr const char *kReaderPassword = "readerpw";

  CSlapd() = default;
  ~CSlapd() { Stop(); }
  CSlapd(const CSlapd &) = delete;
  CSlapd &operator=(const CSlapd &) = delete;

  // Empty when slapd, slapadd and ldapsearch are installed; else what is missing.
  static std::string Missing();
  // The fixture folder of a source tree (tests/support/ldap under sourceDir).
  static std::string FixtureDir(const std::string &sourceDir);

  // Writes the configuration (schema from fixtureDir), loads the LDIF files and starts
  // slapd; true once it answers. On failure why says what went wrong.
  bool Start(const std::string &fixtureDir, const std::vector<std::string> &ldifFiles,
             std::string *why = nullptr);
  // Stops slapd and starts it again on the same port with the same database.
  bool Restart(std::string *why = nullptr);
  void Stop() { m_peer.Stop(); }
  bool Running() const { return m_peer.Running(); }

  int Port() const { return m_port; }
  std::string Url() const { return "ldap://127.0.0.1:" + std::to_string(m_port); }
  // slapd's log of the current run (the last Start or Restart).
  std::string LogPath() const { return m_dir.File("slapd.log"); }
  std::string Log() const { return CTempDir::Read(LogPath()); }

 private:
  bool Launch(std::string *why);

  CTempDir m_dir;
  CLocalPeer m_peer;
  int m_port = 0;
};

// Runs argv (output to /dev/null) and waits at most seconds; its exit status, or -1.
int RunQuietly(const std::vector<std::string> &argv, int seconds);
