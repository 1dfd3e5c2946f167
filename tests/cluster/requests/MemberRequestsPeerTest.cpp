/*
 * Tests how cluster members are called over HTTP: one member's request (sent directly, through a
 * tunnel's local port, or through a proxy), the relay of one request to every member of every
 * cluster, the PUT of a file, and a cluster's batch requests. Each test starts recording HTTP
 * servers on loopback addresses and builds clusters in a CClusterManager through AddMember. It
 * then checks the raw requests the recorders received and the state and results each CServer
 * keeps. The fixture resets the globals and the parsed CGI query around every test. Tests that set
 * g_QueryString call ResetCgiQuery right after, so that later code reads the new query.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "cluster/model/ClusterManager.h"
#include "cluster/nodegrid/NodegridSettings.h"
#include "cluster/nodegrid/QueryString.h"
#include "cluster/requests/MemberRequests.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

// Every test starts from the settings of a plain run: no proxy, this daemon's port
// 10237, English.
class MemberRequests : public ::testing::Test {
 protected:
  // Every test sees the same globals, whatever an earlier test changed. Clearing g_QueryString and
  // calling ResetCgiQuery drops any query an earlier test left parsed.
  void SetUp() override {
    g_Proxy = "(null)";
    g_ProxyPort = "0";
    g_LocalPort = "10237";
    g_Language = "eng";
    g_QueryString.clear();
    klv::cluster::ResetCgiQuery();
  }
  // Resetting again keeps a query parsed here from reaching the next test.
  void TearDown() override { klv::cluster::ResetCgiQuery(); }

  // Creates a server with type Linux, method GET, state UNKNOWN and an index object, and returns
  // the cluster's last server, taken as the new one. The tunnel test shows that httpflag false
  // with a tunnel port sends the requests to that port on 127.0.0.1.
  static CServer *AddMember(CCluster *cluster, const std::string &name, const std::string &ip,
                            int port, bool httpflag = true, const std::string &tunnel = "0",
                            const std::string &user = "admin",
                            const std::string &password = "secret") {
    cluster->crearServidor(name, ip, user, password, "Linux", std::to_string(port), "GET",
                           "UNKNOWN", "/cgi-bin/index?lang=eng", tunnel, httpflag);
    return cluster->back();
  }

  // What the relay wrote to the administrator's connection.
  static std::string Relay(CClusterManager &manager, const char *path,
                           const char *masterIp = "127.0.0.1") {
    char *text = nullptr;
    size_t size = 0;
    // The buffer behind text and size is complete only after fclose, so the string is built after
    // it and the buffer is then freed.
    FILE *out = open_memstream(&text, &size);
    // Members at masterIp count as this host and are never called, as the "self" members below
    // show.
    manager.sendHttpAllClusters(true, path, masterIp, out);
    fclose(out);
    std::string written(text, size);
    free(text);
    return written;
  }
};

// A port on which nothing listens (taken and released).
int ClosedPort() {
  // The recorder's port was handed out by the system and is free again after Stop. 0 means the
  // recorder could not start.
  CRecordingHttpServer probe;
  if (!probe.Start("127.0.0.1")) return 0;
  int port = probe.Port();
  probe.Stop();
  return port;
}

}  // namespace

// On success the state becomes HTTP_OK and object becomes the path. The request uses HTTP/1.0,
// takes Host from the member's ip, and builds Basic authorization from its user and password.
TEST_F(MemberRequests, DirectRequestCarriesTheMembersAccountAndSetsItsState) {
  CRecordingHttpServer member;
  ASSERT_TRUE(member.Start("127.0.0.2"));
  CClusterManager manager;
  CServer *b = AddMember(manager.CreateCluster("c"), "b", "127.0.0.2", member.Port());
  EXPECT_TRUE(b->HttpRequest(true, "1", "/cgi-bin/reglas?LANG=eng"));
  EXPECT_EQ(b->state, "HTTP_OK");
  EXPECT_EQ(b->object, "/cgi-bin/reglas?LANG=eng");
  ASSERT_EQ(member.Requests().size(), 1u);
  EXPECT_EQ(member.Requests()[0],
            "GET /cgi-bin/reglas?LANG=eng HTTP/1.0\r\nHost: 127.0.0.2\r\n"
            "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n");

  // Empty user and password still send the header.
  b->user.clear();
  b->password.clear();
  // A null object sends the stored object again: here it is the path from the first call.
  EXPECT_TRUE(b->HttpRequest(true, "1", nullptr));
  // Waits for the second recorded request before reading it.
  ASSERT_TRUE(member.WaitForRequests(2));
  EXPECT_NE(member.Requests()[1].find("Authorization: Basic Og==\r\n"), std::string::npos);

  // A status other than 200, or a 200 without a body, is a failure.
  for (const char *reply : {"HTTP/1.0 404 Not Found\r\n\r\nnope", "HTTP/1.0 200 OK\r\n\r\n"}) {
    // SetReply changes what the recorder answers from now on. Both replies must yield false and
    // HTTP_ERROR.
    member.SetReply(reply);
    EXPECT_FALSE(b->HttpRequest(true, "1", nullptr)) << reply;
    EXPECT_EQ(b->state, "HTTP_ERROR");
  }
  // A port that is no number fails without a connection.
  b->port = "http";
  EXPECT_FALSE(b->HttpRequest(true, "1", nullptr));
  EXPECT_EQ(b->state, "HTTP_ERROR");
}

TEST_F(MemberRequests, TunnelledMemberIsCalledAtItsLocalPortAndProxyGetsTheAbsoluteForm) {
  CRecordingHttpServer tunnel, proxy;
  ASSERT_TRUE(tunnel.Start("127.0.0.1"));
  ASSERT_TRUE(proxy.Start("127.0.0.1"));
  CClusterManager manager;
  CServer *b = AddMember(manager.CreateCluster("c"), "b", "10.9.9.9", 443, false,
                         std::to_string(tunnel.Port()));
  EXPECT_TRUE(b->HttpRequest(true, "1", "/cgi-bin/x?a=1"));
  ASSERT_EQ(tunnel.Requests().size(), 1u);
  EXPECT_EQ(tunnel.Requests()[0].substr(0, 44), "GET /cgi-bin/x?a=1 HTTP/1.0\r\nHost: 127.0.0.1");

  g_Proxy = "127.0.0.1";
  g_ProxyPort = std::to_string(proxy.Port());
  // The null object again resends /cgi-bin/x?a=1, now through the proxy.
  EXPECT_TRUE(b->HttpRequest(true, "1", nullptr));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].substr(0, proxy.Requests()[0].find("\r\n")),
            "GET http://127.0.0.1:" + std::to_string(tunnel.Port()) + "/cgi-bin/x?a=1 HTTP/1.0");
  EXPECT_EQ(proxy.Requests()[0].find("Proxy-Authorization"), std::string::npos);
  EXPECT_EQ(tunnel.Requests().size(), 1u);
}

// Failed members are joined with ", " across clusters in list order, here b and then c. Italian
// falls back to the English sentence.
TEST_F(MemberRequests, RelayReportsFailedMembersInOneScriptLinePerLanguage) {
  CRecordingHttpServer ok;
  ASSERT_TRUE(ok.Start("127.0.0.2"));
  int closed = ClosedPort();
  ASSERT_NE(closed, 0);
  CClusterManager manager;
  CCluster *c = manager.CreateCluster("c");
  AddMember(c, "a", "127.0.0.2", ok.Port());
  AddMember(c, "b", "127.0.0.3", closed);
  AddMember(manager.CreateCluster("d"), "c", "127.0.0.4", closed);
  AddMember(c, "self", "127.0.0.1", ok.Port());  // this host: never called

  struct Case {
    const char *language, *sentence;
  } cases[] = {
      {"eng", "Error, Unable to connect to the following servers: "},
      {"ita", "Error, Unable to connect to the following servers: "},
      {"fra", "Erreur, On ne peut pas connecter avec ces serveurs: "},
      {"esp", "Error, No se puede conectar con los siguientes servidores: "},
  };
  // Each relay round adds exactly one request at ok, the one from member a.
  size_t expected = 0;
  for (const Case &cs : cases) {
    g_Language = cs.language;
    EXPECT_EQ(Relay(manager, "/cgi-bin/NuevaRegla?LANG=eng"),
              std::string("<script>alert(\"") + cs.sentence + "127.0.0.3, 127.0.0.4\");</script>\n")
        << cs.language;
    ++expected;
    EXPECT_EQ(ok.Requests().size(), expected);  // only member a
  }
  EXPECT_EQ(ok.Requests()[0].substr(0, 44), "GET /cgi-bin/NuevaRegla?LANG=eng HTTP/1.0\r\nH");
  EXPECT_EQ(c->findServerByName("a")->state, "HTTP_OK");
  EXPECT_EQ(c->findServerByName("b")->state, "HTTP_ERROR");
  EXPECT_EQ(c->findServerByName("self")->state, "UNKNOWN");
  // Four languages make four relays, and each appends one result to b.
  EXPECT_EQ(c->findServerByName("b")->results.size(), 4u);

  // No failure, nothing written.
  CClusterManager good;
  AddMember(good.CreateCluster("c"), "a", "127.0.0.2", ok.Port());
  EXPECT_EQ(Relay(good, "/cgi-bin/NuevaRegla?LANG=eng"), "");
}

TEST_F(MemberRequests, RelayNeverCallsThisDaemonsOwnAdministrationServer) {
  // The daemon's own server stands in as a recorder on 127.0.0.1.
  CRecordingHttpServer own;
  ASSERT_TRUE(own.Start("127.0.0.1"));
  g_LocalPort = std::to_string(own.Port());
  CClusterManager manager;
  CCluster *c = manager.CreateCluster("c");
  // Added without a tunnel: its tunnel port is still its administration port.
  AddMember(c, "untunnelled", "10.1.1.1", own.Port(), false, std::to_string(own.Port()));
  AddMember(c, "loopback", "localhost", own.Port(), true);
  EXPECT_EQ(Relay(manager, "/cgi-bin/NuevaRegla?LANG=eng", "192.0.2.1"),
            "<script>alert(\"Error, Unable to connect to the following servers: 10.1.1.1, "
            "localhost\");</script>\n");
  EXPECT_TRUE(own.Requests().empty());
  EXPECT_EQ(c->front()->state, "HTTP_ERROR");
  // The host comparison ignores case, and both the address and the port must match.
  EXPECT_TRUE(klv::cluster::IsOwnAdminServer("LOCALHOST", own.Port()));
  EXPECT_FALSE(klv::cluster::IsOwnAdminServer("127.0.0.2", own.Port()));
  EXPECT_FALSE(klv::cluster::IsOwnAdminServer("127.0.0.1", own.Port() + 1));

  // Through its tunnel, at another port, the same member is called.
  CRecordingHttpServer tunnel;
  ASSERT_TRUE(tunnel.Start("127.0.0.1"));
  c->front()->portstunnel = std::to_string(tunnel.Port());
  c->back()->ip = "127.0.0.2";
  c->back()->port = std::to_string(tunnel.Port() + 1);
  // Only the tunnelled member is expected at the recorder. The other member was moved to an
  // address where it is no longer the own server, and its outcome is not checked.
  Relay(manager, "/cgi-bin/NuevaRegla?LANG=eng", "192.0.2.1");
  EXPECT_EQ(tunnel.Requests().size(), 1u);
}

// After the request, members whose user equals the query's user take newuser and the decoded
// passwd. Member b, with another user, keeps its account.
TEST_F(MemberRequests, AdministratorCredentialChangeFollowsAfterTheRequest) {
  CRecordingHttpServer member;
  ASSERT_TRUE(member.Start("127.0.0.2"));
  auto build = [&](CClusterManager &manager) {
    CCluster *c = manager.CreateCluster("c");
    AddMember(c, "a", "127.0.0.2", member.Port(), true, "0", "admin", "old");
    AddMember(c, "b", "127.0.0.2", member.Port(), true, "0", "other", "keep");
    AddMember(manager.CreateCluster("d"), "c", "127.0.0.2", member.Port(), true, "0", "admin",
              "old");
  };
  {
    g_QueryString = "LANG=eng&profile=Administrator&user=admin&newuser=root&passwd=n%26w+pw";
    klv::cluster::ResetCgiQuery();
    CClusterManager manager;
    build(manager);
    std::string path = "/cgi-bin/SetProfileUser?" + g_QueryString;
    EXPECT_EQ(Relay(manager, path.c_str()), "");
    // The request itself still carried the old account ("admin:old").
    ASSERT_EQ(member.Requests().size(), 3u);
    EXPECT_NE(member.Requests()[0].find("Basic YWRtaW46b2xk"), std::string::npos);
    for (CCluster *cluster : manager) {
      for (CServer *s : *cluster) {
        if (s->name == "b") {
          EXPECT_EQ(s->user, "other");
          EXPECT_EQ(s->password, "keep");
        } else {
          EXPECT_EQ(s->user, "root");
          EXPECT_EQ(s->password, "n&w pw");
        }
      }
    }
  }
  {
    // An empty password leaves the member's password as it is: the stored one stays.
    g_QueryString = "LANG=eng&profile=Administrator&user=admin&newuser=admin&passwd=";
    klv::cluster::ResetCgiQuery();
    CClusterManager manager;
    build(manager);
    std::string path = "/cgi-bin/SetProfileUser?" + g_QueryString;
    Relay(manager, path.c_str());
    EXPECT_EQ(manager.front()->front()->password, "old");
  }
  {
    // Another profile, another page, or a user name the file cannot carry: no change.
    for (const char *query :
         {"LANG=eng&profile=Local_Administrator&user=admin&newuser=root&passwd=x",
          "LANG=eng&profile=Administrator&user=admin&newuser=ro%22ot&passwd=x"}) {
      g_QueryString = query;
      klv::cluster::ResetCgiQuery();
      CClusterManager manager;
      build(manager);
      std::string path = "/cgi-bin/SetProfileUser?" + g_QueryString;
      Relay(manager, path.c_str());
      EXPECT_EQ(manager.front()->front()->user, "admin") << query;
    }
    g_QueryString = "LANG=eng&profile=Administrator&user=admin&newuser=root&passwd=x";
    klv::cluster::ResetCgiQuery();
    CClusterManager manager;
    build(manager);
    std::string path = "/cgi-bin/AddProfileUser?" + g_QueryString;
    Relay(manager, path.c_str());
    EXPECT_EQ(manager.front()->front()->user, "admin");
  }
}

TEST_F(MemberRequests, PutSendsTheFileAndCountsOnly201) {
  CRecordingHttpServer member;
  ASSERT_TRUE(member.Start("127.0.0.2"));
  member.SetReply("HTTP/1.0 201 Created\r\n\r\n");
  CTempDir dir;
  std::string file = dir.Write("list.txt", "abc\n");
  CClusterManager manager;
  CCluster *c = manager.CreateCluster("c");
  AddMember(c, "a", "127.0.0.2", member.Port());
  AddMember(c, "self", "127.0.0.1", member.Port());
  manager.sendPutHttpAllClusters(true, "/files/list.txt", "127.0.0.1", file.c_str());
  ASSERT_EQ(member.Requests().size(), 1u);
  EXPECT_EQ(member.Requests()[0],
            "PUT /files/list.txt HTTP/1.0\r\nHost: 127.0.0.2\r\n"
            "Authorization: Basic YWRtaW46c2VjcmV0\r\nContent-Length: 4\r\n\r\nabc\n");
  EXPECT_EQ(c->front()->state, "HTTP_OK");
  EXPECT_EQ(c->front()->results.front(), "HTTP_OK");
  // A 200 reply to a PUT counts as HTTP_ERROR.
  member.SetReply(CRecordingHttpServer::kOkReply);
  manager.sendPutHttpAllClusters(true, "/files/list.txt", "127.0.0.1", file.c_str());
  EXPECT_EQ(c->front()->state, "HTTP_ERROR");
}

// Requests on one cluster append each server's outcome to its results and write no report.
TEST_F(MemberRequests, MultipleRequestRecordsEachOutcomeAndWritesNothing) {
  CRecordingHttpServer member;
  ASSERT_TRUE(member.Start("127.0.0.2"));
  int closed = ClosedPort();
  CClusterManager manager;
  CCluster *c = manager.CreateCluster("c");
  AddMember(c, "a", "127.0.0.2", member.Port());
  AddMember(c, "b", "127.0.0.3", closed);
  c->SendHttpRequest(true, "/cgi-bin/index?LANG=eng", "127.0.0.1", nullptr);
  EXPECT_EQ(c->front()->results.back(), "HTTP_OK");
  EXPECT_EQ(c->back()->state, "HTTP_ERROR");
  EXPECT_EQ(c->back()->results.back(), "HTTP_ERROR");
  // Without this host's address nothing is sent.
  c->SendHttpRequest(true, "/x", nullptr, nullptr);
  EXPECT_EQ(member.Requests().size(), 1u);
  // Every object to every server, numbered from 1.
  CStringLista objects;
  objects.push_back("/one");
  objects.push_back("/two");
  // Both objects go to both servers, so the recorder gets 1 + 2 = 3 requests and front's object
  // ends as the last one.
  c->SendHttpRequest(&objects);
  EXPECT_EQ(member.Requests().size(), 3u);
  EXPECT_EQ(c->front()->object, "/two");
  EXPECT_EQ(c->back()->results.size(), 3u);
}

// A plain TEST runs no fixture SetUp, so the globals are set by hand below.
TEST(MemberRequestHelpers, ItoaAndTheFailureTextBound) {
  EXPECT_STREQ(itoa(0), "0");
  // The minimum int is written as an expression because the literal 2147483648 does not fit in an
  // int.
  EXPECT_STREQ(itoa(-2147483647 - 1), "-2147483648");
  EXPECT_STREQ(itoa(10247), "10247");
  // Many failed members: the line stays within the bound and ends with an ellipsis.
  g_Proxy = "(null)";
  g_LocalPort = "10237";
  g_Language = "eng";
  int closed = ClosedPort();
  CClusterManager manager;
  CCluster *c = manager.CreateCluster("c");
  std::string longName(300, 'h');
  for (int i = 0; i < 20; ++i)
    c->crearServidor("s", longName + std::to_string(i), "u", "p", "Linux", "1", "GET", "UNKNOWN",
                     "/", std::to_string(closed), false);
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  manager.sendHttpAllClusters(true, "/cgi-bin/x?y", "127.0.0.1", out);
  fclose(out);
  std::string line(text, size);
  free(text);
  std::string prefix = "<script>alert(\"Error, Unable to connect to the following servers: ";
  ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
  EXPECT_LE(line.size(), prefix.size() + 4095 + 15);
  EXPECT_NE(line.find(", ...\");</script>\n"), std::string::npos);
}
