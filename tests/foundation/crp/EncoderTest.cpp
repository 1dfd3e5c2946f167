/*
 * Tests the block encoding layer: the CKeyStream cipher, Lzrw1 compression, and Encoder through
 * its StringEncoder (memory) and FileEncoder (FILE) forms. A writer collects lines and flushes
 * them as blocks. Each block holds a magic string, an enciphered 11-character length field, and a
 * payload that is compressed with LZRW1 and then enciphered. A reader takes blocks apart, reads
 * input without the magic as plain text, and keeps the first error code it meets. Known-answer
 * tests pin down the key table and one whole block. HandBlock builds blocks with chosen length
 * fields, and a Python model checks both directions against the C++ code.
 */
#include "foundation/crp/Encoder.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/Lzrw1.h"
#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/KeyStream.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/TempDir.h"

namespace {

const unsigned char *K(const char *key) {
  // Keys are written as text, but the encoder takes unsigned bytes.
  return reinterpret_cast<const unsigned char *>(key);
}
const unsigned char *kKey = K("tanbu784");

std::string Hex(const std::string &s) {
  // Writes each byte as two lowercase digits, high nibble first; for example, byte 0x4e becomes
  // "4e".
  static const char *d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Encodes lines (each followed by "\n") as one block.
std::string EncodeLines(const std::vector<std::string> &lines, const unsigned char *key = kKey) {
  // Every line is queued first, and the single flush writes them out as one block. getString then
  // holds every byte written so far.
  StringEncoder w(key);
  for (const auto &l : lines) EXPECT_EQ(w.putLine(l.data(), l.size()), 0);
  EXPECT_EQ(w.flush(), 0);
  return std::string(w.getString(), w.getStringLen());
}

struct ReadResult {
  std::vector<std::string> lines;
  int code = 0;  // 0, or the error code that ended the read
};

ReadResult ReadAll(std::string data, const unsigned char *key = kKey) {
  // The data is taken by value so the reader works on its own copy.
  StringEncoder r(key, &data[0], static_cast<unsigned int>(data.size()), true, true);
  ReadResult res;
  std::string line;
  int rc;
  int guard = 0;
  while ((rc = r.nextLine(line)) == 1 && ++guard < 10000000) res.lines.push_back(line);
  res.code = rc;
  return res;
}

// A block built by hand: magic, a length field of our choosing, a payload.
std::string HandBlock(const std::string &field11, const std::string &payload,
                      const unsigned char *key = kKey) {
  // A single fresh key stream enciphers the field and then the payload, so the payload continues
  // from position 11, as in a real block. The magic is not enciphered.
  klv::foundation::CKeyStream ks(key);
  std::string f = field11, p = payload;
  ks.Encipher(reinterpret_cast<unsigned char *>(&f[0]), f.size());
  if (!p.empty()) ks.Encipher(reinterpret_cast<unsigned char *>(&p[0]), p.size());
  return std::string(reinterpret_cast<const char *>(Encoder::kMagic), 7) + f + p;
}

}  // namespace

TEST(KeyStream, StretchIsFrozen) {
  // Known answers: these bytes are in every stored package; they never change.
  klv::foundation::CKeyStream ks(K("tanbu784"));
  // Only the first 32 table bytes are frozen here; the loop then checks that no entry of the full
  // table is zero.
  std::string t(reinterpret_cast<const char *>(ks.Table()), 32);
  EXPECT_EQ(Hex(t), "74616e627537383444057111f710d11766cc8f7e7f654ce39ceb55df047b16f7");
  for (int i = 0; i < klv::foundation::kKeyStreamTable; ++i) EXPECT_NE(ks.Table()[i], 0) << i;
  // Each use moves the byte by the step and the position wraps at 128.
  unsigned char b[130] = {0};
  unsigned char first = ks.Table()[0];
  // Enciphering a zero byte gives minus the table byte, so the cipher subtracts. Byte 128 wraps
  // back to entry 0, which has moved by kKeyStreamStep since its first use. After 130 bytes the
  // position is 130 mod 128, which is 2.
  ks.Encipher(b, 130);
  EXPECT_EQ(b[0], static_cast<unsigned char>(-first));
  EXPECT_EQ(b[128], static_cast<unsigned char>(-(first + klv::foundation::kKeyStreamStep)));
  EXPECT_EQ(ks.Position(), 2);
}

TEST(KeyStream, DecipherUndoesEncipherAndKeysDiffer) {
  std::string text = "any bytes \x01\xff at all";
  std::string a = text, b = text;
  // k1 and k2 are separate objects with the same key, each starting at position 0, so k2 can undo
  // k1.
  klv::foundation::CKeyStream k1(K("tanbu784")), k2(K("tanbu784")), k3(K("p29m8301"));
  k1.Encipher(reinterpret_cast<unsigned char *>(&a[0]), a.size());
  k3.Encipher(reinterpret_cast<unsigned char *>(&b[0]), b.size());
  EXPECT_NE(a, b);
  k2.Decipher(reinterpret_cast<unsigned char *>(&a[0]), a.size());
  EXPECT_EQ(a, text);
}

TEST(Encoder, GoldenBlock) {
  // The whole encoded form of a short text, frozen (key stream + LZRW1 + block layout).
  std::string enc = EncodeLines({"hello hello hello hello", "world"});
  EXPECT_EQ(Hex(enc),
            "637270312e3000acbfb2beabe9e8ecdc2dc1ef09f02f299a9cd6eeed0ad42c6a84b5986bf756"
            "6d22");
}

TEST(Lzrw1, RoundTripsAndStoresIncompressible) {
  std::mt19937 rng(7);
  std::vector<std::string> inputs = {"", "a", "abcabcabcabcabcabcabcabcabcabcabcabc",
                                     std::string(100000, 'x')};
  std::string noise(5000, 0);
  for (auto &c : noise) c = static_cast<char>(rng());
  inputs.push_back(noise);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of text\n";
  inputs.push_back(text);
  for (const auto &in : inputs) {
    // Compression needs kLzrw1DstExtra bytes beyond the input size.
    std::vector<uint8_t> out(in.size() + klv::foundation::kLzrw1DstExtra);
    uint32_t n = klv::foundation::Lzrw1Compress(reinterpret_cast<const uint8_t *>(in.data()),
                                                in.size(), out.data());
    // Even incompressible input grows by at most 4 bytes: the flag word in front of the stored
    // copy.
    EXPECT_LE(n, in.size() + 4);
    // The decompress buffer is generous because the decoder needs spare room past its output; see
    // the capacity check at the end of the next test.
    std::vector<uint8_t> back(in.size() * 9 + 64);
    uint32_t got = 0;
    ASSERT_EQ(klv::foundation::Lzrw1Decompress(out.data(), n, back.data(), back.size(), &got),
              klv::foundation::kLzrw1Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data()), got), in);
  }
  std::vector<uint8_t> out(noise.size() + klv::foundation::kLzrw1DstExtra);
  klv::foundation::Lzrw1Compress(reinterpret_cast<const uint8_t *>(noise.data()), noise.size(),
                                 out.data());
  // Random bytes do not compress, so flag 1 marks the payload as stored.
  EXPECT_EQ(out[0], 1);  // stored
}

