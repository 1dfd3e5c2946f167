/*
 * Tests COption, a single filter rule, matched against CRequest values while KlvSetClock pins the
 * time; TearDown resets the clock after each test. The first tests cover its conditions on users
 * and groups, address ranges, weekdays and time windows, and the name limit. The copy tests build
 * a rule with every condition and read it back through RuleText, which turns every getter into
 * text. Matches then gives one digit per fixed request. A copy must equal its original on both,
 * change the same way under ChangeRule, and stay unaffected when the other side is changed or
 * destroyed.
 */
#include "filter/rules/Rule.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/containers/PtrList.h"
#include "foundation/system/Clock.h"

namespace {
// Monday 13 March 2023 at h:m UTC.
time_t Monday(int h, int m) {
  // Adds h hours and m minutes to the base; negative h or h above 23 reaches other days, as
  // Monday(-24 + 12, 0) is noon of the day before.
  return 1678665600 + h * 3600 + m * 60;
}

class Rule : public ::testing::Test {
 protected:
  // Resetting here keeps a pinned time from leaking into the next test.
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
  // Names are cut to 1023 characters, so the 1500-character name reads back shortened.
  EXPECT_EQ(std::string(named.GetName()), std::string(1023, 'n'));
}

// A rule with both users and groups holds when either one matches, and group names compare without
// case ("STAFF" against "staff").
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
  // A group-only rule refuses a request that carries no groups.
  EXPECT_FALSE(Match(groupOnly, "bob"));
  EXPECT_TRUE(Match(groupOnly, "bob", &staff));

  COption userOnly(false, "u");
  userOnly.AddUser("bob");
  // A user-only rule ignores group membership.
  EXPECT_FALSE(Match(userOnly, "carol", &staff));
}

// Addresses must have four parts with each value at most 255, and a range must not descend. A
// single address is accepted on its own.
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
    // A refused text adds nothing to the list.
    EXPECT_EQ(rule.GetIpCount(), c.ok ? 1 : 0) << c.text;
  }
  COption rule(false, "r");
  std::string longText = "10.0.0.1-" + std::string(2000, '9');
  // A text too long for the rule's buffers is refused rather than cut.
  EXPECT_FALSE(rule.AddIp(longText.c_str()));
  rule.AddIp("10.0.0.5-10.0.0.5");
  char out[1024];
  // GetIp counts from 1; a range whose two ends are equal reads back as one address.
  ASSERT_TRUE(rule.GetIp(1, out));
  EXPECT_STREQ(out, "10.0.0.5");
  EXPECT_TRUE(Match(rule, "u") == false);  // the request comes from 10.0.0.7
  // A second range is added to the list, and any range that contains the request's address is
  // enough.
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
  // Windows apply only on the days added; the values 2 and 8 are the day arguments the comments
  // name.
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

// ---- copies ----

