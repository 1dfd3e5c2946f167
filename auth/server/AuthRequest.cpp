#include "auth/server/AuthRequest.h"

#include <fcntl.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "auth/directory/ListLDAP.h"
#include "auth/server/AuthPages.h"
#include "auth/server/AuthSSL.h"
#include "auth/sessions/Authen.h"
#include "foundation/containers/Buf.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/Base64.h"
#include "foundation/text/TextHelpers.h"
#include "web/http/AnswerHead.h"
#include "web/http/Request.h"

namespace {

constexpr int kRequestSize = 1024;
constexpr int kFilePiece = 5000;

}  // namespace

const char kAuthAnswer400[] =
    "HTTP/1.0 400 Bad Request\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nContent-Length: 61\r\n\r\n<html><body><h1>HTTP/1.0 400 Bad "
    "Request</h1></body></html>\r\n";
const char kAuthAnswer401[] =
    "HTTP/1.0 401 Unauthorized\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAccept-Ranges: bytes\r\nWWW-authenticate: basic realm=\"KELVANE "
    "server\"\r\nContent-Length: 73\r\n\r\n<html><body><h1>HTTP/1.0 401 Authentication "
    "required</h1></body></html>\r\n";
const char kAuthAnswer404[] =
    "HTTP/1.0 404 Object not found\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: 66\r\n\r\n<html><body><h1>HTTP/1.0 "
    "404 Object not found</h1></body></html>\r\n";
const char kAuthAnswer405[] =
    "HTTP/1.0 405 Method Not Allowed\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAllow: GET\r\nContent-Length: 68\r\n\r\n<html><body><h1>HTTP/1.0 405 "
    "Method Not Allowed</h1></body></html>\r\n";
const char kAuthAnswer501[] =
    "HTTP/1.0 501 Not Implemented\r\nServer: KELVANE server manager\r\nContent-Type: "
    "text/html\r\nAllow: GET, HEAD\r\nContent-Length: 65\r\n\r\n<html><body><h1>HTTP/1.0 "
    "501 Not Implemented</h1></body></html>\r\n";
namespace {

const char kFileHeader[] =
    "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: text/html\r\n"
    "Accept-Ranges: bytes\r\nContent-Length: %d\r\n\r\n";
const char kBasic[] = "Authorization: Basic";

// The connection of one request: writes through TLS or the plain socket. For a HEAD it
// passes the head of the answer and refuses the body, as a client that went away would
// (a short write), so that a file is not read on for nothing.
class CConnection {
 public:
  CConnection(int fd, SSL *ssl) : m_fd(fd), m_ssl(ssl) {}

  void HeadOnly() { m_headOnly = true; }
  int Write(const char *data, int length) {
    if (length <= 0) return 0;
    int take =
        m_headOnly ? static_cast<int>(m_head.Take(data, static_cast<size_t>(length))) : length;
    if (take == 0) return 0;
    return m_ssl ? mywriteSSL(m_ssl, data, take) : mywrite(m_fd, data, take);
  }
  bool WriteText(const char *text) {
    int n = static_cast<int>(strlen(text));
    return Write(text, n) == n;
  }

 private:
  int m_fd;
  SSL *m_ssl;
  bool m_headOnly = false;
  klv::web::CAnswerHead m_head;
};

// The login of the peer's certificate: its SHA-1 fingerprint looked up in the directory.
bool CertificateLogin(SSL *ssl, std::string &login) {
  X509 *cert = SSL_get1_peer_certificate(ssl);
  if (!cert) {
    syslog(LOG_ERR, "Client certificate wasn\264t returned by the client.");
    SSLLogAction("INFO",
                 "Clent certificate wasn\264t returned by the client. Basic authentication used.");
    return false;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  char hex[2 * EVP_MAX_MD_SIZE + 1] = "";
  if (X509_digest(cert, EVP_sha1(), md, &mdLength) == 1) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < mdLength; ++i) {
      hex[2 * i] = kHex[md[i] >> 4];
      hex[2 * i + 1] = kHex[md[i] & 0x0F];
    }
    hex[2 * mdLength] = '\0';
  }
  X509_free(cert);
  char attribute[1024] = "";
  g_Authen.GetClientCertLDAPField(attribute, sizeof(attribute));
  char name[256] = "";
  char text[512];
  if (hex[0] && g_LDAPServers.GetUserAliasAttribute(attribute, hex, name, sizeof(name)) &&
      name[0]) {
    snprintf(text, sizeof(text), "Client certificate '%s' authorized at LDAP Database.", hex);
    SSLLogAction("INFO", text);
    login = name;
    return true;
  }
  snprintf(text, sizeof(text),
           "Client certificate '%s' not authorized at LDAP Database. Basic authentication used.",
           hex);
  syslog(LOG_ERR, "%s", text);
  SSLLogAction("INFO", text);
  return false;
}

