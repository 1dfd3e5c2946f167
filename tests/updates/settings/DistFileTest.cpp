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

// The update request id (and the block page's code) from the file's lines: the time as a
// 32-bit number, the texts right-aligned in their widths, each cut at 1,000 characters.
TEST(DistFile, RequestIdFromTheLines) {
  CTempDir dir;
  CScopedInstallDir inst(dir.Path());
  dir.Write("etc/x", "");
  FILE *f = fopen(dir.File("etc/dist.conf").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  CDESCtl des;
  des.SetKey(KlvKeys().dist.c_str());
  for (const std::string &line : {std::string("x"), std::string("DST"), std::string("CODE"),
                                  std::string("ID"), std::string("PROD")})
    des.EncryptLine(f, line.c_str());
  fclose(f);
  DistFile d;
  ASSERT_TRUE(d.isLoaded());
  EXPECT_EQ(d.RequestId(1767607200, "5.27.15L"),
            "1767607200#      CODE#" + std::string(34, ' ') + "ID#PROD#  5.27.15L# DST#   1#590");
  // Past 2038 the time keeps the 32-bit form the id has always had.
  EXPECT_EQ(d.RequestId(static_cast<time_t>(4294967296LL) + 5, "v").substr(0, 11), "0000000005#");

  f = fopen(dir.File("etc/dist.conf").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const std::string &line : {std::string("x"), std::string("DST"), std::string("CODE"),
                                  std::string("ID"), std::string(1200, 'p')})
    des.EncryptLine(f, line.c_str());
  fclose(f);
  DistFile big;
  ASSERT_TRUE(big.isLoaded());
  std::string id = big.RequestId(1767607200, "5.27.15L");
  EXPECT_EQ(id.size(), 88u - 4u + 1000u) << id;
  EXPECT_NE(id.find("#" + std::string(1000, 'p') + "#  5.27.15L#"), std::string::npos);
}
