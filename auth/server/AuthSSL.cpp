/*
 * Sets up and runs the TLS side of the server. InitSSLContext builds the server context from the
 * key, the certificate chain and the authority list under the install path. When verifying, it
 * also attaches a second store of revocation lists as the context's extra data, which
 * verify_callback and crl_callback reach during each handshake through the SSL being verified.
 * NewServerSSL makes a connection on a socket with 10-second I/O time-outs, ContinueAcceptSSL
 * advances its handshake one step per call, and AcceptSSL runs it to the end. SSLLogAction
 * timestamps lines into the TLS log, and mywriteSSL writes a whole buffer.
 */
#include "auth/server/AuthSSL.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>

#include <string>

#include "foundation/net/BlockingSocket.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "process/logs/StopLog.h"

const char kServerKeyFile[] = "etc/serverkey.pem";
const char kServerCertFile[] = "etc/servercert.pem";
const char kCAListFile[] = "etc/calist.pem";
const char kCRLFile[] = "etc/crl.pem";

namespace {

constexpr int kIoTimeoutSeconds = 10;
// Lifetime in seconds of a cached session, given to SSL_CTX_set_timeout.
constexpr long kSessionTimeout = 300;
// The session-id context: the 32-bit integer 1 as the daemon has always written it.
const unsigned char kSessionIdContext[4] = {0x01, 0x00, 0x00, 0x00};

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The index of the revocation store among the context's extra data; the store is freed
// with the context.
void FreeRevocationStore(void *, void *store, CRYPTO_EX_DATA *, int, long, void *) {
  // Registered as the free callback of the index, so OpenSSL frees the store when it frees the
  // context that holds it.
  X509_STORE_free(static_cast<X509_STORE *>(store));
}

int RevocationStoreIndex() {
  // A function-local static: the index is allocated once per process on first use and shared by
  // InitSSLContext and the callbacks.
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeRevocationStore);
  return index;
}

// The revocation store of the context whose handshake is verifying in ctx; null when
// none was built.
X509_STORE *RevocationStoreOf(X509_STORE_CTX *ctx) {
  // OpenSSL keeps the SSL being handshaken in the store context under its own index; the
  // revocation store hangs on that SSL's context.
  SSL *ssl =
      static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return nullptr;
  return static_cast<X509_STORE *>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), RevocationStoreIndex()));
}

// A failed set-up step: its text to the system log and the TLS log, and no context.
SSL_CTX *Fail(SSL_CTX *ctx, const char *text, const char *sysText = nullptr) {
  // sysText lets the system log carry more than the TLS log, such as the path of the revocation
  // file.
  syslog(LOG_ERR, "%s", sysText ? sysText : text);
  SSLLogAction("ERROR", text);
  // Freeing ctx here lets every failing step of InitSSLContext return through Fail; the first step
  // passes null, which SSL_CTX_free ignores.
  SSL_CTX_free(ctx);
  return nullptr;
}

void Warn(int level, const char *tag, const char *text) {
  syslog(level, "%s", text);
  SSLLogAction(tag, text);
}

// The revocation list in store whose issuer is name; null when none (the caller frees).
X509_CRL *FindCRL(X509_STORE *store, X509_NAME *name) {
  // Lookups by subject go through a store context, so a temporary one is made over store.
  X509_STORE_CTX *lookup = X509_STORE_CTX_new();
  if (!lookup) return nullptr;
  X509_CRL *crl = nullptr;
  if (X509_STORE_CTX_init(lookup, store, nullptr, nullptr) == 1) {
    // The object returned belongs to the caller; the list is up-referenced before the object is
    // freed, so it survives for the caller, who frees that reference.
    X509_OBJECT *object = X509_STORE_CTX_get_obj_by_subject(lookup, X509_LU_CRL, name);
    if (object) {
      crl = X509_OBJECT_get0_X509_CRL(object);
      if (crl) X509_CRL_up_ref(crl);
      X509_OBJECT_free(object);
    }
  }
  X509_STORE_CTX_free(lookup);
  return crl;
}

}  // namespace

void SSLLogAction(const char *level, const char *text) {
  time_t now = KlvNow();
  struct tm tm;
  localtime_r(&now, &tm);
  char line[2048];
  snprintf(line, sizeof(line), "[%02d/%s/%d:%02d:%02d:%02d] [%s] [%s]", tm.tm_mday,
           kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
           level ? level : "-", text ? text : "Unknown message");
  // The line feed survives a cut line, so the next line still starts on its own.
  size_t n = strlen(line);
  // snprintf leaves at most 2,047 characters; cutting at 2,046 leaves room for the line feed and
  // the NUL.
  if (n > sizeof(line) - 2) n = sizeof(line) - 2;
  line[n] = '\n';
  line[n + 1] = '\0';
  g_SSLLog.Write(line);
  g_SSLLog.Flush();
}

