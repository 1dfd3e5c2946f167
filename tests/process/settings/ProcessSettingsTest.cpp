/*
 * Checks the compiled-in version string, the default port values, cinfo.protocol and that
 * g_bFiltroPreparado starts false.
 */
#include "process/settings/ProcessSettings.h"

#include <gtest/gtest.h>

TEST(ProcessSettings, DefaultsAndVersion) {
  EXPECT_STREQ(g_szVersion, "5.27.15L");
  EXPECT_EQ(g_WebPort, 10237);
  EXPECT_EQ(cinfo.port, 1344);
  EXPECT_EQ(cinfo.protocol, 2);
  EXPECT_FALSE(g_bFiltroPreparado.load());
}
