// nodegrid run as the daemon runs it: a CGI program whose standard output is the
// administrator's connection, against an installation folder of the test's own and
// recording HTTP servers that stand in for the cluster members.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cluster/nodegrid/NodegridProgram.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// The CGI header nodegrid writes first on every page; the start of each page's output is compared
// with it byte for byte.
const char kHeader[] =
    "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-type: text/html\r\n\r\n";

// Builds one server entry of cluster.conf in the CRLF layout nodegrid stores, with state always
// UNKNOWN so a test can see a run change it; the defaults are the password field, tunnel port and
// HTTP flag most entries here use.
std::string Record(const std::string &name, const std::string &ip, int port,
                   const std::string &hexPassword = "736563726574", const std::string &tunnel = "0",
                   const std::string &httpflag = "1") {
  // Field order and quoting must match what nodegrid writes back, because stored files are
  // compared whole.
  return "server \"" + name + "\"\r\n{\r\nip \"" + ip + "\"\r\nport \"" + std::to_string(port) +
         "\"\r\nuser \"admin\"\r\npassword \"" + hexPassword +
         "\"\r\ntype \"Linux\"\r\nportstunnel \"" + tunnel + "\"\r\nhttpflag \"" + httpflag +
         "\"\r\nstate \"UNKNOWN\"\r\n}\r\n";
}

// A member that holds its answer: it takes one request and answers only when the test
// releases it, so that a run is known to be waiting for it.
class CHeldMember {
 public:
  CHeldMember() = default;
  // Closes whatever is still open; Answer already closes and resets the connection, so only a
  // request never answered is dropped here.
  ~CHeldMember() {
    if (m_connection >= 0) close(m_connection);
    if (m_listen >= 0) close(m_listen);
  }
  // Copies would close the same descriptors twice.
  CHeldMember(const CHeldMember &) = delete;
  CHeldMember &operator=(const CHeldMember &) = delete;

  // Binds a listener on a free port at the given loopback address; on false the object is
  // unusable, and descriptors opened so far are closed by the destructor.
  bool Start(const std::string &address) {
    m_port = FreeLoopbackPort();
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_port));
    // The chain stops at the first failing step, so bind is never tried with an invalid socket or
    // address.
    return m_port != 0 && m_listen >= 0 && inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 &&
           bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
           listen(m_listen, 4) == 0;
  }
  int Port() const { return m_port; }

  // Waits for a connection and reads the request's header; false when none came.
  bool TakeRequest() {
    // Nothing connects within the loaded-machine time-out: the run never reached this member.
    pollfd p = {m_listen, POLLIN, 0};
    if (poll(&p, 1, klvtest::kLoadedMachineMs) <= 0) return false;
    // SOCK_CLOEXEC keeps the accepted socket out of programs the test executes afterwards.
    m_connection = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    std::string request;
    char buffer[4096];
    // A failed accept leaves m_connection negative and skips the loop, giving false; otherwise
    // reads go on, at most 100 of them, until the blank line that ends the header.
    for (int reads = 0; m_connection >= 0 && reads < 100; ++reads) {
      pollfd c = {m_connection, POLLIN, 0};
      if (poll(&c, 1, klvtest::kLoadedMachineMs) <= 0) return false;
      ssize_t n = read(m_connection, buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<size_t>(n));
      // Any body is left unread; the test only needs to know the request arrived.
      if (request.find("\r\n\r\n") != std::string::npos) return true;
    }
    return false;
  }
  // Answers the request taken and ends the connection.
  void Answer(const std::string &reply) {
    // Nothing taken, or already answered: nothing to send.
    if (m_connection < 0) return;
    // MSG_NOSIGNAL keeps a run that already gave up and closed its end from raising SIGPIPE in the
    // test; the send result is ignored for the same reason.
    send(m_connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(m_connection);
    m_connection = -1;
  }

 private:
  // Descriptors are -1 while closed and the port is 0 until Start finds one.
  int m_port = 0;
  int m_listen = -1;
  int m_connection = -1;
};

