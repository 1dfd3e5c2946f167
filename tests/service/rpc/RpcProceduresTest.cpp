// The RPC program's dispatcher and procedures, served through an in-memory transport:
// the accept statuses of the dispatcher, the bounds of the question, and the URL checks
// of procedures 2 and 3 on the sample installation.
#include "service/rpc/RpcProcedures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "auth/sessions/Authen.h"
#include "foundation/system/Stat.h"
#include "process/settings/ProcessSettings.h"
#include "service/protocols/ContentStep.h"
#include "tests/service/decision/SampleDaemon.h"
#include "tests/service/rpc/MemoryTransport.h"
#include "tests/support/NeutralDecisions.h"

namespace {

using klvtest::CMemoryTransport;

// The sample installation denies kDeniedUrl under its DenyAdult rule and lets kAllowedUrl pass, as
// the procedure tests below expect.
const char kDeniedUrl[] = "http://adult.example.com/index.html";
const char kAllowedUrl[] = "http://www.school.example/lessons.html";
// The head of this response is 17 + 25 + 2 = 44 bytes, so a content length of 40 stops before the
// body and only the body's words get it denied.
const char kAdultPage[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<html><body>porn xxx hardcore porn</body></html>\n";
const char kSchoolPage[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<html><body>lessons and homework</body></html>\n";

// A question whose texts live as long as the object.
struct Question {
  // The address and user have non-empty defaults, so each test sets only the fields it varies; the
  // strings own the bytes that in points into.
  std::string url, ip = "198.51.100.7", user = "alumno", content;
  int contentLen = -1;  // -1: the content's own length
  DataIn in;

  // Get rebuilds in from the strings on every call, zeroing it first, so the pointers stay valid
  // only until a string is changed; call Get again, as Bytes does, after any change.
  DataIn *Get() {
    memset(&in, 0, sizeof(in));
    in.url = &url[0];
    in.ip = &ip[0];
    in.user = &user[0];
    // Empty content goes out as a null pointer with length zero rather than a pointer into an
    // empty string.
    in.content.content_val = content.empty() ? nullptr : &content[0];
    in.content.content_len = static_cast<u_int>(content.size());
    // content.content_len is the number of bytes really sent, while content_len is the length the
    // caller claims; a negative contentLen makes the claim match the bytes, any other value lets a
    // test claim something different.
    in.content_len = contentLen < 0 ? static_cast<int>(content.size()) : contentLen;
    return &in;
  }
  std::string Bytes() { return CMemoryTransport::Encode(*Get()); }
};

// The defaults SYSTEM_ERR and -1 stay in place when no reply came or its results were not decoded,
// so a missing answer never looks like a pass.
struct Answer {
  accept_stat status = SYSTEM_ERR;
  std::string text;
  int len = -1;
};

// One call through the dispatcher; the answer of its one reply.
Answer Call(uint32_t procedure, const std::string &arguments) {
  CMemoryTransport transport;
  transport.SetArguments(arguments);
  transport.Call(procedure);
  Answer a;
  EXPECT_EQ(transport.Replies().size(), 1u);
  if (transport.Replies().empty()) return a;
  const CMemoryTransport::Reply &r = transport.Replies()[0];
  EXPECT_TRUE(r.accepted);
  a.status = r.status;
  if (r.status == SUCCESS && !r.results.empty()) {
    EXPECT_TRUE(CMemoryTransport::DecodeAnswer(r.results, a.text, a.len));
  }
  EXPECT_EQ(transport.Decoded(), transport.Freed()) << "every decoded question is freed";
  return a;
}

// Big-endian, as XDR wants: the shifts are 24, 16, 8 and 0, so 3 becomes the bytes 00 00 00 03.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

// An XDR string or opaque: length, bytes, zero bytes up to a multiple of four.
std::string Opaque(const std::string &bytes) {
  // The padding is (4 - n % 4) % 4 bytes, so "abc" takes 4 + 3 + 1 = 8 bytes and a four-byte
  // string takes no padding.
  return U32(static_cast<uint32_t>(bytes.size())) + bytes +
         std::string((4 - bytes.size() % 4) % 4, '\0');
}

// Procedure 0 is called with no arguments set and still answers SUCCESS with empty results.
TEST(RpcDispatcher, TheNullProcedureAnswersEmptyAndUnknownProceduresAreUnavailable) {
  CMemoryTransport transport;
  transport.Call(0);
  ASSERT_EQ(transport.Replies().size(), 1u);
  EXPECT_EQ(transport.Replies()[0].status, SUCCESS);
  EXPECT_EQ(transport.Replies()[0].results, "");
  for (uint32_t procedure : {1u, 4u, 5u, 0x7fffffffu, 0xffffffffu}) {
    Answer a = Call(procedure, Question().Bytes());
    EXPECT_EQ(a.status, PROC_UNAVAIL) << procedure;
  }
}

// The fields go in the order URL, address, user, content opaque, content length; each oversized
// case is one byte past a bound, which are 16384, 256, 4096 and 1048576 bytes, and every case is
// tried on both procedures 2 and 3.
TEST(RpcDispatcher, MalformedOrOversizedQuestionsGetGarbageArgs) {
  std::string url = Opaque("http://a.test/"), ip = Opaque("10.0.0.1"), user = Opaque("ana");
  std::string content = Opaque("abc"), length = U32(3);
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"nothing at all", ""},
      {"cut inside the URL", url.substr(0, 6)},
      {"no content length", url + ip + user + content},
      {"a URL one byte over its bound",
       Opaque(std::string(16385, 'u')) + ip + user + content + length},
      {"an address over its bound", url + Opaque(std::string(257, '1')) + user + content + length},
      {"a user over its bound", url + ip + Opaque(std::string(4097, 'n')) + content + length},
      {"content claiming 4 GiB", url + ip + user + U32(0xfffffff0u) + "abcd" + length},
      {"content one byte over its bound",
       url + ip + user + Opaque(std::string(1048577, 'c')) + length},
      {"a URL claiming more bytes than follow", U32(100) + "http"},
  };
  for (const Case &c : cases) {
    for (uint32_t procedure : {2u, 3u}) {
      Answer a = Call(procedure, c.bytes);
      EXPECT_EQ(a.status, GARBAGE_ARGS) << c.what << ", procedure " << procedure;
    }
  }
  // At their bounds the fields are taken (the decision service lets everything pass).
  klvtest::CNeutralDecisions neutral;
  klvtest::CDecisionsScope scope(&neutral);
  Question q;
  q.url = "http://a.test/" + std::string(16384 - 14, 'u');
  q.ip = std::string(256, '1');
  q.user = std::string(4096, 'n');
  q.content = std::string(1048576, 'c');
  Answer a = Call(2, q.Bytes());
  EXPECT_EQ(a.status, SUCCESS);
  EXPECT_EQ(a.len, 0);
  EXPECT_EQ(a.text, "");
}

// Without a decision service nothing is let through: every check gets a system error.
TEST(RpcDispatcher, WithoutADecisionServiceEveryCheckIsASystemError) {
  // This relies on no decision service being installed when the test starts; the fixture's
  // TearDown puts nullptr back.
  ASSERT_EQ(klv::service::RequestDecisions(), nullptr);
  for (uint32_t procedure : {2u, 3u}) {
    Question q;
    q.url = kDeniedUrl;
    Answer a = Call(procedure, q.Bytes());
    EXPECT_EQ(a.status, SYSTEM_ERR) << procedure;
  }
}

// With one reply set to fail, the transport must record the failed SUCCESS reply and then a
// SYSTEM_ERR reply, while the question is freed exactly once.
TEST(RpcDispatcher, AnAnswerThatCannotBeSentIsFollowedBySystemErr) {
  klvtest::CNeutralDecisions neutral;
  klvtest::CDecisionsScope scope(&neutral);
  Question q;
  q.url = kAllowedUrl;
  CMemoryTransport transport;
  transport.SetArguments(q.Bytes());
  transport.FailReplies(1);
  transport.Call(2);
  ASSERT_EQ(transport.Replies().size(), 2u);
  EXPECT_EQ(transport.Replies()[0].status, SUCCESS);
  EXPECT_EQ(transport.Replies()[1].status, SYSTEM_ERR);
  EXPECT_EQ(transport.Freed(), 1);
}

// The sample installation's decisions, with procedure 3's downloads played by the test:
// what was asked and what came back.
class CFakeDownloads : public klvtest::CNeutralDecisions {
 public:
  // Checks are forwarded to the sample installation; downloads are recorded as "host port path
  // url", the room offered is kept, and page is copied in, cut to that room.
  explicit CFakeDownloads(klv::service::IRequestDecisions &decisions) : m_decisions(decisions) {}
  char *CheckUrl(const klv::service::UrlQuestion &question, int &replyLen) override {
    return m_decisions.CheckUrl(question, replyLen);
  }
  void Download(const tipo_params &params, int &size, char *buffer) override {
    asked.push_back(std::string(params.host) + " " + std::to_string(params.port) + " " +
                    params.path + " " + params.url);
    room = size;
    // size goes back as the number of bytes copied: the smaller of the page length and the room.
    size = static_cast<int>(page.size()) < size ? static_cast<int>(page.size()) : size;
    memcpy(buffer, page.data(), static_cast<size_t>(size));
  }