TEST(Lzrw1, DecoderRefusesBadPayloads) {
  struct Case {
    std::vector<uint8_t> payload;
    int rc;
  } cases[] = {
      {{0, 0, 0}, klv::foundation::kLzrw1Bad},                       // shorter than the flag
      {{7, 0, 0, 0, 'a'}, klv::foundation::kLzrw1Bad},               // unknown flag
      {{0, 0, 0, 0, 0x00}, klv::foundation::kLzrw1Bad},              // half a control word
      {{0, 0, 0, 0, 0x00, 0x00}, klv::foundation::kLzrw1Bad},        // control word with no item
      {{0, 0, 0, 0, 0x01, 0x00, 0x20}, klv::foundation::kLzrw1Bad},  // half a copy item
      {{0, 0, 0, 0, 0x01, 0x00, 0x20, 0x01},
       klv::foundation::kLzrw1Bad},  // copy before the output start
      {{0, 0, 0, 0, 0x02, 0x00, 'a', 0x20, 0x00}, klv::foundation::kLzrw1Bad},  // offset 0
      {{0, 0, 0, 0, 0x02, 0x00, 'a', 0x0F, 0x01}, klv::foundation::kLzrw1Ok},  // 'a' then 16 copies
      {{0, 0, 0, 0}, klv::foundation::kLzrw1Ok},                               // empty
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> out(256);
    uint32_t got = 0;
    EXPECT_EQ(klv::foundation::Lzrw1Decompress(c.payload.data(), c.payload.size(), out.data(),
                                               out.size(), &got),
              c.rc);
  }
  // Room: 17 bytes out need a capacity above 33 (more than 16 left after the last item).
  std::vector<uint8_t> p = {0, 0, 0, 0, 0x02, 0x00, 'a', 0x0F, 0x01};
  std::vector<uint8_t> out(64);
  uint32_t got = 0;
  // With a capacity of 33 the decoder returns kLzrw1NoRoom instead of writing past the buffer.
  EXPECT_EQ(klv::foundation::Lzrw1Decompress(p.data(), p.size(), out.data(), 33, &got),
            klv::foundation::kLzrw1NoRoom);
  EXPECT_EQ(klv::foundation::Lzrw1Decompress(p.data(), p.size(), out.data(), 34, &got),
            klv::foundation::kLzrw1Ok);
  EXPECT_EQ(got, 17u);
}