// Each test gets a fresh installation folder holding the five sample templates, a logs folder and
// a cluster.conf of just its two header lines, the second of which is the cluster flag, set to 0.
class Nodegrid : public ::testing::Test {
 protected:
  void SetUp() override {
    // nodegrid ends without output when this host's name has no IPv4 address, so such a machine
    // cannot run these tests.
    std::unique_ptr<char[]> local(GetLocalIp());
    KLV_NEED(local ? "" : "an IPv4 address for this host's name (nodegrid ends without output)");
    m_localIp = local.get();
    // The member must have an address other than this host's, because nodegrid sends nothing to an
    // entry carrying its own address; both choices are loopback addresses on Linux.
    m_member = m_localIp == "127.0.0.2" ? "127.0.0.3" : "127.0.0.2";
    std::string sample = std::string(KLV_SOURCE_DIR) + "/sample/manager/plantillas/";
    for (const char *name :
         {"indexClusters", "nameCluster", "clusterDisabled", "dataServer", "inform"}) {
      std::string text = CTempDir::Read(sample + name + ".htm");
      // A missing sample would turn every page into the template-missing message.
      ASSERT_FALSE(text.empty()) << name;
      m_dir.Write(std::string("manager/plantillas/") + name + ".htm", text);
    }
    // The placeholder makes logs/ exist; that folder is passed to nodegrid for its trace,
    // logs/cluster.log.
    m_dir.Write("logs/.keep", "");
    Conf("0\r\n0\r\n");
  }

  void Conf(const std::string &text) { m_dir.Write("etc/cluster.conf", text); }
  std::string Conf() { return CTempDir::Read(m_dir.File("etc/cluster.conf")); }
  std::string Trace() { return CTempDir::Read(m_dir.File("logs/cluster.log")); }

  // One run with the daemon's command line; adminPort is this daemon's port.
  ProgramResult Run(const std::string &query, const std::string &cgi = "(null)",
                    const std::string &adminPort = "10237",
                    const std::vector<std::string> &environment = {},
                    const std::string &file = "") {
    // Eight arguments, as the trace's argc shows: program, query, installation folder, CGI name,
    // log folder, two fixed fields and this daemon's port; a PUT file becomes a ninth.
    std::vector<std::string> argv = {BuiltProgram("nodegrid"), query,    m_dir.Path(), cgi,
                                     m_dir.Path() + "/logs/",  "(null)", "0",          adminPort};
    if (!file.empty()) argv.push_back(file);
    return RunProgram(argv, environment);
  }

  CTempDir m_dir;
  std::string m_localIp, m_member;
};

}  // namespace

TEST_F(Nodegrid, MainPageAndUnchangedClusterConf) {
  // One cluster with the flag on and a single member at m_member.
  const std::string conf =
      "0\r\n1\r\ncluster \"c1\"\r\n{\r\n" + Record("b", m_member, 10237) + "}\r\n";
  Conf(conf);
  ProgramResult r = Run("option=0&lang=deu");
  // A served page ends with status 1; the unreadable-store runs below end with 0.
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.output.compare(0, strlen(kHeader), kHeader), 0) << r.output;
  EXPECT_NE(r.output.find("<title>Clustermanagement</title>"), std::string::npos);
  EXPECT_NE(r.output.find("<OPTION selected value =\"c1\">c1</OPTION>"), std::string::npos);
  EXPECT_EQ(Conf(), conf);  // a run that changes nothing stores the same bytes
  struct stat st;
  ASSERT_EQ(stat(m_dir.File("etc/cluster.conf").c_str(), &st), 0);
  // The store must be readable and writable by its owner only; its entries carry passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string trace = Trace();
  // 19 is the length of the start marker with its newline; in the middle the trace echoes argc and
  // the arguments, with nothing after the argv[2] label.
  EXPECT_EQ(trace.compare(0, 19, "INICIANDO NODEGRID\n"), 0);
  EXPECT_NE(trace.find("LA IP LOCAL ES:\n" + m_localIp +
                       "\nargc\n8\nargv[1]\noption=0&lang=deu\n"
                       "argv[2]\nargv[3]\n(null)\nTODOS LOS CLUSTERS LEIDOS\nresult\n0\n"),
            std::string::npos)
      << trace;
  // 20 is the end marker's length with its newline, so the trace must end exactly there.
  EXPECT_EQ(trace.substr(trace.size() - 20), "NODEGRID FINALIZADO\n");

  // Without a language the pages are Spanish.
  r = Run("option=0");
  // The default language gives the Spanish title, its accent written as one ISO-8859-1 byte.
  EXPECT_NE(r.output.find("Gesti\xF3n En Cluster"), std::string::npos);
}

