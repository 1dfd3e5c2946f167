/*
 * Builds a small certificate authority for TLS tests by running the openssl command one step at a
 * time. Build first writes ca.cnf and the index.txt, serial and crlnumber files that `openssl ca`
 * keeps its state in. It then makes the CA, the server certificate and clients a and b, revokes b
 * and issues the CRL. Every command goes through Step, which runs it with Run and sets Error() at
 * the first failure. MakeExpiredCrl and Fingerprint reuse that configuration, so they need a
 * successful Build first; Install copies the results into an installation's etc folder.
 */
#include "tests/support/TestPki.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <fstream>
#include <sstream>

namespace {

// The time seconds from now in the form openssl takes for CRL dates (UTC).
std::string CrlTime(long seconds) {
  // The offset may be negative: MakeExpiredCrl passes minus three and minus two days. gmtime_r
  // gives UTC, which the trailing Z of the format states.
  time_t at = time(nullptr) + seconds;
  struct tm utc;
  gmtime_r(&at, &utc);
  char text[32];
  // Fourteen digits, the Z and the terminating NUL fit easily in 32 bytes.
  strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

// A file that cannot be opened yields an empty string.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// False when the source cannot be opened or the write fails. The target is truncated, so copying
// over a longer older file leaves no tail.
bool CopyFile(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

}  // namespace

int CTestPki::Run(const std::vector<std::string> &argv, const std::string &logFile) {
  if (argv.empty()) return -1;
  std::vector<char *> args;
  // execvp's signature wants char pointers; the strings are only read, never changed.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // O_APPEND lets every step add to the same log. O_CLOEXEC closes the originals at exec, while
    // the dup2 copies on 0, 1 and 2 stay open. Standard input comes from /dev/null, so a command
    // that reads input sees end of file instead of waiting on the terminal.
    int out = open(logFile.empty() ? "/dev/null" : logFile.c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit leaves the forked copy without running the test
    // process's exit handlers or flushing its inherited stdio buffers.
    _exit(127);
  }
  int status = 0;
  // A failed wait and a child ended by a signal both give -1, the same as a program that could not
  // be run.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CTestPki::Step(const std::vector<std::string> &argv) {
  // Every step appends to this one log, so Error() carries the output of all earlier steps, not
  // only the failing one.
  std::string log = m_dir + "/openssl.log";
  if (Run(argv, log) == 0) return true;
  // argv[1] is the openssl subcommand, so the message reads like "openssl ca failed: …".
  m_error = argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed: " + ReadAll(log);
  return false;
}

// A fresh unencrypted key and a request with subject "client <name>", then signed by the CA under
// client_ext, which limits the certificate to clientAuth.
bool CTestPki::Client(const std::string &name) {
  return Step({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
               ClientKey(name), "-out", m_dir + "/" + name + ".csr", "-subj",
               "/CN=client " + name}) &&
         Step({"openssl", "ca", "-batch", "-config", m_dir + "/ca.cnf", "-extensions", "client_ext",
               "-in", m_dir + "/" + name + ".csr", "-out", ClientCert(name)});
}

bool CTestPki::Build() {
  // `openssl ca` needs the newcerts folder, an empty index.txt database and the serial and
  // crlnumber counters before its first signing.
  mkdir((m_dir + "/newcerts").c_str(), 0755);
  std::ofstream(m_dir + "/index.txt").close();
  std::ofstream(m_dir + "/serial") << "1000\n";
  std::ofstream(m_dir + "/crlnumber") << "1000\n";
  std::ofstream(m_dir + "/ca.cnf")
      << "[ ca ]\ndefault_ca = klv\n"
         "[ klv ]\ndir = "
      << m_dir
      << "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/newcerts\n"
         "certificate = $dir/ca.pem\nprivate_key = $dir/ca.key\nserial = $dir/serial\n"
         "crlnumber = $dir/crlnumber\ndefault_md = sha256\ndefault_days = 365\n"
         "default_crl_days = 30\npolicy = any\nunique_subject = no\n"
         "[ any ]\ncommonName = supplied\n"
         "[ server_ext ]\nbasicConstraints = CA:FALSE\nsubjectAltName = IP:127.0.0.1\n"
         "extendedKeyUsage = serverAuth\n"
         "[ client_ext ]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n";
  // The order is required. The CA comes first because every `openssl ca` step signs with it. b
  // must be issued before it can be revoked, and the CRL is generated after the revocation so that
  // it lists b. && stops at the first failing step.
  return Step({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
               m_dir + "/ca.key", "-out", Ca(), "-days", "3650", "-subj", "/CN=Kelvane Test CA"}) &&
         Step({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", ServerKey(),
               "-out", m_dir + "/server.csr", "-subj", "/CN=127.0.0.1"}) &&
         Step({"openssl", "ca", "-batch", "-config", m_dir + "/ca.cnf", "-extensions", "server_ext",
               "-in", m_dir + "/server.csr", "-out", ServerCert()}) &&
         Client("a") && Client("b") &&
         Step({"openssl", "ca", "-batch", "-config", m_dir + "/ca.cnf", "-revoke",
               ClientCert("b")}) &&
         Step({"openssl", "ca", "-batch", "-config", m_dir + "/ca.cnf", "-gencrl", "-out", Crl()});
}

// The dates are given to openssl rather than faked with the faketime wrapper: the wrapper
// refuses to run (sem_open: File exists) whenever its pid matches the shared objects that
// an earlier libfaketime process killed by a signal left in /dev/shm.
bool CTestPki::MakeExpiredCrl(const std::string &path) {
  // Both dates lie in the past: last update three days ago, next update two days ago. The same CA
  // and index are used, so this CRL also lists b.
  const long kDay = 24 * 3600;
  return Step({"openssl", "ca", "-batch", "-config", m_dir + "/ca.cnf", "-gencrl",
               "-crl_lastupdate", CrlTime(-3 * kDay), "-crl_nextupdate", CrlTime(-2 * kDay), "-out",
               path});
}

// The log is unlinked first because Run appends and the parse must see only this output.
std::string CTestPki::Fingerprint(const std::string &certPath) {
  std::string log = m_dir + "/fingerprint.out";
  unlink(log.c_str());
  if (Run({"openssl", "x509", "-in", certPath, "-noout", "-fingerprint", "-sha1"}, log) != 0)
    return "";
  std::string text = ReadAll(log), hex;
  size_t eq = text.find('=');
  // Parsing starts after the first '=', so the digits of the "SHA1" label before it are skipped;
  // with no '=' the result is empty. A–F is folded to lower case and colons and the newline are
  // dropped, so "…=0A:FF" gives "0aff".
  for (size_t i = eq == std::string::npos ? text.size() : eq + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'F')
      hex += static_cast<char>(c - 'A' + 'a');
    else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
      hex += c;
  }
  return hex;
}

bool CTestPki::Install(const std::string &installDir, bool withCrl) const {
  std::string etc = installDir + "/etc";
  // Both mkdir results are ignored: folders that already exist are fine, and a real failure shows
  // up as a failed copy.
  mkdir(installDir.c_str(), 0755);
  mkdir(etc.c_str(), 0755);
  bool ok = CopyFile(ServerKey(), etc + "/serverkey.pem") &&
            CopyFile(ServerCert(), etc + "/servercert.pem") && CopyFile(Ca(), etc + "/calist.pem");
  // After the copy, the private key is made readable and writable by its owner only.
  if (ok) chmod((etc + "/serverkey.pem").c_str(), 0600);
  // The CRL is copied last and only on request; with withCrl false, a crl.pem already in etc stays
  // where it is.
  if (ok && withCrl) ok = CopyFile(Crl(), etc + "/crl.pem");
  return ok;
}
