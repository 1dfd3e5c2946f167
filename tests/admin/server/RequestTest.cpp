/*
 * Checks three request helpers: GetInput finding a query field by its whole name, Parse splitting
 * a request line into method and path, and the address text and action log line.
 */
#include "admin/server/Request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

TEST(Request, GetInputFindsWholeFieldNames) {
  struct Case {
    const char *query, *name;
    bool found;
    const char *value;
  } cases[] = {
      {"LANG=eng", "LANG", true, "eng"},
      {"a=1&LANG=esp&b=2", "LANG", true, "esp"},
      {"xLANG=fra&LANG=deu", "LANG", true, "deu"},
      {"?LANG=ita", "LANG", true, "ita"},
      {"LANG=", "LANG", true, ""},
      {"LANGUAGE=x", "LANG", false, ""},
      {"a=LANG=x", "LANG", false, ""},
      {"LANG=1&LANG=2", "LANG", true, "1"},
      {"", "LANG", false, ""},
  };
  // A field counts only at the query's start or after & or ?, so xLANG and a=LANG are passed over;
  // the first match wins and an empty value is still found.
  for (const auto &c : cases) {
    // The marker proves that a miss leaves the buffer unwritten.
    char value[1024] = "untouched";
    EXPECT_EQ(GetInput(c.query, c.name, value), c.found) << c.query;
    EXPECT_STREQ(value, c.found ? c.value : "untouched") << c.query;
  }
  std::string longQuery = "v=" + std::string(2000, 'x');
  char value[1024];
  ASSERT_TRUE(GetInput(longQuery.c_str(), "v", value));
  // The 2000-character value is cut to 1023 so its terminator fits the 1024-byte buffer.
  EXPECT_EQ(strlen(value), 1023u);
}

TEST(Request, ParseSplitsTheRequestLine) {
  // A writable array, since the method and path come out of this buffer.
  char line[] = "GET /cgi-bin/x?a=b HTTP/1.0\r\nHost: y";
  char *method, *path;
  ASSERT_TRUE(Parse(line, &method, &path));
  EXPECT_STREQ(method, "GET");
  EXPECT_STREQ(path, "/cgi-bin/x?a=b");
  // One blank only: nothing ends the path, so Parse refuses the line.
  char one[] = "GET /\r\n";
  EXPECT_FALSE(Parse(one, &method, &path));
}

TEST(Request, LongToIpAndActionLogLine) {
  char ip[16];
  EXPECT_EQ(LongToIp(inet_addr("10.0.200.7"), ip), 10);
  EXPECT_STREQ(ip, "10.0.200.7");
  struct tm tm {};
  tm.tm_year = 126;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  EXPECT_EQ(klv::admin::ActionLogLine("/cgi-bin/x?LANG=eng&newpasswd=1&OldPass=2&a&b=", "bob",
                                      inet_addr("192.168.1.20"), t),
            "[bob] [192.168.1.20] [05/Mar/2026:07:08:09] [/cgi-bin/x] [ LANG=eng<<a<<b=<<]\n");
  EXPECT_EQ(klv::admin::ActionLogLine("/cgi-bin/x", nullptr, 0, t),
            "[-] [0.0.0.0] [05/Mar/2026:07:08:09] [/cgi-bin/x] [ ]\n");
  std::string huge = "/cgi-bin/x?a=" + std::string(5000, 'y');
  EXPECT_EQ(klv::admin::ActionLogLine(huge.c_str(), "u", 0, t).size(), 2047u);
}
