/*
 * Tests the reporter wire protocol over real loopback sockets: Frame builds raw request bytes by
 * hand, SocketPair feeds them to CReporterProtocol::Read on the accepted end, and the tests check
 * the returned code and message. Write is checked by taking its bytes off the raw end and handing
 * the whole frame to ParseFrame. ParseRequest and ParseResponse are checked on text alone, with no
 * socket.
 */
#include "updates/logserver/ReporterProtocol.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "foundation/containers/Buf.h"
#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/net/BlockingSocket.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"

namespace {

// Layout: four leading bytes '0', NUL, '0', NUL, then the announced body length as four big-endian
// bytes, the body, then four NUL bytes. For example, Frame("abc") is 15 bytes, with length bytes
// 00 00 00 03.
std::string Frame(const std::string &body, uint32_t announced) {
  std::string f(
      "0\0"
      "0\0",
      4);
  f += static_cast<char>(announced >> 24);
  f += static_cast<char>(announced >> 16);
  f += static_cast<char>(announced >> 8);
  f += static_cast<char>(announced);
  return f + body + std::string(4, '\0');
}

// The usual case, where the announced length matches the real body.
std::string Frame(const std::string &body) {
  return Frame(body, body.size());
}

// A loopback TCP connection: the test writes raw bytes on one end and the protocol
// reads and writes on the other.
class SocketPair {
 public:
  // Connect can finish before Accept because Listen has already queued the connection; the
  // listener is then closed as the constructor returns, leaving only the two connected ends.
  SocketPair() {
    int port = FreeLoopbackPort();
    CBlockingSocket listener;
    listener.Create(1);
    CSockAddr address(0x7f000001, static_cast<unsigned short>(port));
    listener.Bind(address);
    listener.Listen();
    m_raw.Create();
    m_raw.Connect(address, 10);
    listener.Accept(m_conn, nullptr);
  }
  void Send(const std::string &bytes) {
    ASSERT_EQ(m_raw.Write(bytes.data(), static_cast<int>(bytes.size()), 10),
              static_cast<int>(bytes.size()));
  }
  void CloseRaw() { m_raw.Close(); }
  // Read's result is passed through unchanged, and the message is only replaced on a positive
  // result, so a failed read leaves the earlier text in place.
  int Read(CReporterProtocol &p, std::string &message) {
    CBuf buf;
    buf.BufAlloc();
    int r = p.Read(m_conn, buf);
    if (r > 0) message.assign(buf.GetBuffer(), buf.GetLength());
    return r;
  }
  int Write(CReporterProtocol &p, const std::string &message) {
    CBuf buf;
    buf.BufAlloc();
    buf.BufConcat(message.data(), message.size());
    return p.Write(m_conn, buf);
  }
  // Reads in chunks of at most 65536 bytes until n bytes arrive; an error or end of stream stops
  // early and returns a shorter string, which callers check.
  std::string Receive(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      int r = m_raw.Read(&out[got], static_cast<int>(std::min<size_t>(n - got, 65536)), 10);
      if (r <= 0) break;
      got += r;
    }
    out.resize(got);
    return out;
  }

 private:
  CBlockingSocket m_raw, m_conn;
};

TEST(ReporterProtocol, ReadsPlainAndEncipheredFrames) {
  SocketPair pair;
  CReporterProtocol p;
  std::string message;
  pair.Send(Frame("u\np\nGetLog\nNULL\n0\n"));
  ASSERT_GT(pair.Read(p, message), 0);
  // Read appends a NUL to the body, so the 18 text bytes come back as 19.
  EXPECT_EQ(message, std::string("u\np\nGetLog\nNULL\n0\n\0", 19));

  // An enciphered body is read on a protocol that never called SetCrypt, so Read must recognise
  // and decipher it by itself.
  StringEncoder w(KlvKeys().logserver.c_str());
  w.putBuffer("hello block", 11);
  w.flush();
  pair.Send(Frame(std::string(w.getString(), w.getStringLen())));
  ASSERT_GT(pair.Read(p, message), 0);
  EXPECT_EQ(message, std::string("hello block\0", 12));

  pair.Send(Frame(""));
  ASSERT_GT(pair.Read(p, message), 0);
  EXPECT_EQ(message, std::string("\0", 1));
}

TEST(ReporterProtocol, RefusesBadFrames) {
  struct Case {
    std::string bytes;
    uint32_t cap;
    int result;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", CReporterProtocol::kMaxBody, -3},
      {Frame("", 50000001).substr(0, 8), CReporterProtocol::kMaxBody, -3},
      {Frame("", 65537).substr(0, 8), CReporterProtocol::kMaxRequestBody, -3},
      {Frame("abc", 10).substr(0, 11), CReporterProtocol::kMaxBody, -3},
      {Frame(std::string("crp1.0\0garbage-garbage-garbage", 30)), CReporterProtocol::kMaxBody, -4},
  };
  // Closing the raw end after sending makes a short frame end in end of stream, so Read returns a
  // code instead of waiting. The cases are: a stray HTTP request; announced lengths refused under
  // the cap given; a body cut short of its announced 10 bytes; and an enciphered-looking body that
  // does not decode (-4).
  for (const auto &c : cases) {
    SocketPair pair;
    CReporterProtocol p;
    p.SetMaxLength(c.cap);
    std::string message;
    pair.Send(c.bytes);
    pair.CloseRaw();
    EXPECT_EQ(pair.Read(p, message), c.result) << c.bytes.size();
  }
  SocketPair closed;
  closed.CloseRaw();
  CReporterProtocol p;
  std::string message;
  // A peer that closes before sending anything gives 0, not an error code.
  EXPECT_EQ(closed.Read(p, message), 0);
}