TEST(Encoder, LinesRoundTripAcrossBlocks) {
  StringEncoder w(kKey);
  w.putLine("first", 5);
  w.putLine("", 0);  // an empty line
  w.putLine("crlf\r", 5);
  EXPECT_EQ(w.flush(), 0);
  EXPECT_EQ(w.flush(), 0);  // nothing waits: nothing written
  unsigned int oneBlock = w.getStringLen();
  EXPECT_EQ(w.putBuffer("split li", 8), 0);  // a line cut between two blocks
  EXPECT_EQ(w.putBuffer("ne\nlast", 7), 0);  // the last line has no line feed
  EXPECT_GT(w.getStringLen(), oneBlock);
  std::string enc(w.getString(), w.getStringLen());

  ReadResult r = ReadAll(enc);
  EXPECT_EQ(r.code, 0);
  // The stray carriage return in "crlf\r" is dropped on reading. The line that was cut between
  // blocks comes back whole, and the last line is returned without needing a line feed.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "", "crlf", "split line", "last"}));

  // The loaders' interface: getLineLength is 0 at the empty line.
  StringEncoder rd(kKey, &enc[0], enc.size(), true, true);
  EXPECT_TRUE(rd.isBlocks());
  EXPECT_EQ(rd.getLineLength(), 5);
  char small[5], big[64];
  EXPECT_EQ(rd.getLine(small, sizeof small), 0);  // one byte too small: line stays
  EXPECT_EQ(rd.getLine(big, sizeof big), 5);
  EXPECT_STREQ(big, "first");
  // The line after "first" is empty, so the length is 0 while eof is still false; only eof tells
  // the two cases apart.
  EXPECT_EQ(rd.getLineLength(), 0);
  EXPECT_FALSE(rd.eof());
}

TEST(Encoder, PlainTextPassesThrough) {
  CTempDir dir;
  std::string text;
  // The text runs past 70000 bytes with CRLF line ends, so it is read in several kPlainPiece
  // chunks.
  for (int i = 0; text.size() < 70000; ++i) text += "plain line " + std::to_string(i) + "\r\n";
  text += "tail";
  std::string path = dir.Write("plain.txt", text);
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  FileEncoder r(kKey, f, true, true);
  EXPECT_FALSE(r.isBlocks());
  // Without the magic the reader works in plain mode, and getBuffer gives the size of the piece it
  // reads at a time.
  EXPECT_EQ(r.getBuffer(nullptr, 0), static_cast<int>(Encoder::kPlainPiece));
  std::string back, line;
  while (r.nextLine(line) == 1) back += line + "\n";
  fclose(f);
  std::string expect;
  for (char c : text)
    if (c != '\r') expect += c;
  // The expected text is the input without carriage returns. The reader adds a final line feed
  // after "tail", which has none.
  EXPECT_EQ(back, expect + "\n");
  EXPECT_TRUE(r.eof());

  // Shorter than the magic: plain text too.
  EXPECT_EQ(ReadAll("crp1").lines, std::vector<std::string>{"crp1"});
}

