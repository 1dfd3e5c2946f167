#include "filter/rules/Request.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/containers/PtrList.h"
#include "foundation/system/Clock.h"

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
