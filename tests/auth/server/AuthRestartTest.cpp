// A quick restart of the authentication server on the same port, in this process: the
// connections the server closed first linger in TIME_WAIT on the port, and the new
// listening socket must bind all the same.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>

#include "auth/server/AuthRequest.h"
#include "auth/server/AuthServer.h"
#include "auth/sessions/Authen.h"
#include "foundation/system/ProgramSettings.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/TempDir.h"

TEST(AuthServerRestart, TheSamePortBindsAtOnce) {
  CTempDir inst;
  CScopedInstallDir dir(inst.Path());
  uint32_t savedAddress = g_ulBindIpLocal;
  g_ulBindIpLocal = INADDR_LOOPBACK;
  int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  g_Authen.SetAuthenPort(port);
  // Thirty tries within a few milliseconds: a port kept busy by TIME_WAIT stays busy for
  // all of them, and the server gives up.
  klv::auth::SetAuthBindRetryWaitMs(1);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(klv::auth::OpenAuthServer()) << "round " << round;
    {
      klvtest::CJoiningThread loop([] { AuthServerThreadProc(nullptr); });
      // Answered and closed by the server first: its end lingers in TIME_WAIT.
      int fd = IcapConnect(port);
      EXPECT_GE(fd, 0);
      IcapSend(fd, "GET x\r\n\r\n");
      bool closed = false;
      EXPECT_EQ(ReadUntil(
                    fd, [](const std::string &) { return false; }, 10000, &closed),
                kAuthAnswer400);
      EXPECT_TRUE(closed);
      if (fd >= 0) close(fd);
      // Ends the accept loop, which the thread then leaves.
      klv::auth::CloseAuthServer();
    }
  }
  klv::auth::SetAuthBindRetryWaitMs(10000);
  g_ulBindIpLocal = savedAddress;
}