TEST_F(Nodegrid, UnreadableClusterConfEndsWithoutOutput) {
  remove(m_dir.File("etc/cluster.conf").c_str());
  ProgramResult r = Run("option=0&lang=eng");
  // Without a readable store the run ends with 0, writes not even the header, and does not create
  // the file.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(access(m_dir.File("etc/cluster.conf").c_str(), F_OK), -1);
  // A store cut off inside a cluster block counts as unreadable too and is left untouched.
  Conf("0\r\n0\r\ncluster \"c\"\r\n{\r\n");
  r = Run("option=0&lang=eng");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c\"\r\n{\r\n");
  // Usage error: not even the installation folder.
  EXPECT_EQ(RunProgram({BuiltProgram("nodegrid"), "option=0"}).status, 255);
}

TEST_F(Nodegrid, ClusterAndServerOptionsChangeClusterConf) {
  // %20 decodes to a space, and the name is stored inside its quotes as it is.
  ProgramResult r = Run("option=3&cluster=c%202&lang=eng");
  EXPECT_NE(r.output.find("<body onload=window.alert(\"Cluster_created\")>"), std::string::npos);
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c 2\"\r\n{\r\n}\r\n");

  // option 3 with newName renames; '+' decodes to a space, so c+2 names the cluster made above.
  r = Run("option=3&cluster=c+2&newName=c3&lang=eng");
  EXPECT_NE(r.output.find("Cluster_updated"), std::string::npos);
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c3\"\r\n{\r\n}\r\n");

  // srvPass=pw%26x decodes to pw&x, and srvobject is percent-encoded so its own '?' and '='
  // survive the outer query.
  r =
      Run("option=5&cluster=c3&srvName=b&srvIp=10.0.0.2&srvUser=admin&srvPass=pw%26x&"
          "srvType=Linux&srvPort=10237&srvobject=%2Fcgi-bin%2Findex%3Flang%3Deng&metodo=GET&"
          "conexion=1&lang=eng");
  EXPECT_NE(r.output.find("Server_created"), std::string::npos);
  // conexion=1 is stored as httpflag 1, srvPort also fills portstunnel, and the password field
  // holds the stored form of pw&x rather than its text.
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c3\"\r\n{\r\n" +
                        Record("b", "10.0.0.2", 10237, "70772678", "10237") + "}\r\n");
  std::string trace = Trace();
  EXPECT_NE(trace.find("CLUSTER CREADO\nName\nb\nuser\nadmin\nip\n10.0.0.2\ntype\nLinux\nport\n"
                       "10237\nportsecure\n10237\nobject\n/cgi-bin/index?lang=eng\nmetodo\nGET\n"),
            std::string::npos)
      << trace;
  // No part of the password reaches the trace; the traced query keeps srvPass with its value
  // emptied.
  EXPECT_EQ(trace.find("pw"), std::string::npos) << trace;
  EXPECT_NE(trace.find("srvPass=&"), std::string::npos);

  // Change: an empty password keeps the stored one; the address comes as newIP.
  r =
      Run("option=6&cluster=c3&srvOldName=b&srvName=b2&newIP=10.0.0.3&srvUser=root&srvPass=&"
          "srvType=Solaris&srvPort=8080&srvobject=%2F&metodo=GET&conexion=0&lang=eng");
  EXPECT_NE(r.output.find("Server_updated"), std::string::npos);
  // An empty srvPass leaves the stored password field as it was; conexion=0 stores httpflag 0, and
  // the new port again fills portstunnel.
  std::string changed = Record("b2", "10.0.0.3", 8080, "70772678", "8080", "0");
  // Record fixes the user and type, so the expected entry is patched in place.
  changed.replace(changed.find("admin"), 5, "root");
  changed.replace(changed.find("Linux"), 5, "Solaris");
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c3\"\r\n{\r\n" + changed + "}\r\n");

  // Values cluster.conf could not carry are refused; nothing changes.
  const std::string before = Conf();
  // Each query holds a character a quoted store line could not carry (a quote, '#', LF, CR LF) or
  // lacks the required server fields; each gets the main page with no alert and leaves the store
  // as it was.
  for (const char *query :
       {"option=3&cluster=a%22b&lang=eng", "option=3&cluster=c3&newName=x%23y&lang=eng",
        "option=5&cluster=c3&srvName=a%0Ab&srvIp=1&srvUser=u&srvPass=p&srvType=Linux&srvPort=1&"
        "srvobject=%2F&metodo=GET&conexion=1&lang=eng",
        "option=6&cluster=c3&srvOldName=b2&srvUser=a%0D%0Ab&lang=eng",
        "option=5&cluster=c3&srvName=x&lang=eng", "option=6&cluster=c3&lang=eng"}) {
    r = Run(query);
    EXPECT_EQ(Conf(), before) << query;
    EXPECT_NE(r.output.find("<title>Working with Clusters</title>"), std::string::npos) << query;
    EXPECT_EQ(r.output.find("window.alert"), std::string::npos) << query;
  }

  // Missing cluster or server.
  r = Run("option=7&cluster=c3&srvName=nobody&lang=eng");
  EXPECT_NE(r.output.find("Server_not_found"), std::string::npos);
  // The cluster is looked up before the server fields are checked, so a missing cluster is
  // reported even without them.
  r = Run("option=5&cluster=none&lang=eng");
  EXPECT_NE(r.output.find("Cluster_not_found"), std::string::npos);
  r = Run("option=9&cluster=none&lang=eng");
  EXPECT_NE(r.output.find(" alert(\"Cluster not found\");"), std::string::npos);
  r = Run("option=10&cluster=c3&srvName=nobody&lang=fra");
  EXPECT_NE(r.output.find(" alert(\"Serveur introuvable\");"), std::string::npos);

  // Deleting the last server leaves an empty block, deleting the cluster removes it, and a second
  // delete finds nothing.
  r = Run("option=7&cluster=c3&srvName=b2&lang=eng");
  EXPECT_NE(r.output.find("Server_deleted"), std::string::npos);
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c3\"\r\n{\r\n}\r\n");
  r = Run("option=4&cluster=c3&lang=eng");
  EXPECT_NE(r.output.find("Cluster_deleted"), std::string::npos);
  EXPECT_EQ(Conf(), "0\r\n0\r\n");
  r = Run("option=4&cluster=c3&lang=eng");
  EXPECT_NE(r.output.find("Cluster_not_found"), std::string::npos);
}

