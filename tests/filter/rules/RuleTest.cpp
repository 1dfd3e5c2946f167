#include "filter/rules/Rule.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/containers/PtrList.h"
#include "foundation/system/Clock.h"

namespace {
// Monday 13 March 2023 at h:m UTC.
time_t Monday(int h, int m) {
  return 1678665600 + h * 3600 + m * 60;
}

class Rule : public ::testing::Test {
 protected:
  void TearDown() override { KlvResetClock(); }
  bool Match(COption &rule, const char *user, CPtrList *groups = nullptr) {
    CRequest r("http://a.example/", user, "10.0.0.7", nullptr, 0);
    r.SetGroups(groups);
    return rule.Match(r);
  }
};
}  // namespace

TEST_F(Rule, NoConditionsMatchesEverything) {
  COption rule(true, "R0");
  EXPECT_TRUE(Match(rule, "anyone"));
  EXPECT_TRUE(rule.GetAction());
  std::string longName(1500, 'n');
  COption named(false, longName.c_str());
  EXPECT_EQ(std::string(named.GetName()), std::string(1023, 'n'));
}

TEST_F(Rule, UsersOrGroups) {
  CPtrList staff;
  char g[] = "staff";
  staff.AddTail(g);
  CPtrList other;
  char o[] = "other";
  other.AddTail(o);

  COption both(false, "both");
  both.AddUser("bob");
  both.AddGroup("STAFF");
  EXPECT_TRUE(Match(both, "bob"));
  EXPECT_TRUE(Match(both, "bob", &other));
  EXPECT_TRUE(Match(both, "carol", &staff));
  EXPECT_FALSE(Match(both, "carol", &other));
  EXPECT_FALSE(Match(both, "carol"));

  COption groupOnly(false, "g");
  groupOnly.AddGroup("staff");
  EXPECT_FALSE(Match(groupOnly, "bob"));
  EXPECT_TRUE(Match(groupOnly, "bob", &staff));

  COption userOnly(false, "u");
  userOnly.AddUser("bob");
  EXPECT_FALSE(Match(userOnly, "carol", &staff));
}

TEST_F(Rule, AddressTexts) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"192.168.1.0-192.168.1.255", true},
      {"10.0.0.5-10.0.0.5", true},
      {"10.0.0.256", false},
      {"10.0.0.9-10.0.0.1", false},
      {"10.0.0", false},
      {"-10.0.0.1", false},
      {"1.2.3.4-1.2.3", false},
      {"255.255.255.255", true},
      {"", false},
  };
  for (const auto &c : cases) {
    COption rule(false, "r");
    EXPECT_EQ(rule.AddIp(c.text), c.ok) << c.text;
    EXPECT_EQ(rule.GetIpCount(), c.ok ? 1 : 0) << c.text;
  }
  COption rule(false, "r");
  std::string longText = "10.0.0.1-" + std::string(2000, '9');
  EXPECT_FALSE(rule.AddIp(longText.c_str()));
  rule.AddIp("10.0.0.5-10.0.0.5");
  char out[1024];
  ASSERT_TRUE(rule.GetIp(1, out));
  EXPECT_STREQ(out, "10.0.0.5");
  EXPECT_TRUE(Match(rule, "u") == false);  // the request comes from 10.0.0.7
  rule.AddIp("10.0.0.0-10.0.0.9");
  EXPECT_TRUE(Match(rule, "u"));
}

TEST_F(Rule, WindowTexts) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"09:00-17:30", true}, {"17:30-09:00", false}, {"09:00-09:00", false},
      {"09:00", false},      {"9:5-9:6", true},      {"aa:bb-cc:dd", false},
  };
  for (const auto &c : cases) {
    COption rule(false, "r");
    EXPECT_EQ(rule.AddPeriod(c.text), c.ok) << c.text;
  }
}

TEST_F(Rule, DaysAndWindowsFollowTheClock) {
  COption rule(false, "r");
  rule.AddPeriod("09:00-17:30");
  rule.AddDay(2);  // Monday
  rule.AddDay(8);  // Wednesday
  struct Case {
    time_t at;
    bool match;
  } cases[] = {
      {Monday(9, 0), true},         {Monday(17, 29), true},      {Monday(17, 30), false},
      {Monday(8, 59), false},       {Monday(24 + 12, 0), false},  // Tuesday
      {Monday(48 + 12, 0), true},                                 // Wednesday
      {Monday(-24 + 12, 0), false},                               // Sunday
  };
  for (const auto &c : cases) {
    KlvSetClock(c.at);
    EXPECT_EQ(Match(rule, "u"), c.match) << c.at;
  }
}
