#include "filter/rules/Request.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/containers/PtrList.h"
#include "foundation/system/Clock.h"
#include "foundation/text/URLString.h"

namespace {
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override { KlvSetClock(Utc(2023, 3, 5, 7, 4, 9)); }  // a Sunday
  void TearDown() override { KlvResetClock(); }
};
}  // namespace

TEST_F(RequestTest, UserAndAddressDefaultsAndBounds) {
  std::string longUser(2000, 'A');
  struct Case {
    const char *user, *ip;
    std::string wantUser, wantIp;
  } cases[] = {
      {"ALICE", "10.1.2.3", "alice", "10.1.2.3"},
      {nullptr, nullptr, "-", "0.0.0.0"},
      {"", "", "-", "0.0.0.0"},
      {longUser.c_str(), "1.1.1.1", std::string(1024, 'a'), "1.1.1.1"},
  };
  for (const auto &c : cases) {
    CRequest r("http://a.example/", c.user, c.ip, nullptr, 0);
    EXPECT_EQ(r.user, c.wantUser);
    EXPECT_EQ(r.ip, c.wantIp);
    EXPECT_STREQ(r.content, "");
    EXPECT_STREQ(r.filetype, "");
    EXPECT_FALSE(static_cast<bool>(r.cat));
    EXPECT_EQ(r.GetGroups(), nullptr);
    EXPECT_EQ(r.UserLength(), strlen(r.user));
    EXPECT_EQ(r.IpLength(), strlen(r.ip));
    EXPECT_EQ(r.DateLength(), strlen(r.date));
  }
}

// The lengths the record keeps follow every text it writes again.
TEST_F(RequestTest, KeptLengthsFollowTheSetters) {
  const std::string longText(2000, 'B');
  const char *const texts[] = {nullptr, "", "x", "Ab.Cd", "10.200.30.4", longText.c_str()};
  CRequest r("http://a.example/", "someone", "10.0.0.1", nullptr, 0);
  for (const char *text : texts) {
    r.SetUser(text);
    EXPECT_EQ(r.UserLength(), strlen(r.user)) << (text ? text : "null");
    r.SetIp(text);
    EXPECT_EQ(r.IpLength(), strlen(r.ip)) << (text ? text : "null");
  }
  // Dates of one and two-digit days, and the year 10000's longer one.
  for (time_t t :
       {Utc(2023, 3, 5, 7, 4, 9), Utc(2023, 12, 30, 23, 59, 1), Utc(10000, 1, 1, 0, 0, 0)}) {
    KlvSetClock(t);
    r.UpToDateDateTime();
    EXPECT_EQ(r.DateLength(), strlen(r.date)) << r.date;
  }
}

// The address's numbers are those sscanf's "%d.%d.%d.%d" reads, whatever the text.
TEST_F(RequestTest, AddressNumbersAreThoseOfScanf) {
  const char *const texts[] = {
      "10.1.2.3",
      "0.0.0.0",
      "255.255.255.255",
      "999999999.1.2.3",
      "1.2.3.999999999",
      "1.2.3.4444444444",
      "4294967296.0.0.1",
      "99999999999999999999.1.1.1",
      "1.2.3.4abc",
      "1.2.3.4.5",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1. 2.3.4",
      "+1.2.3.4",
      "1.-2.3.4",
      "1.2.3.-",
      "1.2.3",
      "1..2.3",
      "1.2.3.",
      ".1.2.3",
      "a.b.c.d",
      "0x1.2.3.4",
      "1.2.3.4\n",
      "\t1.2.3.4",
      "01.002.0003.00004",
      "1,2,3,4",
      "-",
      "1.2.3.0000000001",
      "1234567890.1.1.1",
      "123456789.0.0.1",
      "1.2.3.\xb9",
      "\xb1.2.3.4",
      "1.2.3.4\xb9",
      "1.2.3.4/",
      "1.2.3.4:",
  };
  for (const char *text : texts) {
    int want[4] = {0, 0, 0, 0};
    bool four = sscanf(text, "%d.%d.%d.%d", &want[0], &want[1], &want[2], &want[3]) == 4;
    CRequest r("http://a.example/", "u", text, nullptr, 0);
    const int *got = r.IpNumbers();
    ASSERT_EQ(got != nullptr, four) << text;
    if (four) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << text << " " << i;
    }
    EXPECT_EQ(r.IpNumbers(), got) << text;  // read once
  }
}

TEST_F(RequestTest, StampsLocalDateWeekdayAndHour) {
  CRequest r("http://a.example/", "u", "1.2.3.4", nullptr, 0);
  EXPECT_EQ(r.weekday, 1);
  EXPECT_EQ(r.hour.hour, 7);
  EXPECT_EQ(r.hour.minute, 4);
  EXPECT_STREQ(r.date, "05/Mar/2023:07:04:09");
  EXPECT_EQ(r.GetTime(), Utc(2023, 3, 5, 7, 4, 9));

  KlvSetClock(Utc(2023, 12, 30, 23, 59, 1));  // a Saturday
  r.UpToDateDateTime();
  EXPECT_EQ(r.weekday, 64);
  EXPECT_STREQ(r.date, "30/Dec/2023:23:59:01");
  EXPECT_STREQ(r.hour.PrintHour(), "23:59");
}

