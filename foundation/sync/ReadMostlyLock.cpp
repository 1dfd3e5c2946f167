#include "foundation/sync/ReadMostlyLock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <stdlib.h>

#include "foundation/sync/SpinLock.h"

namespace {

long Membarrier(int command) {
#ifdef SYS_membarrier
  return syscall(SYS_membarrier, command, 0, 0);
#else
  (void)command;
  return -1;
#endif
}

// Registers the process for the expedited barrier once; false where the kernel (or a
// sandbox, or a tool that runs the program) does not offer it.
bool RegisterBarrier() {
  long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) ||
      !(commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
    return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

// Waits a little longer each time: readers hold the lock for a decision (microseconds),
// and a writer that finds one still inside should not take a core from it.
void Backoff(int &spins) {
  if (spins < 1000)
    CSpinLock::Wait(spins);
  else
    usleep(50);
  spins++;
}

}  // namespace

bool CReadMostlyLock::UsesProcessBarrier() {
  static const bool barrier = RegisterBarrier();
  return barrier;
}

CReadMostlyLock::CReadMostlyLock() : m_processBarrier(UsesProcessBarrier()) {}

int CReadMostlyLock::ThreadStripe() {
  static std::atomic<unsigned> next{0};
  thread_local int stripe =
      static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % kStripes);
  return stripe;
}

void CReadMostlyLock::LockSharedOtherwise() {
  int n = OwnThreadNumber();
  if (n < 0) {
    m_stripes[ThreadStripe()].m.lock_shared();
    return;
  }
  std::atomic<uint32_t> &count = m_readers[n].count;
  uint32_t held = count.load(std::memory_order_relaxed);
  if (held > 0) {
    // Taken again by a holder: the writer is waiting for this thread anyway.
    count.store(held + 1, std::memory_order_relaxed);
    return;
  }
  Enter(count);
  if (m_writing.load(std::memory_order_acquire)) WaitForWriter(count);
}

void CReadMostlyLock::UnlockSharedOtherwise() {
  int n = OwnThreadNumber();
  if (n < 0) {
    m_stripes[ThreadStripe()].m.unlock_shared();
    return;
  }
  std::atomic<uint32_t> &count = m_readers[n].count;
  count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

void CReadMostlyLock::WaitForWriter(std::atomic<uint32_t> &count) {
  do {
    count.store(0, std::memory_order_release);
    // The writer holds its mutex from its flag to its end: this waits it out.
    { std::lock_guard<std::mutex> writer(m_writer); }
    Enter(count);
  } while (m_writing.load(std::memory_order_acquire));
}

void CReadMostlyLock::lock() {
  m_writer.lock();
  m_writing.exchange(true, std::memory_order_seq_cst);
  if (m_processBarrier && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
    // Registered processes always get the barrier; without it readers could run beside
    // the writer, which no caller can survive.
    syslog(LOG_CRIT, "CReadMostlyLock: the process-wide memory barrier failed");
    abort();
  }
  for (Reader &r : m_readers)
    for (int spins = 0; r.count.load(std::memory_order_acquire) != 0;) Backoff(spins);
  for (Stripe &s : m_stripes) s.m.lock();
}

void CReadMostlyLock::unlock() {
  for (int i = kStripes - 1; i >= 0; i--) m_stripes[i].m.unlock();
  m_writing.store(false, std::memory_order_release);
  m_writer.unlock();
}
