// The checker threads: logons of a (fake) agent reach the login sessions, the marker
// travels back with the next poll, an outage of the agent is logged once and its end
// once, checkers end when turned off, deleted or replaced, and a poll under way when
// the sessions are cleared adds nothing.
#include "auth/agents/CheckerProc.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "auth/agents/ListDCServer.h"
#include "auth/sessions/Authen.h"
#include "foundation/system/SysLog.h"
#include "process/settings/ProcessSettings.h"
#include "tests/auth/agents/FakeDCAgent.h"
#include "tests/support/WaitUntil.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using klvtest::WaitUntil;

std::string SessionUser(const char *address) {
  char text[16], user[CAuthen::kUserSize] = "";
  return g_Authen.CheckIPLong(inet_addr(address), text, user) ? user : "";
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Checkers : public ::testing::Test {
 protected:
  void SetUp() override {
    klv::auth::SetCheckerInterval(1);
    g_Authen.Clear();
    g_DCServers.Clear();
  }
  void TearDown() override {
    g_DCServers.InitCheckers(false);
    g_DCServers.Clear();
    EXPECT_TRUE(WaitUntil([] { return klv::auth::RunningCheckers() == 0; }));
    g_Authen.Clear();
  }
  static CDCServer Agent(const char *name, int port) {
    CDCServer agent;
    agent.SetServer("127.0.0.1");
    agent.SetPort(port);
    agent.SetName(name);
    return agent;
  }
};

}  // namespace

TEST_F(Checkers, LogonsReachTheSessionsAndTheMarkerComesBack) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  fake.AddLogon("DOM\\ann", "10.0.0.7");
  fake.AddLogon("DOM\\bob", "10.0.0.8");
  g_DCServers.AddDC(Agent("DC000000001", fake.Port()));
  ASSERT_TRUE(g_DCServers.InitCheckers(true));
  ASSERT_TRUE(WaitUntil([] { return SessionUser("10.0.0.8") == "bob"; }));
  EXPECT_EQ(SessionUser("10.0.0.7"), "ann");  // the domain removed (the default)

  fake.AddLogon("DOM\\carl", "10.0.0.7");
  ASSERT_TRUE(WaitUntil([] { return SessionUser("10.0.0.7") == "carl"; }));
  std::vector<uint32_t> markers = fake.Markers();
  ASSERT_GE(markers.size(), 2u);
  EXPECT_EQ(markers[0], 0u);
  EXPECT_EQ(markers[1], 2u);  // the first reply's marker, sent back

  // Turning checkers on while on makes every checker fetch all logons again.
  ASSERT_TRUE(g_DCServers.InitCheckers(true));
  size_t seen = fake.Markers().size();
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<uint32_t> m = fake.Markers();
    for (size_t i = seen; i < m.size(); ++i)
      if (m[i] == 0) return true;
    return false;
  }));
  EXPECT_EQ(klv::auth::RunningCheckers(), 1);
}

// A reset that comes while a poll is under way must not be undone by that poll's answer:
// the next poll asks for all logons.
TEST_F(Checkers, AResetDuringAPollMakesTheNextPollFetchEverything) {
  const struct {
    const char *name;
    void (*reset)();
  } resets[] = {
      {"ResetTimers", [] { g_DCServers.ResetTimers(); }},
      {"InitCheckers while on", [] { ASSERT_TRUE(g_DCServers.InitCheckers(true)); }},
  };
  for (const auto &c : resets) {
    SCOPED_TRACE(c.name);
    CFakeDCAgent fake;
    ASSERT_TRUE(fake.Start());
    fake.AddLogon("DOM\\ann", "10.0.0.7");
    g_DCServers.AddDC(Agent("DC000000001", fake.Port()));
    ASSERT_TRUE(g_DCServers.InitCheckers(true));
    ASSERT_TRUE(WaitUntil([] { return SessionUser("10.0.0.7") == "ann"; }));

    fake.HoldLogons(true);
    size_t seen = fake.Markers().size();
    ASSERT_TRUE(WaitUntil([&] { return fake.Markers().size() > seen; }));
    ASSERT_EQ(fake.Markers()[seen], 1u);  // a poll with the first answer's marker, held
    c.reset();
    fake.HoldLogons(false);
    ASSERT_TRUE(WaitUntil([&] { return fake.Markers().size() > seen + 1; }));
    EXPECT_EQ(fake.Markers()[seen + 1], 0u);

    ASSERT_TRUE(g_DCServers.InitCheckers(false));
    g_DCServers.Clear();
    ASSERT_TRUE(WaitUntil([] { return klv::auth::RunningCheckers() == 0; }));
    g_Authen.Clear();
  }
}

