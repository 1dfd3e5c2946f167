#include "service/server/WorkerPool.h"

#include <errno.h>
#include <syslog.h>

#include <new>

#include "foundation/system/ProgramSettings.h"

namespace klv::service {

CWorkerPool::CWorkerPool() {
  sem_init(&m_available, 0, 0);
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_mutex_init(&m_thrsig, nullptr);
}

CWorkerPool::~CWorkerPool() {
  for (Worker *w : m_all) {
    pthread_cond_destroy(&w->cond);
    delete w;
  }
  pthread_mutex_destroy(&m_thrsig);
  pthread_mutex_destroy(&m_mutex);
  sem_destroy(&m_available);
}

int CWorkerPool::Init(int count, JobFunc job) {
  m_job = job;
  m_numThr = count;
  for (int i = 1; i <= count; i++) {
    Worker *w = new (std::nothrow) Worker;
    if (!w) {
      syslog(LOG_ERR, "threadpool_init cannot create threads");
      return -1;
    }
    w->pool = this;
    w->number = i;
    pthread_cond_init(&w->cond, nullptr);
    pthread_mutex_lock(&m_mutex);
    m_numUsed++;
    pthread_mutex_unlock(&m_mutex);
    m_all.push_back(w);
    if (pthread_create(&w->thread, ptattr, ThreadMain, w) != 0) {
      m_all.pop_back();
      pthread_mutex_lock(&m_mutex);
      m_numUsed--;
      pthread_mutex_unlock(&m_mutex);
      pthread_cond_destroy(&w->cond);
      delete w;
      syslog(LOG_ERR, "thread_create error");
      return -1;
    }
    m_created++;
  }
  return 0;
}

void *CWorkerPool::ThreadMain(void *arg) {
  Worker *w = static_cast<Worker *>(arg);
  w->pool->WorkerLoop(w);
  return nullptr;
}

void CWorkerPool::WorkerLoop(Worker *w) {
  for (;;) {
    pthread_mutex_lock(&m_thrsig);
    if (m_stopping) {
      pthread_mutex_unlock(&m_thrsig);
      return;
    }
    pthread_mutex_lock(&m_mutex);
    m_numUsed--;
    w->next = nullptr;
    w->prev = m_tail;
    if (m_tail)
      m_tail->next = w;
    else
      m_head = w;
    m_tail = w;
    sem_post(&m_available);
    pthread_mutex_unlock(&m_mutex);
    // Holding m_thrsig until the wait releases it means a hand-over can never signal
    // a worker that is not waiting yet.
    while (!w->hasJob && !m_stopping) pthread_cond_wait(&w->cond, &m_thrsig);
    if (!w->hasJob) {
      pthread_mutex_unlock(&m_thrsig);
      return;
    }
    void *job = w->job;
    w->job = nullptr;
    w->hasJob = false;
    pthread_mutex_unlock(&m_thrsig);
    m_job(job);
  }
}

void CWorkerPool::WaitIdle() {
  while (sem_wait(&m_available) != 0 && errno == EINTR) {
  }
}

bool CWorkerPool::TryWaitIdle() {
  return sem_trywait(&m_available) == 0;
}

void CWorkerPool::PostIdle() {
  sem_post(&m_available);
}

void CWorkerPool::Dispatch(void *job) {
  pthread_mutex_lock(&m_thrsig);
  pthread_mutex_lock(&m_mutex);
  Worker *w = m_shutdown ? nullptr : m_head;
  if (w) {
    m_head = w->next;
    if (m_head)
      m_head->prev = nullptr;
    else
      m_tail = nullptr;
    w->next = w->prev = nullptr;
    w->job = job;
    w->hasJob = true;
    m_numUsed++;
  }
  pthread_mutex_unlock(&m_mutex);
  if (w) pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&m_thrsig);
}

void CWorkerPool::Shutdown() {
  if (m_created == 0) return;
  pthread_mutex_lock(&m_mutex);
  m_numThr = 0;
  m_shutdown = true;
  // The idle workers stay blocked in their wait for good; their records stay valid
  // until the process ends.
  m_head = m_tail = nullptr;
  pthread_mutex_unlock(&m_mutex);
}

void CWorkerPool::StopAndJoin() {
  pthread_mutex_lock(&m_thrsig);
  m_stopping = true;
  for (Worker *w : m_all) pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&m_thrsig);
  for (Worker *w : m_all) pthread_join(w->thread, nullptr);
  pthread_mutex_lock(&m_mutex);
  m_head = m_tail = nullptr;
  pthread_mutex_unlock(&m_mutex);
}

int CWorkerPool::Busy() {
  pthread_mutex_lock(&m_mutex);
  int n = m_numUsed;
  pthread_mutex_unlock(&m_mutex);
  return n;
}

CWorkerPool &ProtocolWorkerPool() {
  // Never destroyed: busy workers may still use it while the process ends.
  static CWorkerPool *pool = new CWorkerPool;
  return *pool;
}

}  // namespace klv::service

int threadpool_init(int count, void (*job)(void *)) {
  if (klv::service::ProtocolWorkerPool().Init(count, job) != 0) {
    syslog(LOG_ERR, "threadpool_init cannot create threads");
    return -1;
  }
  return 0;
}

void threadpool_dispatch(void *job) {
  klv::service::ProtocolWorkerPool().Dispatch(job);
}

void threadpool_shutdown() {
  klv::service::ProtocolWorkerPool().Shutdown();
}

void threadpool_signal_handler(int) {
  threadpool_shutdown();
}