SSL_CTX *InitSSLContext(bool verify) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return Fail(nullptr, "Error in SSL_CTX_new. SSL communication disabled.");
  // Only TLS 1.2 and newer; the library's default cipher lists.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_ALL);
  // Partial writes let SSL_write return after part of the data, which mywriteSSL loops over; the
  // moving-buffer mode lets a retried write pass a different pointer.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_BOTH);
  SSL_CTX_set_timeout(ctx, kSessionTimeout);

  const std::string key = KlvInstallPath(kServerKeyFile);
  const std::string cert = KlvInstallPath(kServerCertFile);
  const std::string calist = KlvInstallPath(kCAListFile);
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
    return Fail(ctx, "Error in SSL_CTX_use_RSAPrivateKey_file. SSL communication disabled.");
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1)
    return Fail(ctx, "Error in SSL_CTX_use_certificate_chain_file. SSL communication disabled.");
  // Checks that the key loaded first matches the certificate just loaded, so both loads must come
  // before it.
  if (SSL_CTX_check_private_key(ctx) != 1)
    return Fail(ctx, "SSL private key is invalid. SSL communication disabled.");
  if (SSL_CTX_load_verify_locations(ctx, calist.c_str(), nullptr) != 1)
    return Fail(ctx, "Error in SSL CA locations. SSL communication disabled.");
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), 0);
  STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(calist.c_str());
  if (!names) return Fail(ctx, "Error loading SSL CA list. SSL communication disabled.");
  // The names of the same file are sent to clients in the certificate request; the context takes
  // ownership of the list.
  SSL_CTX_set_client_CA_list(ctx, names);
  // Without verification the context never asks for a client certificate and builds no revocation
  // store; the errors queued by the loads are cleared.
  if (!verify) {
    ERR_clear_error();
    return ctx;
  }

  X509_STORE *revocation = X509_STORE_new();
  if (!revocation)
    return Fail(ctx, "Error in revocation_store allocation. SSL communication disabled.");
  // Until this succeeds the store is freed here; afterwards it belongs to the context and goes
  // with it in Fail.
  if (SSL_CTX_set_ex_data(ctx, RevocationStoreIndex(), revocation) != 1) {
    X509_STORE_free(revocation);
    return Fail(ctx, "Error in revocation_store allocation. SSL communication disabled.");
  }
  X509_LOOKUP *lookup = X509_STORE_add_lookup(revocation, X509_LOOKUP_file());
  if (!lookup)
    return Fail(ctx, "Error in revocation lookup struct allocation. SSL communication disabled.");
  const std::string crl = KlvInstallPath(kCRLFile);
  if (X509_LOOKUP_load_file(lookup, crl.c_str(), X509_FILETYPE_PEM) != 1) {
    std::string sysText = "Error in X509_LOOKUP_load_file. SSL communication disabled. File:" + crl;
    return Fail(ctx, "Error in X509_LOOKUP_load_file. SSL communication disabled.",
                sysText.c_str());
  }
  // Every client is asked for a certificate but none is required, since
  // SSL_VERIFY_FAIL_IF_NO_PEER_CERT is not set.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_callback);
  // OpenSSL needs a session-id context to resume sessions when peers are verified.
  SSL_CTX_set_session_id_context(ctx, kSessionIdContext, sizeof(kSessionIdContext));
  ERR_clear_error();
  return ctx;
}

int verify_callback(int ok, X509_STORE_CTX *ctx) {
  if (!ok) {
    int err = X509_STORE_CTX_get_error(ctx);
    char text[512];
    snprintf(text, sizeof(text), "SSL verify error:num=%d:%s", err,
             X509_verify_cert_error_string(err));
    Warn(LOG_ERR, "WARNING", text);
  }
  // The result of crl_callback is not used here; a revocation shows only as the error it sets on
  // ctx.
  if (RevocationStoreOf(ctx)) crl_callback(ctx);
  // Returning 1 keeps the handshake going whatever the check found.
  return 1;
}

