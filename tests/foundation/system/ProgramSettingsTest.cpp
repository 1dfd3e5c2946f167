/*
 * Checks the stack-size clamp, the shared thread attributes that SetLimits fills and
 * FreeLimitsMemory releases, and how KlvInstallPath joins a relative path to the install
 * directory.
 */
#include "foundation/system/ProgramSettings.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(ProgramSettings, StackSizeIsHeldBetweenBounds) {
  struct Case {
    size_t in, out;
  } cases[] = {
      {128 * 1024, MIN_KLV_STACK_SIZE},   {MIN_KLV_STACK_SIZE, MIN_KLV_STACK_SIZE},
      {512 * 1024, 512 * 1024},           {MAX_KLV_STACK_SIZE, MAX_KLV_STACK_SIZE},
      {64 * 1048576, MAX_KLV_STACK_SIZE},
  };
  for (const auto &c : cases) EXPECT_EQ(klv::foundation::ClampStackSize(c.in), c.out) << c.in;
#ifndef KLV_SANITIZED
  // Outside sanitized builds an 8 MiB request is expected to come back as 1 MiB.
  EXPECT_EQ(klv::foundation::ClampStackSize(8 * 1048576), 1048576u);
#endif
}

TEST(ProgramSettings, SetLimitsPreparesSharedAttributes) {
  SetLimits();
  ASSERT_EQ(ptattr, &tattr);
  size_t size = 0;
  ASSERT_EQ(pthread_attr_getstacksize(ptattr, &size), 0);
  EXPECT_GE(size, MIN_KLV_STACK_SIZE);
  EXPECT_LE(size, MAX_KLV_STACK_SIZE);
  FreeLimitsMemory();
  EXPECT_EQ(ptattr, nullptr);
}

TEST(ProgramSettings, InstallPathHasOneFallback) {
  char *saved = g_szInstallDir;
  g_szInstallDir = nullptr;
  // With no install directory set, the path is taken relative to the working directory; the saved
  // value is put back at the end.
  EXPECT_EQ(KlvInstallPath("etc/config.conf"), "./etc/config.conf");
  char dir[] = "/opt/kelvane";
  g_szInstallDir = dir;
  EXPECT_EQ(KlvInstallPath("etc/config.conf"), "/opt/kelvane/etc/config.conf");
  g_szInstallDir = saved;
}