TEST_F(RequestTest, ContentIsCopiedWithTrailingNul) {
  const char data[] = {'a', '\0', 'c'};
  CRequest r("http://a.example/", "u", "1.2.3.4", data, 3);
  EXPECT_EQ(r.length, 3);
  EXPECT_EQ(0, memcmp(r.content, data, 3));
  EXPECT_EQ(r.content[3], '\0');
}

// Short texts live in the record, long ones on the heap: both whole, at every length
// around the switch.
TEST_F(RequestTest, UrlAndContentOfEveryLengthAreKeptWhole) {
  for (size_t n : {0u, 1u, 63u, 64u, 65u, 255u, 256u, 257u, 511u, 512u, 513u, 5000u}) {
    std::string url = "http://h.example/" + std::string(n, 'p');
    std::string data(n, 'd');
    if (n > 0) data[0] = '\0';
    CRequest r(url.c_str(), "u", "1.2.3.4", data.data(), static_cast<int>(n));
    EXPECT_EQ(r.url, url) << n;
    EXPECT_EQ(r.length, static_cast<int>(n));
    EXPECT_EQ(std::string(r.content, n), data) << n;
    EXPECT_EQ(r.content[n], '\0') << n;
    const CRequest::CUrlParts &parts = r.UrlParts();
    ASSERT_TRUE(parts.ok) << n;
    EXPECT_STREQ(parts.host, "h.example");
    EXPECT_EQ(std::string(parts.path), std::string(n < 1023 ? n : 1023, 'p')) << n;
  }
}

TEST_F(RequestTest, GroupsAndBodyStayTheCallers) {
  CPtrList groups;
  char g[] = "staff";
  groups.AddTail(g);
  char body[] = "body";
  {
    CRequest r("http://a.example/", "u", "1.2.3.4", nullptr, 0);
    r.SetGroups(&groups);
    r.SetContentObject(body, 4);
    EXPECT_EQ(r.GetGroups(), &groups);
  }
  EXPECT_EQ(groups.GetCount(), 1);
  EXPECT_STREQ(body, "body");
}

