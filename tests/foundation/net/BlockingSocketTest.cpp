/*
 * Tests the blocking socket wrapper and its address type over real loopback connections.
 * ThrownMessage turns each exception the wrapper throws by pointer into its message text, so every
 * failure is checked as a string and success shows as "". Listener gives a socket bound and
 * listening on a kernel-chosen port, and Pair adds a client connected to it and the server side
 * accepted, so most tests start from a live connection. The tests cover address byte order,
 * refused and timed-out connects, reads and writes across close and reset, closing twice, calls on
 * a socket never created, host lookup, port reuse and descriptors above 1023.
 */
#include "foundation/net/BlockingSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"

namespace {

// Runs op and returns the message of the CBlockingSocketException it throws ("" if none).
template <class Op>
std::string ThrownMessage(Op op) {
  try {
    op();
  } catch (CBlockingSocketException *e) {
    // The exception arrives as a heap pointer, so the helper copies its message and then deletes
    // it; callers never see or free the object.
    std::string text = e->GetMessage();
    delete e;
    return text;
  }
  // An empty string means op returned without throwing, which is why tests expect "" for success.
  return "";
}

// A listener on 127.0.0.1 with a kernel-chosen port.
struct Listener {
  CBlockingSocket socket;
  int port = 0;
  // Binding port 0 lets the kernel pick a free port, and getsockname reads that choice back. reuse
  // is passed straight to Create; the TIME_WAIT test shows 1 letting a later bind take a port
  // still in TIME_WAIT.
  explicit Listener(int reuse = 0) {
    socket.Create(reuse);
    CSockAddr any(INADDR_LOOPBACK, 0);
    socket.Bind(any);
    socket.Listen();
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(socket.getSocket(), reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
};

// A connected pair: client connected to the listener, server accepted.
struct Pair {
  Listener listener;
  CBlockingSocket client, server;
  // Connect completes against the listen backlog before Accept runs, so one thread can build both
  // ends; 5 is the wait handed to Connect.
  Pair() {
    client.Create(0);
    CSockAddr to(INADDR_LOOPBACK, static_cast<unsigned short>(listener.port));
    client.Connect(to, 5);
    CSockAddr peer;
    listener.socket.Accept(server, peer);
  }
};

}  // namespace

TEST(SockAddr, IsASockaddrInWithNetworkByteOrder) {
  CSockAddr a(0x7F000001UL, 8080);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&a.sin_addr);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[3], 1);
  EXPECT_EQ(ntohs(a.sin_port), 8080);
  // The conversion yields a pointer to the object itself, so a CSockAddr can be passed wherever a
  // sockaddr pointer is wanted.
  EXPECT_EQ(static_cast<sockaddr *>(a), reinterpret_cast<sockaddr *>(&a));
  CSockAddr none;
  EXPECT_EQ(none.sin_addr.s_addr, 0u);
  EXPECT_EQ(none.sin_port, 0);
}

TEST(BlockingSocket, RefusedConnectionFailsAtConnect) {
  // Nothing listens on this port, so the connect is refused; either of the two connect failure
  // messages is accepted.
  int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  CBlockingSocket s;
  s.Create(0);
  CSockAddr to(INADDR_LOOPBACK, static_cast<unsigned short>(port));
  std::string text = ThrownMessage([&] { s.Connect(to, 2); });
  EXPECT_TRUE(text == "Unable to connect socket." || text == "Error connecting socket.") << text;
}

TEST(BlockingSocket, ConnectToAFullListenerTimesOut) {
  Listener l;
  CSockAddr to(INADDR_LOOPBACK, static_cast<unsigned short>(l.port));
  // Nothing accepts: once the accept queue is full, further SYNs are dropped.
  std::vector<CBlockingSocket *> held;
  std::string text;
  // Nothing accepts, so each connection stays in the listen queue; once the queue is full, later
  // handshakes go unanswered and Connect gives up after its wait of 1. The loop ends at the first
  // failure or after 64 tries.
  for (int i = 0; i < 64 && text.empty(); ++i) {
    CBlockingSocket *s = new CBlockingSocket;
    held.push_back(s);
    s->Create(0);
    text = ThrownMessage([&] { s->Connect(to, 1); });
  }
  // Sockets are deleted only after the loop, so the queued connections keep the queue full until
  // one connect has failed.
  for (CBlockingSocket *s : held) delete s;
  EXPECT_EQ(text, "Unable to connect socket.");
}

