/*
 * Checks text helpers and I/O wrappers: ParseEscape decoding of form text, compared with Python on
 * well-formed input; space-to-plus and blank stripping; backslash escaping; 64-bit numbers and
 * file offsets; and mywrite's full writes, timeout and give-up rule through a swappable send
 * function, plus ReadCappedLine. MywriteSettings puts the wait and send function back when a test
 * ends.
 */
#include "foundation/text/TextHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

std::string Decode(const std::string &in) {
  // Decoding never makes text longer, so the input's size plus a terminator is enough.
  std::vector<char> out(in.size() + 1);
  ParseEscape(in.c_str(), out.data());
  return std::string(out.data());
}

// Restores mywrite's wait and write function when a test ends.
struct MywriteSettings {
  MywriteSettings() : wait(klv::foundation::MywriteWaitMs()) {}
  ~MywriteSettings() {
    klv::foundation::SetMywriteWaitMs(wait);
    klv::foundation::SetMywriteSendFn(nullptr);
  }
  int wait;
};

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int fd[2] = {-1, -1};
};

}  // namespace

TEST(ParseEscape, DecodesFormText) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a+b%41",
       "a b"
       "A"},
      {"", ""},
      {"100%25", "100%"},
      {"%4g", "\x04"},
      {"x%g4y", "x"},  // byte 0 ends the text
      {"end%4", "end"},
      {"end%", "end"},
      {"%e9t%C3%A9", "\xE9t\xC3\xA9"},
      {"%2B+%2b", "+ +"},
  };
  // An escape with one hex digit followed by another character keeps that digit's value and drops
  // the character, as with %4g; an escape cut by the end of the text gives nothing.
  for (const auto &c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
  // The one-argument form and passing the same array twice both decode in place.
  char text[] = "in+place%21%21";
  ParseEscape(text);
  EXPECT_STREQ(text, "in place!!");
  ParseEscape(text, text);
  EXPECT_STREQ(text, "in place!!");
}

// On well-formed input the decoding equals Python's unquote_plus (as bytes).
TEST(ParseEscape, MatchesPythonUnquotePlus) {
  CTempDir dir;
  std::mt19937 rng(3);
  const char alphabet[] = "abcXYZ019+ -_.~&=/";
  const char hex[] = "0123456789abcdefABCDEF";
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    int len = static_cast<int>(rng() % 30);
    for (int k = 0; k < len; ++k) {
      if (rng() % 4 == 0) {
        std::string esc = {'%', hex[rng() % 22], hex[rng() % 22]};
        // A decoded NUL would end the C string early, so %00 is replaced.
        if (esc == "%00") esc = "%20";
        s += esc;
      } else {
        s += alphabet[rng() % (sizeof alphabet - 1)];
      }
    }
    inputs.push_back(s);
  }
  std::string in = dir.File("in.txt"), out = dir.File("out.txt");
  {
    std::ofstream f(in);
    for (const auto &s : inputs) f << s << '\n';
  }
  // Python swaps plus for space, decodes the escapes to bytes and writes each result in hex on its
  // own line; the inputs hold no newline, so the lines match one to one.
  std::string cmd =
      "python3 -c \"import sys,urllib.parse\n"
      "for l in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
      "  sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(l.replace('+',' "
      "')).hex().encode()+b'\\n')\" '" +
      in + "' > '" + out + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream f(out);
  std::string line;
  for (const auto &s : inputs) {
    ASSERT_TRUE(std::getline(f, line));
    std::string got = Decode(s), gotHex;
    char b[3];
    for (unsigned char c : got) {
      snprintf(b, sizeof b, "%02x", c);
      gotHex += b;
    }
    EXPECT_EQ(gotHex, line) << s;
  }
}

TEST(TextHelpers, ProcesaUrlAndClearBlanks) {
  char url[] = "a b  c";
  ProcesaUrl(url);
  EXPECT_STREQ(url, "a+b++c");
  char text[] = "   first\r\nsecond \n";
  // Leading blanks and the CR and LF go, while the space before the line end stays; both functions
  // accept null input.
  ClearBlanksAndLineFeed(text);
  EXPECT_STREQ(text, "firstsecond ");
  ProcesaUrl(nullptr);
  ClearBlanksAndLineFeed(nullptr);
}

TEST(TextHelpers, BackSlashEscapesQuotesAndBackslashes) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"it's", "it\\'s"},
      {"a\\b", "a\\\\b"},
      {"''", "\\'\\'"},
  };
  for (const auto &c : cases) {
    // Inputs live on the heap because BackSlash hands back a new, longer array through its pointer
    // argument when it escapes; text with nothing to escape keeps its pointer, and null stays
    // null.
    char *text = new char[strlen(c.in) + 1];
    strcpy(text, c.in);
    BackSlash(text);
    EXPECT_STREQ(text, c.out);
    delete[] text;
  }
  char *plain = new char[6];
  strcpy(plain, "plain");
  char *before = plain;
  BackSlash(plain);
  EXPECT_EQ(plain, before);
  delete[] plain;
  char *none = nullptr;
  BackSlash(none);
  EXPECT_EQ(none, nullptr);
}