  std::string page;
  std::vector<std::string> asked;
  int room = 0;

 private:
  klv::service::IRequestDecisions &m_decisions;
};

class RpcProcedures : public ::testing::Test {
 protected:
  // The daemon is loaded before its decisions are installed; TearDown uninstalls them and turns
  // downloads back on, because one test switches them off.
  void SetUp() override {
    daemon.Load();
    klv::service::SetRequestDecisions(&downloads);
  }
  void TearDown() override {
    klv::service::SetRequestDecisions(nullptr);
    g_bDownloadContent = true;
  }
  klvtest::CSampleDaemon daemon;
  // daemon is declared before downloads, so it is constructed first and daemon.Decisions() is
  // ready when downloads takes its reference.
  CFakeDownloads downloads{daemon.Decisions()};
};

TEST_F(RpcProcedures, ADeniedUrlGetsThePageAnswerAndAnAllowedOnePasses) {
  for (uint32_t procedure : {2u, 3u}) {
    // The request counter is global, so the test compares against its value before the calls: two
    // checks per procedure.
    uint64_t before = g_Stat.GetTotRequests(REQ_URL);
    Question denied;
    denied.url = kDeniedUrl;
    Answer a = Call(procedure, denied.Bytes());
    ASSERT_EQ(a.status, SUCCESS);
    // A denial answers with a whole HTTP response that names the rule, and len matches the text's
    // size.
    EXPECT_EQ(a.text.compare(0, 15, "HTTP/1.0 200 OK"), 0) << a.text;
    EXPECT_NE(a.text.find("RULE=[DenyAdult]"), std::string::npos) << a.text;
    EXPECT_EQ(a.len, static_cast<int>(a.text.size()));

    Question allowed;
    allowed.url = kAllowedUrl;
    a = Call(procedure, allowed.Bytes());
    ASSERT_EQ(a.status, SUCCESS);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.len, 0);
    EXPECT_EQ(g_Stat.GetTotRequests(REQ_URL), before + 2) << "each call is one URL check";
  }
  // One denial per procedure should reach the log, two in all.
  int denials = 0;
  for (const std::string &line : daemon.TakeLogLines())
    denials += line.find("[DenyAdult]") != std::string::npos;
  EXPECT_EQ(denials, 2);
}

