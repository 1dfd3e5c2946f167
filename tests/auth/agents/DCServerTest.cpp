// Domain-controller agents: reply texts and logon payloads, lookups against a fake agent
// built on the project's protocol code (one and several agents, failures logged once per
// outage), the agent list's edits and dcserver.conf.
#include "auth/agents/DCServer.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "auth/agents/DCServerFiles.h"
#include "auth/agents/ListDCServer.h"
#include "foundation/system/Clock.h"
#include "foundation/system/SysLog.h"
#include "process/settings/ProcessSettings.h"
#include "tests/auth/agents/FakeDCAgent.h"
#include "tests/support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Empties the list and frees each string with delete[], so every test that calls it leaves nothing
// behind in the list.
std::vector<std::string> Take(CPtrList &list) {
  std::vector<std::string> out;
  while (!list.IsEmpty()) {
    char *text = static_cast<char *>(list.RemoveHead());
    out.emplace_back(text);
    delete[] text;
  }
  return out;
}

std::vector<std::string> Extracted(const std::string &text) {
  CPtrList list;
  // Type 1 is the users type that the first protocol test sends as kUsers.
  CDCServer::Extract(1, text.data(), text.size(), list);
  return Take(list);
}

// Sets g_bRemoveDomain for a scope and restores the previous value on exit. In the loop below, on
// is destroyed first and restores false, then off restores the original value.
struct RemoveDomain {
  explicit RemoveDomain(bool on) : saved(g_bRemoveDomain) { g_bRemoveDomain = on; }
  ~RemoveDomain() { g_bRemoveDomain = saved; }
  bool saved;
};

CDCServer Agent(const char *name, int port) {
  CDCServer agent;
  agent.SetServer("127.0.0.1");
  agent.SetPort(port);
  agent.SetName(name);
  return agent;
}

// The first call, with nullptr, returns the length. The buffer is one larger for the terminating
// NUL that the second call writes.
std::string Get(const CDCServer &s, int (CDCServer::*getter)(char *) const) {
  std::unique_ptr<char[]> buffer(new char[(s.*getter)(nullptr) + 1]);
  (s.*getter)(buffer.get());
  return buffer.get();
}

// GetAt returns a copy the caller owns and nullptr past the last agent, which ends the loop.
std::vector<std::string> Names(CListDCServer &list) {
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    std::unique_ptr<CDCServer> s(list.GetAt(i));
    if (!s) return out;
    out.push_back(Get(*s, &CDCServer::GetName));
  }
}

// The environment variable sends the log to stderr, where gtest captures it. Text ends the
// capture, so each LogCapture reads it once.
class LogCapture {
 public:
  LogCapture() {
    setenv("KELVANE_LOG_STDERR", "1", 1);
    KlvOpenLog("dctest");
    testing::internal::CaptureStderr();
  }
  std::string Text() { return testing::internal::GetCapturedStderr(); }
};

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(DCServerReplies, NamesAreTakenByDomain) {
  // "++" closes a domain and the next token names the next domain. A domain with no names gives
  // nothing, and extra '+' signs add nothing. In "DOM+C++ devs", " devs" becomes a domain with no
  // names.
  struct Case {
    std::string text;
    std::vector<std::string> withDomain, without;
  } cases[] = {
      {"DOM1+ann+bob++DOM2+eve", {"DOM1\\ann", "DOM1\\bob", "DOM2\\eve"}, {"ann", "bob", "eve"}},
      {"DOM1+ann++DOM2", {"DOM1\\ann"}, {"ann"}},
      {"DOM1", {}, {}},
      {"", {}, {}},
      {"+DOM1+ann+", {"DOM1\\ann"}, {"ann"}},
      {"DOM1+ann+++DOM2+eve", {"DOM1\\ann", "DOM2\\eve"}, {"ann", "eve"}},
      {"DOM+C++ devs", {"DOM\\C"}, {"C"}},
  };
  for (const Case &c : cases) {
    RemoveDomain off(false);
    EXPECT_EQ(Extracted(c.text), c.withDomain) << c.text;
    RemoveDomain on(true);
    EXPECT_EQ(Extracted(c.text), c.without) << c.text;
  }
}

