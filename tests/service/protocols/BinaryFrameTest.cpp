/*
 * Checks the helpers the binary front ends build on: a growable big-endian reply buffer, dotted
 * address text, which URLs get a text download, clamped answer texts, and reading whole frames
 * from a connection. Pair plays the connection loop: the test keeps one end of a socket pair,
 * sends the first block, and iserver_readblock has taken it before FrameFill or ReadFrames runs.
 * Those two read the rest from the socket, so split messages are finished late from a
 * CJoiningThread, and each refusal tested here leaves conn->closing at 1.
 */
#include "service/protocols/BinaryFrame.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/service/protocols/ProtocolTestSupport.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/WaitUntil.h"

namespace {

using klv::service::DownloadTarget;
using klv::service::FrameFill;
using klv::service::FrameRead;
using klv::service::FrameSpan;
using klv::service::FrameWalk;
using klv::service::ReadFrames;
using klvtest::Hex;
using klvtest::U16;
using klvtest::U32;

// A connection record on one end of a socket pair whose first block was read, as the
// connection loop hands it to a front end.
struct Pair {
  // The first bytes are sent before iserver_readblock, so that read finds them at once; only later
  // pieces depend on the wait set above.
  explicit Pair(const std::string &first) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    conn = iserver_alloc_conn();
    conn->fd = sv[0];
    peer = sv[1];
    // Split messages get their last piece from another thread, which a loaded machine may
    // run late.
    iserver_set_wait_ms(klvtest::kLoadedMachineMs);
    Send(first);
    iserver_readblock(conn);
  }
  // Puts back the 300000 ms wait that CProtocolScope also restores, so the shortened wait does not
  // carry into later tests.
  ~Pair() {
    close(conn->fd);
    close(peer);
    iserver_free_conn(conn);
    iserver_set_wait_ms(300000);
  }
  // MSG_NOSIGNAL makes a send to a closed end fail instead of raising SIGPIPE; a partial send is
  // not retried.
  void Send(const std::string &b) { send(peer, b.data(), b.size(), MSG_NOSIGNAL); }
  iserver_conn *conn;
  int peer;
};

TEST(BinaryFrame, ReplyFramesWriteBigEndianFieldsAndGrow) {
  klv::service::CReplyFrame f;
  f.PutU16BE(0x0102);
  f.PutU32BE(0x03040506);
  f.PutU8(7);
  f.PutZeros(2);
  // The bytes so far are 01 02, 03 04 05 06, 07, 00 00; this overwrites offsets 7 and 8, the two
  // zeros, giving the nine bytes checked below.
  f.SetU16BE(7, 0xA0B0);
  EXPECT_EQ(Hex(std::string(f.Data(), f.Size())), "01020304050607a0b0");
  std::string big(100000, 'x');
  f.PutBytes(big.data(), big.size());
  EXPECT_EQ(f.Size(), 100009u);
  f.SetU32BE(0, 0xFFFFFFFF);
  EXPECT_EQ(Hex(std::string(f.Data(), 4)), "ffffffff");
}

TEST(BinaryFrame, AddressesAreWrittenDotted) {
  char text[16];
  klv::service::DottedAddress(0xC0A80102, text);
  EXPECT_STREQ(text, "192.168.1.2");
  klv::service::DottedAddress(0xC0A86464, text);
  EXPECT_STREQ(text, "192.168.100.100");
  klv::service::DottedAddress(0xFFFFFFFF, text);
  EXPECT_STREQ(text, "255.255.255.255");
  klv::service::DottedAddress(0, text);
  EXPECT_STREQ(text, "0.0.0.0");
  // Every octet value in every place, beside printf's text.
  for (uint32_t v = 0; v < 256; v++) {
    for (int shift = 0; shift < 32; shift += 8) {
      uint32_t address = (v << shift) | (shift ? 0x7 : 0x90000000u);
      char expected[16];
      snprintf(expected, sizeof(expected), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
               (address >> 8) & 0xFF, address & 0xFF);
      klv::service::DottedAddress(address, text);
      ASSERT_STREQ(text, expected);
    }
  }
}

// Per these cases, .html, .php and .txt paths are downloaded with the query kept in the path and
// port 80 when the URL names none, while an image and the bare root are refused.
TEST(BinaryFrame, TextPagesAreDownloadedFromTheirHostPortAndPath) {
  struct Case {
    const char *url;
    bool text;
    const char *path, *host;
    int port;
  } cases[] = {
      {"http://host.test/a/b.html", true, "/a/b.html", "host.test", 80},
      {"http://host.test:8080/x.php?q=1", true, "/x.php?q=1", "host.test", 8080},
      {"http://host.test/news.txt", true, "/news.txt", "host.test", 80},
      {"http://host.test/img.gif", false, "", "", 0},
      {"http://host.test/", false, "", "", 0},
  };
  for (const Case &c : cases) {
    DownloadTarget t;
    ASSERT_EQ(klv::service::TextDownloadTarget(c.url, t), c.text) << c.url;
    if (!c.text) continue;
    EXPECT_EQ(t.url, c.url);
    EXPECT_EQ(t.path, c.path) << c.url;
    EXPECT_EQ(t.host, c.host) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
  }
  DownloadTarget none;
  EXPECT_FALSE(klv::service::TextDownloadTarget(nullptr, none));
}