TEST_F(Nodegrid, ClusterFlagOnAndOff) {
  // option 13 stores activar as the store's second line; at 0 the main page turns into the
  // disabled page.
  ProgramResult r = Run("option=13&activar=1&lang=eng");
  EXPECT_EQ(Conf(), "0\r\n1\r\n");
  EXPECT_NE(r.output.find("<title>Working with Clusters</title>"), std::string::npos);
  r = Run("option=13&activar=0&lang=eng");
  EXPECT_EQ(Conf(), "0\r\n0\r\n");
  EXPECT_NE(r.output.find("'Working with clusters' is disabled."), std::string::npos);
  // activar left out counts as 0.
  Run("option=13&activar=1&lang=eng");
  Run("option=13&lang=eng");
  EXPECT_EQ(Conf(), "0\r\n0\r\n");
  EXPECT_NE(Trace().find("GESTION EN CLUSTER DESACTIVADA\nNuevo g_ActivarDesactivar\n0\n"),
            std::string::npos);
}

TEST_F(Nodegrid, RelayReplaysThePageOnEveryOtherMember) {
  CRecordingHttpServer member;
  ASSERT_TRUE(member.Start(m_member));
  // The second entry is this host itself: it gets no request.
  Conf("0\r\n1\r\ncluster \"c1\"\r\n{\r\n" + Record("b", m_member, member.Port()) +
       Record("self", m_localIp, member.Port()) + "}\r\n");
  // A CGI name in place of (null) makes the run relay the query to /cgi-bin/<name> on every other
  // member; when all of them answer, nothing is written.
  ProgramResult r = Run("LANG=eng&NombreRegla=r%201", "NuevaRegla");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  // One request only: the entry carrying this host's address was skipped.
  ASSERT_EQ(member.Requests().size(), 1u);
  // HTTP/1.0 with Host set to the member's address and Basic credentials built from the entry's
  // user and password field.
  EXPECT_EQ(member.Requests()[0],
            "GET /cgi-bin/NuevaRegla?LANG=eng&NombreRegla=r%201 HTTP/1.0\r\n"
            "Host: " +
                m_member + "\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n");
  // A member that answered is stored with state HTTP_OK.
  EXPECT_NE(Conf().find("state \"HTTP_OK\""), std::string::npos);
  EXPECT_NE(Trace().find("cgiCall final:\n/cgi-bin/NuevaRegla?LANG=eng&NombreRegla=r%201\n"),
            std::string::npos);

  // The daemon hands the query over in the environment: argument 1 is not read, and the
  // trace keeps no password.
  r = Run("", "SetProfileUser", "10237",
          {"QUERY_STRING=LANG=eng&profile=Local_Administrator&user=u&newuser=u&passwd=s3cret"});
  // The query goes out unchanged, password included; only the trace drops it.
  ASSERT_EQ(member.Requests().size(), 2u);
  EXPECT_NE(member.Requests()[1].find("GET /cgi-bin/SetProfileUser?LANG=eng&profile="
                                      "Local_Administrator&user=u&newuser=u&passwd=s3cret "),
            std::string::npos);
  EXPECT_EQ(Trace().find("s3cret"), std::string::npos) << Trace();

  // A member that does not answer: the failure line after the page, the error state.
  member.Stop();
  // With the member stopped, the run writes one script line naming the unreachable members and
  // stores HTTP_ERROR as the state.
  r = Run("LANG=eng", "NuevaRegla");
  EXPECT_EQ(r.output, "<script>alert(\"Error, Unable to connect to the following servers: " +
                          m_member + "\");</script>\n");
  EXPECT_NE(Conf().find("state \"HTTP_ERROR\""), std::string::npos);
  // A relayed query that carries an option is that option: nothing is relayed.
  r = Run("option=0&lang=eng", "NuevaRegla");
  EXPECT_NE(r.output.find("<title>Working with Clusters</title>"), std::string::npos);
}

