#include "auth/agents/CheckerProc.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "auth/agents/ListDCServer.h"
#include "auth/sessions/Authen.h"
#include "foundation/containers/PtrList.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/sync/Thread.h"

namespace klv::auth {
namespace {

std::atomic<int> g_interval{20};
std::atomic<int> g_running{0};
std::atomic<long> g_polls{0};

// Wake-ups: a generation number that grows with every WakeCheckers.
std::mutex g_wakeMutex;
std::condition_variable g_wake;
unsigned long long g_generation = 0;

unsigned long SelfId() {
  return static_cast<unsigned long>(pthread_self());
}

bool StillListed(unsigned long self) {
  std::unique_ptr<CDCServer> agent(g_DCServers.GetDC(self));
  return agent != nullptr;
}

// Sleeps one interval. False as soon as a wake-up finds the checker no longer listed.
bool Sleep(unsigned long self) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CheckerInterval());
  std::unique_lock<std::mutex> lock(g_wakeMutex);
  unsigned long long seen = g_generation;
  for (;;) {
    if (!g_wake.wait_until(lock, deadline, [&] { return g_generation != seen; })) return true;
    seen = g_generation;
    lock.unlock();
    bool listed = StillListed(self);
    lock.lock();
    if (!listed) return false;
  }
}

void EmptyLogons(CPtrList &list) {
  while (!list.IsEmpty()) delete static_cast<stLogonRecord *>(list.RemoveHead());
}

}  // namespace

int CheckerInterval() {
  return g_interval.load(std::memory_order_relaxed);
}

void SetCheckerInterval(int seconds) {
  g_interval.store(seconds > 0 ? seconds : 1, std::memory_order_relaxed);
}

void WakeCheckers() {
  {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    ++g_generation;
  }
  g_wake.notify_all();
}

int RunningCheckers() {
  return g_running.load();
}

long CheckerPolls() {
  return g_polls.load();
}

bool StartChecker(unsigned long *id) {
  ++g_running;
  if (CreateThread(nullptr, 0, CheckerThread, nullptr, 0, id)) return true;
  --g_running;
  return false;
}

}  // namespace klv::auth

void *CheckerThread(void *) {
  using namespace klv::auth;
  const unsigned long self = SelfId();
  // The connection stays open from poll to poll; the error latch too, so an outage is
  // logged once however many polls it lasts.
  CBlockingSocket connection;
  bool latch = false;
  CPtrList logons;
  for (;;) {
    // Read before the copy, so that a reset after it keeps the agent's marker at 0, and
    // a Clear of the sessions after it drops this poll's logons (the agent may be gone).
    const uint64_t resets = g_DCServers.TimerResets();
    const uint64_t clears = g_Authen.ClearCount();
    std::unique_ptr<CDCServer> agent(g_DCServers.GetDC(self));
    if (!agent) break;
    agent->SetEstadoError(latch);
    uint32_t marker = agent->GetDCTimer();
    uint32_t newMarker = marker;
    if (agent->GetNewLogons(marker, connection, newMarker, logons)) {
      while (!logons.IsEmpty()) {
        auto *logon = static_cast<stLogonRecord *>(logons.RemoveHead());
        g_Authen.AddUserIP(logon->user, logon->address, clears);  // takes the name
        logon->user = nullptr;
        delete logon;
      }
      g_DCServers.SetCheckerTimer(self, newMarker, resets);
    }
    latch = agent->GetEstadoError();
    ++g_polls;
    EmptyLogons(logons);
    agent.reset();
    if (!Sleep(self)) break;
  }
  try {
    connection.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }
  --g_running;
  return nullptr;
}