// The result is the smallest of the NUL's position, the given length and the cap; a null text or a
// negative length gives 0.
TEST(BinaryFrame, AnswerTextsStopAtTheirNulAndTheirCap) {
  EXPECT_EQ(klv::service::AnswerTextLength("abc\0def", 7, 100), 3u);
  EXPECT_EQ(klv::service::AnswerTextLength("abcdef", 6, 4), 4u);
  EXPECT_EQ(klv::service::AnswerTextLength(nullptr, 6, 4), 0u);
  EXPECT_EQ(klv::service::AnswerTextLength("abc", -1, 4), 0u);
}

TEST(BinaryFrame, FillsJoinSplitMessagesAndRefuseWhatPassesTheCap) {
  Pair p("abc");
  klvtest::CJoiningThread later([&] {
    usleep(100000);
    p.Send("defgh");
  });
  // Blocks until the other thread's "defgh" arrives about 100 ms later.
  EXPECT_EQ(FrameFill(p.conn, 6, 100), FrameRead::kOk);
  later.Join();
  // At least 6, since the read may take all 8 bytes sent.
  EXPECT_GE(p.conn->icap_hdr->length, 6);
  EXPECT_EQ(std::string(p.conn->icap_hdr->data, 6), "abcdef");
  // Past the cap: refused at once, without waiting for the bytes.
  EXPECT_EQ(FrameFill(p.conn, 101, 100), FrameRead::kTooLong);
  EXPECT_EQ(p.conn->closing, 1);
}

TEST(BinaryFrame, AFillEndsWhenThePeerStopsShort) {
  Pair p("abc");
  // Closing the peer's write side gives end of file after "abc", 3 of the 10 bytes asked for.
  shutdown(p.peer, SHUT_WR);
  EXPECT_EQ(FrameFill(p.conn, 10, 100), FrameRead::kCutShort);
  EXPECT_EQ(p.conn->closing, 1);
}

TEST(BinaryFrame, FrameWalksEndWhereTheReceivedBytesDo) {
  // Each 2-byte length counts itself: 2 + 10 = 12 and 2 + 12 = 14, 26 bytes in all; the 13-byte
  // first block ends one byte into the second frame's length field, so the second frame starts at
  // offset 12.
  std::string two = U16(12) + std::string(10, 'a') + U16(14) + std::string(12, 'b');
  Pair p(two.substr(0, 13));
  klvtest::CJoiningThread later([&] {
    usleep(100000);
    p.Send(two.substr(13));
  });
  std::vector<FrameSpan> frames;
  // 12 is the shortest frame accepted and 1000 the cap, as the refusals in the next test show.
  EXPECT_EQ(ReadFrames(p.conn, 2, 12, 1000, frames), FrameWalk::kOk);
  later.Join();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].offset, 12u);
  EXPECT_EQ(frames[1].length, 14u);
}

TEST(BinaryFrame, FrameWalksRefuseShortAndOverlongFramesAtOnce) {
  struct Case {
    std::string bytes;
    int lengthBytes;
    FrameWalk result;
  } cases[] = {
      {U32(0) + U32(0x01010001) + U32(3), 4, FrameWalk::kBadLength},
      {U32(12) + U32(1) + U32(3) + U32(11) + U32(0) + U32(0), 4, FrameWalk::kBadLength},
      {U32(0x7FFFFFFF) + U32(1) + U32(3), 4, FrameWalk::kTooLong},
      {U16(0) + std::string(10, 'x'), 2, FrameWalk::kBadLength},
      {U16(11) + std::string(9, 'x'), 2, FrameWalk::kBadLength},
  };
  // Lengths 0 and 11 fall below the 12-byte floor and give kBadLength, the second case only after
  // one valid 12-byte frame; 0x7FFFFFFF passes the 1 MiB cap and gives kTooLong.
  for (const Case &c : cases) {
    // The peer keeps its side open: the walk must not wait for anything.
    Pair p(c.bytes);
    std::vector<FrameSpan> frames;
    EXPECT_EQ(ReadFrames(p.conn, c.lengthBytes, 12, 1 << 20, frames), c.result) << Hex(c.bytes);
    EXPECT_EQ(p.conn->closing, 1);
  }
}

}  // namespace
