#include "service/decision/RequestLog.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "filter/rules/Request.h"
#include "foundation/containers/PtrList.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/system/Clock.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"

namespace {

// Mon 13 Dec 2004 18:03:00 UTC.
constexpr time_t kDec13 = 1102960980;

class RequestLog : public ::testing::Test {
 protected:
  void SetUp() override {
    KlvSetClock(kDec13);
    m_format = g_Config.GetRequestFormat();
    m_crypt = g_Config.GetCrypt();
    g_Config.SetRequestFormat("111111111111");
    g_Config.SetCrypt(false);
    m_groups.AddTail(m_staff);
  }
  void TearDown() override {
    g_Config.SetRequestFormat(m_format.c_str());
    g_Config.SetCrypt(m_crypt);
    KlvResetClock();
  }
  std::string Line(CRequest &r, const char *rule, bool allowed, int bytes) {
    char out[2048];
    size_t length = klv::service::FormatRequestLogLine(&r, rule, allowed, bytes, out);
    // The length handed to the log is the line's.
    EXPECT_EQ(length, strlen(out));
    return out;
  }
  std::string m_format;
  bool m_crypt = false;
  char m_staff[6] = "staff";
  CPtrList m_groups;
};

TEST_F(RequestLog, TheFieldsInTheirPlaces) {
  CRequest r("http://www.example.com/index.html", "ana", "10.0.0.1", nullptr, 0);
  r.SetGroups(&m_groups);
  r.SetFileType("html");
  EXPECT_EQ(Line(r, "AllowAll", true, 4096),
            "10.0.0.1 [-] [ana] [staff] [13/Dec/2004:18:03:00] "
            "[http://www.example.com/index.html] 4096 0 1 [AllowAll] [-] html\n");
  EXPECT_EQ(Line(r, "DenyAll", false, 4096),
            "10.0.0.1 [-] [ana] [staff] [13/Dec/2004:18:03:00] "
            "[http://www.example.com/index.html] 0 0 0 [DenyAll] [-] html\n");
  EXPECT_NE(Line(r, "RepeatedBlocking", false, 0)
                .find(" 0 0 0 [RepeatedBlocking] [RepeatedBlocking-oc] html"),
            std::string::npos);
  EXPECT_NE(Line(r, "Skype_201", false, 0).find("[Skype_201] [Skype-oc] html"), std::string::npos);

  g_Config.SetRequestFormat("000000000000");
  EXPECT_EQ(Line(r, "AllowAll", true, 0), "- [-] [-] [-] [-] [-] 0 0 1 [-] [-] -\n");
  // A short or empty format reads as '0' for the missing positions.
  g_Config.SetRequestFormat("1");
  EXPECT_EQ(Line(r, "AllowAll", true, 7), "10.0.0.1 [-] [-] [-] [-] [-] 7 0 1 [-] [-] -\n");
  g_Config.SetRequestFormat("");
  EXPECT_EQ(Line(r, "AllowAll", true, 7), "- [-] [-] [-] [-] [-] 7 0 1 [-] [-] -\n");
}

// The categories field of a repeated-attempt block is "RepeatedBlocking-oc" for that exact
// rule name, and that of the Skype test "Skype-oc" for any name holding "Skype_"; every
// other name gives the request's categories.
TEST_F(RequestLog, RuleNamesThatChooseTheCategoriesField) {
  CRequest r("http://a.example/", "ana", "10.0.0.1", nullptr, 0);
  const struct {
    const char *rule, *categories;
  } cases[] = {
      {"RepeatedBlocking", "RepeatedBlocking-oc"},
      {"RepeatedBlockin", "-"},
      {"RepeatedBlockingX", "-"},
      {"repeatedBlocking", "-"},
      {"Skype_", "Skype-oc"},
      {"Skype_7", "Skype-oc"},
      {"xSkype_", "Skype-oc"},
      {"SSkype_1", "Skype-oc"},
      {"Skyp Skype_", "Skype-oc"},
      {"Skype", "-"},
      {"Skype-1", "-"},
      {"SkypeSkype", "-"},
      {"skype_1", "-"},
      {"S", "-"},
      {"", "-"},
  };
  for (const auto &c : cases) {
    std::string tail = std::string("[") + c.rule + "] [" + c.categories + "] -\n";
    std::string line = Line(r, c.rule, false, 0);
    ASSERT_GE(line.size(), tail.size()) << c.rule;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c.rule;
  }
}

TEST_F(RequestLog, EncodedFieldsUseUriCode) {
  CRequest r("http://a.example/", "ana", "10.0.0.1", nullptr, 0);
  r.SetGroups(&m_groups);
  g_Config.SetCrypt(true);
  g_Config.SetRequestFormat("011111111111");
  UriCode a(KlvKeys().uricode.c_str()), b(KlvKeys().uricode.c_str()), c(KlvKeys().uricode.c_str());
  std::string expect = std::string("+") + a.encode("-") + " [-] +" + b.encode("ana") + " +" +
                       c.encode("staff") +
                       " [13/Dec/2004:18:03:00] [http://a.example/] 5 0 1 [R] [-] -\n";
  EXPECT_EQ(Line(r, "R", true, 5), expect);
  g_Config.SetRequestFormat("100011111111");
  UriCode d(KlvKeys().uricode.c_str());
  EXPECT_EQ(Line(r, "R", true, 5).substr(0, std::string(d.encode("10.0.0.1")).size() + 1 + 10),
            std::string("+") + d.encode("10.0.0.1") + " [-] +- +-");
}

TEST_F(RequestLog, LongAndHostileTextsStayOneBoundedLine) {
  std::string url = "http://a.example/" + std::string(3000, 'x');
  CRequest r(url.c_str(), "ana", "10.0.0.1", nullptr, 0);
  std::string line = Line(r, "R", true, 1);
  EXPECT_NE(line.find("[" + url.substr(0, 1024) + "] 1 0 1"), std::string::npos);
  EXPECT_LE(line.size(), 2047u);
  EXPECT_EQ(line.back(), '\n');

  CRequest forged("http://a.example/x\r\n10.9.9.9 [-] [admin]", "an\na", "10.0.0.1", nullptr, 0);
  char evil[] = "staff\r\nx";
  CPtrList groups;
  groups.AddTail(evil);
  forged.SetGroups(&groups);
  line = Line(forged, "R", true, 1);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_NE(line.find("[an%0Aa] [staff%0D%0Ax]"), std::string::npos) << line;
  EXPECT_NE(line.find("x%0D%0A10.9.9.9"), std::string::npos) << line;

  // A line beyond 2,047 characters is cut and still ends with its line feed.
  std::string file(1020, 'f');
  r.SetFileType(file.c_str());
  char many[1025];
  memset(many, 'g', 1024);
  many[1024] = '\0';
  CPtrList big;
  big.AddTail(many);
  r.SetGroups(&big);
  CRequest huge(url.c_str(), std::string(1000, 'u').c_str(), "10.0.0.1", nullptr, 0);
  huge.SetGroups(&big);
  huge.SetFileType(file.c_str());
  line = Line(huge, "R", true, 1);
  EXPECT_EQ(line.size(), 2047u);
  EXPECT_EQ(line.back(), '\n');
}

// The file type field holds at most 1,022 characters, with control bytes escaped.
TEST_F(RequestLog, FileTypeFieldIsCutAt1022) {
  CRequest r("http://a.example/", "ana", "10.0.0.1", nullptr, 0);
  std::string head =
      "10.0.0.1 [-] [ana] [-] [13/Dec/2004:18:03:00] [http://a.example/] 1 0 1 [R] [-] ";
  for (size_t n : {1u, 1021u, 1022u, 1023u, 1024u}) {
    r.SetFileType(std::string(n, 't').c_str());
    EXPECT_EQ(Line(r, "R", true, 1), head + std::string(n < 1022 ? n : 1022, 't') + "\n") << n;
  }
  r.SetFileType("a\tb");
  EXPECT_EQ(Line(r, "R", true, 1), head + "a%09b\n");
  // The cut comes before the escape: a control byte past it is not written, one before it
  // is, and the characters after it up to the cut.
  const struct {
    std::string type, field;
  } cuts[] = {
      {std::string(1022, 't') + "\t", std::string(1022, 't')},
      {std::string(1021, 't') + "\tt", std::string(1021, 't') + "%09"},
      {"\t" + std::string(1100, 't'), "%09" + std::string(1021, 't')},
  };
  for (const auto &c : cuts) {
    r.SetFileType(c.type.c_str());
    EXPECT_EQ(Line(r, "R", true, 1), head + c.field + "\n") << c.type.size();
  }
}

// The escaped fields are those of a byte-by-byte escape: every byte below 0x20 and DEL
// as %XX, every other byte (0x20, 0x7E, 0x80, 0xFF) kept, at any place of short and long
// texts, the URL cut at 1,024 characters of its escaped form.
TEST_F(RequestLog, EscapesAsByteByByte) {
  auto escaped = [](const std::string &text, size_t max) {
    std::string out;
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7f) {
        const char hex[] = "0123456789ABCDEF";
        for (char e : {'%', hex[c >> 4], hex[c & 15]})
          if (out.size() < max) out += e;
      } else if (out.size() < max) {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  const unsigned char bytes[] = {0x01, 0x09, 0x0A, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xC3, 0xFF};
  for (size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 30u}) {
    for (size_t at = 0; at < length; ++at) {
      for (unsigned char b : bytes) {
        std::string text = "u" + std::string(length - 1, 'x');
        text[at] = static_cast<char>(b);
        std::string url = "http://a.example/" + text;
        CRequest r(url.c_str(), text.c_str(), "10.0.0.1", nullptr, 0);
        r.SetFileType(text.c_str());
        std::string line = Line(r, "R", true, 1);
        std::string user = text;  // the record lower-cases the user
        for (char &c : user)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        EXPECT_EQ(line, "10.0.0.1 [-] [" + escaped(user, 2047) + "] [-] [13/Dec/2004:18:03:00] [" +
                            escaped(url, 1024) + "] 1 0 1 [R] [-] " + escaped(text, 2047) + "\n")
            << length << " " << at << " " << static_cast<int>(b);
      }
    }
  }
  // Around the URL's cut: escapes that end before, at and across the 1,024th character.
  for (size_t at : {1000u, 1005u, 1006u, 1007u, 1008u, 1020u}) {
    std::string url = "http://a.example/" + std::string(1200, 'x');
    url[at] = '\t';
    CRequest r(url.c_str(), "ana", "10.0.0.1", nullptr, 0);
    std::string line = Line(r, "R", true, 1);
    EXPECT_NE(line.find("[" + escaped(url, 1024) + "] 1 0 1"), std::string::npos) << at;
  }
}

// Lines from well within the 2,047 characters to past them, their texts escaped to three
// times their length: each is the whole line while it fits, else its first 2,046
// characters and the line feed.
TEST_F(RequestLog, LinesAroundTheLongestAreWholeOrCut) {
  const std::string head =
      "10.0.0.1 [-] [ana] [-] [13/Dec/2004:18:03:00] [http://a.example/] 1 0 1 [R] [-] ";
  auto expected = [](const std::string &content) {
    return content.size() <= 2046 ? content + "\n" : content.substr(0, 2046) + "\n";
  };
  for (size_t n = 0; n <= 700; n += n < 540 ? 60 : 1) {
    std::string type(n, '\t'), escaped;
    for (size_t i = 0; i < n; ++i) escaped += "%09";
    CRequest r("http://a.example/", "ana", "10.0.0.1", nullptr, 0);
    r.SetFileType(type.c_str());
    EXPECT_EQ(Line(r, "R", true, 1), expected(head + (n ? escaped : "-"))) << n;
    // The same length of escapes in the user, before the other fields.
    std::string user = "a" + type;
    CRequest u("http://a.example/", user.c_str(), "10.0.0.1", nullptr, 0);
    EXPECT_EQ(Line(u, "R", true, 1),
              expected("10.0.0.1 [-] [a" + escaped +
                       "] [-] [13/Dec/2004:18:03:00] [http://a.example/] 1 0 1 [R] [-] -"))
        << n;
  }
}

// A decision begins its line before the verdict is known: the line is the one made at
// once, and its fields follow request_format as it was when the line began, so that a
// change of the settings meanwhile cannot mix two formats in one line.
TEST_F(RequestLog, ALineBegunEarlyKeepsItsFormat) {
  CRequest r("http://a.example/", "ana", "10.0.0.1", nullptr, 0);
  const std::string whole = Line(r, "R", true, 5);
  klv::service::CRequestLogLine line(&r);
  line.Begin();
  g_Config.SetRequestFormat("000000000000");
  EXPECT_EQ(line.Finish("R", true, 5), whole.size());
  EXPECT_EQ(line.Text(), whole);
  EXPECT_EQ(Line(r, "R", true, 5), "- [-] [-] [-] [-] [-] 5 0 1 [-] [-] -\n");
}

TEST_F(RequestLog, LogRequestWritesTheLineToTheRequestLog) {
  char *before = nullptr;
  int n = g_RequestLog.GetCopyBuffer(before);
  delete[] before;
  CRequest r("http://a.example/", "ana", "10.0.0.1", nullptr, 0);
  LogRequest(&r, "R", true, 3);
  char *after = nullptr;
  int m = g_RequestLog.GetCopyBuffer(after);
  ASSERT_GT(m, n);
  EXPECT_EQ(std::string(after + n, m - n), Line(r, "R", true, 3));
  delete[] after;
}

}  // namespace
