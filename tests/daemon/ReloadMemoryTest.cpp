// A reload gives back what it replaces: the daemon's start-up runs in this test process on
// a test installation, and the configuration is reloaded 500 times. What the process has
// allocated after 500 reloads is within a bound of what it had after 20: the tables and
// settings a reload replaces are freed (a daemon reloaded by an update every few minutes
// must not grow without end).
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "daemon/Startup.h"
#include "tests/daemon/InProcessDaemon.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TestDaemon.h"

#if defined(KLV_SANITIZED)
// The sanitizers' allocator counts what is allocated (freed blocks they keep aside for a
// while are not counted); every sanitizer runtime has it, not every compiler its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// The bytes the program has allocated and not freed.
size_t AllocatedBytes() {
#if defined(KLV_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// The process's resident size in kB (VmRSS), for the log: the sanitizers' allocators keep
// freed blocks aside for a while, so it is asserted on only through AllocatedBytes.
long ResidentKb() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof(line), f))
    if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

TEST(ReloadMemory, FiveHundredReloadsKeepWhatIsAllocated) {
  CTestInstallation inst;
  ASSERT_TRUE(inst.Ok()) << inst.Error();
  CScopedInstallDir dir(inst.Path());
  klvtest::PrepareInProcessDaemon(inst, "test_daemon");
  ASSERT_TRUE(klvtest::StartInProcessDaemon());
  klv::filter::CDecisionTables &tables = klvtest::DaemonCore().tables;
  for (int i = 0; i < 20; i++) ASSERT_EQ(ReloadAllConfiguration(tables), 1) << i;
  size_t after20 = AllocatedBytes();
  long resident20 = ResidentKb();
  for (int i = 20; i < 500; i++) ASSERT_EQ(ReloadAllConfiguration(tables), 1) << i;
  size_t after500 = AllocatedBytes();
  printf("allocated after 20 reloads: %zu bytes; after 500: %zu bytes (resident: %ld kB, %ld kB)\n",
         after20, after500, resident20, ResidentKb());
  // Other threads of the daemon allocate meanwhile too (the logs' buffers, the caches):
  // a few hundred kilobytes either way. A reload that kept 10 kB would add 4.8 MB.
  const size_t kBound = 2 * 1024 * 1024;
  EXPECT_LT(after500, after20 + kBound) << "grew by " << (after500 - after20) << " bytes";
}

}  // namespace
