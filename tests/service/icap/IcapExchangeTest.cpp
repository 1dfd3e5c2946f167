#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>

#include "filter/categories/CategorySet.h"
#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapHandlers.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"
#include "tests/service/icap/IcapTestSupport.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

const char kGet[] = "GET http://blocked.test/page HTTP/1.1\r\nHost: blocked.test\r\n\r\n";

std::string Reqmod(const std::string &service, const std::string &httpHead,
                   const std::string &extraIcap = "") {
  return "REQMOD icap://127.0.0.1/" + service + " ICAP/1.0\r\nHost: 127.0.0.1\r\n" + extraIcap +
         "Encapsulated: req-hdr=0, null-body=" + std::to_string(httpHead.size()) + "\r\n\r\n" +
         httpHead;
}

std::string RespmodPreview(const std::string &respHead, const std::string &body, int preview,
                           bool ieof) {
  std::string req = "GET http://x.test/p.html HTTP/1.1\r\nHost: x.test\r\n\r\n";
  return "RESPMOD icap://127.0.0.1/respmod ICAP/1.0\r\nHost: 127.0.0.1\r\nAllow: 204\r\n"
         "X-Client-IP: 10.0.0.5\r\nPreview: " +
         std::to_string(preview) +
         "\r\nEncapsulated: req-hdr=0, res-hdr=" + std::to_string(req.size()) +
         ", res-body=" + std::to_string(req.size() + respHead.size()) + "\r\n\r\n" + req +
         respHead + Chunked(body, ieof);
}

// A REQMOD with a body after httpHead; the body's chunks follow.
std::string ReqmodWithBody(const std::string &httpHead, const std::string &extraIcap) {
  return "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n" + extraIcap +
         "Encapsulated: req-hdr=0, req-body=" + std::to_string(httpHead.size()) + "\r\n\r\n" +
         httpHead;
}

// The ICAP head of a RESPMOD with a body after respHead (extraIcap: Allow, Preview...),
// its encapsulated request and response heads; the body's chunks follow.
std::string RespmodHead(const std::string &respHead, const std::string &extraIcap) {
  std::string req = "GET http://x.test/setup HTTP/1.1\r\nHost: x.test\r\n\r\n";
  return "RESPMOD icap://127.0.0.1/respmod ICAP/1.0\r\nHost: 127.0.0.1\r\n" + extraIcap +
         "Encapsulated: req-hdr=0, res-hdr=" + std::to_string(req.size()) +
         ", res-body=" + std::to_string(req.size() + respHead.size()) + "\r\n\r\n" + req + respHead;
}

// The encapsulated body of a 200 answer: what follows its last Encapsulated offset,
// dechunked.
std::string EchoedBody(const std::string &answer, size_t headLen) {
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return "";
  return Dechunk(answer.substr(end + 4 + headLen));
}

const char kAnotherGet[] = "GET http://next.test/ HTTP/1.1\r\nHost: next.test\r\n\r\n";

// After an answer, the connection reads the next message from its first byte: no byte
// of the body before it is left to be taken for it.
void ExpectNextMessageAnswered(int fd, const std::string &what) {
  std::string next = IcapRoundTrip(fd, Reqmod("reqmod", kAnotherGet));
  EXPECT_NE(next.find("ICAP/1.0 200 OK\r\n"), std::string::npos) << what << "\n[" << next << "]";
  EXPECT_NE(next.find(kAnotherGet), std::string::npos) << what << "\n" << next;
}

class IcapExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadTestTemplates(m_dir.Path()));
    IcapRegisterFrontEnds();
    cinfo.protocol = 2;
    cinfo.icap_only = 0;
    iserver_set_wait_ms(3000);
    klv::service::SetRequestDecisions(&m_fake);
    m_fake.categories = {{"adult", "Adult sites"}, {"nazismo", ""}, {"games", ""}};
  }
  void TearDown() override {
    klv::service::SetRequestDecisions(nullptr);
    cinfo.icap_only = 0;
    cinfo.protocol = 2;
  }
  CTempDir m_dir;
  CFakeIcapServices m_fake;
};

