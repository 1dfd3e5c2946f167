// The authentication server in-process under a flood of connections that send nothing,
// from another loopback address: a client that has done its part (a TLS handshake done,
// with openssl's PKI of the test; or the start of a plain request) outlasts them and is
// answered. The deadlines are the daemon's in their proportions (the handshake has more
// time than the request), long enough for a loaded machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "auth/server/AuthArrival.h"
#include "auth/server/AuthServer.h"
#include "auth/sessions/Authen.h"
#include "foundation/net/ArrivalGate.h"
#include "foundation/system/ProgramSettings.h"
#include "process/settings/Config.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/StallingClients.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int kWaiting = klv::foundation::CArrivalGate::kDefaultMaxWaiting;
const char kRequest[] = "GET /cgi-bin/authsession?LANG=eng HTTP/1.0\r\n";

std::string Source() {
  const char *dir = getenv("KLV_SOURCE_DIR");
  return dir ? dir : KLV_SOURCE_DIR;
}

// The server over TLS (client certificates on) or plain HTTP.
class AuthArrival : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KLV_NEED(klvtest::MissingPrograms({"openssl"}));
    signal(SIGPIPE, SIG_IGN);
    // Both ends of some 800 connections live in this process.
    klvtest::RaiseDescriptorLimit();
    const std::string src = Source() + "/sample/manager/";
    m_inst.Write("manager/plantillas/authsession.htm",
                 CTempDir::Read(src + "plantillas/authsession.htm"));
    m_inst.Write("manager/eng/Mensajes.txt", CTempDir::Read(src + "eng/Mensajes.txt"));
    m_inst.Write("etc/config.conf", "active TRUE\nstop_url \"local\"\nlog_dir \"" + m_inst.Path() +
                                        "\"\ndef_lang \"eng\"\nrequest_log 0\n");
    g_Config.Load();
    ASSERT_TRUE(m_pki.Build()) << m_pki.Error();
    ASSERT_TRUE(m_pki.Install(m_inst.Path()));
    m_savedBind = g_ulBindIpLocal;
    g_ulBindIpLocal = INADDR_LOOPBACK;
    m_port = FreeLoopbackPort();
    g_Authen.SetAuthenHost("127.0.0.1");
    g_Authen.SetAuthenPort(m_port);
    g_Authen.EnableClientCert(GetParam());
    klv::auth::SetAuthArrivalMs(2 * klvtest::kLoadedMachineMs, klvtest::kLoadedMachineMs);
    ASSERT_TRUE(klv::auth::OpenAuthServer());
    m_loop = klvtest::CJoiningThread([] { AuthServerThreadProc(nullptr); });
  }
  void TearDown() override {
    klv::auth::CloseAuthServer();
    m_loop.Join();
    klv::auth::SetAuthArrivalMs(klv::auth::kAuthHandshakeMs, klv::auth::kAuthRequestMs);
    g_Authen.EnableClientCert(false);
    g_ulBindIpLocal = m_savedBind;
  }

  CTempDir m_work;
  CTempDir m_inst;
  CScopedInstallDir m_dir{m_inst.Path()};
  CTestPki m_pki{m_work.Path()};
  unsigned long m_savedBind = 0;
  int m_port = 0;
  klvtest::CJoiningThread m_loop;
};

TEST_P(AuthArrival, AClientThatHasDoneItsPartOutlastsAFloodOfEmptyConnections) {
  const bool tls = GetParam();
  if (tls) ASSERT_TRUE(klvtest::WaitUntil([] { return klv::auth::AuthSSLContext() != nullptr; }));
  // Every place at the gate taken by connections that send nothing.
  klvtest::CIdleConnections first(m_port, kWaiting, "127.0.0.2", klv::auth::AuthListenSocket());
  ASSERT_EQ(first.Count(), kWaiting);
  // A client does its part: the whole handshake, or the first line of its request.
  int fd = IcapConnect(m_port);
  ASSERT_GE(fd, 0);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> cctx(SSL_CTX_new(TLS_client_method()),
                                                         SSL_CTX_free);
  ASSERT_NE(cctx, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(cctx.get()), SSL_free);
  if (tls) {
    SSL_set_fd(ssl.get(), fd);
    ASSERT_EQ(SSL_connect(ssl.get()), 1);
  } else {
    ASSERT_TRUE(IcapSend(fd, kRequest));
  }
  // More connections that send nothing than there are places, each one too many: they push
  // out their own kind. Once the last has come, as many of them are gone as came too many.
  const int kFlood = kWaiting + 44;
  klvtest::CIdleConnections flood(m_port, kFlood, "127.0.0.2", klv::auth::AuthListenSocket());
  ASSERT_EQ(flood.Count(), kFlood);
  EXPECT_EQ(first.WaitClosed(kWaiting, klvtest::kLoadedMachineMs), kWaiting);
  EXPECT_GE(flood.WaitClosed(kFlood - kWaiting, klvtest::kLoadedMachineMs), kFlood - kWaiting);
  // The client then ends its request and is answered.
  std::string answer;
  if (tls) {
    std::string request = std::string(kRequest) + "\r\n";
    ASSERT_EQ(SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    timeval wait = {klvtest::kLoadedMachineMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char piece[4096];
    int n;
    while ((n = SSL_read(ssl.get(), piece, sizeof piece)) > 0) answer.append(piece, n);
  } else {
    ASSERT_TRUE(IcapSend(fd, "\r\n"));
    answer = ReadUntil(
        fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs);
  }
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK", 0), 0u) << answer;
}

INSTANTIATE_TEST_SUITE_P(TlsAndPlain, AuthArrival, ::testing::Bool());

}  // namespace
