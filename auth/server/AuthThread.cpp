#include "auth/server/AuthThread.h"

#include <unistd.h>

#include <utility>

#include "auth/server/AuthRequest.h"
#include "foundation/sync/ThreadNumber.h"
#include "foundation/system/ProgramSettings.h"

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

void AuthThread::wakeUp(int socket, uint32_t clientAddress, SSL *ssl, std::string request) {
  m_socket = socket;
  m_clientAddress = clientAddress;
  m_ssl = ssl;
  m_request = std::move(request);
  ++m_nUsed;
  CScopedLock lock(m_cs);
  m_busy = true;
  m_wake.Signal();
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
  for (;;) {
    {
      CScopedLock lock(m_cs);
      while (!m_busy && !m_stop) m_wake.Wait(m_cs);
      if (m_stop) return;
    }
    doit();
    // No thread number is kept between requests: the threads that decide need them.
    GiveBackThreadNumber();
    // Idle before the client sees the end of its answer: a client that sends its next
    // request as soon as the connection closes finds this worker free.
    int fd = m_socket;
    m_socket = -1;
    m_ssl = nullptr;
    m_request.clear();
    goToSleep();
    close(fd);
  }
}

void AuthThread::stop() {
  CScopedLock lock(m_cs);
  m_stop = true;
  m_wake.Signal();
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
  klv::auth::ServeAuthConnection(m_socket, m_clientAddress, m_ssl, m_request);
  return 0;
}
