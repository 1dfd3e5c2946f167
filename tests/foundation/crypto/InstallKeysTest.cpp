/*
 * Tests the global install keys: the built-in defaults, and KlvLoadKeys, which reads keyword-value
 * lines and replaces only the keys a file names. TearDown restores the defaults after each test
 * because KlvKeys is process-wide state and a loaded file would otherwise leak into later tests.
 */
#include "foundation/crypto/InstallKeys.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

class InstallKeysTest : public ::testing::Test {
 protected:
  void TearDown() override { KlvResetKeys(); }
  CTempDir dir;
};

TEST_F(InstallKeysTest, DefaultsAreTheBuiltInKeys) {
  EXPECT_EQ(KlvKeys().package, "tanbu784");
  EXPECT_EQ(KlvKeys().uricode, "p29m8301");
  EXPECT_EQ(KlvKeys().dist, "t5wK8d2q");
  EXPECT_EQ(KlvKeys().dcagent, "k58rd17p");
  EXPECT_EQ(KlvKeys().logserver, "e73b48n6");
  EXPECT_EQ(KlvKeys().updateUser, "kelvane");
  EXPECT_EQ(KlvKeys().updatePassword, "r83w15m");
}

TEST_F(InstallKeysTest, AbsentFileKeepsDefaults) {
  // A file that does not exist is not an error and leaves every key at its default.
  EXPECT_TRUE(KlvLoadKeys(dir.File("keys.conf").c_str()));
  EXPECT_EQ(KlvKeys().package, "tanbu784");
}

TEST_F(InstallKeysTest, OverridesOnlyTheNamedKeys) {
  // '#' starts a comment anywhere on a line, blank lines are skipped, and update_host2 shows that
  // names with underscores map to their own fields.
  std::string path = dir.Write("keys.conf",
                               "# site keys\npackage abcd1234  # packages\n\n"
                               "update_password s3cret\nupdate_host2 127.0.0.1:8000\n");
  ASSERT_TRUE(KlvLoadKeys(path.c_str()));
  EXPECT_EQ(KlvKeys().package, "abcd1234");
  EXPECT_EQ(KlvKeys().updatePassword, "s3cret");
  EXPECT_EQ(KlvKeys().updateHost2, "127.0.0.1:8000");
  EXPECT_EQ(KlvKeys().updateHost, "updates.kelvane.net");
  EXPECT_EQ(KlvKeys().uricode, "p29m8301");
}

TEST_F(InstallKeysTest, BadFileChangesNothing) {
  // One file has an unknown keyword and one has a keyword with no value; in the first, the valid
  // line before the bad one is not applied either, so a load takes effect in full or not at all.
  const char *bad[] = {"package abcd1234\nunknown xyz\n", "package\n"};
  for (const char *text : bad) {
    std::string path = dir.Write("keys.conf", text);
    EXPECT_FALSE(KlvLoadKeys(path.c_str())) << text;
    EXPECT_EQ(KlvKeys().package, "tanbu784") << text;
  }
}
