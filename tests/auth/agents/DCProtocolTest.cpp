// The agent protocol's frames, byte for byte: headers, text payloads under the agent key,
// raw payloads, and the frames a reader must refuse (wrong marker, cut short, too long,
// paced out beyond the time-out).
#include "auth/agents/DCProtocol.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "foundation/crp/StringEncoder.h"
#include "foundation/net/BlockingSocket.h"
#include "tests/support/JoiningThread.h"

namespace {

// Two connected sockets on 127.0.0.1.
struct Pair {
  CBlockingSocket listener, near, far;
  Pair() {
    listener.Create(1);
    // Port 0 lets the kernel choose a free loopback port, and getsockname reads it back so near
    // can connect to it.
    CSockAddr any(INADDR_LOOPBACK, 0);
    listener.Bind(any);
    listener.Listen();
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(listener.getSocket(), reinterpret_cast<sockaddr *>(&bound), &length);
    near.Create();
    CSockAddr to(INADDR_LOOPBACK, ntohs(bound.sin_port));
    near.Connect(to, 5);
    // Connect returns before Accept runs because the listen backlog completes the handshake, so
    // one thread can build both ends.
    listener.Accept(far, nullptr);
  }
};

// Every byte that arrives at s within a short wait.
std::string Drain(CBlockingSocket &s) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p = {s.getSocket(), POLLIN, 0};
    // Ends after 200 ms with nothing to read. A peer that closed makes recv return 0, which also
    // ends it, so the result is everything sent up to then.
    if (poll(&p, 1, 200) != 1) return out;
    ssize_t n = recv(s.getSocket(), buffer, sizeof(buffer), 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Writes past CDCProtocol so tests can send bytes no writer would produce. MSG_NOSIGNAL turns a
// closed peer into a failed send instead of SIGPIPE.
void SendRaw(CBlockingSocket &s, const std::string &bytes) {
  // Builds the 14-byte header the tests expect: byte 0 the marker, bytes 1-4 the payload length
  // most significant byte first, eight zero bytes, byte 13 the type. For example, Header(4, 6)
  // gives 4B 00 00 00 04, eight zeros, then 06.
  ASSERT_EQ(send(s.getSocket(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

std::string Header(uint32_t length, char type) {
  std::string h(14, '\0');
  h[0] = 0x4B;
  h[1] = static_cast<char>(length >> 24);
  h[2] = static_cast<char>(length >> 16);
  h[3] = static_cast<char>(length >> 8);
  h[4] = static_cast<char>(length);
  h[13] = type;
  return h;
}

struct Frame {
  int result;
  char type;
  std::string payload;
};

// Each call uses a fresh CDCProtocol with its own time-out in seconds. The payload the reader
// hands back is checked for a NUL just past its length, copied, and released with free.
Frame ReadFrame(CBlockingSocket &s, int timeout = 5) {
  CDCProtocol protocol;
  protocol.SetTimeout(timeout);
  Frame f{0, 0, ""};
  char *payload = nullptr;
  unsigned long length = 0;
  f.result = protocol.Read(s, f.type, payload, length);
  if (payload) {
    EXPECT_EQ(payload[length], '\0');
    f.payload.assign(payload, length);
    free(payload);
  }
  return f;
}

// The fixed seed gives the same text on every run. Characters run from '!' through the next 89
// codes, so the text holds no NUL or line feed that could end the encoded line early.
std::string RandomText(size_t n) {
  std::mt19937 random(7);
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('!' + random() % 90));
  return text;
}

}  // namespace

TEST(DCProtocol, AnEmptyRequestIsABareHeader) {
  Pair pair;
  CDCProtocol protocol;
  // Write returns the bytes it sent, so 14 means a header and no payload.
  EXPECT_EQ(protocol.Write(pair.near, CDCProtocol::kUsers, "", 0), 14);
  EXPECT_EQ(Drain(pair.far), Header(0, 1));
  // For a text type the length argument only says "empty or not".
  EXPECT_EQ(protocol.Write(pair.near, CDCProtocol::kGroups, "ignored", 0), 14);
  EXPECT_EQ(Drain(pair.far), Header(0, 2));
}

TEST(DCProtocol, TextFramesCarryOneEncodedLine) {
  // 70000 is larger than Drain's 65536-byte buffer and than 65535, so both the draining loop and
  // the third length byte are exercised.
  for (size_t size : {1u, 100u, 5000u, 70000u}) {
    Pair pair;
    std::string text = RandomText(size);
    CDCProtocol protocol;
    int sent = protocol.Write(pair.near, CDCProtocol::kUserGroups, text.c_str(), 1);
    ASSERT_GT(sent, 14);
    std::string bytes = Drain(pair.far);
    ASSERT_EQ(static_cast<int>(bytes.size()), sent);
    uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 24 |
                      static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
                      static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 8 |
                      static_cast<unsigned char>(bytes[4]);
    EXPECT_EQ(length + 14, bytes.size());
    // Bytes 5 to 12 are always zero here, and byte 13 is the type.
    EXPECT_EQ(bytes.substr(5, 8), std::string(8, '\0'));
    EXPECT_EQ(bytes[13], CDCProtocol::kUserGroups);
    EXPECT_EQ(bytes.substr(14, 7), std::string("crp1.0", 7));
    // The payload is the text and a line feed under the agent key, fresh in each frame.
    std::string payload = bytes.substr(14);
    StringEncoder reader("k58rd17p", &payload[0], static_cast<unsigned>(payload.size()), true,
                         true);
    std::string line;
    // A result of 1 means one whole line was decoded.
    ASSERT_EQ(reader.nextLine(line), 1);
    EXPECT_EQ(line, text);

    // The same bytes sent the other way must decode back to the text, with the result equal to the
    // full frame size.
    SendRaw(pair.far, bytes);
    Frame f = ReadFrame(pair.near);
    EXPECT_EQ(f.result, sent);
    EXPECT_EQ(f.type, CDCProtocol::kUserGroups);
    EXPECT_EQ(f.payload, text) << size;
  }
}

TEST(DCProtocol, RawFramesCarryTheirBytesAsTheyAre) {
  Pair pair;
  CDCProtocol protocol;
  const char marker[4] = {7, 0, 0, 0};
  // A raw type is not encoded: 14 header bytes plus the 4 bytes given make 18.
  EXPECT_EQ(protocol.Write(pair.near, CDCProtocol::kNewLogons, marker, 4), 18);
  EXPECT_EQ(Drain(pair.far), Header(4, 6) + std::string(marker, 4));

  // These bytes mimic a logon reply, but the reader does not parse a raw payload; it hands back
  // exactly what the header's length announced.
  std::string logons = std::string("\0\0\0\x09", 4) + "DOM\\ann+" + std::string("\x0a\0\0\x07", 4);
  SendRaw(pair.far, Header(static_cast<uint32_t>(logons.size()), 6) + logons);
  Frame f = ReadFrame(pair.near);
  EXPECT_EQ(f.type, CDCProtocol::kNewLogons);
  EXPECT_EQ(f.payload, logons);
}

TEST(DCProtocol, BadFramesAreTypeZero) {
  struct Case {
    const char *what;
    std::string bytes;
    // closeAfter ends the stream, so a reader that waits for more bytes sees end of stream rather
    // than the 2-second time-out.
    bool closeAfter;
  } cases[] = {
      {"wrong marker", "GET / HTTP/1.0\r\n\r\n", false},
      {"short header", Header(0, 1).substr(0, 10), true},
      {"announces 10, sends 6", Header(10, 6) + "abcdef", true},
      {"above the cap", Header(0xFFFFFFFFu, 6) + "x", false},
      {"text that does not decode",
       Header(25, 2) + std::string("crp1.0\0", 7) + "         12" + "xxxxxxx", true},
  };
  for (const Case &c : cases) {
    Pair pair;
    SendRaw(pair.far, c.bytes);
    if (c.closeAfter) pair.far.Close();
    Frame f = ReadFrame(pair.near, 2);
    EXPECT_EQ(f.type, 0) << c.what;
    EXPECT_TRUE(f.payload.empty()) << c.what;
    // A bad frame is reported as type 0 with an empty payload, not as the -1 of a time-out.
    EXPECT_GE(f.result, 0) << c.what;
  }
  // A peer that closed without a byte: nothing read, type 0.
  Pair pair;
  pair.far.Close();
  Frame f = ReadFrame(pair.near);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.type, 0);
}

TEST(DCProtocol, AFrameMustArriveWithinTheTimeOutHoweverItIsPaced) {
  Pair pair;
  std::atomic<bool> done{false};
  std::atomic<int> dripped{0};
  // One byte every 200 ms of a 1,000-byte payload: far longer than the time-out.
  klvtest::CJoiningThread peer([&] {
    std::string frame = Header(1000, 6) + std::string(1000, 'x');
    for (char c : frame) {
      if (done) break;
      if (send(pair.far.getSocket(), &c, 1, MSG_NOSIGNAL) != 1) break;
      ++dripped;
      if (dripped > 14) usleep(200000);
    }
  });
  Frame f = ReadFrame(pair.near, 2);
  // done stops the drip once the reader has given up, and Join comes before the checks so the
  // thread never outlives pair.
  done = true;
  peer.Join();
  // 1014 is the whole frame, so anything less means the reader stopped before the end. It may stop
  // with type 0 or with -1.
  EXPECT_LT(f.result, 1014);
  EXPECT_TRUE(f.type == 0 || f.result == -1);
  EXPECT_TRUE(f.payload.empty());
}

TEST(DCProtocol, ASilentPeerEndsTheReadAfterTheTimeOut) {
  Pair pair;
  // No byte ever arrives, so the read ends after its 1-second time-out with -1.
  Frame f = ReadFrame(pair.near, 1);
  EXPECT_EQ(f.result, -1);
  EXPECT_EQ(f.type, 0);
}