TEST_F(IcapExchange, OptionsAnswersCarryTheTemplateOfTheirService) {
  struct Case {
    const char *uri;
    const char *methods;
    const char *preview;  // null: no Preview line
  } cases[] = {
      {"reqmod", "Methods: REQMOD, OPTIONS\r\n", "Preview: 0\r\n"},
      {"respmod", "Methods: RESPMOD, OPTIONS\r\n", "Preview: 4096\r\n"},
      {"reqmod_netcache", "Methods: REQMOD, OPTIONS\r\n", "Preview: 0\r\n"},
      {"reqmod_category", "Methods: REQMOD, OPTIONS\r\n", "Preview: 0\r\n"},
  };
  for (const Case &c : cases) {
    CServedConnection conn;
    std::string answer = IcapRoundTrip(
        conn.fd, std::string("OPTIONS icap://127.0.0.1/") + c.uri + " ICAP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.compare(0, 17, "ICAP/1.0 200 OK\r\n"), 0) << c.uri;
    EXPECT_NE(answer.find(c.methods), std::string::npos) << c.uri;
    EXPECT_NE(answer.find("ISTAG: \"KELVANE5.27.15L\"\r\n"), std::string::npos) << c.uri;
    EXPECT_NE(answer.find("Transfer-Preview: *\r\n"), std::string::npos) << c.uri;
    if (c.preview)
      EXPECT_NE(answer.find(c.preview), std::string::npos) << c.uri;
    else
      EXPECT_EQ(answer.find("\r\nPreview:"), std::string::npos) << c.uri;
    // The translated names, "nazismo" left out, in a chunk that counts from the
    // attribute line to the last name's CR LF; then the closing bytes as written.
    std::string list = "X-ICAP-Attribute-KELVANE\r\nAdult sites\r\ngames\r\n";
    EXPECT_NE(answer.find("\r\n\r\n002e\r\n" + list + ";\r\n0\r\n"), std::string::npos)
        << c.uri << "\n"
        << answer;
  }
}

// A front end that finds no decision service never lets a request pass: the connection
// is closed unanswered.
TEST_F(IcapExchange, WithoutADecisionServiceTheConnectionIsClosedUnanswered) {
  klv::service::SetRequestDecisions(nullptr);
  for (const char *service : {"reqmod", "respmod"}) {
    CServedConnection conn;
    ASSERT_TRUE(IcapSend(conn.fd, Reqmod(service, kGet, "X-Client-IP: 10.0.0.5\r\n")));
    bool closed = false;
    std::string got = ReadUntil(
        conn.fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed);
    EXPECT_TRUE(closed) << service;
    EXPECT_EQ(got, "") << service;
  }
  EXPECT_TRUE(m_fake.questions.empty());
}

TEST_F(IcapExchange, AllowedRequestIsEchoedWithItsCategory) {
  CServedConnection conn;
  std::string answer = IcapRoundTrip(
      conn.fd,
      Reqmod("reqmod", kGet,
             "X-Client-IP: 10.0.0.5\r\nX-Authenticated-User: " + IcapBase64("Local://ana") +
                 "\r\nX-Authenticated-Groups: " + IcapBase64("staff") + "\r\n"));
  EXPECT_EQ(answer,
            "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\nCache-Control: no-cache\r\n"
            "X-Attribute: adult\r\nEncapsulated: req-hdr=0, null-body=" +
                std::to_string(strlen(kGet)) + "\r\n\r\n" + kGet);
  ASSERT_EQ(m_fake.questions.size(), 1u);
  const RecordedQuestion &q = m_fake.questions[0];
  EXPECT_EQ(q.url, "http://blocked.test/page");
  EXPECT_EQ(q.clientIp, "10.0.0.5");
  EXPECT_EQ(q.user, "ana");
  EXPECT_EQ(q.groups, "staff");
  EXPECT_EQ(q.proxyKind, 2);
  EXPECT_EQ(m_fake.calls[0], "lists");
}

TEST_F(IcapExchange, DeniedRequestGetsTheDecisionsAnswer) {
  m_fake.reply =
      "HTTP/1.0 302 Object moved\r\nLocation: http://10.0.0.1:10237/cgi-bin/stop?CAT=[adult-lu]"
      "\r\nContent-Type: text/html\r\n\r\n<html>moved</html>";
  CServedConnection conn;
  std::string answer = IcapRoundTrip(conn.fd, Reqmod("reqmod", kGet));
  // The head gets the body's length before its blank line.
  std::string head =
      m_fake.reply.substr(0, m_fake.reply.find("\r\n\r\n") + 2) + "Content-Length: 18\r\n\r\n";
  EXPECT_EQ(answer,
            "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\nCache-Control: no-cache\r\n"
            "X-Attribute: adult\r\nEncapsulated: res-hdr=0, res-body=" +
                std::to_string(head.size()) + "\r\n\r\n" + head +
                "12\r\n<html>moved</html>\r\n0\r\n\r\n");
  EXPECT_EQ(m_fake.questions[0].user, "-");
  EXPECT_EQ(m_fake.questions[0].groups, "-");
}

TEST_F(IcapExchange, DeniedAnswerWithoutBodyAnnouncesNoBody) {
  m_fake.reply = "HTTP/1.0 302 Object moved\r\nLocation: http://stop/\r\n\r\n";
  const std::string head =
      "HTTP/1.0 302 Object moved\r\nLocation: http://stop/\r\nContent-Length: 0\r\n\r\n";
  CServedConnection conn;
  std::string answer = IcapRoundTrip(conn.fd, Reqmod("reqmod", kGet));
  EXPECT_NE(answer.find("Encapsulated: res-hdr=0, null-body=" + std::to_string(head.size()) +
                        "\r\n\r\n" + head),
            std::string::npos)
      << answer;
  EXPECT_EQ(answer.substr(answer.size() - head.size()), head);
}

TEST_F(IcapExchange, CategoryServiceAsksOnlyForTheCategory) {
  m_fake.category = "games";
  m_fake.reply = "HTTP/1.0 302 never used\r\n\r\n";
  CServedConnection conn;
  std::string answer = IcapRoundTrip(conn.fd, Reqmod("reqmod_category", kGet));
  EXPECT_NE(answer.find("X-Attribute: games\r\nEncapsulated: req-hdr=0, null-body="),
            std::string::npos);
  EXPECT_EQ(m_fake.calls, std::vector<std::string>{"category"});
}

TEST_F(IcapExchange, PostBodyIsReadWholeAndEchoed) {
  std::string head = "POST http://ok.test/form HTTP/1.1\r\nHost: ok.test\r\n\r\n";
  std::string body(10000, 'b');
  std::string req =
      "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: x\r\nEncapsulated: "
      "req-hdr=0, req-body=" +
      std::to_string(head.size()) + "\r\n\r\n" + head + Chunked(body, false, 3000);
  CServedConnection conn;
  std::string answer = IcapRoundTrip(conn.fd, req);
  size_t enc = answer.find("Encapsulated: req-hdr=0, req-body=" + std::to_string(head.size()));
  ASSERT_NE(enc, std::string::npos) << answer;
  size_t bodyStart = answer.find("\r\n\r\n", enc) + 4 + head.size();
  EXPECT_EQ(Dechunk(answer.substr(bodyStart)), body);
}

// Whether a request carries a body is for the Encapsulated header to say, whatever the
// method: the body goes back whole with the request.
TEST_F(IcapExchange, RequestBodiesGoBackWholeWhateverTheMethod) {
  std::string body;
  for (int i = 0; body.size() < 10000; i++) body += static_cast<char>('a' + i % 26);
  for (const char *method : {"POST", "PUT", "PATCH", "DELETE", "PROPFIND"}) {
    SCOPED_TRACE(method);
    std::string head = std::string(method) +
                       " http://ok.test/item HTTP/1.1\r\nHost: ok.test\r\nContent-Length: 10000"
                       "\r\n\r\n";
    CServedConnection conn;
    std::string answer =
        IcapRoundTrip(conn.fd, ReqmodWithBody(head, "") + Chunked(body, false, 3000));
    EXPECT_NE(answer.find("Encapsulated: req-hdr=0, req-body=" + std::to_string(head.size()) +
                          "\r\n\r\n" + head),
              std::string::npos)
        << answer.substr(0, 300);
    EXPECT_EQ(EchoedBody(answer, head.size()), body);
    ExpectNextMessageAnswered(conn.fd, method);
  }
}

// A request body is never held for a URL decision. Offered no more than an empty preview,
// the decision answers at once (204 for a pass, whatever Allow says) and the body stays
// with the client; sent whole, it is read and dropped before a 204, or passed back as it
// arrives when the client does not allow 204. A block answers at once.
TEST_F(IcapExchange, RequestBodiesAreNotHeldForTheDecision) {
  const std::string head =
      "POST http://ok.test/upload HTTP/1.1\r\nHost: ok.test\r\nContent-Length: 30000\r\n\r\n";
  const std::string body(30000, 'u');
  const std::string block = "HTTP/1.0 302 Found\r\nLocation: http://stop/\r\n\r\n";
  const std::string passed204 =
      "ICAP/1.0 204 No Content\r\nISTAG: \"KELVANE5.27.15L\"\r\n"
      "Cache-Control: no-cache\r\nX-Attribute: adult\r\n\r\n";
  const std::string blocked =
      "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\n"
      "Cache-Control: no-cache\r\nX-Attribute: adult\r\n"
      "Encapsulated: res-hdr=0, null-body=65\r\n\r\n"
      "HTTP/1.0 302 Found\r\nLocation: http://stop/\r\nContent-Length: 0\r\n\r\n";
  const struct Case {
    const char *name;
    std::string icap, sent;
    bool blocks;
    std::string answer;
  } kCases[] = {
      {"empty preview, passed", "Preview: 0\r\n", "0\r\n\r\n", false, passed204},
      {"empty preview, Allow: 204, passed", "Allow: 204\r\nPreview: 0\r\n", "0\r\n\r\n", false,
       passed204},
      {"empty preview, blocked", "Preview: 0\r\n", "0\r\n\r\n", true, blocked},
      {"no preview, Allow: 204, passed", "Allow: 204\r\n", Chunked(body, false), false, passed204},
      {"no preview, blocked", "", Chunked(body, false), true, blocked},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    m_fake.reply = c.blocks ? block : "";
    CServedConnection conn;
    EXPECT_EQ(IcapRoundTrip(conn.fd, ReqmodWithBody(head, c.icap) + c.sent), c.answer);
    m_fake.reply.clear();
    ExpectNextMessageAnswered(conn.fd, c.name);
  }
}

// A body that passes back as it arrives: its first pieces are answered before the rest is
// sent, and one announced past 128 MiB is not refused for its size.
TEST_F(IcapExchange, PassingBodyIsAnsweredAsItArrives) {
  const std::string head = "PUT http://ok.test/big HTTP/1.1\r\nHost: ok.test\r\n\r\n";
  CServedConnection conn;
  std::string piece(1 << 20, 'p');
  // Sent from a thread of its own, as a proxy reads answers while it still sends.
  bool sent = false;
  klvtest::CJoiningThread sender(
      [&] { sent = IcapSend(conn.fd, ReqmodWithBody(head, "") + "8000001\r\n" + piece); });
  std::string answer = ReadUntil(
      conn.fd,
      [&](const std::string &b) {
        size_t at = b.find(head);
        return at != std::string::npos &&
               Dechunk(b.substr(at + head.size())).size() >= piece.size();
      },
      klvtest::kLoadedMachineMs);
  size_t at = answer.find(head);
  ASSERT_NE(at, std::string::npos) << answer.substr(0, 300);
  EXPECT_EQ(Dechunk(answer.substr(at + head.size())), piece);
  sender.Join();
  EXPECT_TRUE(sent);
}

TEST_F(IcapExchange, PreviewedResponsePassesWith204OrIsReplaced) {
  std::string respHead = "HTTP/1.1 200 OK\r\nContent-Type: Text/HTML\r\n\r\n";
  {
    CServedConnection conn;
    std::string answer =
        IcapRoundTrip(conn.fd, RespmodPreview(respHead, "<html>fine</html>", 4096, true));
    EXPECT_EQ(answer, "ICAP/1.0 204 No Content\r\nISTAG: \"KELVANE5.27.15L\"\r\n\r\n");
    ASSERT_EQ(m_fake.questions.size(), 1u);
    EXPECT_EQ(m_fake.questions[0].data,
              "http/1.1 200 ok\r\ncontent-type: text/html\r\n\r\n<html>fine</html>");
    EXPECT_EQ(m_fake.questions[0].body, "<html>fine</html>");
    EXPECT_EQ(m_fake.questions[0].url, "http://x.test/p.html");
  }
  m_fake.reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>blocked</html>";
  CServedConnection conn;
  std::string answer =
      IcapRoundTrip(conn.fd, RespmodPreview(respHead, "<html>bad words</html>", 4096, false));
  EXPECT_NE(answer.find("Encapsulated: res-hdr=0, res-body=64\r\n\r\nHTTP/1.0 200 OK\r\n"
                        "Content-Type: text/html\r\nContent-Length: 20\r\n\r\n"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("14\r\n<html>blocked</html>\r\n0\r\n\r\n"), std::string::npos);
}

// A response is decided on its first bytes however they come: in a preview that holds
// them, after "100 Continue" when the preview is shorter, or read from the body when no
// preview is offered. What passes goes back unchanged: 204 in a preview or where the
// client allows it, else 200 with the whole response; never 501. A block replaces it.
TEST_F(IcapExchange, ResponsesAreDecidedOnTheirFirstBytesWithOrWithoutAPreview) {
  const std::string respHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  std::string body = "MZ";
  for (int i = 0; body.size() < 20000; i++) body += static_cast<char>('a' + i % 26);
  const size_t decided = 4095 - respHead.size();
  const std::string block = "HTTP/1.0 403 Forbidden\r\n\r\nno";
  const std::string blockAnswer =
      "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\n"
      "Encapsulated: res-hdr=0, res-body=45\r\n\r\n"
      "HTTP/1.0 403 Forbidden\r\nContent-Length: 2\r\n\r\n2\r\nno\r\n0\r\n\r\n";
  const std::string noContent = "ICAP/1.0 204 No Content\r\nISTAG: \"KELVANE5.27.15L\"\r\n\r\n";
  const struct Case {
    const char *name;
    int preview;  // -1: no Preview header
    bool allow204, blocks;
    std::string answer;  // empty: 200 with the response unchanged
  } kCases[] = {
      {"no preview, blocked", -1, true, true, blockAnswer},
      {"no preview, no Allow: 204, blocked", -1, false, true, blockAnswer},
      {"no preview, passed", -1, true, false, noContent},
      {"no preview, no Allow: 204, passed", -1, false, false, ""},
      {"empty preview, blocked", 0, true, true, blockAnswer},
      {"empty preview, passed", 0, true, false, noContent},
      {"empty preview, no Allow: 204, passed", 0, false, false, ""},
      {"short preview, blocked", 1000, false, true, blockAnswer},
      {"short preview, no Allow: 204, passed", 1000, false, false, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    m_fake.questions.clear();
    m_fake.reply = c.blocks ? block : "";
    std::string icap = c.allow204 ? "Allow: 204\r\n" : "";
    if (c.preview >= 0) icap += "Preview: " + std::to_string(c.preview) + "\r\n";
    CServedConnection conn;
    std::string answer;
    if (c.preview < 0) {
      answer = IcapRoundTrip(conn.fd, RespmodHead(respHead, icap) + Chunked(body, false, 3000));
    } else {
      size_t previewed = static_cast<size_t>(c.preview);
      ASSERT_TRUE(IcapSend(
          conn.fd, RespmodHead(respHead, icap) + Chunked(body.substr(0, previewed), false)));
      std::string asked = ReadUntil(
          conn.fd, [](const std::string &b) { return b.find("\r\n\r\n") != std::string::npos; },
          klvtest::kLoadedMachineMs);
      ASSERT_EQ(asked, "ICAP/1.0 100 Continue\r\n\r\n");
      answer = IcapRoundTrip(conn.fd, Chunked(body.substr(previewed), false, 3000));
    }
    ASSERT_EQ(m_fake.questions.size(), 1u);
    EXPECT_EQ(m_fake.questions[0].body, body.substr(0, decided));
    if (c.answer.empty()) {
      std::string head =
          "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\nEncapsulated: "
          "res-hdr=0, res-body=" +
          std::to_string(respHead.size()) + "\r\n\r\n" + respHead;
      EXPECT_EQ(answer.substr(0, head.size()), head);
      EXPECT_EQ(EchoedBody(answer, respHead.size()), body);
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    m_fake.reply.clear();
    ExpectNextMessageAnswered(conn.fd, c.name);
  }
}

// A response without a body is sent back as it is when the client does not allow 204.
TEST_F(IcapExchange, ResponseWithoutBodyAndWithout204IsSentBackUnchanged) {
  std::string req = "GET http://x.test/ HTTP/1.1\r\n\r\n";
  std::string resp = "HTTP/1.1 304 Not Modified\r\n\r\n";
  CServedConnection conn;
  std::string answer = IcapRoundTrip(
      conn.fd,
      "RESPMOD icap://127.0.0.1/respmod ICAP/1.0\r\nHost: x\r\nEncapsulated: req-hdr=0, "
      "res-hdr=" +
          std::to_string(req.size()) + ", null-body=" + std::to_string(req.size() + resp.size()) +
          "\r\n\r\n" + req + resp);
  EXPECT_EQ(answer,
            "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\nEncapsulated: res-hdr=0, "
            "null-body=" +
                std::to_string(resp.size()) + "\r\n\r\n" + resp);
}

TEST_F(IcapExchange, IcapOnlyEchoesEveryRequestAndPassesEveryResponse) {
  cinfo.icap_only = 1;
  m_fake.reply = "HTTP/1.0 302 Object moved\r\n\r\nx";
  CServedConnection conn;
  std::string answer = IcapRoundTrip(conn.fd, Reqmod("reqmod", kGet));
  EXPECT_NE(answer.find("X-Attribute: \r\nEncapsulated: req-hdr=0, null-body="), std::string::npos)
      << answer;
  answer = IcapRoundTrip(conn.fd, RespmodPreview("HTTP/1.1 200 OK\r\n\r\n", "abc", 4096, true));
  EXPECT_EQ(answer, "ICAP/1.0 204 No Content\r\nISTAG: \"KELVANE5.27.15L\"\r\n\r\n");
  EXPECT_TRUE(m_fake.calls.empty());
}

TEST_F(IcapExchange, EmptyRequestHeadersGetAPlainEmptyAnswer) {
  CServedConnection conn;
  std::string answer = IcapRoundTrip(
      conn.fd, "REQMOD icap://x/reqmod ICAP/1.0\r\nHost: x\r\nEncapsulated: null-body=0\r\n\r\n");
  EXPECT_EQ(answer, "ICAP/1.0 200 OK\r\nEncapsulated: null-body=0\r\n\r\n");
}

TEST_F(IcapExchange, MessagesFollowOneAnotherOnAConnection) {
  CServedConnection conn;
  for (int i = 0; i < 3; i++) {
    std::string answer = IcapRoundTrip(conn.fd, Reqmod("reqmod", kGet));
    EXPECT_NE(answer.find("X-Attribute: adult"), std::string::npos) << i;
  }
  EXPECT_EQ(m_fake.questions.size(), 3u);
}

// A connection's bytes handed over at most chunk at a time; its answers are kept.
class CPiecesIo : public CConnectionIo {
 public:
  CPiecesIo(std::string bytes, int chunk) : m_bytes(std::move(bytes)), m_chunk(chunk) {}
  int Read(iserver_conn *, char *buffer, int size) override {
    size_t n =
        std::min({m_bytes.size() - m_at, static_cast<size_t>(size), static_cast<size_t>(m_chunk)});
    memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int>(n);
  }
  int Write(iserver_conn *, const char *data, int len) override {
    written.append(data, static_cast<size_t>(len));
    return len;
  }
  std::string written;

 private:
  std::string m_bytes;
  size_t m_at = 0;
  int m_chunk;
};

// Serves one connection on the calling thread, so that its messages reuse the buffers
// the thread kept from the connections before.
std::string ServeInPieces(const std::string &bytes, int chunk) {
  iserver_conn *conn = iserver_alloc_conn();
  CPiecesIo io(bytes, chunk);
  conn->io = &io;
  iserver_serve(conn);
  iserver_free_conn(conn);
  return io.written;
}

// Messages written at once, before any answer, are answered one by one in order, as
// when each comes alone, however their bytes are cut across reads: none is dropped with
// the bytes read together with the message before it.
TEST_F(IcapExchange, PipelinedMessagesAreAnsweredInOrder) {
  auto get = [](const std::string &host) {
    return "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  };
  const std::string messages[] = {
      "OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
      Reqmod("reqmod", get("first.test")),
      RespmodPreview("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "<html>x</html>", 4096,
                     true),
      Reqmod("reqmod", get("second.test")),
      Reqmod("reqmod", get("third.test")),
  };
  std::string all, oneByOne;
  for (const std::string &m : messages) {
    all += m;
    oneByOne += ServeInPieces(m, kReadBufSize);
  }
  ASSERT_NE(oneByOne.find("Host: third.test\r\n\r\n"), std::string::npos) << oneByOne;
  for (int chunk : {kReadBufSize, 1, 7, 100, 1000}) {
    m_fake.questions.clear();
    EXPECT_EQ(ServeInPieces(all, chunk), oneByOne) << "chunk " << chunk;
    ASSERT_EQ(m_fake.questions.size(), 4u) << "chunk " << chunk;
    EXPECT_EQ(m_fake.questions[0].url, "http://first.test/");
    EXPECT_EQ(m_fake.questions[2].url, "http://second.test/");
    EXPECT_EQ(m_fake.questions[3].url, "http://third.test/");
  }
  // The same over a socket, the three requests in one write.
  CServedConnection conn;
  const std::string three = messages[1] + messages[3] + messages[4];
  ASSERT_TRUE(IcapSend(conn.fd, three));
  std::string answers = ReadUntil(
      conn.fd,
      [](const std::string &b) { return b.find("Host: third.test\r\n\r\n") != std::string::npos; },
      klvtest::kLoadedMachineMs);
  size_t first = answers.find("Host: first.test\r\n");
  size_t second = answers.find("Host: second.test\r\n");
  size_t third = answers.find("Host: third.test\r\n");
  EXPECT_TRUE(first < second && second < third && third != std::string::npos) << answers;
}

// Header lines are taken whole from the read buffer when they lie in it and put together
// across reads otherwise; both give the same answer and question, and nothing of one
// message's user, groups or URL stays for the next one served by the same thread.
TEST_F(IcapExchange, AnswersAndQuestionsDoNotDependOnHowTheBytesArrive) {
  std::string longPath = "/" + std::string(5000, 'p');
  std::string withUser = Reqmod(
      "reqmod",
      "GET " + longPath + " HTTP/1.1\r\nHost: long.test\r\nUser-Agent: " + std::string(4500, 'u') +
          "\r\n\r\n",
      "X-Client-IP: 10.1.2.3\r\nX-Authenticated-User: " + IcapBase64("Local://ana") +
          "\r\nX-Authenticated-Groups: " + IcapBase64("staff") + "\r\n");
  std::string plain = Reqmod("reqmod", "GET /x HTTP/1.1\r\nHost: short.test\r\n\r\n");
  std::string expected[2];
  size_t asked = 0;
  for (int chunk : {kReadBufSize, 1, 2, 7, 1000}) {
    int i = 0;
    for (const std::string *message : {&withUser, &plain}) {
      std::string answer = ServeInPieces(*message, chunk);
      if (expected[i].empty()) expected[i] = answer;
      EXPECT_EQ(answer, expected[i]) << "chunk " << chunk << " message " << i;
      i++;
    }
    ASSERT_EQ(m_fake.questions.size(), asked + 2) << "chunk " << chunk;
    const RecordedQuestion &first = m_fake.questions[asked];
    const RecordedQuestion &second = m_fake.questions[asked + 1];
    EXPECT_EQ(first.url, "http://long.test" + longPath) << chunk;
    EXPECT_EQ(first.clientIp, "10.1.2.3") << chunk;
    EXPECT_EQ(first.user, "ana") << chunk;
    EXPECT_EQ(first.groups, "staff") << chunk;
    EXPECT_EQ(second.url, "http://short.test/x") << chunk;
    EXPECT_EQ(second.clientIp, "") << chunk;
    EXPECT_EQ(second.user, "-") << chunk;
    EXPECT_EQ(second.groups, "-") << chunk;
    asked += 2;
  }
  EXPECT_NE(expected[0].find("X-Attribute: adult\r\n"), std::string::npos) << expected[0];
  EXPECT_NE(expected[1].find("GET /x HTTP/1.1\r\nHost: short.test\r\n\r\n"), std::string::npos)
      << expected[1];
}

// Responses served one after another by the same thread: the second question holds its
// own head and no body, nothing of the first one's.
TEST_F(IcapExchange, ResponseQuestionsKeepNothingOfTheOneBefore) {
  ServeInPieces(RespmodPreview("HTTP/1.1 200 OK\r\nContent-Type: Text/HTML\r\n\r\n",
                               "<html>a longer body</html>", 4096, true),
                kReadBufSize);
  std::string answer =
      ServeInPieces(RespmodPreview("HTTP/1.1 304 Not Modified\r\n\r\n", "", 4096, true), 5);
  EXPECT_EQ(answer, "ICAP/1.0 204 No Content\r\nISTAG: \"KELVANE5.27.15L\"\r\n\r\n");
  ASSERT_EQ(m_fake.questions.size(), 2u);
  EXPECT_EQ(m_fake.questions[0].body, "<html>a longer body</html>");
  EXPECT_EQ(m_fake.questions[1].data, "http/1.1 304 not modified\r\n\r\n");
  EXPECT_EQ(m_fake.questions[1].body, "");
  EXPECT_EQ(m_fake.questions[1].url, "http://x.test/p.html");
}

// The decision's reply replaces the request (REQMOD) or the previewed response whatever
// its shape: head up to the first blank line, the rest as one chunk; no body announces
// null-body to a request and an empty chunk to a response. Served one after another by
// the same thread, the longest first, so that no answer keeps bytes of the one before.
TEST_F(IcapExchange, BlockAnswersCarryTheDecisionsReplyWhateverItsShape) {
  const std::string longBody(70000, 'z');
  const std::string nul("a\0b", 3);
  const struct {
    const char *name;
    std::string reply, reqmod, respmod;  // the answers from their "Encapsulated: " on
  } kCases[] = {
      {"long body", "H\r\n\r\n" + longBody,
       "Encapsulated: res-hdr=0, res-body=28\r\n\r\nH\r\nContent-Length: 70000\r\n\r\n11170\r\n" +
           longBody + "\r\n0\r\n\r\n",
       "Encapsulated: res-hdr=0, res-body=28\r\n\r\nH\r\nContent-Length: 70000\r\n\r\n11170\r\n" +
           longBody + "\r\n0\r\n\r\n"},
      {"head and body", "HTTP/1.0 302 M\r\nL: x\r\n\r\n<p>",
       "Encapsulated: res-hdr=0, res-body=43\r\n\r\nHTTP/1.0 302 M\r\nL: "
       "x\r\nContent-Length: 3\r\n\r\n3\r\n<p>\r\n0\r\n\r\n",
       "Encapsulated: res-hdr=0, res-body=43\r\n\r\nHTTP/1.0 302 M\r\nL: "
       "x\r\nContent-Length: 3\r\n\r\n3\r\n<p>\r\n0\r\n\r\n"},
      {"no body", "HTTP/1.0 302 M\r\nL: x\r\n\r\n",
       "Encapsulated: res-hdr=0, null-body=43\r\n\r\nHTTP/1.0 302 M\r\nL: x\r\n"
       "Content-Length: 0\r\n\r\n",
       "Encapsulated: res-hdr=0, res-body=43\r\n\r\nHTTP/1.0 302 M\r\nL: x\r\n"
       "Content-Length: 0\r\n\r\n0\r\n\r\n"},
      {"length of its own, in any case", "HTTP/1.0 200 OK\r\ncontent-LENGTH: 3\r\n\r\n<p>",
       "Encapsulated: res-hdr=0, res-body=38\r\n\r\nHTTP/1.0 200 OK\r\ncontent-LENGTH: "
       "3\r\n\r\n3\r\n<p>\r\n0\r\n\r\n",
       "Encapsulated: res-hdr=0, res-body=38\r\n\r\nHTTP/1.0 200 OK\r\ncontent-LENGTH: "
       "3\r\n\r\n3\r\n<p>\r\n0\r\n\r\n"},
      {"no blank line", "HTTP/1.0 302 M\r\nL: x",
       "Encapsulated: res-hdr=0, null-body=20\r\n\r\nHTTP/1.0 302 M\r\nL: x",
       "Encapsulated: res-hdr=0, res-body=20\r\n\r\nHTTP/1.0 302 M\r\nL: x0\r\n\r\n"},
      {"blank line in the body", "H\r\n\r\nab\r\n\r\ncd",
       "Encapsulated: res-hdr=0, res-body=24\r\n\r\nH\r\nContent-Length: "
       "8\r\n\r\n8\r\nab\r\n\r\ncd\r\n0\r\n\r\n",
       "Encapsulated: res-hdr=0, res-body=24\r\n\r\nH\r\nContent-Length: "
       "8\r\n\r\n8\r\nab\r\n\r\ncd\r\n0\r\n\r\n"},
      {"NUL in the body", "H\r\n\r\n" + nul,
       "Encapsulated: res-hdr=0, res-body=24\r\n\r\nH\r\nContent-Length: 3\r\n\r\n3\r\n" + nul +
           "\r\n0\r\n\r\n",
       "Encapsulated: res-hdr=0, res-body=24\r\n\r\nH\r\nContent-Length: 3\r\n\r\n3\r\n" + nul +
           "\r\n0\r\n\r\n"},
  };
  const std::string respmod = RespmodPreview("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
                                             "<html>x</html>", 4096, true);
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    m_fake.reply = c.reply;
    std::string answer = ServeInPieces(Reqmod("reqmod", kGet), kReadBufSize);
    EXPECT_EQ(answer,
              "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\nCache-Control: no-cache\r\n"
              "X-Attribute: adult\r\n" +
                  c.reqmod);
    answer = ServeInPieces(respmod, kReadBufSize);
    EXPECT_EQ(answer, "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\n" + c.respmod);
  }
  // A response the decision lets pass after them: the plain 204.
  m_fake.reply.clear();
  EXPECT_EQ(ServeInPieces(respmod, kReadBufSize),
            "ICAP/1.0 204 No Content\r\nISTAG: \"KELVANE5.27.15L\"\r\n\r\n");
}

TEST_F(IcapExchange, PreviewOfSixteenKilobytesIsTakenAndOneByteMoreClosesTheConnection) {
  std::string respHead = "HTTP/1.1 200 OK\r\n\r\n";
  {
    CServedConnection conn;
    std::string answer =
        IcapRoundTrip(conn.fd, RespmodPreview(respHead, std::string(16384, 'a'), 16384, false));
    EXPECT_EQ(answer.compare(0, 24, "ICAP/1.0 204 No Content\r"), 0) << answer;
  }
  CServedConnection conn;
  IcapSend(conn.fd, RespmodPreview(respHead, std::string(16385, 'a'), 20000, false));
  EXPECT_TRUE(PeerCloses(conn.fd));
}

// Heads as large as squid sends (up to 64 KB), one line far longer than the read
// buffer among them, are read whole whichever way their bytes are cut; a head past the
// cap of 256 KiB gets 400 and the connection closes.
TEST_F(IcapExchange, LargeHeadsAreReadWholeAndHeadsPastTheCapGet400) {
  auto reqmod = [](const std::string &icapExtra, const std::string &httpExtra) {
    return Reqmod("reqmod", "GET /x HTTP/1.1\r\n" + httpExtra + "Host: large.test\r\n\r\n",
                  icapExtra);
  };
  auto respmod = [](const std::string &extra) {
    return RespmodPreview("HTTP/1.1 200 OK\r\n" + extra + "Content-Type: text/html\r\n\r\n",
                          "<html>x</html>", 4096, true);
  };
  const std::string big(60000, 'c');
  const std::string tooBig(kIcapHeaderCap, 'c');
  // A line that fills the read buffer but for its CR LF, which begins the next read.
  const std::string edge = "Cookie: " + std::string(kReadBufSize - 9, 'e') + "\r\n";
  const struct {
    const char *what;
    std::string bytes;
    bool refused;
  } kCases[] = {
      {"large ICAP header", reqmod("X-Big: " + big + "\r\n", ""), false},
      {"large cookie", reqmod("", "Cookie: " + big + "\r\n"), false},
      {"line cut before its CR LF", reqmod("", edge), false},
      {"large response header", respmod("Set-Cookie: " + big + "\r\n"), false},
      {"ICAP headers past the cap", reqmod("X-Big: " + tooBig + "\r\n", ""), true},
      {"request head past the cap", reqmod("", "Cookie: " + tooBig + "\r\n"), true},
      {"response head past the cap", respmod("Set-Cookie: " + tooBig + "\r\n"), true},
  };
  const std::string refusal =
      "ICAP/1.0 400 Bad Request\r\nISTAG: \"KELVANE5.27.15L\"\r\nConnection: close\r\n\r\n";
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    for (int chunk : {kReadBufSize, 1000, 7}) {
      m_fake.questions.clear();
      std::string answer = ServeInPieces(c.bytes, chunk);
      if (c.refused) {
        EXPECT_EQ(answer, refusal) << chunk;
        EXPECT_TRUE(m_fake.questions.empty());
        continue;
      }
      ASSERT_EQ(m_fake.questions.size(), 1u) << chunk;
      EXPECT_EQ(m_fake.questions[0].url,
                c.bytes.find("RESPMOD") == 0 ? "http://x.test/p.html" : "http://large.test/x");
      EXPECT_EQ(answer.compare(0, 9, "ICAP/1.0 "), 0) << chunk;
      EXPECT_NE(answer.compare(9, 3, "400"), 0) << chunk;
      if (c.bytes.find("Cookie: ") != std::string::npos && c.bytes.find("RESPMOD") != 0) {
        std::string cookie = c.bytes.substr(c.bytes.find("Cookie: "));
        cookie = cookie.substr(0, cookie.find("\r\n") + 2);
        EXPECT_NE(answer.find(cookie + "Host: large.test\r\n\r\n"), std::string::npos) << chunk;
      }
    }
  }
  // Over a socket the refusal arrives before the connection closes.
  CServedConnection conn;
  IcapSend(conn.fd, kCases[5].bytes);
  bool closed = false;
  std::string got = ReadUntil(
      conn.fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, refusal);
}

// Requests no client sends: each ends the connection without an answer.
TEST_F(IcapExchange, MalformedRequestsCloseTheConnection) {
  std::string req = "GET http://x.test/ HTTP/1.1\r\n\r\n";
  std::string resp = "HTTP/1.1 200 OK\r\n\r\n";
  std::string respmod = "RESPMOD icap://x/respmod ICAP/1.0\r\nEncapsulated: req-hdr=0, res-hdr=" +
                        std::to_string(req.size()) +
                        ", res-body=" + std::to_string(req.size() + resp.size()) + "\r\n\r\n" +
                        req + resp;
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"unknown method", "GET / HTTP/1.1\r\n\r\n"},
      {"chunked ICAP request",
       "REQMOD icap://x/reqmod ICAP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"chunk without its CR LF", respmod + "3\r\nabcX\r\n0\r\n\r\n"},
      {"chunk size that is no number", respmod + "zz\r\nabc"},
      {"chunk-size line without CR LF", respmod + "3\nabc"},
      {"RESPMOD announcing a body without response headers",
       "RESPMOD icap://x/respmod ICAP/1.0\r\nEncapsulated: res-hdr=0, res-body=0\r\n\r\n"},
  };
  for (const Case &c : cases) {
    CServedConnection conn;
    IcapSend(conn.fd, c.bytes);
    bool closed = false;
    std::string got = ReadUntil(
        conn.fd, [](const std::string &) { return false; }, klvtest::kLoadedMachineMs, &closed);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_EQ(got, "") << c.what;
  }
}

TEST_F(IcapExchange, PreviewEndMarksAreRead) {
  // "0; ieof" and "0" both end a preview; the reader remembers which.
  for (bool ieof : {true, false}) {
    iserver_conn *conn = iserver_alloc_conn();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    conn->fd = sv[0];
    conn->preview = 10;
    IcapSend(sv[1], Chunked("0123456789", ieof));
    EXPECT_EQ(read_preview_chunked(conn), 10);
    EXPECT_EQ(conn->ieof, ieof ? 1 : 0);
    EXPECT_EQ(std::string(conn->content->data), "0123456789");
    close(sv[1]);
    close(sv[0]);
    iserver_free_conn(conn);
  }
}

TEST_F(IcapExchange, Icap095ReadsThePreviewAndAnswersWithTheDecision) {
  cinfo.protocol = 1;
  std::string req = "GET http://x.test/p.html HTTP/1.1\r\nHost: x.test\r\n\r\n";
  std::string head =
      "POST /respmod?preview=500 HTTP/1.1\r\nHost: x\r\nX-Client-IP: 10.1.1.1\r\n"
      "X-Authenticated-User: " +
      IcapBase64("WinNT://DOM/bob") + "\r\n\r\n";
  std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
  {
    CServedConnection conn;
    std::string answer = IcapRoundTrip(conn.fd, head + req + resp + std::string(10000, 'z'));
    EXPECT_EQ(answer, "HTTP/1.1 204 Not Modified\r\n");
    ASSERT_EQ(m_fake.questions.size(), 1u);
    EXPECT_EQ(m_fake.questions[0].body, std::string(500, 'z'));
    // ICAP 0.95 hands the decoded user over as it stands.
    EXPECT_EQ(m_fake.questions[0].user, "WinNT://DOM/bob");
    EXPECT_EQ(m_fake.questions[0].clientIp, "10.1.1.1");
  }
  // The decision's reply as it stands, its head given the body's length.
  m_fake.reply = "HTTP/1.0 302 Object moved\r\nLocation: http://stop/\r\n\r\n<p>moved</p>";
  const std::string blocked =
      "HTTP/1.0 302 Object moved\r\nLocation: http://stop/\r\nContent-Length: 12\r\n\r\n"
      "<p>moved</p>";
  std::string chunkedResp = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  CServedConnection conn;
  IcapSend(conn.fd, head + req + chunkedResp + Chunked("bad", true));
  std::string answer = ReadUntil(
      conn.fd, [&](const std::string &b) { return b.size() >= blocked.size(); },
      klvtest::kLoadedMachineMs);
  EXPECT_EQ(answer, blocked);
}

// ICAP 0.95 messages served one after another by the same thread: the second question
// has its own URL and address and, without the headers, no user and no groups.
TEST_F(IcapExchange, Icap095QuestionsKeepNothingOfTheOneBefore) {
  cinfo.protocol = 1;
  auto message = [](const std::string &host, const std::string &extra) {
    std::string req = "GET http://" + host + "/p.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    return "POST /respmod?preview=20 HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n" + req +
           "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'z');
  };
  m_fake.reply = "HTTP/1.0 302 Object moved\r\nLocation: http://stop/\r\n\r\n";
  EXPECT_EQ(ServeInPieces(message("first.test", "X-Client-IP: 10.1.1.1\r\nX-Authenticated-User: " +
                                                    IcapBase64("WinNT://DOM/bob") +
                                                    "\r\nX-Authenticated-Groups: " +
                                                    IcapBase64("staff") + "\r\n"),
                          kReadBufSize),
            "HTTP/1.0 302 Object moved\r\nLocation: http://stop/\r\nContent-Length: 0\r\n\r\n");
  m_fake.reply.clear();
  EXPECT_EQ(ServeInPieces(message("second.test", ""), kReadBufSize),
            "HTTP/1.1 204 Not Modified\r\n");
  ASSERT_EQ(m_fake.questions.size(), 2u);
  EXPECT_EQ(m_fake.questions[0].user, "WinNT://DOM/bob");
  EXPECT_EQ(m_fake.questions[0].groups, "staff");
  EXPECT_EQ(m_fake.questions[1].url, "http://second.test/p.html");
  EXPECT_EQ(m_fake.questions[1].clientIp, "");
  EXPECT_EQ(m_fake.questions[1].user, "");
  EXPECT_EQ(m_fake.questions[1].groups, "");
  EXPECT_EQ(m_fake.questions[1].body, std::string(20, 'z'));
}

}  // namespace
