/*
 * Sets up a throwaway OpenLDAP server for tests. Start finds the schema and module folders, writes
 * a slapd.conf into the object's temporary folder, loads each LDIF file with slapadd, picks a free
 * loopback port and hands over to Launch. Restart reuses that configuration, database and port.
 * Launch starts slapd as a CLocalPeer and waits until an anonymous base search succeeds.
 * RunQuietly runs helper programs with all standard streams on /dev/null and a time limit.
 */
#include "tests/support/Slapd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/NeedProgram.h"
#include "tests/support/WaitUntil.h"

namespace {

// Folders are tried in order and the first holding the probe file wins; Missing and Start probe
// the same way, so they agree on what is found.
const char *const kSchemaDirs[] = {"/etc/ldap/schema", "/etc/openldap/schema"};
const char *const kModuleDirs[] = {"/usr/lib/ldap", "/usr/lib/x86_64-linux-gnu/ldap",
                                   "/usr/lib/openldap"};

bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

// n is the number of entries in dirs; an empty string when no folder holds probe.
std::string FirstDir(const char *const *dirs, size_t n, const char *probe) {
  for (size_t i = 0; i < n; ++i)
    if (Exists(std::string(dirs[i]) + "/" + probe)) return dirs[i];
  return "";
}

}  // namespace

// The exit status, or -1 when fork fails, the program dies by a signal or outlives the limit; a
// failed execv gives 127. The child is checked every 20 ms, e.g. seconds = 60 allows 3000 checks.
int RunQuietly(const std::vector<std::string> &argv, int seconds) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // With O_CLOEXEC only the dup2 copies on 0, 1 and 2 survive execv; if /dev/null cannot be
    // opened, the child keeps the parent's streams.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  for (int waited = 0; waited < seconds * 1000; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(20000);
  }
  // The blocking waitpid after SIGKILL reaps the child, so none is left as a zombie.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string CSlapd::Missing() {
  std::string missing = klvtest::MissingPrograms({"slapd", "slapadd", "ldapsearch"});
  // After the first missing item, each further one is joined with ", ".
  if (FirstDir(kSchemaDirs, 2, "core.schema").empty())
    missing += std::string(missing.empty() ? "" : ", ") + "slapd's schema files";
  if (FirstDir(kModuleDirs, 3, "back_mdb.so").empty())
    missing += std::string(missing.empty() ? "" : ", ") + "slapd's back_mdb module";
  return missing;
}

std::string CSlapd::FixtureDir(const std::string &sourceDir) {
  return sourceDir + "/tests/support/ldap";
}

bool CSlapd::Start(const std::string &fixtureDir, const std::vector<std::string> &ldifFiles,
                   std::string *why) {
  std::string missing = Missing();
  if (!missing.empty()) {
    if (why) *why = "missing: " + missing;
    return false;
  }
  std::string schema = FirstDir(kSchemaDirs, 2, "core.schema");
  std::string modules = FirstDir(kModuleDirs, 3, "back_mdb.so");
  std::string db = m_dir.File("db");
  // An existing db folder, e.g. from an earlier Start of this object, is kept as it is.
  mkdir(db.c_str(), 0700);
  std::string config;
  for (const char *s : {"core", "cosine", "inetorgperson", "nis"})
    config += "include " + schema + "/" + s + ".schema\n";
  config += "include " + fixtureDir + "/kelvane-test.schema\n";
  config += "pidfile " + m_dir.File("slapd.pid") + "\n";
  config += "modulepath " + modules + "\nmoduleload back_mdb\n";
  // The directives after "database mdb" (suffix, rootdn, directory, limits, access) belong to that
  // database; the includes, pidfile and module lines before it are global. maxsize is 16 MiB.
  config += "database mdb\nmaxsize 16777216\n";
  config += std::string("suffix \"") + kSuffix + "\"\n";
  config += std::string("rootdn \"") + kRootDn + "\"\nrootpw " + kRootPassword + "\n";
  config += "directory " + db + "\n";
  // The root DN is above every limit; the reader gets two entries per search.
  config += std::string("limits dn.exact=\"") + kReaderDn + "\" size=2\n";
  // Access rules are tried in order and the first match applies: userPassword is readable only by
  // its own entry and usable anonymously for binding; every other attribute is readable by anyone.
  config += "access to attrs=userPassword by self read by anonymous auth by * none\n";
  config += "access to * by * read\n";
  m_dir.Write("slapd.conf", config);
  // slapadd writes straight into the db folder through the same slapd.conf before slapd runs; one
  // failing file ends Start with nothing launched.
  for (const std::string &ldif : ldifFiles) {
    int rc = RunQuietly(
        {klvtest::FindProgram("slapadd"), "-f", m_dir.File("slapd.conf"), "-l", ldif}, 60);
    if (rc != 0) {
      if (why) *why = "slapadd failed on " + ldif;
      return false;
    }
  }
  // The port is picked after loading and kept, so Restart listens where Start did.
  m_port = FreeLoopbackPort();
  if (m_port == 0) {
    if (why) *why = "no free port";
    return false;
  }
  return Launch(why);
}

bool CSlapd::Restart(std::string *why) {
  // The same configuration, database and port are reused; only the process is new.
  m_peer.Stop();
  return Launch(why);
}

bool CSlapd::Launch(std::string *why) {
  // Debug level 256 (stats) keeps slapd in the foreground and logs every operation.
  if (!m_peer.Start({klvtest::FindProgram("slapd"), "-f", m_dir.File("slapd.conf"), "-h",
                     Url() + "/", "-d", "256"},
                    LogPath())) {
    if (why) *why = "slapd did not start";
    return false;
  }
  // It answers a search once it has loaded its database; it may also end early.
  bool answers = false;
  klvtest::WaitUntil(
      [&] {
        // Each round waits up to 100 ms for the port; while it is closed the predicate is true
        // only if slapd has ended, so an early exit stops the waiting. Once open, a successful
        // base search (ldapsearch limited to 5 s, its run to 10 s) ends it.
        if (!m_peer.WaitForPort(m_port, 100)) return !m_peer.Running();
        answers = RunQuietly({klvtest::FindProgram("ldapsearch"), "-x", "-H", Url(), "-b", kSuffix,
                              "-s", "base", "-l", "5"},
                             10) == 0;
        return answers;
      },
      klvtest::kLoadedMachineMs, 50);
  // answers stays false both when slapd ended and when the time ran out; either way the log goes
  // into *why and the peer is stopped.
  if (answers) return true;
  if (why) *why = "slapd does not answer: " + Log();
  m_peer.Stop();
  return false;
}