// The login of Basic credentials, checked with the directory servers.
bool BasicLogin(const char *request, std::string &login) {
  const char *at = strstr(request, kBasic);
  if (!at) return false;
  at += sizeof(kBasic) - 1;
  if (*at != ' ') return false;
  while (*at == ' ') ++at;
  size_t tokenLength = strcspn(at, " \t\r\n");
  if (tokenLength == 0 || tokenLength > 1023) return false;
  std::string token(at, tokenLength);
  char *decoded = nullptr;
  CBase64Ctl base64;
  if (!base64.Decode(token.c_str(), decoded) || !decoded) return false;
  std::string credentials = decoded;
  delete[] decoded;
  size_t start = credentials.find_first_not_of(':');
  if (start == std::string::npos) return false;
  size_t colon = credentials.find(':', start);
  if (colon == std::string::npos) return false;
  std::string user = credentials.substr(start, colon - start);
  std::string password = credentials.substr(colon + 1);
  if (user.empty() || password.empty()) return false;
  if (!g_LDAPServers.CheckUserLDAP(user.c_str(), password.c_str(), g_Authen.IsClientUserSearch()))
    return false;
  login = user;
  return true;
}

// The address of a login page's id: an unsigned decimal that fits 32 bits.
bool ParseId(const char *text, uint32_t &address) {
  if (!*text) return false;
  uint64_t value = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) return false;
  }
  address = static_cast<uint32_t>(value);
  return true;
}

// A file of the web content folder: only regular files that really lie under
// manager/, whatever links or dots the path holds.
void SendFile(CConnection &connection, const char *path) {
  std::string root = KlvInstallPath("manager");
  char realRoot[PATH_MAX], realFile[PATH_MAX];
  std::string wanted = root + path;
  if (!realpath(root.c_str(), realRoot) || !realpath(wanted.c_str(), realFile) ||
      strncmp(realFile, realRoot, strlen(realRoot)) != 0 || realFile[strlen(realRoot)] != '/') {
    connection.WriteText(kAuthAnswer404);
    return;
  }
  int fd = open(realFile, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX) {
    if (fd >= 0) close(fd);
    connection.WriteText(kAuthAnswer404);
    return;
  }
  char header[256];
  snprintf(header, sizeof(header), kFileHeader, static_cast<int>(st.st_size));
  if (connection.WriteText(header)) {
    char piece[kFilePiece];
    ssize_t n;
    while ((n = read(fd, piece, sizeof(piece))) > 0)
      if (connection.Write(piece, static_cast<int>(n)) != n) break;
  }
  close(fd);
}

void SendPage(CConnection &connection, CBuf &page) {
  if (page.GetLength() > 0) connection.Write(page.GetBuffer(), static_cast<int>(page.GetLength()));
}

