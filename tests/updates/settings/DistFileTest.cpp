#include "updates/settings/DistFile.h"

#include <stdio.h>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"

namespace {

void WriteDist(const std::string &path, int lines) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  CDESCtl des;
  des.SetKey(KlvKeys().dist.c_str());
  for (int i = 0; i < lines; ++i) des.EncryptLine(f, ("line" + std::to_string(i)).c_str());
  fclose(f);
}

TEST(DistFile, ReadsEveryLine) {
  CTempDir dir;
  CScopedInstallDir inst(dir.Path());
  dir.Write("etc/x", "");
  WriteDist(dir.File("etc/dist.conf"), 17);
  DistFile d;
  ASSERT_TRUE(d.isLoaded());
  EXPECT_STREQ(d.getValue(DistFile::DISTRIBUTOR_CODE), "line1");
  EXPECT_STREQ(d.getValue(DistFile::PRODUCT), "line4");
  EXPECT_EQ(d.getValue(17), nullptr);
  EXPECT_EQ(d.getValue(-1), nullptr);
  EXPECT_STREQ(d.getAlternativeServer(2), "line16");
  EXPECT_EQ(d.getAlternativeServer(3), nullptr);
  char *path = d.getPath();
  EXPECT_EQ(std::string(path), dir.File("etc/dist.conf"));
  delete[] path;
}

TEST(DistFile, MissingOrDamagedFileIsNotLoaded) {
  CTempDir dir;
  CScopedInstallDir inst(dir.Path());
  EXPECT_FALSE(DistFile().isLoaded());
  WriteDist(dir.Write("etc/dist.conf", ""), 2);
  FILE *f = fopen(dir.File("etc/dist.conf").c_str(), "ab");
  fputs("\x09\x00\x00\x00xx", f);
  fclose(f);
  DistFile d;
  EXPECT_FALSE(d.isLoaded());
  EXPECT_EQ(d.getCount(), 2);
}

}  // namespace
