#include "service/server/WorkerPool.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "foundation/sync/ThreadNumber.h"
#include "foundation/system/ProgramSettings.h"

namespace klv::service {

namespace {

constexpr uint64_t kStopMark = ~0ULL;  // the event data of the stop eventfd
constexpr uint64_t kStateBits = 7;
constexpr int kConnShift = 3;

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t ConnOf(uint64_t word) {
  return static_cast<uint32_t>(word >> kConnShift);
}

uint64_t Word(uint32_t conn, uint64_t state) {
  return (static_cast<uint64_t>(conn) << kConnShift) | state;
}

}  // namespace

CWorkerPool::CWorkerPool() {
  sem_init(&m_available, 0, 0);
  sem_init(&m_rest, 0, 0);
}

CWorkerPool::~CWorkerPool() {
  if (m_stopEvent >= 0) close(m_stopEvent);
  if (m_epoll >= 0) close(m_epoll);
  sem_destroy(&m_available);
  sem_destroy(&m_rest);
}

bool CWorkerPool::StartThread(void *(*entry)(void *), pthread_t &thread) {
  if (pthread_create(&thread, ptattr, entry, this) != 0) {
    syslog(LOG_ERR, "thread_create error");
    return false;
  }
  m_threads.push_back(thread);
  return true;
}

int CWorkerPool::Init(int count, IPoolConnections *owner) {
  m_owner = owner;
  m_numThr = count;
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  m_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event stop{};
  stop.events = EPOLLIN;  // level-triggered: once written, every waiting worker sees it
  stop.data.u64 = kStopMark;
  if (count < 0 || !owner || m_epoll < 0 || m_stopEvent < 0 ||
      epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_stopEvent, &stop) != 0) {
    syslog(LOG_ERR, "threadpool_init cannot create threads");
    return -1;
  }
  cpu_set_t cpus;
  m_cores = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? std::max(1, CPU_COUNT(&cpus)) : 1;
  m_slots.reset(new Slot[static_cast<size_t>(count)]);
  m_slotCount = count;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = count - 1; i >= 0; i--) m_freeSlots.push_back(i);
  }
  pthread_t thread;
  if (!StartThread(TimerMain, thread)) return -1;
  for (int i = 0; i < count; i++) {
    if (!StartThread(WorkerMain, thread)) return -1;
    m_created++;
    sem_post(&m_available);
  }
  return 0;
}

void *CWorkerPool::WorkerMain(void *arg) {
  static_cast<CWorkerPool *>(arg)->WorkerLoop();
  return nullptr;
}

void *CWorkerPool::TimerMain(void *arg) {
  static_cast<CWorkerPool *>(arg)->TimerLoop();
  return nullptr;
}

