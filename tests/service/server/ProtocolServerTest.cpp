#include "service/server/ProtocolServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/IcapTestClient.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/WaitUntil.h"

namespace {

// A connection record on one end of a socket pair; the test writes on peer.
struct Pair {
  Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    conn = iserver_alloc_conn();
    conn->fd = sv[0];
    peer = sv[1];
  }
  ~Pair() {
    close(conn->fd);
    if (peer >= 0) close(peer);
    iserver_free_conn(conn);
  }
  iserver_conn *conn;
  int peer;
};

TEST(ProtocolServer, LinesAreCutAtTheirLineFeedOrTheBufferAcrossRefills) {
  iserver_set_wait_ms(2000);
  Pair p;
  std::string big(5000, 'a');
  IcapSend(p.peer, "first\r\n" + big + "\nlast");
  char line[4096];
  EXPECT_EQ(iserver_readline(p.conn, line, sizeof(line)), 7);
  EXPECT_STREQ(line, "first\r\n");
  EXPECT_EQ(iserver_readline(p.conn, line, sizeof(line)), 4095);
  EXPECT_EQ(iserver_readline(p.conn, line, sizeof(line)), 906);
  EXPECT_EQ(std::string(line), std::string(905, 'a') + "\n");
  close(p.peer);
  p.peer = -1;
  // The end of the stream ends the last line with what came.
  EXPECT_EQ(iserver_readline(p.conn, line, sizeof(line)), 4);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(p.conn->closing, 1);
  EXPECT_EQ(iserver_readline(p.conn, line, sizeof(line)), -1);
}

TEST(ProtocolServer, ExactReadsWaitForSplitFramesAndFailOnAShortOne) {
  // The second piece comes from another thread, which a loaded machine may run late.
  iserver_set_wait_ms(klvtest::kLoadedMachineMs);
  Pair p;
  IcapSend(p.peer, "abc");
  klvtest::CJoiningThread later([&] {
    usleep(200000);
    IcapSend(p.peer, "defg");
  });
  char buf[8] = {};
  EXPECT_EQ(iserver_read_exact(p.conn, buf, 6), 6);
  later.Join();
  EXPECT_STREQ(buf, "abcdef");
  close(p.peer);
  p.peer = -1;
  EXPECT_LE(iserver_read_exact(p.conn, buf, 2), 0);
  EXPECT_EQ(p.conn->closing, 1);
}

// A read that filled the buffer may have left bytes behind (the pool then serves the
// connection again before it waits); one that got fewer took all there was.
TEST(ProtocolServer, OnlyAReadThatFilledTheBufferMayLeaveBytesBehind) {
  iserver_set_wait_ms(2000);
  const struct {
    size_t sent;
    int reads[2];  // what the first reads get
    bool drained[2];
  } kCases[] = {{10, {10, 0}, {true, true}},
                {static_cast<size_t>(kReadBufSize), {kReadBufSize, 0}, {false, true}},
                {5000, {kReadBufSize, 5000 - kReadBufSize}, {false, true}}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.sent);
    Pair p;
    IcapSend(p.peer, std::string(c.sent, 'b'));
    for (int i = 0; i < 2 && c.reads[i] > 0; i++) {
      EXPECT_EQ(iserver_readblock(p.conn), c.reads[i]);
      EXPECT_EQ(p.conn->drained, c.drained[i]);
    }
  }
}

TEST(ProtocolServer, ASilentPeerTimesOut) {
  iserver_set_wait_ms(100);
  Pair p;
  EXPECT_EQ(iserver_readblock(p.conn), 0);
  EXPECT_EQ(p.conn->closing, 1);
  EXPECT_EQ(iserver_writeblock(p.conn, "x", 1), -1);
  iserver_set_wait_ms(300000);
}

TEST(ProtocolServer, LargeWritesArriveWhole) {
  iserver_set_wait_ms(klvtest::kLoadedMachineMs);
  Pair p;
  std::string data(300000, 'q');
  std::string got;
  klvtest::CJoiningThread reader([&] {
    got = ReadUntil(
        p.peer, [&](const std::string &b) { return b.size() >= data.size(); },
        klvtest::kLoadedMachineMs);
  });
  EXPECT_EQ(iserver_writeblock(p.conn, data.data(), static_cast<int>(data.size())),
            static_cast<int>(data.size()));
  reader.Join();
  EXPECT_EQ(got, data);
}

TEST(ProtocolServer, FrameLengthsZeroShortOrOverTheCapAreRefused) {
  EXPECT_FALSE(iserver_frame_length_ok(0, 4, 1 << 20));
  EXPECT_FALSE(iserver_frame_length_ok(3, 4, 1 << 20));
  EXPECT_TRUE(iserver_frame_length_ok(4, 4, 1 << 20));
  EXPECT_TRUE(iserver_frame_length_ok(1 << 20, 4, 1 << 20));
  EXPECT_FALSE(iserver_frame_length_ok((1 << 20) + 1, 4, 1 << 20));
  EXPECT_FALSE(iserver_frame_length_ok(-5, 4, 1 << 20));
}

}  // namespace