// A claimed length past the received bytes is cut to them and still denies; 40 stops inside the
// 44-byte head, and zero or negative lengths leave nothing to judge.
TEST_F(RpcProcedures, TheCheckUsesContentLenBytesCutToTheContentReceived) {
  struct Case {
    const char *what;
    std::string content;
    int contentLen;
    bool denied;
  } cases[] = {
      {"the whole content", kAdultPage, -1, true},
      {"a length beyond the content", kAdultPage, 1000000, true},
      {"a length that stops before the body", kAdultPage, 40, false},
      {"a zero length", kAdultPage, 0, false},
      {"a negative length", kAdultPage, -5, false},
      {"harmless content", kSchoolPage, -1, false},
  };
  for (const Case &c : cases) {
    Question q;
    q.url = "http://www.pages.example/page.html";
    q.content = c.content;
    // Question::Get turns any negative contentLen into the content's size, so the -5 case is built
    // with 0 and the field is overwritten in in before encoding.
    q.contentLen = c.contentLen == -5 ? 0 : c.contentLen;
    DataIn *in = q.Get();
    if (c.contentLen == -5) in->content_len = -5;
    Answer a = Call(2, CMemoryTransport::Encode(*in));
    ASSERT_EQ(a.status, SUCCESS) << c.what;
    EXPECT_EQ(a.len > 0, c.denied) << c.what << ": " << a.text;
  }
}