int crl_callback(X509_STORE_CTX *ctx) {
  // cert is the certificate at the chain depth now being verified.
  X509_STORE *revocation = RevocationStoreOf(ctx);
  X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
  if (!revocation || !cert) return 1;

  // A list issued by this certificate (an authority of the chain) must be sound and
  // current, or every certificate it covers counts as revoked.
  if (X509_CRL *crl = FindCRL(revocation, X509_get_subject_name(cert))) {
    // First check: cert acting as an issuer. A list it signed must verify with its key and carry a
    // nextUpdate that is not yet past.
    const char *problem = nullptr;
    int error = X509_V_OK;
    EVP_PKEY *key = X509_get0_pubkey(cert);
    const ASN1_TIME *next = X509_CRL_get0_nextUpdate(crl);
    time_t now = KlvNow();
    if (!key || X509_CRL_verify(crl, key) <= 0) {
      problem = "Invalid signature on CRL. SSL communication rejected.";
      error = X509_V_ERR_CRL_SIGNATURE_FAILURE;
    } else if (!next) {
      problem = "Found CRL has invalid nextUpdate field. SSL communication rejected.";
      error = X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD;
    } else if (X509_cmp_time(next, &now) < 0) {
      problem =
          "Found CRL is expired - revoking all certificates until you get updated CRL. SSL "
          "communication rejected.";
      error = X509_V_ERR_CRL_HAS_EXPIRED;
    }
    X509_CRL_free(crl);
    if (problem) {
      Warn(LOG_ERR, "WARNING", problem);
      X509_STORE_CTX_set_error(ctx, error);
      ERR_clear_error();
      return 0;
    }
  }

  // Second check: cert acting as a subject. Its serial is looked up in the list filed under its
  // issuer's name; the loop stops at the first match.
  if (X509_CRL *crl = FindCRL(revocation, X509_get_issuer_name(cert))) {
    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
    STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl);
    bool listed = false;
    for (int i = 0; i < sk_X509_REVOKED_num(revoked) && !listed; ++i)
      listed = ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i)),
                                serial) == 0;
    X509_CRL_free(crl);
    if (listed) {
      long number = ASN1_INTEGER_get(serial);
      char issuer[256];
      X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof(issuer));
      char text[512];
      snprintf(text, sizeof(text),
               "Certificate with serial %ld (0x%lX) revoked per CRL from issuer. %s", number,
               static_cast<unsigned long>(number), issuer);
      Warn(LOG_ERR, "INFO", text);
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REVOKED);
      return 0;
    }
  }
  return 1;
}

SSL *NewServerSSL(SSL_CTX *ctx, int fd) {
  struct timeval timeout = {kIoTimeoutSeconds, 0};
  // These time-outs bound each blocking read and write on the socket, including the answer's
  // writes once ServeAuthConnection makes it blocking.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  SSL *ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1) {
    fprintf(stderr, "Error in SSL_set_fd.\n");
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  return ssl;
}

// Maps one handshake step to the gate's terms: 1 done, 0 wait until readable, 2 wait until
// writable, -1 failed.
int ContinueAcceptSSL(SSL *ssl) {
  int rc = SSL_accept(ssl);
  if (rc == 1) return 1;
  int error = SSL_get_error(ssl, rc);
  if (error == SSL_ERROR_WANT_READ) return 0;
  if (error == SSL_ERROR_WANT_WRITE) return 2;
  // A return of 0 is a controlled shutdown of the handshake; only a negative return has a library
  // error worth logging.
  if (rc < 0) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    syslog(LOG_ERR, "Internal Error SSL: %s", text);
  }
  ERR_clear_error();
  return -1;
}

SSL *AcceptSSL(SSL_CTX *ctx, int fd) {
  SSL *ssl = NewServerSSL(ctx, fd);
  if (!ssl) throw new CBlockingSocketException("Error in SSL_accept.");
  // A blocking descriptor never asks to wait: the handshake is done or has failed.
  if (ContinueAcceptSSL(ssl) == 1) return ssl;
  ERR_clear_error();
  SSL_free(ssl);
  throw new CBlockingSocketException("Error in SSL_accept.");
}

int mywriteSSL(SSL *ssl, const char *data, int length) {
  int written = 0, idle = 0;
  // With partial writes each SSL_write may send part of the data, and the loop goes on from data +
  // written: for a length of 5,000 with 4,096 sent first, the next call asks for 904.
  while (written < length) {
    int n = SSL_write(ssl, data + written, length - written);
    if (n < 0) {
      ERR_clear_error();
      return -1;
    }
    if (n == 0) {
      // SSL_write reports a closed or failed connection as 0 too; give up after a few.
      ERR_clear_error();
      // idle counts every zero return and is never reset, so the sixth one returns the short
      // count; WriteText then sees fewer bytes than it asked for.
      if (++idle > 5) return written;
      continue;
    }
    written += n;
  }
  return written;
}