TEST(Encoder, BadHeadersGiveTheirCodes) {
  std::string magic(reinterpret_cast<const char *>(Encoder::kMagic), 7);
  struct Case {
    const char *what;
    std::string data;
    int code;
  } cases[] = {
      {"header cut", magic + "12345", Encoder::kErrShortHeader},
      {"blanks only", HandBlock("           ", ""), Encoder::kErrBadLength},
      {"non-digit", HandBlock("        1x2", "abcd"), Encoder::kErrBadLength},
      {"zero", HandBlock("          0", ""), Encoder::kErrBadLength},
      {"over 10,000,000", HandBlock("   10000001", ""), Encoder::kErrBadLength},
      {"runs over 200,000,000", HandBlock("99999999999", ""), Encoder::kErrShortPayload},
      {"payload cut", HandBlock("    9999999", "short"), Encoder::kErrShortPayload},
      {"undecodable", HandBlock("          6", std::string("\0\0\0\0\x01\x00", 6)),
       Encoder::kErrDecode},
  };
  for (const auto &c : cases) {
    ReadResult r = ReadAll(c.data);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_TRUE(r.lines.empty()) << c.what;
  }
  // Blanks between digits read as the digits joined: "1 0" is a payload of 10 bytes.
  std::string stored = std::string("\x01\0\0\0", 4) + "ok\nmore\n";
  ASSERT_EQ(stored.size(), 12u);
  EXPECT_EQ(ReadAll(HandBlock("  1   2    ", stored)).lines,
            (std::vector<std::string>{"ok", "more"}));
}

TEST(Encoder, ErrorsAreSticky) {
  std::string bad = HandBlock("          0", "");
  // A bad block sets the error when the reader is created. From then on getLine, getBuffer, flush
  // and GetNumberOfLines all return that code, and eof is true.
  StringEncoder r(kKey, &bad[0], bad.size(), true, true);
  EXPECT_TRUE(r.eof());
  char buf[16];
  EXPECT_EQ(r.getLine(buf, sizeof buf), Encoder::kErrBadLength);
  EXPECT_EQ(r.getBuffer(buf, 1), Encoder::kErrBadLength);
  EXPECT_EQ(r.flush(), Encoder::kErrBadLength);
  EXPECT_EQ(r.GetNumberOfLines("x", 1), Encoder::kErrBadLength);

  std::string good = EncodeLines({"a"});
  StringEncoder reader(kKey, &good[0], good.size(), true, true);
  // A reader refuses flush with kErrReader.
  EXPECT_EQ(reader.flush(), Encoder::kErrReader);

  StringEncoder w(kKey);
  // An error set by hand makes every later write return it, so nothing reaches the output.
  w.Error(Encoder::kErrWrite);
  EXPECT_EQ(w.putLine("x", 1), Encoder::kErrWrite);
  EXPECT_EQ(w.flush(), Encoder::kErrWrite);
  EXPECT_EQ(w.getStringLen(), 0u);
}

TEST(Encoder, OverlongLineIsRefusedAndNothingStored) {
  std::string huge(Encoder::kMaxLine + 1, 'a');
  StringEncoder w(kKey);
  w.putLine("keep", 4);
  // One line over kMaxLine returns -1 but sets no error. The earlier line is still flushed and
  // read back.
  EXPECT_EQ(w.putLine(huge.data(), huge.size()), -1);
  EXPECT_EQ(w.error(), 0);
  EXPECT_EQ(w.flush(), 0);
  std::string enc(w.getString(), w.getStringLen());
  EXPECT_EQ(ReadAll(enc).lines, std::vector<std::string>{"keep"});
}

TEST(Encoder, WrongKeyNeverYieldsTheText) {
  std::string enc = EncodeLines({"secret line one", "secret line two"});
  ReadResult r = ReadAll(enc, K("p29m8301"));
  // A wrong key may end in an error code or in other lines, but never in the original text.
  EXPECT_TRUE(r.code < 0 ||
              r.lines != std::vector<std::string>({"secret line one", "secret line two"}));
}