TEST_F(Nodegrid, MemberWithoutItsTunnelDoesNotMakeTheDaemonRelayToItself) {
  // This daemon's administration server, standing in as a recorder.
  CRecordingHttpServer own;
  ASSERT_TRUE(own.Start("127.0.0.1"));
  std::string port = std::to_string(own.Port());
  Conf("0\r\n1\r\ncluster \"c1\"\r\n{\r\n" +
       Record("t", m_member, own.Port(), "736563726574", port, "0") + "}\r\n");
  ProgramResult r = Run("LANG=eng", "NuevaRegla", port);
  // Nothing reaches the daemon's own port; the member is reported as unreachable instead.
  EXPECT_TRUE(own.Requests().empty());
  EXPECT_EQ(r.output, "<script>alert(\"Error, Unable to connect to the following servers: " +
                          m_member + "\");</script>\n");
}

TEST_F(Nodegrid, PutSendsTheFileOnlyForOption14WithAFile) {
  CRecordingHttpServer member;
  ASSERT_TRUE(member.Start(m_member));
  // A 201 reply counts as success, so the run writes nothing.
  member.SetReply("HTTP/1.0 201 Created\r\n\r\n");
  Conf("0\r\n1\r\ncluster \"c1\"\r\n{\r\n" + Record("b", m_member, member.Port()) + "}\r\n");
  std::string file = m_dir.Write("upload.txt", "payload");
  // Option 14 with a ninth argument sends that file with PUT to the path given as the CGI
  // argument.
  ProgramResult r = Run("option=14&lang=eng", "/files/upload.txt", "10237", {}, file);
  EXPECT_EQ(r.output, "");
  ASSERT_EQ(member.Requests().size(), 1u);
  // 32 is the length of the request line with its CRLF.
  EXPECT_EQ(member.Requests()[0].substr(0, 32), "PUT /files/upload.txt HTTP/1.0\r\n");
  // The file's bytes end the request, after the header.
  EXPECT_EQ(member.Requests()[0].substr(member.Requests()[0].size() - 7), "payload");
  // 014 reads as 14 but names no PUT path; without a file nothing goes either.
  Run("option=014&lang=eng", "/files/upload.txt", "10237", {}, file);
  Run("option=14&lang=eng", "/files/upload.txt");
  // Neither run sent anything.
  EXPECT_EQ(member.Requests().size(), 1u);
}