TEST(ReporterProtocol, HeaderSplitAcrossSegmentsIsReadWhole) {
  SocketPair pair;
  CReporterProtocol p;
  std::string frame = Frame("a\nb\nGetMonitor\nx\ny\n");
  // Only 3 of the 8 header bytes arrive at first; the rest follow 20 ms later from another thread,
  // so Read has to keep reading until the header is whole.
  pair.Send(frame.substr(0, 3));
  std::string message;
  klvtest::CJoiningThread later([&] {
    usleep(20000);
    pair.Send(frame.substr(3));
  });
  EXPECT_GT(pair.Read(p, message), 0);
  later.Join();
  EXPECT_EQ(message.substr(0, 4), "a\nb\n");
}

TEST(ReporterProtocol, WritesFramesThatReadBack) {
  for (bool crypt : {false, true}) {
    // Both plain and enciphered writes are tried with an empty message, two neighbouring sizes and
    // a large one.
    for (size_t size : {0u, 1011u, 1012u, 100000u}) {
      SocketPair pair;
      CReporterProtocol w;
      w.SetCrypt(crypt);
      std::string message(size, 'x');
      for (size_t i = 0; i < size; ++i) message[i] = static_cast<char>('a' + i % 26);
      // The write runs in its own thread because a 100000-byte frame can block until the test
      // reads the other end.
      klvtest::CJoiningThread writer([&] { EXPECT_GT(pair.Write(w, message), 0); });
      std::string header = pair.Receive(8);
      ASSERT_EQ(header.size(), 8u);
      uint32_t length = (static_cast<unsigned char>(header[4]) << 24) |
                        (static_cast<unsigned char>(header[5]) << 16) |
                        (static_cast<unsigned char>(header[6]) << 8) |
                        static_cast<unsigned char>(header[7]);
      // The announced length plus the four trailing bytes is the rest of the frame.
      std::string rest = pair.Receive(length + 4);
      writer.Join();
      // Only plain frames announce the message size; an enciphered body has its own length.
      if (!crypt) {
        EXPECT_EQ(length, size);
      }
      CReporterProtocol r;
      std::string decoded;
      ASSERT_GT(r.ParseFrame((header + rest).data(), header.size() + rest.size(), decoded), 0);
      EXPECT_EQ(decoded, message) << crypt << " " << size;
    }
  }
}

TEST(ReporterProtocol, ParsesRequests) {
  struct Case {
    std::string text;
    bool ok;
    int type, params;
  } cases[] = {
      {"u\np\nGetLog\nrequest20260101.log\n12\n", true, 1, 2},
      {"u\np\nGetMonitor\na\nb\n", true, 2, 2},
      {"u\np\nGetKelvaneFile\netc/x\n", true, 3, 1},
      {"u\np\ngetlog\nNULL\n0\n", false, 0, 0},
      {"u\np\nGetLog\nNULL\n", false, 1, 0},
      {"u\np", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto &c : cases) {
    CReporterProtocol p;
    // Command names are case sensitive. GetLog needs two parameters after the command and
    // GetKelvaneFile needs one, so a missing parameter or a missing command line fails.
    EXPECT_EQ(p.ParseRequest(c.text.data(), c.text.size()), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(p.GetMsgType(), c.type);
    EXPECT_EQ(p.GetParamCount(), c.params);
    char user[2];
    EXPECT_EQ(p.GetUser(user, sizeof user), 1);
    EXPECT_STREQ(user, "u");
  }
  CReporterProtocol p;
  std::string text = "longuser\npw\nGetLog\nNULL\n0\nextra";
  ASSERT_TRUE(p.ParseRequest(text.data(), text.size()));
  char buf[5];
  // GetUser returns the full user length (8) even when the buffer holds only 4 characters and the
  // NUL; a null buffer of size 0 just asks for that length.
  EXPECT_EQ(p.GetUser(buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "long");
  EXPECT_EQ(p.GetUser(nullptr, 0), 8);
  // An index past the last parameter gives 0 and an empty string.
  EXPECT_EQ(p.GetParam(5, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // Whatever follows the last required parameter is the request's data.
  EXPECT_EQ(p.Data(), "extra");
}

TEST(ReporterProtocol, ParsesResponses) {
  CReporterProtocol p;
  std::string text = "LogData\nrequest20260101.log\n0000000012200\nline\n";
  ASSERT_TRUE(p.ParseResponse(text.data(), text.size()));
  EXPECT_EQ(p.GetMsgType(), CReporterProtocol::kLogData);
  char buf[64];
  // Parameter 1 is the second line after the type line; the text after the parameters becomes
  // Data.
  p.GetParam(1, buf, sizeof buf);
  EXPECT_STREQ(buf, "0000000012200");
  EXPECT_EQ(p.Data(), "line\n");
  for (const char *kind : {"NoData\n", "BadUser\n", "MonitorData\nx", "KelvaneFile\n"}) {
    EXPECT_TRUE(p.ParseResponse(kind, strlen(kind))) << kind;
  }
  // An unknown response type is refused.
  EXPECT_FALSE(p.ParseResponse("Nope\n", 5));
}

}  // namespace
