#include "service/server/WorkerPool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

namespace {

using klv::service::CWorkerPool;

std::mutex g_mutex;
std::set<pthread_t> g_threads;
std::atomic<int> g_done{0};
std::atomic<bool> g_release{false};

// Holds its worker until released, recording which thread ran it.
void HoldingJob(void *) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_threads.insert(pthread_self());
  }
  for (int i = 0; i < 3000 && !g_release.load(); i++) usleep(1000);
  g_done++;
}

bool WaitFor(const std::function<bool()> &state) {
  for (int i = 0; i < 3000; i++) {
    if (state()) return true;
    usleep(2000);
  }
  return state();
}

}  // namespace

TEST(WorkerPool, DispatchesRunOnDistinctWorkersAndTheNextWaitsForAnIdleOne) {
  g_threads.clear();
  g_done = 0;
  g_release = false;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(4, HoldingJob), 0);
  EXPECT_EQ(pool.Size(), 4);
  EXPECT_EQ(pool.Created(), 4);
  for (int i = 0; i < 4; i++) {
    pool.WaitIdle();
    pool.Dispatch(nullptr);
  }
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_threads.size() == 4;
  }));
  EXPECT_EQ(pool.Busy(), 4);
  // No fifth worker is free until one of the four is idle again.
  EXPECT_FALSE(pool.TryWaitIdle());
  g_release = true;
  pool.WaitIdle();
  pool.Dispatch(nullptr);
  EXPECT_TRUE(WaitFor([] { return g_done.load() == 5; }));
  EXPECT_TRUE(WaitFor([&] { return pool.Busy() == 0; }));
  pool.StopAndJoin();
}

TEST(WorkerPool, AGivenBackReservationKeepsTheWorkerAvailable) {
  g_done = 0;
  g_release = true;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(1, HoldingJob), 0);
  // A failed accept gives its reservation back; the one worker is still there to serve.
  pool.WaitIdle();
  pool.PostIdle();
  pool.WaitIdle();
  pool.Dispatch(nullptr);
  EXPECT_TRUE(WaitFor([] { return g_done.load() == 1; }));
  pool.StopAndJoin();
}

TEST(WorkerPool, ShutdownDropsIdleWorkersWithoutDestroyingWhatBusyOnesUse) {
  g_done = 0;
  g_release = false;
  CWorkerPool pool;
  ASSERT_EQ(pool.Init(3, HoldingJob), 0);
  pool.WaitIdle();
  pool.Dispatch(nullptr);
  ASSERT_TRUE(WaitFor([&] { return pool.Busy() == 1; }));
  pool.Shutdown();
  EXPECT_EQ(pool.Size(), 0);
  // The busy worker finishes its job on the pool's intact locks.
  g_release = true;
  EXPECT_TRUE(WaitFor([] { return g_done.load() == 1; }));
  pool.StopAndJoin();
}