// Deleting an agent clears the sessions; the logons of a poll of that agent under way
// then must not come back, as an agent's record never expires.
TEST_F(Checkers, ThePollUnderWayWhenTheSessionsAreClearedAddsNothing) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  fake.AddLogon("DOM\\ann", "10.0.0.7");
  fake.HoldLogons(true);
  g_DCServers.AddDC(Agent("DC000000001", fake.Port()));
  ASSERT_TRUE(g_DCServers.InitCheckers(true));
  ASSERT_TRUE(WaitUntil([&] { return !fake.Markers().empty(); }));  // the first poll, held

  g_DCServers.DelDC("DC000000001");  // as the agents page does
  g_Authen.Clear();
  g_DCServers.ResetTimers();
  fake.HoldLogons(false);
  ASSERT_TRUE(WaitUntil([] { return klv::auth::RunningCheckers() == 0; }));  // poll ended
  EXPECT_EQ(SessionUser("10.0.0.7"), "");
}

TEST_F(Checkers, AnOutageOfTheAgentIsLoggedOnceAndItsEndOnce) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  g_DCServers.AddDC(Agent("DC000000077", fake.Port()));
  ASSERT_TRUE(g_DCServers.InitCheckers(true));
  ASSERT_TRUE(WaitUntil([&] { return !fake.Markers().empty(); }));

  setenv("KELVANE_LOG_STDERR", "1", 1);
  KlvOpenLog("checkertest");
  testing::internal::CaptureStderr();
  int connections = fake.Connections();
  fake.Stop();
  // Three polls while the agent is away: the checker keeps trying to connect.
  long polls = klv::auth::CheckerPolls();
  ASSERT_TRUE(WaitUntil([&] { return klv::auth::CheckerPolls() >= polls + 3; }));
  ASSERT_TRUE(fake.Start());
  ASSERT_TRUE(WaitUntil([&] { return fake.Connections() > connections; }));
  fake.AddLogon("DOM\\ann", "10.0.0.7");
  ASSERT_TRUE(WaitUntil([] { return SessionUser("10.0.0.7") == "ann"; }));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "CDCServer::GetNewLogons Socket error "), 1u) << log;
  EXPECT_EQ(Count(log, "DCServer::GetNewLogons Connection to Logonwarden DC000000077 restored"), 1u)
      << log;
}

TEST_F(Checkers, CheckersEndWhenTurnedOffDeletedOrReplaced) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  g_DCServers.AddDC(Agent("DC000000001", fake.Port()));
  g_DCServers.AddDC(Agent("DC000000002", fake.Port()));
  ASSERT_TRUE(g_DCServers.InitCheckers(true));
  EXPECT_EQ(klv::auth::RunningCheckers(), 2);
  // A new agent gets its checker at once while checkers are on.
  g_DCServers.AddDC(Agent("DC000000003", fake.Port()));
  EXPECT_EQ(klv::auth::RunningCheckers(), 3);

  g_DCServers.DelDC("DC000000001");
  EXPECT_TRUE(WaitUntil([] { return klv::auth::RunningCheckers() == 2; }));
  CDCServer replacement = Agent("DC000000002", fake.Port());
  g_DCServers.ModifyDC("DC000000002", replacement);
  EXPECT_TRUE(WaitUntil([] { return klv::auth::RunningCheckers() == 2; }));
  std::unique_ptr<CDCServer> stored(g_DCServers.GetDC("DC000000002"));
  EXPECT_EQ(stored->GetCheckerId(), replacement.GetCheckerId());

  ASSERT_TRUE(g_DCServers.InitCheckers(false));
  EXPECT_TRUE(WaitUntil([] { return klv::auth::RunningCheckers() == 0; }));
  EXPECT_FALSE(g_DCServers.CheckersOn());
}