TEST(Encoder, GetBufferGivesOneBlockAtATime) {
  StringEncoder w(kKey);
  w.putBuffer("message one", 11);
  w.putBuffer("two", 3);
  std::string enc(w.getString(), w.getStringLen());
  StringEncoder r(kKey, &enc[0], enc.size(), true, true);
  char buf[32] = {0};
  // Each putBuffer call here becomes its own block. getBuffer with a null buffer gives the current
  // block's length, and read moves on to the next block.
  EXPECT_EQ(r.getBuffer(nullptr, 0), 11);
  EXPECT_EQ(r.getBuffer(buf, 1), 11);
  EXPECT_EQ(std::string(buf, 11), "message one");
  EXPECT_EQ(r.read(), 0);
  EXPECT_EQ(r.getBuffer(buf, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "two");
}

TEST(Encoder, PlainWriterWritesAtOnce) {
  CTempDir dir;
  std::string path = dir.File("plain");
  FILE *f = fopen(path.c_str(), "wb");
  {
    // With both flags false the writer sends bytes to the file straight away, and putLine adds the
    // line feed. The writer's scope closes before fclose.
    FileEncoder w(kKey, f, false, false);
    EXPECT_EQ(w.putLine("one", 3), 0);
    EXPECT_EQ(w.putBuffer("two\n", 4), 0);
    EXPECT_EQ(w.flush(), 0);
  }
  fclose(f);
  EXPECT_EQ(CTempDir::Read(path), "one\ntwo\n");
}

TEST(Encoder, CountsLinesToAMarkerAcrossBlockBoundaries) {
  const char *marker = "%%%crp1.0endmagic";
  // The marker line starts a new block, and in a second case is split between blocks.
  for (int split : {0, 5}) {
    StringEncoder w(kKey);
    // split is the number of marker characters that go into the first block: 0 means the marker
    // starts the second block, and 5 means it is cut between the two.
    std::string part1 = "a\nb\n\nc\n" + std::string(marker, split);
    std::string part2 = std::string(marker + split) + "\n3\nafter\n";
    w.putBuffer(part1.data(), part1.size());
    w.putBuffer(part2.data(), part2.size());
    std::string enc(w.getString(), w.getStringLen());
    StringEncoder r(kKey, &enc[0], enc.size(), true, true);
    // The count is the lines before the marker: a, b, the empty line and c, which makes 4. The
    // marker line is consumed, so the next line read is "3".
    EXPECT_EQ(r.GetNumberOfLines(marker, 17), 4) << split;
    std::string line;
    EXPECT_EQ(r.nextLine(line), 1);
    EXPECT_EQ(line, "3");
  }
  // A marker right at the position counts 0; a line that only begins with it ends too.
  std::string enc = EncodeLines({std::string(marker) + "tail", "7"});
  StringEncoder r(kKey, &enc[0], enc.size(), true, true);
  EXPECT_EQ(r.GetNumberOfLines(marker, 17), 0);
  std::string line;
  r.nextLine(line);
  EXPECT_EQ(line, "7");
  EXPECT_EQ(r.GetNumberOfLines(marker, 17), 0);  // at the end
}

TEST(Encoder, LargeMultiBlockStreamRoundTrips) {
  CTempDir dir;
  std::string path = dir.File("big.crp");
  std::mt19937 rng(1);
  std::string longLine(600001, 0);
  for (auto &c : longLine) c = static_cast<char>('a' + rng() % 26);
  std::vector<std::string> lines;
  size_t total = 0;
  // About 24 MiB of lines, including one line of 600001 characters at index 1000.
  for (int i = 0; total < 24u << 20; ++i) {
    std::string l = (i == 1000) ? longLine
                                : "http://host" + std::to_string(rng() % 100000) + ".example/p/" +
                                      std::to_string(i);
    total += l.size() + 1;
    lines.push_back(std::move(l));
  }
  FILE *f = fopen(path.c_str(), "wb");
  {
    FileEncoder w(kKey, f, false, true);
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(w.putLine(lines[i].data(), lines[i].size()), 0);
      // A flush every 100000 lines spreads the data over many blocks.
      if (i % 100000 == 99999) {
        ASSERT_EQ(w.flush(), 0);
      }
    }
    ASSERT_EQ(w.flush(), 0);
  }
  ASSERT_EQ(fclose(f), 0);
  f = fopen(path.c_str(), "rb");
  FileEncoder r(kKey, f, true, true);
  size_t i = 0;
  std::vector<char> buf;
  while (!r.eof()) {
    int n = r.getLineLength();
    // Reading stops on a length of 0; that works here because none of the lines is empty.
    if (n == 0) break;
    buf.resize(n + 1);
    ASSERT_EQ(r.getLine(buf.data(), n + 1), n);
    ASSERT_LT(i, lines.size());
    ASSERT_EQ(std::string(buf.data(), n), lines[i]) << i;
    ++i;
  }
  fclose(f);
  EXPECT_EQ(r.error(), 0);
  EXPECT_EQ(i, lines.size());
}

