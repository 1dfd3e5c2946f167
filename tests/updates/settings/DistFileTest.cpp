#include "updates/settings/DistFile.h"

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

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

namespace {

// The id as one printf made it, for the comparison below.
std::string PrintedRequestId(const DistFile &d, time_t now, const char *version) {
  auto value = [&d](int i) {
    const char *v = d.getValue(i);
    return v ? v : "";
  };
  static const char kFormat[] = "%010d#%10.1000s#%36.1000s#%4.1000s#%10.1000s#%4.1000s#%4d#590";
  std::string out(8192, '\0');
  int n = snprintf(&out[0], out.size(), kFormat, static_cast<int32_t>(now),
                   value(DistFile::INSTALLATION_CODE), value(DistFile::INSTALLATION_ID),
                   value(DistFile::PRODUCT), version ? version : "",
                   value(DistFile::DISTRIBUTOR_CODE), 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

// The id is the printf text for every time, version and set of lines: negative and wrapped
// times, texts shorter than, as long as and longer than their widths, cut at 1,000
// characters, empty and missing lines.
TEST(DistFile, RequestIdIsThePrintfText) {
  CTempDir dir;
  CScopedInstallDir inst(dir.Path());
  dir.Write("etc/x", "");
  const std::vector<std::vector<std::string>> files = {
      {"x", "DST", "CODE", "ID", "PROD"},
      {"x", "D", "0123456789", std::string(36, 'i'), "PROD"},
      {"x", "DSTRB", "01234567890", std::string(37, 'i'), "PRODU"},
      {"x", std::string(1200, 'd'), std::string(1000, 'c'), std::string(1001, 'i'),
       std::string(999, 'p')},
      {"x", "", "", "", ""},
      {"x", "with blanks", "% and #", "\t", "\xc3\xa9"},
      {"x", "DST"},
      {},
  };
  const time_t times[] = {0,
                          1,
                          1767607200,
                          2147483647,
                          -1,
                          -2147483647 - 1,
                          static_cast<time_t>(4294967296LL) + 5,
                          static_cast<time_t>(4294967295LL),
                          static_cast<time_t>(3000000000LL)};
  const std::string versions[] = {
      "", "5.27.15L", "0123456789", "01234567890", std::string(1000, 'v'), std::string(1001, 'v')};
  // The id written over a text kept from one call to the next (long ids before short ones).
  std::string kept = "left over";
  for (const auto &lines : files) {
    FILE *f = fopen(dir.File("etc/dist.conf").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    CDESCtl des;
    des.SetKey(KlvKeys().dist.c_str());
    for (const std::string &line : lines) des.EncryptLine(f, line.c_str());
    fclose(f);
    DistFile d;
    ASSERT_EQ(d.getCount(), static_cast<int>(lines.size()));
    for (time_t t : times) {
      for (const std::string &v : versions) {
        EXPECT_EQ(d.RequestId(t, v.c_str()), PrintedRequestId(d, t, v.c_str())) << t << " " << v;
        d.RequestId(t, v.c_str(), kept);
        EXPECT_EQ(kept, PrintedRequestId(d, t, v.c_str())) << t << " " << v;
      }
      EXPECT_EQ(d.RequestId(t, nullptr), PrintedRequestId(d, t, nullptr)) << t;
    }
  }
}