TEST(Hour, PrintAndScan) {
  CHour h;
  h.hour = 7;
  h.minute = 5;
  EXPECT_STREQ(h.PrintHour(), "07:05");
  struct Case {
    const char *text;
    bool ok;
    int hour, minute;
  } cases[] = {
      {"9:30", true, 9, 30},
      {"25:99", true, 25, 99},
      {"930", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto &c : cases) {
    CHour t;
    EXPECT_EQ(t.ScanfHour(c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.hour, c.hour);
      EXPECT_EQ(t.minute, c.minute);
    }
  }
}

namespace {

// The URL parts every decision reads are those of CURLString (split, then decoded): host
// less one trailing '.', cleaned path, parameters, query, the file type and the key.
struct ReferenceParts {
  bool ok = false, hasQuery = false, keyOk = false;
  std::string host, path, params, query, fileType, key;
};

ReferenceParts Reference(const char *url) {
  ReferenceParts r;
  CURLString split;
  if (split.Create(url) != 0) return r;
  split.Cocinar();
  r.ok = true;
  char host[1024], path[1024], params[1024], query[1024], type[1024];
  split.Host(host, sizeof(host));
  size_t hostLen = strlen(host);
  if (hostLen > 0 && host[hostLen - 1] == '.') host[--hostLen] = '\0';
  split.Path(path, sizeof(path));
  split.Params(params, sizeof(params));
  split.Query(query, sizeof(query));
  split.FileType(type, sizeof(type));
  r.hasQuery = split.HayQuery();
  r.host = host;
  r.path = path;
  r.params = params;
  r.query = query;
  r.fileType = type;
  std::string key = host;
  if (path[0] && hostLen <= 1022) key += "/" + std::string(path).substr(0, 1022 - hostLen);
  CURL k;
  r.keyOk = k.Create(key.c_str()) == 0;
  if (r.keyOk) r.key = std::string(k.Text()) + (k.IsWildcard() ? "*" : "");
  return r;
}

void ExpectSameParts(const std::string &url) {
  ReferenceParts want = Reference(url.c_str());
  CRequest request(url.c_str(), "u", "10.0.0.1", nullptr, 0);
  const CRequest::CUrlParts &got = request.UrlParts();
  ASSERT_EQ(got.ok, want.ok) << url;
  EXPECT_EQ(got.hasQuery, want.hasQuery) << url;
  EXPECT_EQ(got.host, want.host) << url;
  EXPECT_EQ(got.path, want.path) << url;
  EXPECT_EQ(got.params, want.params) << url;
  EXPECT_EQ(got.query, want.query) << url;
  EXPECT_EQ(got.fileType, want.fileType) << url;
  ASSERT_EQ(got.keyOk, want.keyOk) << url;
  if (got.keyOk) {
    EXPECT_EQ(std::string(got.key.Text()) + (got.key.IsWildcard() ? "*" : ""), want.key) << url;
  }
}

}  // namespace

TEST(RequestUrlParts, AreThoseOfTheUrlSplitter) {
  const char *const urls[] = {
      "",
      "http://",
      "http://Example.COM./A/B/Index.PHP?Id=1#Top",
      "HTTP://user:pw@Host.example:8080//a//b///c.TXT;p=1?q=2#f",
      "http://@host/x",
      "http://:pw@host/x",
      "http://:@host/x",
      "http://user@:80/x",
      "http://:80/x",
      "host.example",
      "host.example:443",
      "host.example/path.with.dots/file",
      "http://h/%41%42%2e%2f%zz%4/end.%45XE",
      "http://h%2eexample/a%00b/c",
      "http://h/a;b;c?d?e#f#g",
      "http://h/a?b;c/d.exe",
      "ftp://h/a://b/c.zip",
      "http://h/a#b?c;d",
      "http://h.example/dir/",
      "http://h.example/dir/.hidden",
      "http://h.example/*",
      "mailto:someone@example.com",
      "http://[::1]:80/x",
      "http://h.example?only=query",
      "http://h.example;only=params",
      "//h.example/x",
      ":",
      "@",
      "/",
      "*",
      // The scheme ends at the first "://", not at the first ':'.
      "a:b:/c://h.example/p",
      "h.example:8080/a://b",
      "x:y/z",
      "h:",
      "h:/",
      "h://",
      "://h/x",
  };
  for (const char *url : urls) ExpectSameParts(url);
  // Long parts: cut at 1,023 characters, and the key within 1,023.
  ExpectSameParts("http://" + std::string(1100, 'h') + "/x");
  ExpectSameParts("http://h/" + std::string(1100, 'p') + ".html?" + std::string(1100, 'q'));
  ExpectSameParts("http://" + std::string(1000, 'h') + "/" + std::string(100, 'p'));
  // Parts of a URL that needs no decoding, each of every length around the 1,023-character
  // cut, beside parts that follow it (their lengths come from where the cuts were made).
  for (size_t n : {0u, 1u, 1022u, 1023u, 1024u, 1100u}) {
    const std::string x(n, 'x');
    const std::string rows[] = {
        "http://" + x + ":80/p.t;a?q#f",
        "http://u:pw@" + x + "/p",
        "http://h." + x + "./p",
        "http://h/" + x + ";a?q#f",
        "http://h/d/f." + x + ";a",
        "http://h/p;" + x + "?q#f",
        "http://h/p;" + x,
        "http://h/p?" + x + "#f",
        "http://h/p?" + x,
        "h/" + x + "#" + x,
        "h;" + x + "?" + x + "#" + x,
        "http://h/" + x + ".t;" + x + "?" + x + "#" + x,
    };
    for (const std::string &url : rows) {
      ExpectSameParts(url);
      CRequest request(url.c_str(), "u", "10.0.0.1", nullptr, 0);
      const CRequest::CUrlParts &parts = request.UrlParts();
      if (parts.ok) {
        EXPECT_TRUE(parts.plain) << url;
      }
    }
  }
  // File types of every length around the short ones' room, in upper case.
  for (size_t n : {1u, 62u, 63u, 64u, 65u, 1021u, 1022u, 1023u, 1100u}) {
    ExpectSameParts("http://h/d/f." + std::string(n, 'E'));
    ExpectSameParts("http://h/d/f." + std::string(n, 'e') + "?q");
  }
  // A byte that decoding changes ('A'..'Z', '%') or that only looks like one, or a byte
  // the split cuts at, at every place of paths of 1 to 40 characters (which the one pass
  // over the URL reads a word or sixteen bytes at a time, the last ones twice): the split
  // says it decoded nothing exactly when the URL holds none of the first kind. A second
  // '/' after one at every place too.
  const unsigned char bytes[] = {'A', 'Z', '%', '@', '[', '`', '{',  'a',  'z',
                                 '#', '?', ';', '/', '.', ':', 0xC1, 0xDA, 0xA5};
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at + 1 < length; ++at) {
      std::string path(length, 'p');
      path[at] = path[at + 1] = '/';
      ExpectSameParts("h/" + path);
      ExpectSameParts("http://h.example/" + path);
    }
    for (size_t at = 0; at < length; ++at) {
      for (unsigned char b : bytes) {
        std::string path(length, 'p');
        path[at] = static_cast<char>(b);
        std::string url = "h/" + path;
        ExpectSameParts(url);
        CRequest request(url.c_str(), "u", "10.0.0.1", nullptr, 0);
        bool changed = (b >= 'A' && b <= 'Z') || b == '%';
        EXPECT_EQ(request.UrlParts().plain, !changed) << url;
      }
    }
  }
  // Random texts of the characters the splitter cares about.
  const char alphabet[] = ":/@?#;.%*aAzZ09 _-";
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string url = i % 2 ? "http://" : "";
    int length = static_cast<int>((seed >> 8) % 40);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      url += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    ExpectSameParts(url);
  }
}