TEST(TextHelpers, SixtyFourBitOffsetsAndNumbers) {
  EXPECT_EQ(myatoi64("9000000000"), 9000000000LL);
  // Parsing stops at the first non-digit, and null gives 0.
  EXPECT_EQ(myatoi64("-42abc"), -42);
  EXPECT_EQ(myatoi64(nullptr), 0);
  CTempDir dir;
  FILE *f = fopen(dir.File("f").c_str(), "w+");
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  EXPECT_EQ(myfseeko(f, 4, SEEK_SET), 0);
  EXPECT_EQ(myftello(f), 4);
  EXPECT_EQ(fgetc(f), '4');
  // Beyond 4 GiB (a sparse position, nothing written).
  EXPECT_EQ(myfseeko(f, 5000000000LL, SEEK_SET), 0);
  EXPECT_EQ(myftello(f), 5000000000LL);
  fclose(f);
}

TEST(Mywrite, WritesEverythingToSocketsAndPipes) {
  SocketPair sp;
  std::string data(100000, 'x');
  // A zero or negative length writes nothing and returns 0.
  EXPECT_EQ(mywrite(sp.fd[0], "", 0), 0);
  EXPECT_EQ(mywrite(sp.fd[0], "abc", -1), 0);
  // Small enough to fit in the socket buffers without a reader.
  EXPECT_EQ(mywrite(sp.fd[0], data.data(), 1000), 1000);
  char buf[1000];
  EXPECT_EQ(read(sp.fd[1], buf, sizeof buf), 1000);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(mywrite(p[1], "pipe", 4), 4);
  EXPECT_EQ(read(p[0], buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "pipe");
  close(p[0]);
  close(p[1]);
}

TEST(Mywrite, TimesOutTowardsAPeerThatNeverReads) {
  MywriteSettings keep;
  // With the wait cut to 50 ms, 8 MiB that nobody reads cannot all go out, so the call ends with
  // -1.
  klv::foundation::SetMywriteWaitMs(50);
  SocketPair sp;
  std::string data(8 << 20, 'x');  // far more than the socket buffers hold
  EXPECT_EQ(mywrite(sp.fd[0], data.data(), static_cast<int>(data.size())), -1);
}

TEST(Mywrite, ClosedPeerGivesMinusOneWithoutSigpipe) {
  SocketPair sp;
  close(sp.fd[1]);
  // Setting -1 keeps the destructor from closing the descriptor again.
  sp.fd[1] = -1;
  EXPECT_EQ(mywrite(sp.fd[0], "abc", 3), -1);  // SIGPIPE would kill the test
  EXPECT_EQ(mywrite(-1, "abc", 3), -1);
}

namespace {
int g_calls = 0;
ssize_t ZeroWriter(int, const void *, size_t) {
  ++g_calls;
  return 0;
}
ssize_t TwoBytesThenZero(int, const void *, size_t length) {
  ++g_calls;
  if (g_calls <= 2) return length < 2 ? static_cast<ssize_t>(length) : 2;
  return 0;
}
ssize_t ChunksOfThree(int, const void *, size_t length) {
  ++g_calls;
  return length < 3 ? static_cast<ssize_t>(length) : 3;
}
}  // namespace

TEST(Mywrite, GivesUpAfterSixZeroByteWrites) {
  MywriteSettings keep;
  SocketPair sp;
  // Traced: ZeroWriter makes six zero writes for 0 bytes; TwoBytesThenZero writes 2 and 2, then
  // makes six zero writes, for 4 bytes in 8 calls; ChunksOfThree writes 3, 3, 3 and 1, for 10
  // bytes in 4 calls.
  struct Case {
    klv::foundation::MywriteSendFn fn;
    int expectResult, expectCalls;
  } cases[] = {{ZeroWriter, 0, 6}, {TwoBytesThenZero, 4, 8}, {ChunksOfThree, 10, 4}};
  for (const auto &c : cases) {
    g_calls = 0;
    klv::foundation::SetMywriteSendFn(c.fn);
    EXPECT_EQ(mywrite(sp.fd[0], "0123456789", 10), c.expectResult);
    EXPECT_EQ(g_calls, c.expectCalls);
  }
}

TEST(ReadCappedLine, CutsLongLinesAndDropsLineEnds) {
  const char text[] = "abc\r\nabcdefgh\nxy\n\nlast";
  // The length leaves out the array's terminating NUL, so the stream ends after "last".
  FILE *fp = fmemopen(const_cast<char *>(text), sizeof(text) - 1, "r");
  ASSERT_NE(fp, nullptr);
  std::vector<std::string> lines;
  std::string line;
  while (klv::foundation::ReadCappedLine(fp, 4, line)) lines.push_back(line);
  fclose(fp);
  // With a cap of 4, the rest of abcdefgh is dropped rather than returned as another line; the
  // CRLF and LF endings are removed, the empty line comes back empty, and the last line needs no
  // newline.
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "abcd", "xy", "", "last"}));
}