namespace {
// Builds a category mask with only bit i set.
CMask Cat(int i) {
  CMask m;
  m.Set(i);
  return m;
}

// The rule as its getters give it, in the order and form of the rule file (categories
// by index), with the flags the file does not hold.
std::string RuleText(COption &r) {
  std::string s = "rule " + std::string(r.GetName()) + (r.GetAction() ? " allow" : " deny") +
                  (r.GetCatInexistente() ? " inexistente" : "") +
                  (r.GetUncategorized() ? " uncategorized" : "") + "\n";
  char v[1024];
  // Calls get with n = 1, 2, and so on until it returns false, appending each value after the
  // head.
  auto block = [&](const char *head, auto get) {
    s += head;
    for (int n = 1; get(n, v); ++n) s += std::string(" ") + v;
    s += "\n";
  };
  block("ip", [&](int n, char *o) { return r.GetIp(n, o); });
  block("user", [&](int n, char *o) { return r.GetUser(n, o); });
  block("group", [&](int n, char *o) { return r.GetGroup(n, o); });
  int days = 0;
  // GetDay gives all the rule's day values together as one int.
  r.GetDay(&days);
  s += "days " + std::to_string(days) + "\n";
  block("hour", [&](int n, char *o) { return r.GetPeriod(n, o); });
  block("yes", [&](int n, char *o) { return r.GetUrlYes(n, o); });
  block("not", [&](int n, char *o) { return r.GetUrlNot(n, o); });
  CMask cats;
  r.GetCategory(&cats);
  s += "cat";
  // Only the first 128 category bits are read back.
  for (int i = 0; i < 128; ++i)
    if (cats.IsSet(i)) s += " " + std::to_string(i);
  s += "\n";
  block("file", [&](int n, char *o) { return r.GetFile(n, o); });
  // The quota holds a single value, so only n == 1 can return it.
  block("quota", [&](int n, char *o) { return n == 1 && r.GetHourMax(o); });
  // The counts line catches a count getter that disagrees with the values listed above.
  s += "counts " + std::to_string(r.GetIpCount()) + " " + std::to_string(r.GetUserCount()) + " " +
       std::to_string(r.GetGroupCount()) + " " + std::to_string(r.GetPeriodCount()) + "\n";
  return s;
}

// A rule with every condition: addresses, users, a group, days, windows and a URL block
// with yes keys (an expression among them), a not key, a category, file types, a quota
// and the flags.
void MakeFullRule(COption &r) {
  ASSERT_TRUE(r.AddIp("10.0.0.1-10.0.0.99"));
  ASSERT_TRUE(r.AddIp("192.168.0.5"));
  ASSERT_TRUE(r.AddIp("172.16.0.1"));
  // The removed address and the removed user "gone" below check that a copy does not bring back
  // removed entries.
  ASSERT_TRUE(r.RemoveIp("172.16.0.1"));
  const std::string longName(300, 'L');
  // The 300-character user tests that long values survive copying.
  for (const char *u : {"Bob", "alice", longName.c_str(), "gone"}) ASSERT_TRUE(r.AddUser(u));
  ASSERT_TRUE(r.RemoveUser("gone"));
  ASSERT_TRUE(r.AddGroup("Staff"));
  r.AddDay(2);  // Monday
  r.AddDay(8);  // Wednesday
  ASSERT_TRUE(r.AddPeriod("09:00-17:30"));
  ASSERT_TRUE(r.AddPeriod("18:00-19:00"));
  ASSERT_TRUE(r.AddUrlYes("a.example/*"));
  ASSERT_TRUE(r.AddUrlYes("*.ads.example/*"));
  ASSERT_TRUE(r.AddUrlYes("c.example/page"));
  ASSERT_TRUE(r.AddUrlNot("a.example/private/*"));
  ASSERT_TRUE(r.AddCategory(Cat(3)));
  ASSERT_TRUE(r.AddFile("EXE"));
  ASSERT_TRUE(r.AddFile("zip"));
  ASSERT_TRUE(r.AddHourMax("3"));
  r.SetUncategorized(true);
  r.SetCatInexistente(true);
}

// Whether the rule holds, for each of a set of requests varying every condition.
std::string Matches(COption &r) {
  const std::string longUser(300, 'l');
  struct Case {
    time_t at;
    const char *url, *user, *ip;
    int cat;  // -1: none
    const char *group;
  } cases[] = {
      {Monday(10, 0), "http://a.example/x", "bob", "10.0.0.7", 1, nullptr},
      {Monday(10, 0), "http://a.example/private/x", "bob", "10.0.0.7", 1, nullptr},
      {Monday(10, 0), "http://w.ads.example/b", "ALICE", "192.168.0.5", 1, nullptr},
      {Monday(10, 0), "http://c.example/page", "carol", "10.0.0.7", 1, "staff"},
      {Monday(10, 0), "http://c.example/page", "carol", "10.0.0.7", 1, "other"},
      {Monday(10, 0), "http://b.example/setup.exe", "bob", "10.0.0.7", 1, nullptr},
      {Monday(10, 0), "http://b.example/", "bob", "10.0.0.7", 3, nullptr},
      {Monday(10, 0), "http://b.example/", "bob", "10.0.0.7", -1, nullptr},
      {Monday(10, 0), "http://b.example/", "bob", "10.0.0.7", 1, nullptr},
      {Monday(10, 0), "http://a.example/x", longUser.c_str(), "10.0.0.7", 1, nullptr},
      {Monday(10, 0), "http://a.example/x", "bob", "10.0.0.100", 1, nullptr},
      {Monday(10, 0), "http://a.example/x", "bob", "172.16.0.1", 1, nullptr},
      {Monday(10, 0), "http://a.example/x", "gone", "10.0.0.7", 1, nullptr},
      {Monday(17, 45), "http://a.example/x", "bob", "10.0.0.7", 1, nullptr},
      {Monday(18, 30), "http://a.example/x", "bob", "10.0.0.7", 1, nullptr},
      {Monday(24 + 10, 0), "http://a.example/x", "bob", "10.0.0.7", 1, nullptr},
      {Monday(48 + 10, 0), "http://a.example/x", "bob", "10.0.0.7", 1, nullptr},
  };
  std::string s;
  for (const Case &c : cases) {
    KlvSetClock(c.at);
    CPtrList groups;
    std::string group = c.group ? c.group : "";
    // The group is copied into a local string because AddTail takes a non-const pointer; the list
    // keeps a pointer into that string, which lives until the iteration ends.
    if (c.group) groups.AddTail(&group[0]);
    CRequest request(c.url, c.user, c.ip, nullptr, 0);
    request.SetGroups(&groups);
    CMask cats;
    // A cat of -1 leaves the mask empty, an uncategorized request.
    if (c.cat >= 0) cats.Set(c.cat);
    request.SetCat(cats);
    s += r.Match(request) ? "1" : "0";
  }
  // Resets the clock so the last pinned time does not stay in force after the loop.
  KlvResetClock();
  return s;
}

// Every change a rule page makes, each condition once.
void ChangeRule(COption &r) {
  r.ChangeName("renamed");
  r.SetAction(!r.GetAction());
  r.SetCatInexistente(false);
  r.SetUncategorized(false);
  ASSERT_TRUE(r.AddIp("10.1.0.1"));
  ASSERT_TRUE(r.RemoveIp("192.168.0.5"));
  ASSERT_TRUE(r.AddUser("carol"));
  // RemoveUser("bob"), RemoveGroup("staff") and RemoveFile("exe") must succeed on the "Bob",
  // "Staff" and "EXE" that MakeFullRule added, so these removals ignore case.
  ASSERT_TRUE(r.RemoveUser("bob"));
  ASSERT_TRUE(r.AddGroup("other"));
  ASSERT_TRUE(r.RemoveGroup("staff"));
  r.RemoveDay(8);
  r.AddDay(4);
  CHour start, end;
  ASSERT_TRUE(start.ScanfHour("18:00"));
  ASSERT_TRUE(end.ScanfHour("19:00"));
  // RemovePeriod takes the parsed ends of a window rather than its text.
  ASSERT_TRUE(r.RemovePeriod(start, end));
  ASSERT_TRUE(r.AddPeriod("07:00-08:00"));
  ASSERT_TRUE(r.AddUrlYes("new.example/*"));
  ASSERT_TRUE(r.RemoveUrlYes("*.ads.example/*"));
  ASSERT_TRUE(r.RemoveUrlNot("a.example/private/*"));
  ASSERT_TRUE(r.AddUrlNot("a.example/x"));
  ASSERT_TRUE(r.RemoveCategory(Cat(3)));
  ASSERT_TRUE(r.AddCategory(Cat(5)));
  ASSERT_TRUE(r.RemoveFile("exe"));
  ASSERT_TRUE(r.AddFile("pdf"));
  // The quota holds one value, so "0" takes the place of the "3" set before.
  ASSERT_TRUE(r.AddHourMax("0"));
}
}  // namespace