void Serve(CConnection &connection, SSL *ssl, uint32_t clientAddress, const std::string &text) {
  // The request as a C string in the server's 1,024-byte buffer: what follows a NUL byte
  // or the 1,023rd byte is never looked at.
  char request[kRequestSize];
  size_t length = std::min(text.size(), sizeof(request) - 1);
  memcpy(request, text.data(), length);
  request[length] = '\0';

  char line[kRequestSize];
  memcpy(line, request, sizeof(line));
  char *method = nullptr, *path = nullptr;
  if (!Parse(line, &method, &path)) {
    connection.WriteText(kAuthAnswer400);
    return;
  }
  klv::web::Method m = klv::web::MethodOf(method);
  if (m == klv::web::Method::kPost) {
    connection.WriteText(kAuthAnswer404);
    return;
  }
  if (m == klv::web::Method::kOther) {
    connection.WriteText(kAuthAnswer501);
    return;
  }
  bool head = m == klv::web::Method::kHead;
  if (head) connection.HeadOnly();

  char *query = strchr(path, '?');
  if (klv::web::StartsWithNoCase(path, "/cgi-bin/authlogout")) {
    // A HEAD must not log anybody out.
    if (head) {
      connection.WriteText(kAuthAnswer405);
      return;
    }
    g_Authen.ClearIP(clientAddress);
    if (query) {
      CBuf page;
      page.BufAlloc();
      CGIAuthLogOut(query + 1, page);
      SendPage(connection, page);
    }
    return;
  }
  if (klv::web::StartsWithNoCase(path, "/cgi-bin/authsession")) {
    if (query) {
      CBuf page;
      page.BufAlloc();
      CGIAuthSession(query + 1, page);
      SendPage(connection, page);
    }
    return;
  }

  std::string login;
  bool loggedIn = false;
  if (ssl && !strstr(request, kBasic) && SSL_get_verify_result(ssl) == X509_V_OK)
    loggedIn = CertificateLogin(ssl, login);
  if (!loggedIn && strstr(request, kBasic)) loggedIn = BasicLogin(request, login);
  if (!loggedIn) {
    connection.WriteText(kAuthAnswer401);
    return;
  }

  if (!query) {
    if (strstr(path, "../") || strstr(path, "cgi-bin"))
      connection.WriteText(kAuthAnswer404);
    else
      SendFile(connection, path);
    return;
  }
  // A login completes a session and spends its nonce: never for a HEAD.
  if (head && klv::web::StartsWithNoCase(path, CAuthen::kLoginPath)) {
    connection.WriteText(kAuthAnswer405);
    return;
  }
  *query++ = '\0';
  char id[1024], nonce[1024] = "";
  uint32_t address = 0;
  if (klv::web::StartsWithNoCase(path, CAuthen::kLoginPath) && GetInput(query, "id", id) &&
      ParseId(id, address)) {
    // A login completes the session of another address only with the nonce of that
    // address's redirect; a browser that reaches us directly may name its own address.
    bool hasNonce = GetInput(query, "k", nonce);
    const char *proof = address == clientAddress ? nullptr : (hasNonce ? nonce : "");
    char url[CAuthen::kUrlSize] = "";
    if (g_Authen.CheckSession(address, login.c_str(), url, proof)) {
      CBuf page;
      page.BufAlloc();
      CGILoggedConsole(url, page);
      SendPage(connection, page);
      return;
    }
  }
  connection.WriteText(kAuthAnswer404);
}

}  // namespace

namespace klv::auth {

void ServeAuthConnection(int socket, uint32_t clientAddress, SSL *ssl, const std::string &request) {
  if (ssl) {
    // The arrival read without waiting; the answer is written as it always was, each
    // write waiting at most the connection's 10-second send time-out.
    int flags = fcntl(socket, F_GETFL);
    if (flags >= 0) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
  }
  try {
    CConnection connection(socket, ssl);
    Serve(connection, ssl, clientAddress, request);
  } catch (CBlockingSocketException *e) {
    delete e;
  }
  if (ssl) {
    // The session goes into the context's cache, so the browser's next connection
    // resumes it instead of a full handshake.
    if (SSL_SESSION *session = SSL_get1_session(ssl)) {
      SSL_CTX_add_session(SSL_get_SSL_CTX(ssl), session);
      SSL_SESSION_free(session);
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
  }
}

}  // namespace klv::auth