TEST(Encoder, HugeWaitingDataIsSplitIntoReadableBlocks) {
  // One flush of 20 MB of incompressible data: each block must stay readable.
  std::mt19937 rng(3);
  std::string data(20u << 20, 0);
  for (auto &c : data) c = static_cast<char>(rng());
  StringEncoder w(kKey);
  EXPECT_EQ(w.putBuffer(data.data(), data.size()), 0);
  std::string enc(w.getString(), w.getStringLen());
  StringEncoder r(kKey, &enc[0], enc.size(), true, true);
  std::string back;
  // getBuffer with a null buffer gives the block size, a second call copies the block, and read
  // advances. The guard allows at most 10 blocks.
  for (int guard = 0; guard < 10 && !r.eof(); ++guard) {
    int n = r.getBuffer(nullptr, 0);
    ASSERT_GE(n, 0);
    std::string piece(n, 0);
    r.getBuffer(&piece[0], 1);
    back += piece;
    r.read();
  }
  EXPECT_EQ(r.error(), 0);
  EXPECT_TRUE(back == data);
}

TEST(Encoder, MutatedStreamsFailCleanly) {
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) lines.push_back("line " + std::to_string(i % 37) + " some text");
  std::string enc = EncodeLines(lines);
  std::string two = enc + EncodeLines({"second block"});
  std::mt19937 rng(12345);
  int failures = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    // Odd rounds mutate the two-block stream, so damage can also fall in or after the block
    // boundary.
    std::string m = (iter & 1) ? two : enc;
    int kind = rng() % 4;
    if (kind == 0) {
      m.resize(rng() % m.size());  // truncation
    } else {
      int flips = 1 + rng() % 4;
      // XOR with a value from 1 to 255 changes the chosen byte on every flip.
      for (int k = 0; k < flips; ++k) m[rng() % m.size()] ^= static_cast<char>(1 + rng() % 255);
    }
    ReadResult r = ReadAll(m);
    // Damaged input must end cleanly, with 0 or one of the listed error codes, and must not crash
    // or hang.
    EXPECT_TRUE(r.code == 0 || r.code == -1 || r.code == -2 || r.code == -3 || r.code == -5)
        << r.code;
    if (r.code < 0) ++failures;
    StringEncoder c(kKey, &m[0], m.size(), true, true);
    // Counting lines up to a marker must also end in a count or one of the same codes.
    int n = c.GetNumberOfLines("line 3", 6);
    EXPECT_TRUE(n >= 0 || n == -1 || n == -2 || n == -3 || n == -5);
  }
  // More than 100 of the 4000 rounds must be caught as errors.
  EXPECT_GT(failures, 100);
}

// The Python model (crp_model.py) was written separately from the same description; the
// C++ writer and the model must produce identical bytes and read each other's streams.
TEST(Encoder, AgreesWithTheIndependentModel) {
  // The test is skipped when python3 is not installed.
  KLV_NEED_PROGRAMS("python3");
  CTempDir dir;
  std::string model = std::string(KLV_SOURCE_DIR) + "/tests/foundation/crp/crp_model.py";
  std::string text;
  std::mt19937 rng(5);
  for (int i = 0; i < 1000; ++i)
    text +=
        "www.site" + std::to_string(rng() % 300) + ".test/path/" + std::to_string(i % 50) + "\n";
  for (const char *key : {"tanbu784", "k58rd17p", "e73b48n6"}) {
    StringEncoder w(K(key));
    w.putBuffer(text.data(), text.size());
    std::string ours(w.getString(), w.getStringLen());
    std::string in = dir.Write("in.txt", text);
    std::string enc = dir.Write("ours.crp", ours);
    // The model encodes the same text so its bytes can be compared with ours, and it decodes our
    // stream so the text can be compared with the input.
    std::string cmd = "python3 " + model + " encode " + key + " < " + in + " > " +
                      dir.File("py.crp") + " && python3 " + model + " decode " + key + " < " + enc +
                      " > " + dir.File("py.txt");
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_TRUE(CTempDir::Read(dir.File("py.crp")) == ours) << key;
    EXPECT_TRUE(CTempDir::Read(dir.File("py.txt")) == text) << key;
  }
}
