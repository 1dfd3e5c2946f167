// CTestPki builds a small PKI in a folder with the openssl command, for tests of TLS
// servers: a CA, a server certificate for 127.0.0.1, client certificates "a" (good) and
// "b" (revoked), and a CRL of the CA that lists b. All keys are RSA 2048 with SHA-256
// signatures (what the system's OpenSSL accepts at its default security level).
#pragma once

#include <string>
#include <vector>

class CTestPki {
 public:
  // dir must exist and stay while the PKI is used.
  explicit CTestPki(const std::string &dir) : m_dir(dir) {}

  // Makes every file; false with Error() telling which command failed.
  bool Build();
  const std::string &Error() const { return m_error; }

  std::string Ca() const { return m_dir + "/ca.pem"; }
  std::string ServerCert() const { return m_dir + "/server.pem"; }
  std::string ServerKey() const { return m_dir + "/server.key"; }
  std::string ClientCert(const std::string &name) const { return m_dir + "/" + name + ".pem"; }
  std::string ClientKey(const std::string &name) const { return m_dir + "/" + name + ".key"; }
  std::string Crl() const { return m_dir + "/crl.pem"; }

  // A CRL of the CA (listing b) issued three days ago whose next update lies two days in
  // the past; false when openssl fails.
  bool MakeExpiredCrl(const std::string &path);
  // The certificate's SHA-1 fingerprint in lower-case hexadecimal without separators.
  std::string Fingerprint(const std::string &certPath);
  // Copies serverkey.pem, servercert.pem, calist.pem and (when withCrl) crl.pem into
  // <installDir>/etc/.
  bool Install(const std::string &installDir, bool withCrl = true) const;

  // Runs a program (searched in PATH) with its arguments, output to logFile; its exit
  // status, or -1 when it could not be run.
  static int Run(const std::vector<std::string> &argv, const std::string &logFile = "");

 private:
  bool Step(const std::vector<std::string> &argv);
  bool Client(const std::string &name);

  std::string m_dir;
  std::string m_error;
};