TEST_F(Rule, CopyReadsBackAndMatchesAsTheOriginal) {
  COption original(true, "copied-rule");
  MakeFullRule(original);
  // Copying through a const reference selects the copy constructor that takes a const COption.
  const COption &source = original;
  COption copy(source);
  EXPECT_EQ(RuleText(copy), RuleText(original));
  EXPECT_EQ(Matches(copy), Matches(original));
  // The requests above tell every condition apart: each holds for some and not others.
  EXPECT_NE(Matches(original).find('1'), std::string::npos);
  EXPECT_NE(Matches(original).find('0'), std::string::npos);
  // And both change the same way.
  ChangeRule(copy);
  ChangeRule(original);
  EXPECT_EQ(RuleText(copy), RuleText(original));
  EXPECT_EQ(Matches(copy), Matches(original));
  COption empty(false, "empty");
  // An empty rule must copy as well, with no lists to duplicate.
  COption emptyCopy(empty);
  EXPECT_EQ(RuleText(emptyCopy), RuleText(empty));
  EXPECT_EQ(Matches(emptyCopy), Matches(empty));
}

TEST_F(Rule, CopyAndOriginalChangeAlone) {
  COption original(true, "copied-rule");
  MakeFullRule(original);
  const std::string text = RuleText(original), matches = Matches(original);
  {
    // The copy lives only inside this scope and is destroyed before the original.
    COption copy(original);
    ChangeRule(copy);
    EXPECT_NE(RuleText(copy), text);
    EXPECT_EQ(RuleText(original), text);
    EXPECT_EQ(Matches(original), matches);
    const std::string copiedText = RuleText(copy), copiedMatches = Matches(copy);
    ChangeRule(original);
    // These changes reach the original alone; the copy must still read and match as it did.
    ASSERT_TRUE(original.RemoveUrlYes("a.example/*"));
    original.RemoveAllFile();
    original.RemoveHourMax();
    EXPECT_EQ(RuleText(copy), copiedText);
    EXPECT_EQ(Matches(copy), copiedMatches);
    // The copy goes first: a tree, list or text of the original's that it kept would be
    // freed twice, or read after its free below.
  }
  EXPECT_NE(RuleText(original), text);
  // The number of requests is fixed, so only the digits, not the length, can change.
  EXPECT_EQ(Matches(original).size(), matches.size());
}