TEST(DCServerReplies, LogonPayloadsGiveMarkerAndRecords) {
  RemoveDomain on(true);
  // The first four bytes are the marker, most significant first: 0x00000107. Each record is a
  // name, '+', then four address bytes. "cut+" is followed by only two bytes, so it yields no
  // record.
  std::string payload = std::string("\x00\x00\x01\x07", 4) + "DOM\\ann+" +
                        std::string("\x0a\x00\x00\x07", 4) + "bob+" +
                        std::string("\xc0\xa8\x01\x2b", 4) + "cut+" + std::string("\x01\x02", 2);
  CPtrList list;
  // The marker starts at 5 to show that a payload longer than four bytes overwrites it.
  uint32_t marker = 5;
  CDCServer::ExtractUserIP(payload.data(), payload.size(), marker, list);
  EXPECT_EQ(marker, 0x107u);
  ASSERT_EQ(list.GetCount(), 2);
  auto *ann = static_cast<stLogonRecord *>(list.RemoveHead());
  auto *bob = static_cast<stLogonRecord *>(list.RemoveHead());
  EXPECT_STREQ(ann->user, "ann");
  EXPECT_EQ(ann->address, inet_addr("10.0.0.7"));
  EXPECT_STREQ(bob->user, "bob");
  // 0x2b is '+', so the address is read as a fixed four bytes after the name, not up to the next
  // '+'.
  EXPECT_EQ(bob->address, inet_addr("192.168.1.43"));  // a '+' among the address bytes
  delete ann;
  delete bob;

  // Four bytes or fewer: nothing, and the marker stays.
  marker = 5;
  CDCServer::ExtractUserIP("\0\0\0\x09", 4, marker, list);
  EXPECT_EQ(marker, 5u);
  EXPECT_TRUE(list.IsEmpty());

  RemoveDomain off(false);
  // Read again with domains kept. The marker is already 0x107 and is not checked, and bob's record
  // is freed by the loop below.
  CDCServer::ExtractUserIP(payload.data(), payload.size(), marker, list);
  auto *full = static_cast<stLogonRecord *>(list.RemoveHead());
  EXPECT_STREQ(full->user, "DOM\\ann");
  delete full;
  while (!list.IsEmpty()) delete static_cast<stLogonRecord *>(list.RemoveHead());
}

TEST(DCServerAgents, ListsAndGroupsComeFromTheAgent) {
  RemoveDomain on(true);
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  fake.SetUsers("DOM1+ann+bob++DOM2+eve");
  fake.SetGroups("DOM1+sales+staff");
  fake.SetUserGroups("ann", "DOM1+sales");
  CDCServer agent = Agent("DC000000001", fake.Port());
  CPtrList list;
  ASSERT_TRUE(agent.GetUsers(list));
  EXPECT_THAT(Take(list), ElementsAre("ann", "bob", "eve"));
  ASSERT_TRUE(agent.GetGroups(list));
  EXPECT_THAT(Take(list), ElementsAre("sales", "staff"));
  ASSERT_TRUE(agent.GetUserGroups("ann", list));
  EXPECT_THAT(Take(list), ElementsAre("sales"));
  // An empty reply text fails the lookup.
  EXPECT_FALSE(agent.GetUserGroups("nobody", list));
  // Users and groups requests carry an empty text, while the user's-groups request carries the
  // user name.
  EXPECT_THAT(fake.RequestTexts(), ElementsAre("", "", "ann", "nobody"));
}

TEST(DCServerAgents, AnAgentThatDropsTheConnectionIsAskedAgainOnce) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  fake.SetUsers("DOM+ann");
  CDCServer agent = Agent("DC000000001", fake.Port());
  CPtrList list;
  ASSERT_TRUE(agent.GetUsers(list));
  Take(list);
  // The agent keeps its connection open after the first lookup. Closing it from the fake side
  // means the next GetUsers can succeed only by connecting again.
  fake.Stop();  // the open connection is closed by the agent
  ASSERT_TRUE(fake.Start());
  EXPECT_TRUE(agent.GetUsers(list));
  EXPECT_THAT(Take(list), ElementsAre("ann"));
}

