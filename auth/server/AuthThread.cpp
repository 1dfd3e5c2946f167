/*
 * Keeps one set of worker counts for all authentication workers, and on each connection passes the
 * request and TLS connection that arrived to ServeAuthConnection.
 */
#include "auth/server/AuthThread.h"

#include "auth/server/AuthArrival.h"
#include "auth/server/AuthRequest.h"

namespace {

klv::web::CWorkerCounts g_authCounts;

}  // namespace

AuthThread::AuthThread() : CWebWorker(g_authCounts) {}

void AuthThread::GetStat(int &created, int &used) {
  g_authCounts.Get(created, used);
}

std::unique_ptr<klv::foundation::IArrival> AuthServerThread::Serve(
    int fd, const sockaddr_in &peer, std::unique_ptr<klv::foundation::IArrival> arrival) {
  // The gate of AuthServer.cpp only ever begins a CAuthArrival, so this cast matches.
  auto &request = static_cast<klv::auth::CAuthArrival &>(*arrival);
  SSL *ssl = request.TakeSSL();
  klv::auth::ServeAuthConnection(fd, peer.sin_addr.s_addr, ssl, request.TakeRequest());
  return nullptr;
}
