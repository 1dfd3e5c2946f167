/*
 * Tests CCheckedFile, a FILE owner whose Close reports whether all buffered data reached the file,
 * and whose ownership can move to another object or be handed back as a raw FILE pointer.
 */
#include "foundation/files/CheckedFile.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

TEST(CheckedFile, CloseReportsWhetherTheDataReachedTheFile) {
  CTempDir dir;
  CCheckedFile good(dir.File("a").c_str(), "w");
  ASSERT_TRUE(good.IsOpen());
  fputs("hello\n", good.Get());
  EXPECT_TRUE(good.Close());
  EXPECT_FALSE(good.IsOpen());
  // A second Close has nothing open and reports false.
  EXPECT_FALSE(good.Close());
  EXPECT_EQ(CTempDir::Read(dir.File("a")), "hello\n");

  // A full device takes the write into the buffer and fails at the flush.
  CCheckedFile full("/dev/full", "w");
  ASSERT_TRUE(full.IsOpen());
  fputs("lost\n", full.Get());
  EXPECT_FALSE(full.Close());

  CCheckedFile missing(dir.File("no/such/folder").c_str(), "r");
  EXPECT_FALSE(missing.IsOpen());
}

TEST(CheckedFile, MovesAndReleasesOwnership) {
  CTempDir dir;
  CCheckedFile a(dir.File("b").c_str(), "w");
  CCheckedFile b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  // After Release the caller owns the stream and must fclose it; the object no longer counts as
  // open.
  FILE *raw = b.Release();
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(fclose(raw), 0);
}