TEST(DCServerAgents, AnOutageIsLoggedOnceAndItsEndOnce) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  // The port is kept so that the agent, restarted below on the same port, is reachable from the
  // same CDCServer.
  int port = fake.Port();
  fake.Stop();
  CDCServer agent = Agent("DC000000042", port);
  CBlockingSocket connection;
  CPtrList logons;
  uint32_t marker = 0;
  {
    LogCapture log;
    // Three failed polls while nothing listens produce one socket-error line, not three.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(agent.GetNewLogons(0, connection, marker, logons));
    std::string text = log.Text();
    EXPECT_EQ(Count(text, "CDCServer::GetNewLogons Socket error "), 1u) << text;
    EXPECT_THAT(text, HasSubstr("while trying to get new logons from DC000000042"));
  }
  ASSERT_TRUE(fake.Start(port));
  fake.AddLogon("DOM\\ann", "10.0.0.7");
  {
    LogCapture log;
    // Two good polls after the restart log the restored line once.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(agent.GetNewLogons(0, connection, marker, logons));
    std::string text = log.Text();
    EXPECT_EQ(Count(text, "DCServer::GetNewLogons Connection to Logonwarden DC000000042 restored"),
              1u)
        << text;
  }
  while (!logons.IsEmpty()) delete static_cast<stLogonRecord *>(logons.RemoveHead());
  // Close may throw a CBlockingSocketException pointer, which must be deleted.
  try {
    connection.Close();
  } catch (CBlockingSocketException *e) {
    delete e;
  }
}

TEST(DCServerAgents, HungOrBrokenAgentsFailTheLookup) {
  CFakeDCAgent fake;
  ASSERT_TRUE(fake.Start());
  fake.SetUsers("DOM+ann");
  CDCServer agent = Agent("DC000000001", fake.Port());
  // A 1-second time-out keeps the silent agent's failure short.
  agent.SetTimeout(1);
  CPtrList list;
  fake.SetMode(CFakeDCAgent::Mode::kSilent);
  EXPECT_FALSE(agent.GetUsers(list));
  fake.SetMode(CFakeDCAgent::Mode::kGarbage);
  EXPECT_FALSE(agent.GetUsers(list));
  fake.SetMode(CFakeDCAgent::Mode::kAnswer);
  EXPECT_TRUE(agent.GetUsers(list));
  EXPECT_THAT(Take(list), ElementsAre("ann"));
}

TEST(ListDCServer, SeveralAgentsMergeTheirNamesFromTheGreatest) {
  RemoveDomain on(true);
  CFakeDCAgent one, two;
  ASSERT_TRUE(one.Start());
  ASSERT_TRUE(two.Start());
  one.SetUsers("DOM+ann+bob");
  two.SetUsers("DOM+bob+carl");
  one.SetGroups("DOM+zeta+alpha");
  // An empty reply fails the first agent's lookup, so the answer must come from the second agent.
  one.SetUserGroups("bob", "");  // fails: the second agent answers
  two.SetUserGroups("bob", "DOM+staff");
  CListDCServer list;
  list.AddDC(Agent("DC000000001", one.Port()));
  CPtrList names;
  list.GetGroups(names);
  // With one agent its own order is kept, while merged names below come out greatest first: carl,
  // bob, ann.
  EXPECT_THAT(Take(names), ElementsAre("zeta", "alpha"));  // one agent: its order
  list.AddDC(Agent("DC000000002", two.Port()));
  // FreeLoopbackPort returns a port with no listener, so this agent only fails.
  list.AddDC(Agent("DC000000003", FreeLoopbackPort()));  // unreachable: adds nothing
  list.GetUsers(names);
  EXPECT_THAT(Take(names), ElementsAre("carl", "bob", "ann"));
  EXPECT_TRUE(list.GetUserGroups("bob", names));
  EXPECT_THAT(Take(names), ElementsAre("staff"));
  EXPECT_FALSE(list.GetUserGroups("nobody", names));
}