TEST_F(Nodegrid, OptionsOutsideTheTableWriteNothing) {
  // A query without option falls outside the table, as 15 and -1 do: status 1, no output, and the
  // trace says why.
  ProgramResult r = Run("lang=eng");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_NE(Trace().find("VOY A PROCESAR OPCION\nERROR: LA OPCION NO ES VALIDA (0-13)\n"),
            std::string::npos);
  for (const char *query : {"option=15&lang=eng", "option=-1&lang=eng"}) {
    r = Run(query);
    EXPECT_EQ(r.output, "") << query;
  }
  r = Run("option=abc&lang=eng");  // no digits: the main page
  EXPECT_NE(r.output.find("<title>Working with Clusters</title>"), std::string::npos);
}

TEST_F(Nodegrid, ConnectionTestAndReports) {
  CRecordingHttpServer member;
  ASSERT_TRUE(member.Start(m_member));
  // The second entry is one the run cannot reach.
  Conf("0\r\n1\r\ncluster \"c1\"\r\n{\r\n" + Record("b", m_member, member.Port()) +
       Record("gone", "127.0.0.9", 9) + "}\r\n");
  // An entry with no stored object is tested with /cgi-bin/index in the run's language, and
  // success gives the accepted heading.
  ProgramResult r = Run("option=8&cluster=c1&srvName=b&lang=eng");
  EXPECT_NE(r.output.find("<body>\n<h1>Connection Accepted</h1></body>"), std::string::npos);
  EXPECT_EQ(member.Requests()[0].substr(0, 33), "GET /cgi-bin/index?LANG=eng HTTP/");
  r = Run("option=8&cluster=c1&srvName=gone&lang=eng");
  EXPECT_NE(r.output.find("<h1>Error:No Connection</h1>"), std::string::npos);

  // Option 11 reports every server of the cluster with its object link and state; here b shows
  // HTTP_OK and gone HTTP_ERROR.
  r = Run("option=11&cluster=c1&lang=eng");
  EXPECT_NE(r.output.find("/cgi-bin/index?LANG=eng</a></td><td>HTTP_OK</td>"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("<td>HTTP_ERROR</td>"), std::string::npos);
  // Option 10 reports only the named server.
  r = Run("option=10&cluster=c1&srvName=b&lang=eng");
  EXPECT_NE(r.output.find("<td rowspan=0>b</td>"), std::string::npos);
  EXPECT_EQ(r.output.find("<td rowspan=0>gone</td>"), std::string::npos);
  // Option 9 fills the server form with the name, but no password text in any form.
  r = Run("option=9&cluster=c1&srvName=b&lang=eng");
  EXPECT_NE(r.output.find("value=\"b\""), std::string::npos);
  EXPECT_EQ(r.output.find("736563726574"), std::string::npos);
  EXPECT_EQ(r.output.find("secret"), std::string::npos);
  // Option 2 writes the cluster names as a JavaScript array.
  r = Run("option=2&lang=eng");
  EXPECT_NE(r.output.find("var clusters = new Array(\"c1\");"), std::string::npos);
}

TEST_F(Nodegrid, OverlappingRunsKeepEachOthersChanges) {
  // A relay waits for a member while other runs delete a server, add one and switch the
  // cluster flag off: its store keeps their changes and adds its own (the member's state,
  // and the relayed change of the Administrator account).
  CHeldMember member;
  ASSERT_TRUE(member.Start(m_member));
  Conf("0\r\n1\r\ncluster \"c1\"\r\n{\r\n" + Record("b", m_member, member.Port()) +
       Record("old", "127.0.0.9", 9) + "}\r\n");
  ProgramResult relay;
  // Running the relay on its own thread lets the test act while the run waits on the held member;
  // CJoiningThread joins at scope end too.
  klvtest::CJoiningThread relayRun([&] {
    relay = Run("", "SetProfileUser", "10237",
                {"QUERY_STRING=LANG=eng&profile=Administrator&user=admin&passwd=n3w"});
  });
  // Once the request has arrived the relay is blocked on the member, so the three runs below
  // change the store while it waits.
  ASSERT_TRUE(member.TakeRequest());
  Run("option=7&cluster=c1&srvName=old&lang=eng");
  Run("option=5&cluster=c1&srvName=new&srvIp=127.0.0.10&srvUser=admin&srvPass=pw&srvType=Linux&"
      "srvPort=10237&srvobject=%2F&metodo=GET&conexion=1&lang=eng");
  Run("option=13&activar=0&lang=eng");
  member.Answer(CRecordingHttpServer::kOkReply);
  relayRun.Join();
  EXPECT_EQ(relay.status, 1);
  // The answer may come after the relay's time-out on a loaded machine: then the relay
  // names the member as failed.
  bool answered = relay.output.find(m_member) == std::string::npos;
  // The relayed change of the admin user's password gives b the stored form of n3w as its password
  // field; b's state follows whether the answer came in time.
  std::string relayed = Record("b", m_member, member.Port(), "6e3377");
  relayed.replace(relayed.find("UNKNOWN"), 7, answered ? "HTTP_OK" : "HTTP_ERROR");
  // Flag 0 from option 13, old gone, new added, and b carrying the relay's own changes.
  EXPECT_EQ(Conf(), "0\r\n0\r\ncluster \"c1\"\r\n{\r\n" + relayed +
                        Record("new", "127.0.0.10", 10237, "7077", "10237") + "}\r\n");

  // A run that changes the file waits for the lock of another run before it loads.
  int lock = open(m_dir.File("etc/cluster.conf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::atomic<bool> ended{false};
  klvtest::CJoiningThread waiting([&] {
    Run("option=3&cluster=c2&lang=eng");
    ended = true;
  });
  // WaitUntil gives false on its time-out: for 2000 ms the run must stay blocked.
  EXPECT_FALSE(klvtest::WaitUntil([&] { return ended.load(); }, 2000));
  // Rewritten while the run waits: a run that loads only after the lock is free must build on this
  // content, so c1 disappears and the flag is 1.
  Conf("0\r\n1\r\n");
  // Closing the descriptor releases the flock and lets the waiting run go on.
  close(lock);
  waiting.Join();
  EXPECT_EQ(Conf(), "0\r\n1\r\ncluster \"c2\"\r\n{\r\n}\r\n");
}
