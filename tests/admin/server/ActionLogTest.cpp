/*
 * Checks address-to-text conversion, which returns the text's length, and the action log line:
 * bracketed user, address, local time, path and query, password fields dropped, a missing user as
 * a dash, capped at 2047 bytes.
 */
#include "admin/server/ActionLog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "web/http/Request.h"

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
  // Minus one lets mktime settle daylight saving itself, so the time formats back to the same
  // fields.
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
