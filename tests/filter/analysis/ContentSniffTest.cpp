#include "filter/analysis/ContentSniff.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

void Put(Bytes &b, size_t at, const std::string &s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  memcpy(b.data() + at, s.data(), s.size());
}

Bytes Avi() {
  Bytes b = B(std::string("RIFF\x10\0\0\0AVI LIST", 16));
  return b;
}

Bytes Zip(const std::string &name) {
  Bytes b(30, 0);
  Put(b, 0, "PK\x03\x04");
  b[26] = static_cast<unsigned char>(name.size());
  Put(b, 30, name);
  Put(b, b.size(), "payload");
  return b;
}

// An "MZ" file with '@' at 24 and a new header at offset 0x80.
Bytes Exe(const std::string &sig, int flagOffset, unsigned char flag) {
  Bytes b(0x80 + 64, 0);
  Put(b, 0, "MZ");
  b[24] = 0x40;
  b[60] = 0x80;
  b[61] = 0x00;
  Put(b, 0x80, sig);
  b[0x80 + flagOffset] = flag;
  return b;
}

Bytes Mpeg(bool withPicture) {
  Bytes b = B(std::string("\0\0\0\x01\xB3\x16\x00\xF0\0\0\x01\xB8\x11\x22\x33\x44", 16));
  if (withPicture)
    Put(b, b.size(), std::string("\0\0\x01\x00\x09", 5));
  else
    Put(b, b.size(), std::string("\0\0\x01\xB5\x09", 5));
  return b;
}

// Frames of MPEG-1 layer III at 128 kbit/s, 44.1 kHz: frame length 417 by the detector's formula.
Bytes Mp3(size_t size, unsigned char second = 0xFB, int distance = 417) {
  Bytes b(size, 0x55);
  for (size_t pos = 0; pos + 2 < size; pos += distance + (pos == 0 ? 2 : 0)) {
    b[pos] = 0xFF;
    b[pos + 1] = second;
    b[pos + 2] = 0x90;
  }
  return b;
}

std::unique_ptr<unsigned char[]> Exact(const Bytes &b, size_t n) {
  std::unique_ptr<unsigned char[]> p(new unsigned char[n ? n : 1]);
  if (n) memcpy(p.get(), b.data(), n);
  return p;
}

}  // namespace

TEST(ContentSniff, RecognisesEachFixture) {
  EXPECT_TRUE(IsAVI(Avi().data(), Avi().size()));
  EXPECT_FALSE(IsAVI(Zip("a.txt").data(), Zip("a.txt").size()));
  Bytes z = Zip("a.tar.gz");
  EXPECT_TRUE(IsZip(z.data(), z.size()));
  EXPECT_FALSE(IsZip(z.data(), 4));  // needs more than the signature
  Bytes m = Mpeg(true);
  EXPECT_TRUE(IsMPEG(m.data(), m.size()));
  Bytes mNo = Mpeg(false);
  EXPECT_FALSE(IsMPEG(mNo.data(), mNo.size()));
}

TEST(ContentSniff, ExecutableFlags) {
  struct Case {
    const char *what;
    Bytes bytes;
    bool exe;
  } cases[] = {
      {"PE program", Exe(std::string("PE\0\0", 4), 23, 0x01), true},
      {"PE dll", Exe(std::string("PE\0\0", 4), 23, 0x21), false},
      {"NE program", Exe("NE", 13, 0x02), true},
      {"NE library", Exe("NE", 13, 0x82), false},
      {"unknown new header", Exe("LE", 13, 0), false},
  };
  for (const auto &c : cases) EXPECT_EQ(IsExe(c.bytes.data(), c.bytes.size()), c.exe) << c.what;

  Bytes plain(40, 0);
  Put(plain, 0, "MZ");
  plain[24] = 0x12;  // not '@': a program whatever follows
  EXPECT_TRUE(IsExe(plain.data(), plain.size()));
  // A new-header offset pointing past the buffer is not read.
  Bytes far = Exe(std::string("PE\0\0", 4), 23, 0);
  far[60] = 0xFF;
  far[61] = 0xFF;
  EXPECT_FALSE(IsExe(far.data(), far.size()));
}

TEST(ContentSniff, ZipExtension) {
  struct Case {
    const char *name;
    const char *ext;  // null: none
  } cases[] = {{"a.tar.gz", "gz"}, {"README", nullptr}, {"dir/file.", ""}, {"x.exe", "exe"}};
  for (const auto &c : cases) {
    Bytes z = Zip(c.name);
    char *ext = GetZipExt(z.data(), z.size());
    if (c.ext) {
      ASSERT_NE(ext, nullptr) << c.name;
      EXPECT_STREQ(ext, c.ext);
    } else {
      EXPECT_EQ(ext, nullptr) << c.name;
    }
    delete[] ext;
  }
  // A name announced longer than the buffer gives nothing.
  Bytes z = Zip("a.tar.gz");
  EXPECT_EQ(GetZipExt(z.data(), 30 + 5), nullptr);
}

TEST(ContentSniff, Mp3Frames) {
  Bytes mp3 = Mp3(1200);
  EXPECT_EQ(es_mp3(mp3.data(), mp3.size()), 1);
  // 999 bytes are never enough, 1,000 may be.
  Bytes short999 = Mp3(999);
  EXPECT_EQ(es_mp3(short999.data(), short999.size()), 0);
  Bytes just1000 = Mp3(1000);
  EXPECT_EQ(es_mp3(just1000.data(), just1000.size()), 1);
  // MPEG-2 headers (FF F3) are found by the second pass.
  Bytes mpeg2 = Mp3(1200, 0xF3, 261);
  EXPECT_EQ(es_mp3(mpeg2.data(), mpeg2.size()), 1);
  // Headers at a wrong distance are not frames.
  Bytes wrong = Mp3(2000, 0xFB, 700);
  EXPECT_EQ(es_mp3(wrong.data(), wrong.size()), 0);
  // Noise without sync bytes.
  Bytes noise(2000, 0x41);
  EXPECT_EQ(es_mp3(noise.data(), noise.size()), 0);
  // PDF and big-endian TIFF are excluded even with frames inside.
  for (std::string head : {std::string("%PDF"), std::string("MM\0*", 4), std::string("II\0*", 4)}) {
    Bytes b = Mp3(1200 + 4);
    b.insert(b.begin(), head.begin(), head.end());  // frames still follow
    EXPECT_EQ(es_mp3(b.data(), b.size()), 0) << head;
    b[0] = 'X';
    EXPECT_EQ(es_mp3(b.data(), b.size()), 1) << head;
  }
}

// Every prefix of every fixture, copied into a buffer of exactly that size, so that the
// address sanitizer catches any read past the end.
TEST(ContentSniff, EveryPrefixStaysInsideTheBuffer) {
  std::vector<Bytes> fixtures = {Avi(),
                                 Zip("a.tar.gz"),
                                 Exe(std::string("PE\0\0", 4), 23, 0x01),
                                 Exe("NE", 13, 0x82),
                                 Mpeg(true),
                                 Mp3(1200),
                                 Mp3(1200, 0xF3, 261)};
  for (const Bytes &f : fixtures) {
    for (size_t n = 0; n <= f.size(); ++n) {
      auto p = Exact(f, n);
      int len = static_cast<int>(n);
      IsAVI(p.get(), len);
      IsZip(p.get(), len);
      IsExe(p.get(), len);
      IsMPEG(p.get(), len);
      delete[] GetZipExt(p.get(), len);
      es_mp3(p.get(), len);
    }
  }
}