void CWorkerPool::WorkerLoop() {
  for (;;) {
    epoll_event ev;
    int n;
    if (m_watchers.fetch_add(1) < WatchersWanted()) {
      // One of the workers asleep in the set: each arrival wakes one of them (the
      // sender's wake-up, no call from another worker).
      n = epoll_wait(m_epoll, &ev, 1, -1);
      const int watchers = m_watchers.fetch_sub(1) - 1;
      if (m_watchdogAsleep.load() && !Covered()) WakeWatchdog();
      // More is ready than this worker takes and no worker is left in the set: one
      // resting worker joins, while fewer workers are about than the process has cores.
      // (With one connection open, the one just reported is all there is.)
      int resting = m_resting.load();
      if (n == 1 && watchers == 0 && resting > 0 && m_created.load() - resting < m_cores &&
          m_open.load(std::memory_order_relaxed) > 1 && EventsPending())
        sem_post(&m_rest);
    } else {
      // Enough workers watch the set: take what is ready, or rest until called.
      m_watchers--;
      n = epoll_wait(m_epoll, &ev, 1, 0);
      if (n == 0) {
        // Until called this worker decides nothing: its thread number goes to the workers
        // about, whichever of the pool they are.
        GiveBackThreadNumber();
        m_resting++;
        if (m_watchdogAsleep.load() && !Covered()) WakeWatchdog();
        while (sem_wait(&m_rest) != 0 && errno == EINTR) {
        }
        m_resting--;
        if (m_stopping.load()) return;
        continue;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      syslog(LOG_ERR, "threadpool worker: epoll_wait error %d", errno);
      return;
    }
    if (n == 0) continue;
    if (ev.data.u64 == kStopMark || m_stopping.load() || m_shutdown.load()) return;
    uint32_t index = static_cast<uint32_t>(ev.data.u64);
    if (index >= static_cast<uint32_t>(m_slotCount)) continue;
    Slot &s = m_slots[index];
    if (!Take(s, static_cast<uint32_t>(ev.data.u64 >> 32))) continue;
    ServeTaken(static_cast<int>(index));
  }
}

void CWorkerPool::ServeTaken(int index) {
  Slot &s = m_slots[index];
  const uint32_t conn = ConnOf(s.word.load(std::memory_order_relaxed));
  for (;;) {
    m_progress.fetch_add(1, std::memory_order_relaxed);
    Served served = m_owner->Serve(s.job);
    if (served == Served::kOver || m_stopping.load()) {
      Finish(index);
      return;
    }
    // After the stop no message is taken up any more.
    if (served == Served::kAgain && !m_shutdown.load()) continue;
    s.idleSinceMs.store(NowMs(), std::memory_order_relaxed);
    uint64_t serving = Word(conn, kServing);
    if (s.word.compare_exchange_strong(serving, Word(conn, kWaiting), std::memory_order_release,
                                       std::memory_order_relaxed))
      return;
    // Bytes arrived while the message was served and their report was left to this
    // worker (kPending): read again before the connection waits, since the set will not
    // report those bytes once more.
    s.word.store(Word(conn, kServing), std::memory_order_relaxed);
    if (m_shutdown.load()) {
      s.word.store(Word(conn, kWaiting), std::memory_order_release);
      return;
    }
  }
}

bool CWorkerPool::EventsPending() {
  pollfd p{m_epoll, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

int CWorkerPool::WatchersWanted() {
  return std::min(m_cores, std::max(1, m_open.load(std::memory_order_relaxed)));
}

bool CWorkerPool::Covered() {
  return m_open.load() <= m_created.load() - m_resting.load();
}

void CWorkerPool::WakeWatchdog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timerWake.notify_one();
}

void CWorkerPool::WaitChanged() {
  WakeWatchdog();
}

bool CWorkerPool::Take(Slot &s, uint32_t conn) {
  // Ours while it waits. Reported while another thread serves it, or while the accept
  // thread adds it to the set, it stays that thread's, which reads again before it lets
  // the connection wait (kPending); a late event of an earlier connection, or a
  // connection the time-out thread took, is nobody's.
  uint64_t word = s.word.load(std::memory_order_acquire);
  for (;;) {
    if (word == Word(conn, kWaiting)) {
      if (s.word.compare_exchange_weak(word, Word(conn, kServing), std::memory_order_acquire))
        return true;
    } else if (word == Word(conn, kServing)) {
      if (s.word.compare_exchange_weak(word, Word(conn, kPending), std::memory_order_relaxed))
        return false;
    } else {
      return false;
    }
  }
}

void CWorkerPool::Finish(int index) {
  Slot &s = m_slots[index];
  {
    // The accept thread may still be asking the set about this descriptor (Dispatch):
    // it is removed and closed only after that.
    std::lock_guard<std::mutex> lock(s.handOver);
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, s.fd, nullptr);
  }
  void *job = s.job;
  s.fd = -1;
  s.job = nullptr;
  s.word.store(Word(ConnOf(s.word.load(std::memory_order_relaxed)), kFree),
               std::memory_order_release);
  m_owner->Release(job);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_freeSlots.push_back(index);
    m_open--;
  }
  sem_post(&m_available);
}

long long CWorkerPool::ExpireSilent() {
  long long wait = std::max(1, m_owner->IdleWaitMs());
  long long next = wait;
  long long now = NowMs();
  for (int i = 0; i < m_slotCount; i++) {
    Slot &s = m_slots[i];
    uint64_t word = s.word.load(std::memory_order_acquire);
    if ((word & kStateBits) != kWaiting) continue;
    long long left = s.idleSinceMs.load(std::memory_order_relaxed) + wait - now;
    if (left > 0) {
      next = std::min(next, left);
      continue;
    }
    if (s.word.compare_exchange_strong(word, Word(ConnOf(word), kServing),
                                       std::memory_order_acquire))
      Finish(i);
  }
  return next;
}

