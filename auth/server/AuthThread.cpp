#include "auth/server/AuthThread.h"

#include <unistd.h>

#include "auth/server/AuthRequest.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"

using klv::foundation::SleepMs;

std::atomic<int> AuthThread::m_nCreated{0};
std::atomic<int> AuthThread::m_nUsed{0};

namespace {

void *AuthServerThreadFunction(void *arg) {
  static_cast<AuthThread *>(arg)->run();
  return nullptr;
}

}  // namespace

AuthThread::AuthThread() {
  ++m_nCreated;
}

void AuthThread::wakeUp(int socket, uint32_t clientAddress, SSL_CTX *ctx) {
  m_socket = socket;
  m_clientAddress = clientAddress;
  m_ctx = ctx;
  ++m_nUsed;
  CScopedLock lock(m_cs);
  m_busy = true;
}

bool AuthThread::isBusy() {
  CScopedLock lock(m_cs);
  return m_busy;
}

void AuthThread::goToSleep() {
  --m_nUsed;
  CScopedLock lock(m_cs);
  m_busy = false;
}

void AuthThread::run() {
  while (!m_stop) {
    SleepMs(50);
    if (!isBusy()) continue;
    doit();
    close(m_socket);
    m_socket = -1;
    goToSleep();
  }
}

void AuthThread::join() {
  if (m_running.exchange(false)) pthread_join(m_thread, nullptr);
}

void AuthThread::GetStat(int &created, int &used) {
  created = m_nCreated;
  used = m_nUsed;
}

int AuthServerThread::start() {
  // The shared attributes leave threads joinable, so that tests can stop and join a
  // worker; the daemon never does.
  int r = pthread_create(&m_thread, ptattr, AuthServerThreadFunction, this);
  m_running = r == 0;
  return r == 0;
}

int AuthServerThread::doit() {
  klv::auth::ServeAuthConnection(m_socket, m_clientAddress, m_ctx);
  return 0;
}