// The procedure is called directly, with a null request, so the caller's fields can be inspected
// afterwards; the download is asked with the URL's host, port and path and is offered exactly
// kRpcDownloadBytes of room.
TEST_F(RpcProcedures, CheckGetJudgesTheDownloadedPageAndNeverTheCallersContent) {
  downloads.page = kAdultPage;
  Question q;
  q.url = "http://origin.example:8080/news/today.html";
  q.content = kSchoolPage;
  DataIn *in = q.Get();
  char *content = in->content.content_val;
  DataOut *out = check_get_2_svc(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_GT(out->len, 0) << "the downloaded page is denied";
  ASSERT_EQ(downloads.asked.size(), 1u);
  EXPECT_EQ(downloads.asked[0],
            "origin.example 8080 /news/today.html http://origin.example:8080/news/today.html");
  EXPECT_EQ(downloads.room, klv::service::kRpcDownloadBytes);
  EXPECT_EQ(in->content.content_val, content) << "the caller's fields are put back";
  EXPECT_EQ(in->content.content_len, strlen(kSchoolPage));
  EXPECT_EQ(in->content_len, static_cast<int>(strlen(kSchoolPage)));

  // Procedure 2 judges the caller's content instead.
  q.content = kAdultPage;
  downloads.page = kSchoolPage;
  EXPECT_GT(Call(2, q.Bytes()).len, 0);
  EXPECT_EQ(Call(3, q.Bytes()).len, 0);
  EXPECT_EQ(downloads.asked.size(), 2u);
}

// A .zip URL gets no download and the caller's content is not judged instead; with downloads off,
// even an HTML URL gets none.
TEST_F(RpcProcedures, CheckGetDownloadsNothingWhenDownloadsAreOffOrTheUrlIsNoTextPage) {
  downloads.page = kAdultPage;
  Question q;
  q.url = "http://origin.example/archive.zip";
  q.content = kAdultPage;
  EXPECT_EQ(Call(3, q.Bytes()).len, 0) << "no download, and no content of the caller's";
  g_bDownloadContent = false;
  q.url = "http://origin.example/page.html";
  EXPECT_EQ(Call(3, q.Bytes()).len, 0);
  EXPECT_TRUE(downloads.asked.empty());
}

// The authentication type is saved and put back at the end; only EXPECT checks run before that, so
// the restore always runs.
TEST_F(RpcProcedures, WithAuthenticationOnlyAnEmptyUserIsAskedToLogIn) {
  eAuthenType type = g_Authen.GetAuthenType();
  g_Authen.SetAuthenType(AUTHEN_LDAP);
  g_Authen.SetActive(true);
  Question anonymous;
  anonymous.url = kAllowedUrl;
  anonymous.user = "";
  Answer a = Call(2, anonymous.Bytes());
  EXPECT_GT(a.len, 0) << "the login answer";
  EXPECT_NE(a.text.find(CAuthen::kLoginPath), std::string::npos) << a.text;

  Question named;
  named.url = kAllowedUrl;
  named.user = "ana";
  EXPECT_EQ(Call(2, named.Bytes()).len, 0) << "a user the proxy names is taken as given";
  g_Authen.SetActive(false);
  g_Authen.SetAuthenType(type);
  g_Authen.Clear();
}

}  // namespace
