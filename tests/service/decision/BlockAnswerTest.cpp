/*
 * Tests the block answers built by StopWithURL, in both its heap-returned form and its
 * caller-buffer form, and by StopPorIntentosRepetidosPage, against a sample daemon whose
 * distribution settings SetUp writes. The tests check the HTTP framing chosen by cinfo.protocol
 * and the status, the escaping of every query field, the CODE field, and how IsBlockingPage and
 * IsIntentosRepetidosPage recognise the pages. The tests share global state: cinfo.protocol,
 * g_bSendIpUser, the address in g_Config, the stop URL in g_BlockingConfig and g_ulBindIpLocal.
 * Most tests therefore set the protocol first and put values back at the end. The Printed helpers
 * rebuild the expected answers from their templates with snprintf.
 */
#include "service/decision/BlockAnswer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "filter/blocking/Blockings.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/Request.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/system/ProgramSettings.h"
#include "service/decision/Categorisation.h"
#include "service/decision/URLQueue.h"
#include "tests/service/decision/SampleDaemon.h"
#include "tests/support/NeedProgram.h"

namespace {

// A text shorter than the prefix compares only its own bytes against the whole prefix, so it never
// matches.
bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The allocated form hands ownership to the caller, who releases it with free. A null result
// becomes "(null)" so that tests can compare it as a string.
std::string Alloc(CRequest &r, const char *rule, int status) {
  char *text = StopWithURL(&r, rule, status);
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

// The buffer starts as "untouched" so that a call which writes nothing shows up. At most 2046
// bytes of text are expected, which is the cut that AnswersAreThoseOfTheTemplates applies.
std::string Buffer(CRequest &r, const char *rule, int status) {
  char out[2048] = "untouched";
  StopWithURL(&r, rule, out, status);
  EXPECT_LE(strlen(out), 2046u);
  return out;
}

// The value of a query field (up to the next '&').
std::string Field(const std::string &answer, const std::string &name) {
  // "&name=" is tried first and "?name=" second, so a field placed first after the '?' is still
  // found. The value ends at '&', CR, LF or a quote (the quote closes a meta refresh). If none of
  // these follows, the value runs to the end of the text.
  size_t at = answer.find("&" + name + "=");
  if (at == std::string::npos) at = answer.find("?" + name + "=");
  if (at == std::string::npos) return "(none)";
  // Skips the separator and the '='. For "?CAT=[-]&", the name "CAT" moves at by 5, onto '['.
  at += name.size() + 2;
  return answer.substr(at, answer.find_first_of("&\r\n\"", at) - at);
}

class BlockAnswer : public ::testing::Test {
 protected:
  // Load reads what WriteDist put in place. Current() is taken once here, so every request from
  // Denied sees the same tables even if later tests change the configuration.
  void SetUp() override {
    // dist.conf's installation code and identifier (lines 2 and 3) go into the CODE.
    daemon.WriteDist(
        {"line0", "DST1", "INST000001", "123e4567-e89b-12d3-a456-426614174000", "PROD"});
    daemon.Load();
    shown = daemon.Current();
  }
  // A denied request as the decision service has it when it builds the answer: decided
  // with the tables in force, which the test keeps.
  std::unique_ptr<CRequest> Denied(const char *url) {
    // The request's tables are given as a raw pointer, and shown keeps them alive for the whole
    // test. GetCat in mode '3' fills the mask that becomes the CAT field, and "html" becomes
    // FILE=html.
    std::unique_ptr<CRequest> r(new CRequest(url, "alumno", "198.51.100.7", nullptr, 0));
    r->SetTables(shown.get());
    CMask m;
    GetCat(r.get(), &m, '3');
    r->SetCat(m);
    r->SetFileType("html");
    return r;
  }
  klvtest::CSampleDaemon daemon;
  std::shared_ptr<const klv::filter::CTableSet> shown;
};

TEST_F(BlockAnswer, TheAnswerFollowsTheProtocolAndTheStatus) {
  auto r = Denied("http://adult.example.com/a b.html");
  std::string query =
      "http://block.example/stop?CAT=[pornography-lg]&RULE=[DenyAdult]&DATETIME=[18/Mar/"
      "2023:10:00:00]&FILE=html&CODE=";
  // Each case pairs a protocol and status with the answer form to call and the exact text the
  // answer must begin with.
  struct Case {
    int protocol, status;
    bool buffer;
    std::string prefix;
  } cases[] = {
      {2, 302, false, "HTTP/1.0 302 Object moved\r\nLocation: " + query},
      {2, 302, true, "HTTP/1.0 302 Object moved\r\nLocation: " + query},
      {5, 302, false, "HTTP/1.0 302 Moved\r\nLocation: " + query},
      {6, 302, true, "HTTP/1.0 302 Moved\r\nLocation: " + query},
      {7, 302, false, query},
      {2, 200, false, "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"},
      {3, 200, true, "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"},
  };
  for (const auto &c : cases) {
    cinfo.protocol = c.protocol;
    std::string a = c.buffer ? Buffer(*r, "DenyAdult", c.status) : Alloc(*r, "DenyAdult", c.status);
    EXPECT_TRUE(StartsWith(a, c.prefix)) << c.protocol << " " << c.status << ": " << a;
    // Blanks of the query became '+'; the URL is the last field.
    EXPECT_NE(a.find("&LANG=eng&URL=http://adult.example.com/a+b.html"), std::string::npos) << a;
    // Protocol 7 gives the bare query, with no status line or headers.
    if (c.protocol == 7) {
      EXPECT_EQ(a.find("HTTP/"), std::string::npos);
    }
    // Protocols 5 and 6 end the answer at the blank line after the headers, with no body.
    if (c.protocol == 5 || c.protocol == 6) {
      EXPECT_TRUE(a.size() > 4 && a.substr(a.size() - 4) == "\r\n\r\n");
    }
    if (c.status == 302 && c.protocol == 2) {
      // Only the delay of the meta refresh differs: 4 in the buffer form and 0 in the allocated
      // form, as PrintedRedirect(cut, 4) expects later.
      const char *refresh = c.buffer ? "content=\"4; url=" : "content=\"0; url=";
      EXPECT_NE(a.find(refresh), std::string::npos) << a;
    }
    if (c.status == 200) {
      // The number after "Content-Length: " (16 bytes long) must equal the count of bytes after
      // the first blank line.
      size_t body = a.find("\r\n\r\n") + 4;
      size_t cl = a.find("Content-Length: ");
      ASSERT_NE(cl, std::string::npos);
      EXPECT_EQ(static_cast<size_t>(atoi(a.c_str() + cl + 16)), a.size() - body);
    }
  }
}

TEST_F(BlockAnswer, QueryValuesCannotBreakOutOfTheAnswer) {
  cinfo.protocol = 2;
  // The quote and the angle brackets in the URL must come out as %22, %3E and %3C, so the URL
  // value cannot close the attribute it sits in.
  auto r = Denied("http://adult.example.com/\"><script>alert(1)</script>");
  std::string a = Alloc(*r, "DenyAdult", 200);
  EXPECT_EQ(a.find("<script>"), std::string::npos) << a;
  EXPECT_NE(a.find("URL=http://adult.example.com/%22%3E%3Cscript%3Ealert(1)%3C/script%3E\">"),
            std::string::npos)
      << a;
  // CR and LF become %0D%0A, so the URL cannot start a header line of its own in the 302 answer.
  auto split = Denied("http://adult.example.com/x\r\nSet-Cookie: a=b");
  a = Alloc(*split, "DenyAdult", 302);
  EXPECT_EQ(a.find("\r\nSet-Cookie"), std::string::npos) << a;
  EXPECT_NE(a.find("x%0D%0ASet-Cookie:+a=b"), std::string::npos) << a;
  // With -send_ip_user the client and user come before the URL, escaped too.
  g_bSendIpUser = true;
  CRequest named("http://adult.example.com/", "ana'<", "10.0.0.1", nullptr, 0);
  a = Alloc(named, "DenyAdult", 302);
  EXPECT_NE(a.find("&IP=10.0.0.1&USER=ana%27%3C&URL=http://adult.example.com/"), std::string::npos)
      << a;
}

// Every byte that needs it is escaped, every other byte (high ones too) kept, in every
// field; blanks become '+'.
TEST_F(BlockAnswer, EscapesOfEveryField) {
  cinfo.protocol = 7;
  // The flag is saved and put back at the end, so later tests see its earlier value.
  bool sendIpUser = g_bSendIpUser;
  g_bSendIpUser = true;
  CRequest r("http://h.example/a'b`c\"d<e>f\x7fg\x01h\xe9i j%41", "u'\x02", "10.0.0.1", nullptr, 0);
  r.SetFileType("t<\x1f");
  std::string a = Alloc(r, "R`\n", 302);
  EXPECT_NE(a.find("&RULE=[R%60%0A]&"), std::string::npos) << a;
  EXPECT_NE(a.find("&FILE=t%3C%1F&"), std::string::npos) << a;
  EXPECT_NE(a.find("&USER=u%27%02&"), std::string::npos) << a;
  // The byte \xe9 stays raw and "%41" is kept as written, not decoded. Only the blank and the
  // listed bytes change.
  EXPECT_NE(a.find("&URL=http://h.example/a%27b%60c%22d%3Ce%3Ef%7Fg%01h\xe9i+j%41"),
            std::string::npos)
      << a;
  g_bSendIpUser = sendIpUser;
  cinfo.protocol = 2;
}

// The URL field of URLs of 1 to 40 bytes after the host, each holding two bytes of every
// value in turn at every place (within and across runs of sixteen), against a byte-by-byte
// escape.
TEST_F(BlockAnswer, TheUrlIsEscapedAtEveryPlaceAndLength) {
  cinfo.protocol = 7;  // UFP: the bare query, the URL its last field
  // Reference escaper: a blank becomes '+'. Control bytes, DEL and the characters " < > ' ` become
  // %XX in upper case. Every other byte, including '%' and bytes of 0x80 and above, is kept.
  auto escaped = [](const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      if (c == ' ')
        out += '+';
      else if (c < 0x20 || c == 0x7f || strchr("\"<>'`", c))
        out += hex;
      else
        out += static_cast<char>(c);
    }
    return out;
  };
  int value = 0;
  for (size_t len = 1; len <= 40; ++len) {
    for (size_t at = 0; at < len; ++at) {
      std::string url = "http://h.example/" + std::string(len, 'a');
      // value % 255 + 1 lies between 1 and 255, so no NUL byte cuts the C string handed to
      // CRequest.
      url[17 + at] = static_cast<char>(value % 255 + 1);
      // The second byte goes to position (at * 7) % len. For len 3 and at 2 that is position 2,
      // the same place as the first byte, which it overwrites. For len 40 and at 5 it is position
      // 35.
      url[17 + (at * 7) % len] = static_cast<char>((value * 37 + 11) % 255 + 1);
      ++value;
      CRequest r(url.c_str(), "u", "10.0.0.1", nullptr, 0);
      std::string a = Alloc(r, "R", 302);
      size_t field = a.find("&URL=");
      ASSERT_NE(field, std::string::npos) << a;
      // Under protocol 7 the URL is the last field, so everything after "&URL=" must equal the
      // escaped URL.
      EXPECT_EQ(a.substr(field + 5), escaped(url)) << len << " " << at;
    }
  }
  cinfo.protocol = 2;
}

TEST_F(BlockAnswer, CategoriesAndFileTypeFields) {
  cinfo.protocol = 2;
  CRequest none("http://news.example.org/", "u", "10.0.0.1", nullptr, 0);
  std::string a = Alloc(none, "R", 302);
  // With no category and no file type, the fields hold "[-]" and "-".
  EXPECT_EQ(Field(a, "CAT"), "[-]");
  EXPECT_EQ(Field(a, "FILE"), "-");
  // A category name with an accented letter is written with %XX.
  CCategorySet &categories = *shown->categories;
  int idx = categories.GetIdx("juegos");
  char lang[64];
  // Language 0 is skipped. Only the language whose code reads "eng" gets the new name, and that is
  // the language of the answer (LANG=eng).
  for (int l = 1; l < categories.GetLangCount(); ++l)
    if (categories.GetLang(l, lang) && strcmp(lang, "eng") == 0)
      categories.SetLangCategory(idx, l, "j\xE1 egos");
  auto games = Denied("http://games.example.com/");
  a = Alloc(*games, "R", 302);
  // In the CAT field the high byte is written as %E1 and the blank as '+'. The field then carries
  // the same "-lg" suffix that the unrenamed name had.
  EXPECT_EQ(Field(a, "CAT"), "[j%E1+egos-lg]") << a;
}

TEST_F(BlockAnswer, TheCodeDecodesToTheUpdateRequestId) {
  auto r = Denied("http://adult.example.com/");
  std::string a = Alloc(*r, "DenyAdult", 302);
  std::string code = Field(a, "CODE");
  // The CODE field is decoded with the package key. The result is a '#'-separated text of eight
  // fields.
  UriCode coder(KlvKeys().package.c_str());
  std::string id = coder.decode(code.c_str());
  std::vector<std::string> fields;
  // The text after the last '#' is pushed when find returns npos. An empty id gives one empty
  // field.
  for (size_t at = 0;;) {
    size_t hash = id.find('#', at);
    fields.push_back(id.substr(at, hash == std::string::npos ? std::string::npos : hash - at));
    if (hash == std::string::npos) break;
    at = hash + 1;
  }
  ASSERT_EQ(fields.size(), 8u) << id;
  EXPECT_EQ(fields[0], "1679133600");
  // Fields 1, 2, 3 and 5 are the dist values that SetUp wrote.
  EXPECT_EQ(fields[1], "INST000001");
  EXPECT_EQ(fields[2], "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(fields[3], "PROD");
  EXPECT_EQ(fields[4], "  5.27.15L");
  EXPECT_EQ(fields[5], "DST1");
  EXPECT_EQ(fields[6], "   1");
  EXPECT_EQ(fields[7], "590");
}

TEST_F(BlockAnswer, WithoutDistributionSettingsThereIsNoAnswer) {
  // Without the distribution settings, the allocated form returns null and the buffer form leaves
  // the buffer as it was.
  delete g_DistFile;
  g_DistFile = nullptr;
  auto r = Denied("http://adult.example.com/");
  EXPECT_EQ(Alloc(*r, "DenyAdult", 302), "(null)");
  EXPECT_EQ(Buffer(*r, "DenyAdult", 302), "untouched");
}

TEST_F(BlockAnswer, LocalBlockPageAndItsRecognition) {
  cinfo.protocol = 2;
  char ip[16];
  ASSERT_TRUE(g_Config.GetLocalIP(ip));
  // The text names what the test needs; it is non-empty only when GetLocalIP found no address.
  KLV_NEED(ip[0] ? "" : "an IPv4 address of this host other than 127.0.0.1");
  ASSERT_TRUE(g_Config.SetUrl("local"));
  auto r = Denied("http://adult.example.com/");
  std::string a = Alloc(*r, "DenyAdult", 302);
  // With "local", the answer points at this host's address, g_WebPort and /cgi-bin/stop.
  std::string own =
      std::string("http://") + ip + ":" + std::to_string(g_WebPort) + "/cgi-bin/stop?";
  EXPECT_NE(a.find("Location: " + own), std::string::npos) << a;
  struct Case {
    std::string url;
    bool page;
  } cases[] = {
      {std::string("http://") + ip + ":10237/cgi-bin/stop?CAT=x", true},
      {std::string("http://") + ip + "/anything", true},
      {"http://block.example/stop", false},
  };
  for (const auto &c : cases) {
    CRequest q(c.url.c_str(), "u", "1.2.3.4", nullptr, 0);
    EXPECT_EQ(IsBlockingPage(&q), c.page) << c.url;
  }
  // A configured address: that host and path only, whatever the query; "Local" is an
  // address, not the own page.
  ASSERT_TRUE(g_Config.SetUrl("http://block.example/stop"));
  struct Case2 {
    const char *url;
    bool page;
  } configured[] = {
      {"http://block.example/stop?CAT=[x]", true},
      {"http://block.example./stop", true},
      {"http://block.example/other", false},
      {"http://other.example/stop", false},
  };
  for (const auto &c : configured) {
    CRequest q(c.url, "u", "1.2.3.4", nullptr, 0);
    EXPECT_EQ(IsBlockingPage(&q), c.page) << c.url;
  }
  ASSERT_TRUE(g_Config.SetUrl("Local"));
  a = Alloc(*r, "DenyAdult", 302);
  // "Local" with a capital letter is used as written, as the start of the Location value.
  EXPECT_TRUE(StartsWith(a, "HTTP/1.0 302 Object moved\r\nLocation: Local?CAT=")) << a;
  // An empty address is this server's page, as "local" is: never a bare query that sends
  // the browser back to the denied page.
  ASSERT_TRUE(g_Config.SetUrl(""));
  for (int status : {200, 302}) {
    std::string answer = Alloc(*r, "DenyAdult", status);
    EXPECT_NE(answer.find(own), std::string::npos) << answer;
    EXPECT_EQ(answer.find("url=?"), std::string::npos) << answer;
  }
  for (const auto &c : cases) {
    CRequest q(c.url.c_str(), "u", "1.2.3.4", nullptr, 0);
    EXPECT_EQ(IsBlockingPage(&q), c.page) << c.url;
  }
  // Restores the address that the other tests expect.
  ASSERT_TRUE(g_Config.SetUrl("local"));
}

// A daemon bound to one address (-bind_ip_local) listens there only: its own block pages
// are named by it, not by the host's address where nothing of it listens, and a request
// for them is recognised at that address.
TEST_F(BlockAnswer, ABoundDaemonsOwnPagesAreOnItsAddress) {
  cinfo.protocol = 2;
  const uint32_t saved = g_ulBindIpLocal;
  // The host's own address is read with no binding in force. It is then used to show that a bound
  // daemon does not claim it.
  g_ulBindIpLocal = 0;
  char host[16] = "";
  ASSERT_TRUE(g_Config.GetLocalIP(host));
  g_ulBindIpLocal = 0x7f000002;
  ASSERT_TRUE(g_Config.SetUrl("local"));
  ASSERT_TRUE(g_BlockingConfig.SetStopURL("local"));
  const std::string own = "http://127.0.0.2:" + std::to_string(g_WebPort);
  auto r = Denied("http://adult.example.com/");
  std::string a = Alloc(*r, "DenyAdult", 302);
  EXPECT_NE(a.find("Location: " + own + "/cgi-bin/stop?"), std::string::npos) << a;
  // The repeated-attempts page also names the bound address, with stop2 and LANG=eng.
  char *again = StopPorIntentosRepetidosPage(302);
  EXPECT_NE(std::string(again).find("Location: " + own + "/cgi-bin/stop2?LANG=eng"),
            std::string::npos)
      << again;
  free(again);
  struct Case {
    std::string url;
    bool page;
  } cases[] = {
      {own + "/cgi-bin/stop?CAT=x", true},
      {"http://127.0.0.2/anything", true},
      {"http://127.0.0.1/cgi-bin/stop?CAT=x", false},
      {std::string("http://") + (host[0] ? host : "192.0.2.99") + "/cgi-bin/stop?CAT=x", false},
  };
  for (const auto &c : cases) {
    CRequest q(c.url.c_str(), "u", "1.2.3.4", nullptr, 0);
    EXPECT_EQ(IsBlockingPage(&q), c.page) << c.url;
  }
  g_ulBindIpLocal = saved;
}

TEST_F(BlockAnswer, RepeatedAttemptsPage) {
  cinfo.protocol = 2;
  ASSERT_TRUE(g_BlockingConfig.SetStopURL("http://again.example/stop2"));
  char *a = StopPorIntentosRepetidosPage(302);
  // With protocol 2 a 302 carries the address both in Location and in a meta refresh of 0 seconds.
  EXPECT_STREQ(a,
               "HTTP/1.0 302 Object moved\r\nLocation: http://again.example/stop2\r\nContent-Type: "
               "text/html\r\n\r\n<meta http-equiv=\"refresh\" content=\"0; "
               "url=http://again.example/stop2\">\r\n<body></body>\r\n");
  free(a);
  char out[2048];
  StopPorIntentosRepetidosPage(out, 200);
  EXPECT_TRUE(StartsWith(out, "HTTP/1.0 200 OK")) << out;
  cinfo.protocol = 6;
  // Protocol 6 gives the short 302 with no-cache headers and no body.
  a = StopPorIntentosRepetidosPage(302);
  EXPECT_STREQ(a,
               "HTTP/1.0 302 Moved\r\nLocation: http://again.example/stop2\r\nPragma: "
               "no-cache\r\nCache-Control: no-cache\r\n\r\n");
  free(a);
  // Any path on the configured host is recognised.
  CRequest page("http://again.example/anything", "u", "1.2.3.4", nullptr, 0);
  CRequest other("http://news.example.org/", "u", "1.2.3.4", nullptr, 0);
  EXPECT_TRUE(IsIntentosRepetidosPage(&page));
  EXPECT_FALSE(IsIntentosRepetidosPage(&other));
  // The page follows every change of the address, back and forth, on the same thread.
  ASSERT_TRUE(g_BlockingConfig.SetStopURL("http://news.example.org/stop2"));
  EXPECT_FALSE(IsIntentosRepetidosPage(&page));
  EXPECT_TRUE(IsIntentosRepetidosPage(&other));
  ASSERT_TRUE(g_BlockingConfig.SetStopURL("http://again.example/stop2"));
  EXPECT_TRUE(IsIntentosRepetidosPage(&page));
  EXPECT_FALSE(IsIntentosRepetidosPage(&other));
  ASSERT_TRUE(g_BlockingConfig.SetStopURL("local"));
  a = StopPorIntentosRepetidosPage(302);
  EXPECT_NE(std::string(a).find("/cgi-bin/stop2?LANG=eng"), std::string::npos) << a;
  free(a);
  // An address left empty (or never set) is this server's page too, never "url=" alone,
  // which the browser would reload for ever.
  for (int protocol : {2, 6}) {
    cinfo.protocol = protocol;
    // local[0] keeps the 200 answer and local[1] the 302 answer, both made while the address is
    // "local". They are compared against the answers made after setting "" and null.
    std::string local[2];
    for (int status : {200, 302}) {
      StopPorIntentosRepetidosPage(out, status);
      local[status == 302] = out;
    }
    for (const char *empty : {"", static_cast<const char *>(nullptr)}) {
      ASSERT_TRUE(g_BlockingConfig.SetStopURL(empty));
      for (int status : {200, 302}) {
        StopPorIntentosRepetidosPage(out, status);
        EXPECT_EQ(out, local[status == 302]) << protocol << " " << status;
        EXPECT_EQ(std::string(out).find("url=\""), std::string::npos) << out;
      }
    }
    ASSERT_TRUE(g_BlockingConfig.SetStopURL("local"));
  }
  ASSERT_TRUE(g_BlockingConfig.SetStopURL(nullptr));
}

// The answers as printf made them from their templates, for comparison.
template <typename... Args>
std::string Printed(const char *format, Args... args) {
  // The first snprintf only measures. The second writes into a vector with one extra byte for the
  // terminator. Each '%' in an argument is printed as it stands, because only the format is
  // interpreted.
  std::vector<char> out(static_cast<size_t>(snprintf(nullptr, 0, format, args...)) + 1);
  snprintf(out.data(), out.size(), format, args...);
  return out.data();
}

std::string PrintedPage(const std::string &address, size_t bodyMax) {
  std::string body = Printed(
      "<meta http-equiv=\"refresh\" content=\"0; url=%s\">\r\n<html><body></body></html>\r\n",
      address.c_str());
  // The body is cut before Content-Length is printed, so the header states the cut length.
  body = body.substr(0, bodyMax);
  return Printed(
      "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: "
      "%d\r\nContent-Type: text/html\r\n\r\n%s",
      static_cast<int>(body.size()), body.c_str());
}

std::string PrintedRedirect(const std::string &address, int seconds) {
  return Printed(
      "HTTP/1.0 302 Object moved\r\nLocation: %s\r\nContent-Type: text/html\r\n\r\n<meta "
      "http-equiv=\"refresh\" content=\"%d; url=%s\">\r\n<body></body>\r\n",
      address.c_str(), seconds, address.c_str());
}

std::string PrintedBare(const std::string &address) {
  return Printed(
      "HTTP/1.0 302 Moved\r\nLocation: %s\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n",
      address.c_str());
}

// Every answer is byte for byte what the templates give, for short and long URLs (the
// cuts of the fixed buffer included) and texts holding '%' and escapes; short answers come
// again after long ones, in the texts the thread keeps between answers.
TEST_F(BlockAnswer, AnswersAreThoseOfTheTemplates) {
  const size_t npos = std::string::npos;
  // The lengths rise past the 2048-byte buffer and then fall back to the short ones.
  for (size_t n : {0u, 100u, 1700u, 1900u, 2000u, 2100u, 5000u, 100u, 0u}) {
    // The URL and the rule hold "%d", "%s" and "%%", so any text passed as a format would show up
    // as a difference.
    std::string url = "http://adult.example.com/%41%zz%d%s<\"" + std::string(n, 'x') + "?q=%%";
    auto r = Denied(url.c_str());
    cinfo.protocol = 7;  // UFP: the bare query
    // The bare query under protocol 7 is the reference text that every other case wraps.
    std::string query = Alloc(*r, "Deny%sAdult", 302);
    ASSERT_NE(query.find("&RULE=[Deny%sAdult]"), npos) << query;
    std::string cut = query.substr(0, 2046);
    struct Case {
      int protocol, status;
      bool buffer;
      std::string want;
    } cases[] = {
        {2, 302, false, PrintedRedirect(query, 0)},
        {2, 302, true, PrintedRedirect(cut, 4).substr(0, 2046)},
        {5, 302, false, PrintedBare(query)},
        {5, 302, true, PrintedBare(cut).substr(0, 2046)},
        {2, 200, false, PrintedPage(query, npos)},
        {3, 200, true, PrintedPage(cut, 1927).substr(0, 2046)},
    };
    for (const auto &c : cases) {
      cinfo.protocol = c.protocol;
      std::string got =
          c.buffer ? Buffer(*r, "Deny%sAdult", c.status) : Alloc(*r, "Deny%sAdult", c.status);
      EXPECT_EQ(got, c.want) << n << " " << c.protocol << " " << c.status << " " << c.buffer;
    }
  }
  // The repeated-attempts answers, of a long address too.
  for (size_t n : {0u, 2100u, 0u}) {
    std::string address = "http://again.example/stop2%d" + std::string(n, 'y');
    // The same 1023-byte text is both set and expected, so the comparison does not depend on how
    // long an address the configuration keeps.
    ASSERT_TRUE(g_BlockingConfig.SetStopURL(address.substr(0, 1023).c_str()));
    std::string kept = address.substr(0, 1023);
    for (int protocol : {2, 6}) {
      cinfo.protocol = protocol;
      char *a = StopPorIntentosRepetidosPage(302);
      EXPECT_EQ(a, protocol == 6 ? PrintedBare(kept) : PrintedRedirect(kept, 0)) << n;
      free(a);
      a = StopPorIntentosRepetidosPage(200);
      EXPECT_EQ(a, PrintedPage(kept, npos)) << n;
      free(a);
      char out[2048];
      StopPorIntentosRepetidosPage(out, 200);
      EXPECT_EQ(out, PrintedPage(kept, 1927).substr(0, 2046)) << n;
    }
  }
  ASSERT_TRUE(g_BlockingConfig.SetStopURL(nullptr));
  cinfo.protocol = 2;
}

TEST_F(BlockAnswer, UnderBmEveryAnswerIsQueued) {
  cinfo.protocol = 6;
  // Empties the queue so that the single extraction below sees only this answer.
  while (!g_urlqueuetimeout.Extract().IsEmpty()) {
  }
  auto r = Denied("http://adult.example.com/");
  std::string a = Alloc(*r, "DenyAdult", 302);
  URLQueue::CURL queued = g_urlqueuetimeout.Extract();
  // Under protocol 6 the answer's first 1022 bytes are queued.
  EXPECT_EQ(std::string(queued.URL()), a.substr(0, 1022));
  cinfo.protocol = 2;
  Alloc(*r, "DenyAdult", 302);
  // Under protocol 2 nothing is queued.
  EXPECT_TRUE(g_urlqueuetimeout.Extract().IsEmpty());
}

}  // namespace
