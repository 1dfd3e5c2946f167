/*
 * Checks how CCategoryCause builds the suffix naming why a category was chosen. Each source mask
 * (SetLG, SetAU and so on) adds its tag in one fixed order, but only for a category that is also
 * set in the mask given to SetCat.
 */
#include "filter/categories/CategoryCause.h"

#include <string.h>

#include <gtest/gtest.h>

namespace {
CMask Of(int n) {
  CMask m;
  m.Set(n);
  return m;
}
}  // namespace

TEST(CategoryCause, SuffixesFollowTheSourcesInFixedOrder) {
  CCategoryCause c;
  c.SetCat(Of(3) | Of(4) | Of(5));
  c.SetLG(Of(3));
  c.SetAU(Of(3) | Of(6));
  c.SetAC(Of(3));
  c.SetLXD(Of(5));
  // A buffer of 27 bytes is the size the second test shows to be enough for every tag at once.
  char out[27];
  struct Case {
    int category;
    const char *cause;
  } cases[] = {
      {3, "-lg-au-ac"},           // several sources, in order
      {4, ""},                    // assigned, no source recorded
      {5, "-lxd"},      {6, ""},  // a source without being assigned gives nothing
      {200, ""},
  };
  for (const auto &k : cases) {
    // Filling the buffer with "junk" first shows that GetCause writes an empty string itself when
    // no tag applies.
    strcpy(out, "junk");
    EXPECT_EQ(c.GetCause(k.category, out), strlen(k.cause)) << k.category;
    EXPECT_STREQ(out, k.cause) << k.category;
  }
}

TEST(CategoryCause, EverySourceAtOnceFitsTwentySevenBytes) {
  CCategoryCause c;
  CMask m = Of(127);
  c.SetCat(m);
  c.SetLG(m);
  c.SetLGD(m);
  c.SetLR(m);
  c.SetLU(m);
  c.SetLX(m);
  c.SetLXD(m);
  c.SetAU(m);
  c.SetAC(m);
  char out[27];
  // The eight tags together come to 26 characters, for example -lg(3) plus -lgd(4) up to -ac(3),
  // and one more byte holds the terminator.
  EXPECT_EQ(c.GetCause(127, out), 26u);
  EXPECT_STREQ(out, "-lg-lgd-lr-lu-lx-lxd-au-ac");
  // A copy must keep every mask; LU is checked as one of them.
  CCategoryCause copy = c;
  EXPECT_TRUE(copy.GetLU().IsSet(127));
}