TEST(ListDCServer, EditsWorkOnCopies) {
  // The clock is fixed for GetNewDCName and reset at the end so later tests see the real time.
  KlvSetClock(1700000000);
  CListDCServer list;
  std::unique_ptr<char[]> first(list.GetNewDCName());
  EXPECT_GE(strlen(first.get()), 11u);
  EXPECT_EQ(std::string(first.get(), 2), "DC");
  list.AddDC(Agent(first.get(), 1));
  // An identifier already in use is skipped.
  long next = strtol(first.get() + 2, nullptr, 10) + 1;
  char taken[32];
  snprintf(taken, sizeof(taken), "DC%09ld", next);
  list.AddDC(Agent(taken, 2));
  std::unique_ptr<char[]> fresh(list.GetNewDCName());
  EXPECT_STRNE(fresh.get(), taken);
  EXPECT_STRNE(fresh.get(), first.get());
  list.AddDC(Agent("DC000000003", 3));

  std::string a = first.get();
  // true moves an agent up and false down. An agent already at that end, or an unknown name,
  // leaves the order as it is.
  list.MoveDC(a.c_str(), true);
  list.MoveDC("DC000000003", false);
  list.MoveDC("unknown", true);
  EXPECT_THAT(Names(list), ElementsAre(a, taken, "DC000000003"));
  list.MoveDC(a.c_str(), false);
  EXPECT_THAT(Names(list), ElementsAre(taken, a, "DC000000003"));

  std::unique_ptr<CDCServer> copy(list.GetDC("DC000000003"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetPort(), 3);
  // GetDC returns a copy, so changing it leaves the stored agent at port 3.
  copy->SetPort(99);
  EXPECT_EQ(std::unique_ptr<CDCServer>(list.GetDC("DC000000003"))->GetPort(), 3);
  CDCServer changed = Agent("DC000000003", 33);
  list.ModifyDC("DC000000003", changed);
  EXPECT_EQ(std::unique_ptr<CDCServer>(list.GetDC("DC000000003"))->GetPort(), 33);
  CDCServer added = Agent("DC000000004", 4);
  // ModifyDC with an unknown name appends the agent, bringing the count to 4.
  list.ModifyDC("DC000000004", added);
  EXPECT_EQ(list.GetSize(), 4);
  list.DelDC(taken);
  list.DelDC("unknown");
  EXPECT_THAT(Names(list), ElementsAre(a, "DC000000003", "DC000000004"));
  EXPECT_EQ(list.GetAt(3), nullptr);
  // Names are matched case-sensitively.
  EXPECT_EQ(list.GetDC("dc000000003"), nullptr);
  KlvResetClock();
}

TEST(DcServerConf, StoreAndLoadKeepTheAgentsInOrder) {
  CTempDir dir;
  std::string path = dir.File("dcserver.conf");
  CListDCServer list;
  list.AddDC(Agent("DC000000001", 7001));
  CDCServer named = Agent("DC000000002", 7002);
  named.SetServer("dc2.example.test");
  list.AddDC(named);
  // Each agent is stored as three lines (server, port, name) in list order, and the file is
  // created with mode 0600.
  ASSERT_TRUE(StoreDC(path.c_str(), list));
  EXPECT_EQ(CTempDir::Read(path),
            "server \"127.0.0.1\"\nport 7001\nname \"DC000000001\"\n"
            "server \"dc2.example.test\"\nport 7002\nname \"DC000000002\"\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  CListDCServer loaded;
  // The agent already in loaded does not survive: after LoadDC it holds only the file's agents.
  loaded.AddDC(Agent("DC000000009", 1));
  ASSERT_TRUE(LoadDC(path.c_str(), loaded));
  EXPECT_THAT(Names(loaded), ElementsAre("DC000000001", "DC000000002"));
  EXPECT_EQ(Get(*std::unique_ptr<CDCServer>(loaded.GetAt(1)), &CDCServer::GetServer),
            "dc2.example.test");

  // A server with a quote, '#' or line feed is refused, and the previous file is left as it was.
  for (const char *bad : {"a\"b", "a#b", "a\nb"}) {
    CListDCServer broken;
    CDCServer agent = Agent("DC000000001", 1);
    agent.SetServer(bad);
    broken.AddDC(agent);
    EXPECT_FALSE(StoreDC(path.c_str(), broken)) << bad;
  }
  EXPECT_THAT(CTempDir::Read(path), HasSubstr("dc2.example.test"));  // the old file stays
}

TEST(DcServerConf, LoadStopsAtABrokenBlockAndKeepsTheOnesBefore) {
  CTempDir dir;
  struct Case {
    std::string text;
    bool ok;
    int agents;
  } cases[] = {
      {"", true, 0},
      {"server \"a\"\nport 1\nname \"DC000000001\"\n", true, 1},
      {"server \"a\"\nport 1\nname \"DC000000001\"\nserver \"b\"\nport 2\n", false, 1},
      {"server \"a\"\nport x\nname \"DC000000001\"\n", false, 0},
      {"server \"a\"\nport 1\nname \"DC000000001\"\nother\n", true, 1},
  };
  for (const Case &c : cases) {
    CListDCServer list;
    EXPECT_EQ(LoadDC(dir.Write("dcserver.conf", c.text).c_str(), list), c.ok) << c.text;
    EXPECT_EQ(list.GetSize(), c.agents) << c.text;
  }
  CListDCServer list;
  // A missing file fails the load.
  EXPECT_FALSE(LoadDC(dir.File("missing").c_str(), list));
}
