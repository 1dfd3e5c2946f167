// CWorkerPool is the fixed set of threads that serve the protocol server's connections.
// Idle workers wait on a list; a counting semaphore of idle workers lets the accept
// loop wait until one is free before it accepts, so no connection is ever accepted
// that no worker could serve. Each worker runs the pool's job function on the argument
// handed to it and then rejoins the idle list.
//
// Locks: m_thrsig (the hand-over: a worker holds it from before it joins the idle list
// until its condition wait releases it) is always taken before m_mutex (idle list and
// counts). The pool owns its worker records; the jobs belong to the job function.
//
// The daemon's one pool lives until the process ends with _exit: Shutdown drops the idle
// workers but destroys no lock or semaphore that a busy worker may still touch. Tests
// end their own pools with StopAndJoin.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <vector>

namespace klv::service {

class CWorkerPool {
 public:
  typedef void (*JobFunc)(void *job);

  CWorkerPool();
  // Only a pool that was never started or has been stopped with StopAndJoin may be
  // destroyed.
  ~CWorkerPool();
  CWorkerPool(const CWorkerPool &) = delete;
  CWorkerPool &operator=(const CWorkerPool &) = delete;

  // Starts count workers that run job. 0, or -1 after logging when a worker cannot be
  // created (the workers already started keep running and serve).
  int Init(int count, JobFunc job);
  // Blocks until a worker is idle and reserves it for the next Dispatch.
  void WaitIdle();
  // WaitIdle without blocking: false when every worker is busy.
  bool TryWaitIdle();
  // Gives back a reservation that did not lead to a Dispatch (a failed accept).
  void PostIdle();
  // Hands job to the idle worker at the head of the list. Call only after WaitIdle.
  void Dispatch(void *job);
  // The stop of the process: no more hand-overs; the idle workers are dropped. Busy
  // workers are neither waited for nor stopped.
  void Shutdown();
  // Ends every worker once its job is done and waits for all of them (tests).
  void StopAndJoin();

  int Size() const { return m_numThr.load(); }
  int Created() const { return m_created.load(); }
  // Workers not on the idle list.
  int Busy();

 private:
  struct Worker {
    CWorkerPool *pool = nullptr;
    int number = 0;
    pthread_t thread{};
    pthread_cond_t cond;
    void *job = nullptr;
    bool hasJob = false;
    Worker *next = nullptr;
    Worker *prev = nullptr;
  };
  static void *ThreadMain(void *arg);
  void WorkerLoop(Worker *w);

  JobFunc m_job = nullptr;
  std::atomic<int> m_numThr{0};
  std::atomic<int> m_created{0};
  int m_numUsed = 0;  // guarded by m_mutex
  sem_t m_available;
  pthread_mutex_t m_mutex;
  pthread_mutex_t m_thrsig;
  Worker *m_head = nullptr;  // idle list, guarded by m_mutex
  Worker *m_tail = nullptr;
  std::vector<Worker *> m_all;
  bool m_stopping = false;  // guarded by m_thrsig
  bool m_shutdown = false;  // guarded by m_mutex
};

// The daemon's protocol worker pool.
CWorkerPool &ProtocolWorkerPool();

}  // namespace klv::service

// The classic entry points, on the daemon's pool.
int threadpool_init(int count, void (*job)(void *));
void threadpool_dispatch(void *job);
void threadpool_shutdown();
void threadpool_signal_handler(int sig);