void CWorkerPool::TimerLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  uint64_t seen = m_progress.load();
  int quiet = 0;
  int covered = 0;
  long long nextSweep = 0;
  int sweptWith = 0;  // the wait of the last sweep: a shorter one moves the deadlines
  while (!m_stopping.load()) {
    long long now = NowMs();
    int wait = m_owner->IdleWaitMs();
    if (wait < sweptWith) nextSweep = 0;
    if (m_open > 0 && now >= nextSweep) {
      sweptWith = wait;
      lock.unlock();
      nextSweep = now + ExpireSilent();
      lock.lock();
      continue;
    }
    // Reported connections that no worker took for a whole tick: the workers about are
    // held by long messages and none sleeps in the set; one that rests joins.
    uint64_t progress = m_progress.load();
    bool pending = EventsPending();
    bool watched = m_watchers.load() > 0;
    if (pending && progress == seen && !watched && m_resting.load() > 0) sem_post(&m_rest);
    quiet = progress != seen || pending || !watched ? 0 : quiet + 1;
    covered = Covered() ? covered + 1 : 0;
    seen = progress;
    if (quiet < kQuietTicks && covered < kQuietTicks) {
      m_timerWake.wait_for(lock, std::chrono::milliseconds(kTickMs));
      continue;
    }
    // Quiet, and a worker sleeps in the set, which the kernel wakes for the next message;
    // or no more connections are open than workers are about, so that each connection
    // is being served or one of them returns to the set for it. Sleep until the next
    // sweep, or until that no longer holds: the worker that leaves the set, or goes to
    // rest, or a new connection, wakes this thread.
    m_watchdogAsleep.store(true);
    if ((quiet >= kQuietTicks && m_watchers.load() > 0) || Covered()) {
      if (m_open > 0)
        m_timerWake.wait_for(lock, std::chrono::milliseconds(std::max(1LL, nextSweep - now)));
      else
        m_timerWake.wait(lock);
    }
    m_watchdogAsleep.store(false);
    quiet = 0;
    covered = 0;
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

void CWorkerPool::Dispatch(int fd, void *job) {
  int index = -1;
  if (!m_shutdown.load() && !m_stopping.load()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_freeSlots.empty()) {
      index = m_freeSlots.back();
      m_freeSlots.pop_back();
      m_open++;
    }
  }
  if (index < 0) {
    m_owner->Release(job);
    sem_post(&m_available);
    return;
  }
  Slot &s = m_slots[index];
  const uint32_t conn = ConnOf(s.word.load(std::memory_order_relaxed)) + 1;
  s.fd = fd;
  s.job = job;
  s.idleSinceMs.store(NowMs(), std::memory_order_relaxed);
  // The accept thread holds the slot while it adds the socket: a report that comes
  // meanwhile is left to it (kPending).
  s.word.store(Word(conn, kServing), std::memory_order_release);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.u64 = (static_cast<uint64_t>(conn) << 32) | static_cast<uint32_t>(index);
  if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    syslog(LOG_ERR, "threadpool: epoll_ctl error %d", errno);
    Finish(index);
    return;
  }
  uint64_t serving = Word(conn, kServing);
  if (!s.word.compare_exchange_strong(serving, Word(conn, kWaiting), std::memory_order_release,
                                      std::memory_order_relaxed)) {
    // A worker was told of the first message meanwhile and left it to this thread, which
    // serves none: the connection waits, and the set, asked again, reports the bytes that
    // are there once more. A worker may take, serve and end the connection as soon as it
    // waits, before the set is asked: its Finish waits for the slot's lock, so that the
    // descriptor is not closed (and its number given to the next connection) before
    // this last use. The connection waits before the set is asked, since a report of a
    // connection that does not wait yet would be nobody's.
    std::lock_guard<std::mutex> lock(s.handOver);
    s.word.store(Word(conn, kWaiting), std::memory_order_release);
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
  }
  // One more connection may want one more worker in the set.
  int resting = m_resting.load();
  if (resting > 0 && m_created.load() - resting < WatchersWanted()) sem_post(&m_rest);
  // A new deadline, and the time-out thread may be waiting for a first connection.
  m_timerWake.notify_one();
}

void CWorkerPool::Shutdown() {
  if (m_created == 0) return;
  m_numThr = 0;
  m_shutdown = true;
}

void CWorkerPool::StopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_timerWake.notify_all();
  }
  if (m_stopEvent >= 0) {
    uint64_t one = 1;
    if (write(m_stopEvent, &one, sizeof(one)) != sizeof(one))
      syslog(LOG_ERR, "threadpool: stop event error %d", errno);
  }
  for (int i = 0; i < m_created; i++) sem_post(&m_rest);
  for (pthread_t t : m_threads) pthread_join(t, nullptr);
  m_threads.clear();
  for (int i = 0; i < m_slotCount; i++) {
    uint64_t word = m_slots[i].word.load(std::memory_order_acquire);
    if ((word & kStateBits) == kWaiting) {
      m_slots[i].word.store(Word(ConnOf(word), kServing), std::memory_order_relaxed);
      Finish(i);
    }
  }
}

int CWorkerPool::Busy() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open;
}

CWorkerPool &ProtocolWorkerPool() {
  // Never destroyed: busy workers may still use it while the process ends.
  static CWorkerPool *pool = new CWorkerPool;
  return *pool;
}

}  // namespace klv::service

void threadpool_shutdown() {
  klv::service::ProtocolWorkerPool().Shutdown();
}

void threadpool_signal_handler(int) {
  threadpool_shutdown();
}