TEST(BlockingSocket, ReadGivesDataThenZeroWhenThePeerCloses) {
  Pair p;
  EXPECT_EQ(p.server.Write("hello", 5, 5), 5);
  char buf[16];
  EXPECT_EQ(p.client.Read(buf, sizeof(buf), 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // After the peer closes, Read returns 0 instead of throwing; that is how end of stream shows.
  p.server.Close();
  EXPECT_EQ(p.client.Read(buf, sizeof(buf), 5), 0);
}

TEST(BlockingSocket, ReadOnASilentPeerTimesOut) {
  Pair p;
  char buf[16];
  // Nothing is written, so Read's wait runs out and throws instead of blocking.
  EXPECT_EQ(ThrownMessage([&] { p.client.Read(buf, sizeof(buf), 1); }),
            "Unable to select socket when reading data.");
}

TEST(BlockingSocket, WritingToAResetPeerThrowsInsteadOfRaisingSigpipe) {
  struct sigaction old, dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  // The default SIGPIPE action ends the process, so setting it here proves that Write reports the
  // reset by throwing; the old action is restored before the check.
  sigaction(SIGPIPE, &dfl, &old);
  Pair p;
  // Linger on with a zero timeout makes the close send a reset instead of a normal shutdown.
  linger hard = {1, 0};
  setsockopt(p.server.getSocket(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  p.server.Close();  // sends RST
  char chunk[4096] = {0};
  std::string text;
  // The first writes can still be buffered before the reset reaches the client, so up to 100
  // writes of 4096 bytes are tried until one throws.
  for (int i = 0; i < 100 && text.empty(); ++i)
    text = ThrownMessage([&] { p.client.Write(chunk, sizeof(chunk), 2); });
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(text, "Unable to send data through socket.");
}

TEST(BlockingSocket, CloseForgetsTheDescriptorEvenWhenCloseFails) {
  CBlockingSocket s;
  s.Close();  // nothing held: nothing happens
  s.Create(0);
  EXPECT_TRUE(s.IsOpen());
  ::close(s.getSocket());  // the system close will now fail with EBADF
  // Even when the system close fails, Close forgets the descriptor, so IsOpen turns false and a
  // second Close throws nothing.
  EXPECT_EQ(ThrownMessage([&] { s.Close(); }), "Unable to close socket.");
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(ThrownMessage([&] { s.Close(); }), "");
}

TEST(BlockingSocket, OperationsOnAClosedSocketThrowTheirMessages) {
  CBlockingSocket s;
  CSockAddr any(INADDR_LOOPBACK, 0);
  char buf[4];
  // The socket is never created, so each call fails at its first step: Connect while switching to
  // non-blocking mode, Send and Read at their wait, before any data moves.
  struct Case {
    const char *expected;
    std::function<void()> op;
  } cases[] = {
      {"Unable to bind address.", [&] { s.Bind(any); }},
      {"Unable to listen to socket.", [&] { s.Listen(); }},
      {"Unable to accept connection.",
       [&] {
         CBlockingSocket c;
         s.Accept(c, nullptr);
       }},
      {"Error setting non-blocking mode.", [&] { s.Connect(any, 1); }},
      {"Unable to select socket when sending data.", [&] { s.Send("x", 1, 1); }},
      {"Unable to select socket when reading data.", [&] { s.Read(buf, 4, 1); }},
  };
  for (auto &c : cases) EXPECT_EQ(ThrownMessage(c.op), c.expected);
}

TEST(BlockingSocket, GetHostByName) {
  // A null host name gets its own message, distinct from a failed lookup.
  EXPECT_EQ(ThrownMessage([] { CBlockingSocket::GetHostByName(nullptr, 80); }),
            "Bad host name (NULL)");
  CSockAddr a = CBlockingSocket::GetHostByName("127.0.0.1", 81);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
  EXPECT_EQ(ntohs(a.sin_port), 81);
  EXPECT_EQ(a.sin_family, AF_INET);
  CSockAddr b = CBlockingSocket::GetHostByName("localhost", 82);
  // localhost may resolve to any 127.x.x.x address, so only the first byte is checked.
  EXPECT_EQ(ntohl(b.sin_addr.s_addr) >> 24, 127u);
  EXPECT_EQ(ThrownMessage([] { CBlockingSocket::GetHostByName("", 80); }),
            "Unable to get host by name.");
}

TEST(BlockingSocket, ReuseLetsAListenerTakeAPortInTimeWait) {
  int port;
  {
    Listener l(1);
    port = l.port;
    CBlockingSocket client, server;
    client.Create(0);
    CSockAddr to(INADDR_LOOPBACK, static_cast<unsigned short>(port));
    client.Connect(to, 5);
    CSockAddr peer;
    l.socket.Accept(server, peer);
    server.Close();  // the side that closes first keeps the port in TIME_WAIT
    char buf[4];
    // Reading 0 shows the close reached the client before the listener leaves scope.
    EXPECT_EQ(client.Read(buf, 4, 5), 0);
  }
  // The earlier connection now lingers in TIME_WAIT on this port; a socket created with reuse 1
  // still binds it.
  CBlockingSocket again;
  again.Create(1);
  CSockAddr at(INADDR_LOOPBACK, static_cast<unsigned short>(port));
  EXPECT_EQ(ThrownMessage([&] { again.Bind(at); }), "");
}

TEST(BlockingSocket, WorksWithDescriptorsAbove1023) {
  rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  KLV_NEED(old.rlim_max < 2048 ? "a hard descriptor limit of at least 2048" : "");
  rlimit raised = old;
  raised.rlim_cur = 2048;
  // Raising the soft limit to 2048 needs a hard limit of at least that, which the line above
  // requires.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> filler;
  // 1100 descriptors on /dev/null push the next sockets past 1023, the last descriptor a default
  // fd_set can hold, so the pair's waits are tested there.
  for (int i = 0; i < 1100; ++i) filler.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  {
    Pair p;
    EXPECT_GT(p.server.getSocket(), 1023);
    EXPECT_EQ(p.client.Write("abc", 3, 5), 3);
    char buf[8];
    EXPECT_EQ(p.server.Read(buf, sizeof(buf), 5), 3);
    EXPECT_EQ(ThrownMessage([&] { p.server.Read(buf, sizeof(buf), 1); }),
              "Unable to select socket when reading data.");
  }
  // Fillers are closed and the old limit restored so later tests run under the usual limits.
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
}
