/*
 * Tests the rule conditions for address, user and group, weekday, time window and category, each
 * checked against CRequest records. Each test fills a condition through its add and remove
 * methods, then checks requests and reads entries back by an index that starts at 1. An empty
 * condition holds for every request. The copy tests build a text summary of each condition: its
 * entries, followed by one digit per fixed probe. Equal summaries before and after changing the
 * other side show that a copy and its source change independently.
 */
#include "filter/rules/RuleConditions.h"

#include <ctype.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "foundation/containers/PtrList.h"

namespace {
// The URL is fixed and there is no content, so only the user and address vary. The caller owns the
// returned object, which is why the tests hold it in a unique_ptr.
CRequest *NewRequest(const char *user, const char *ip) {
  return new CRequest("http://a.example/", user, ip, nullptr, 0);
}

// Used both for window bounds and for setting a request's hour directly, which skips the clock.
CHour Hour(int h, int m) {
  CHour t;
  t.hour = h;
  t.minute = m;
  return t;
}
}  // namespace

TEST(IPCondition, RangesAndSingleAddresses) {
  CIPOcl c;
  CRequest none("http://a.example/", "u", nullptr, nullptr, 0);
  EXPECT_TRUE(c.Check(none));  // empty condition
  c.AddIPRange("10.0.0.1", "10.0.0.20");
  struct Case {
    const char *ip;
    bool ok;
  } cases[] = {
      {"10.0.0.1", true},       {"10.0.0.20", true}, {"10.0.0.21", false},
      {"9.255.255.255", false}, {"10.0.0", false},   {"junk", false},
  };
  // Both ends of the range match. "10.0.0" and "junk" do not read as four numbers, so they match
  // nothing.
  for (const auto &k : cases) {
    CRequest r("http://a.example/", "u", k.ip, nullptr, 0);
    EXPECT_EQ(c.Check(r), k.ok) << k.ip;
  }
  EXPECT_FALSE(c.Check(none));  // 0.0.0.0 is not in the range
  c.AddIP("0.0.0.0");
  EXPECT_TRUE(c.Check(none));
}

TEST(IPCondition, FindNamesEntriesByStartAndRange) {
  CIPOcl c;
  c.AddIPRange("10.0.0.1", "10.0.0.5");
  // AddIP finds the range by its start address. The repeated AddIPRange call below likewise adds
  // nothing, so the count reaches only 2.
  c.AddIP("10.0.0.1");  // names the range already: nothing added
  EXPECT_EQ(c.GetCount(), 1);
  c.AddIP("192.168.1.1");
  c.AddIPRange("10.0.0.1", "10.0.0.5");
  EXPECT_EQ(c.GetCount(), 2);
  // A range prints as "start-end". Index 0, negative indexes and indexes past the end all return
  // false.
  char out[1024];
  ASSERT_TRUE(c.GetIp(1, out));
  EXPECT_STREQ(out, "10.0.0.1-10.0.0.5");
  ASSERT_TRUE(c.GetIp(2, out));
  EXPECT_STREQ(out, "192.168.1.1");
  EXPECT_FALSE(c.GetIp(3, out));
  EXPECT_FALSE(c.GetIp(0, out));
  EXPECT_FALSE(c.GetIp(-1, out));

  // Removal by range text fails when the end differs. Removal by the start address alone drops the
  // whole range.
  EXPECT_FALSE(c.RemoveIP("10.0.0.1-10.0.0.4"));
  EXPECT_TRUE(c.RemoveIP("10.0.0.1"));  // the single start address removes the range
  EXPECT_EQ(c.GetCount(), 1);
  EXPECT_FALSE(c.RemoveIP("nonsense"));
}

TEST(UserCondition, NamesAreLowerCasedCutAndSorted) {
  CUserOcl c;
  std::unique_ptr<CRequest> alice(NewRequest("Alice", "1.1.1.1"));
  EXPECT_TRUE(c.Check(*alice));
  // Names are stored lower case, so "ALICE" and "alice" count as one entry with "bob" making two.
  // Requests are compared lower cased too.
  c.AddUser("bob");
  c.AddUser("ALICE");
  c.AddUser("alice");
  EXPECT_EQ(c.GetCount(), 2);
  char out[256];
  ASSERT_TRUE(c.GetUser(1, out));
  EXPECT_STREQ(out, "alice");
  EXPECT_FALSE(c.GetUser(3, out));
  EXPECT_TRUE(c.Check(*alice));
  std::unique_ptr<CRequest> carl(NewRequest("carl", "1.1.1.1"));
  EXPECT_FALSE(c.Check(*carl));

  // The 300-character name is kept as its first 255 characters. A 258-character user cut to 255
  // then matches it, and 255 'X' matches after lower-casing. RemoveUser lower-cases as well, so
  // the count returns to 2.
  std::string longName(300, 'x');
  c.AddUser(longName.c_str());
  std::unique_ptr<CRequest> longUser(NewRequest((std::string(255, 'x') + "yyy").c_str(), ""));
  EXPECT_TRUE(c.Check(*longUser));  // compared as the first 255 characters
  std::unique_ptr<CRequest> exact(NewRequest(std::string(255, 'X').c_str(), ""));
  EXPECT_TRUE(c.Check(*exact));  // upper case, just not cut
  EXPECT_TRUE(c.RemoveUser(std::string(255, 'X').c_str()));
  EXPECT_FALSE(c.RemoveUser("nobody"));
  EXPECT_EQ(c.GetCount(), 2);
}

// CheckGroup looks for any entry in the request's group list. With no list, or an empty one, a
// non-empty condition fails. "STAFF" matches the stored "staff".
TEST(UserCondition, GroupsNeedAGroupList) {
  CUserOcl groups;
  std::unique_ptr<CRequest> r(NewRequest("u", "1.1.1.1"));
  EXPECT_TRUE(groups.CheckGroup(*r));  // empty condition
  groups.AddUser("Staff");
  EXPECT_FALSE(groups.CheckGroup(*r));  // no group list
  CPtrList list;
  r->SetGroups(&list);
  EXPECT_FALSE(groups.CheckGroup(*r));  // empty group list
  char g1[] = "sales", g2[] = "STAFF";
  list.AddTail(g1);
  EXPECT_FALSE(groups.CheckGroup(*r));
  list.AddTail(g2);
  EXPECT_TRUE(groups.CheckGroup(*r));
}

// Days are bit values, here 2, 4 and 8. Adding 2 twice keeps one entry, and removing the absent 4
// changes nothing. GetDays ORs the bits: 2|8|4 = 14.
TEST(DayCondition, BitsAreCountedOnce) {
  CDayOcl d;
  std::unique_ptr<CRequest> r(NewRequest("u", ""));
  r->weekday = 4;  // Tuesday
  EXPECT_TRUE(d.Check(*r));
  d.AddDay(2);
  d.AddDay(2);
  d.RemoveDay(4);
  EXPECT_EQ(d.GetCount(), 1);
  EXPECT_FALSE(d.Check(*r));
  d.AddDay(8);
  EXPECT_FALSE(d.Check(*r));
  d.AddDay(4);
  EXPECT_TRUE(d.Check(*r));
  EXPECT_EQ(d.GetDays(), 14);
}

// A window covers its start minute and stops before its end, so 13:59 passes and 14:00 fails. An
// identical period added twice is kept once.
TEST(TimeCondition, WindowIncludesStartExcludesEnd) {
  CTimeOcl c;
  std::unique_ptr<CRequest> r(NewRequest("u", ""));
  EXPECT_TRUE(c.Check(*r));
  c.AddTimePeriod(Hour(8, 0), Hour(14, 0));
  c.AddTimePeriod(Hour(8, 0), Hour(14, 0));
  EXPECT_EQ(c.GetCount(), 1);
  struct Case {
    int h, m;
    bool ok;
  } cases[] = {{8, 0, true}, {13, 59, true}, {14, 0, false}, {7, 59, false}};
  for (const auto &k : cases) {
    r->hour = Hour(k.h, k.m);
    EXPECT_EQ(c.Check(*r), k.ok) << k.h << ":" << k.m;
  }
  c.AddTimePeriod(Hour(20, 5), Hour(21, 0));
  char out[1024];
  // Periods print as "HH:MM-HH:MM" with two-digit fields. The second entry is the 20:05 window.
  ASSERT_TRUE(c.GetPeriod(2, out));
  EXPECT_STREQ(out, "20:05-21:00");
  r->hour = Hour(20, 30);
  EXPECT_TRUE(c.Check(*r));
  // Removal needs both bounds to match exactly. After 8:00-14:00 goes, the evening window is the
  // only entry, so index 2 fails.
  EXPECT_FALSE(c.RemoveTimePeriod(Hour(8, 0), Hour(13, 0)));
  EXPECT_TRUE(c.RemoveTimePeriod(Hour(8, 0), Hour(14, 0)));
  EXPECT_EQ(c.GetCount(), 1);
  EXPECT_FALSE(c.GetPeriod(2, out));
}

// Of four categories, index 1 is white and index 2 is black, and the condition lists only "a"
// (index 0). A white bit refuses even alongside "a" or a black bit. A black bit alone accepts.
// Unlisted {3} and no categories refuse.
TEST(CategoryCondition, WhiteRefusesBlackAccepts) {
  auto categories = std::make_shared<CCategorySet>();
  categories->Create(4, 1);
  const char *names[] = {"a", "w", "b", "d"};
  for (int i = 0; i < 4; ++i) categories->SetCategory(i, names[i]);
  categories->AddType(1, CAT_WHITE);
  categories->AddType(2, CAT_BLACK);
  klv::filter::CTableSet tables;
  tables.categories = categories;

  CCat c;
  std::unique_ptr<CRequest> r(NewRequest("u", ""));
  r->SetTables(&tables);
  EXPECT_TRUE(c.Check(*r));  // empty condition
  c.AddCat(categories->GetMask("a"));
  struct Case {
    std::vector<int> cats;
    bool ok;
  } cases[] = {
      {{0}, true}, {{0, 1}, false}, {{2}, true}, {{}, false}, {{3}, false}, {{1, 2}, false},
  };
  for (const auto &k : cases) {
    CMask m;
    for (int i : k.cats) m.Set(i);
    r->SetCat(m);
    EXPECT_EQ(c.Check(*r), k.ok) << k.cats.size();
  }
  // Types kept for the mask set are those read; kept for another mask, they are not used.
  CMask white;
  // The mask with bits 0 and 1 gets CAT_WHITE kept as its types, so checking that same mask
  // refuses.
  white.Set(1);
  white.Set(0);
  r->KeepCatTypes(white, CAT_WHITE);
  r->SetCat(white);
  EXPECT_FALSE(c.Check(*r));
  r->KeepCatTypes(white, 0);
  CMask plain;
  plain.Set(0);
  r->SetCat(plain);
  EXPECT_TRUE(c.Check(*r));
  // Removing "a" empties the condition, so even an empty category mask passes.
  c.RemoveCat(categories->GetMask("a"));
  r->SetCat(CMask());
  EXPECT_TRUE(c.Check(*r));
}

TEST(UserCondition, EveryListedNameIsFoundAfterAddsAndRemovals) {
  // Names of every length around the eight-byte steps of the names' filter, the cut at
  // 255 and many alike; after removals the remaining names must still be found.
  std::vector<std::string> names;
  for (size_t len : {1, 2, 7, 8, 9, 15, 16, 17, 24, 254, 255})
    names.push_back(std::string(len, 'n'));
  for (int i = 0; i < 120; ++i) names.push_back("user" + std::to_string(i));
  CUserOcl users, groups;
  for (const std::string &name : names) {
    users.AddUser(name.c_str());
    groups.AddUser(name.c_str());
  }
  ASSERT_EQ(users.GetCount(), static_cast<int>(names.size()));
  // Every third name is dropped from both conditions. Each name is then probed upper-cased, as the
  // user and as the second group after one that never matches.
  for (size_t i = 0; i < names.size(); i += 3) {
    ASSERT_TRUE(users.RemoveUser(names[i].c_str()));
    ASSERT_TRUE(groups.RemoveUser(names[i].c_str()));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    bool listed = i % 3 != 0;
    std::string upper = names[i];
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::unique_ptr<CRequest> r(NewRequest(upper.c_str(), "1.1.1.1"));
    EXPECT_EQ(users.Check(*r), listed) << names[i];
    CPtrList list;
    char other[] = "nobody-at-all";
    list.AddTail(other);
    list.AddTail(&upper[0]);
    r->SetGroups(&list);
    EXPECT_EQ(groups.CheckGroup(*r), listed) << names[i];
  }
  // Names that are not listed, cut ones included.
  struct Case {
    std::string user;
    bool listed;
  } cases[] = {
      {"user120", false},
      {"user2", true},
      {"use", false},
      {std::string(255, 'n') + "xyz", true},  // compared as its first 255 characters
      {std::string(253, 'n'), false},
      {std::string(256, 'm'), false},
  };
  // "use" is only a prefix and 253 'n' is not a listed length. 256 'm' cuts to 255 'm', which was
  // never added.
  for (const Case &k : cases) {
    std::unique_ptr<CRequest> r(NewRequest(k.user.c_str(), "1.1.1.1"));
    EXPECT_EQ(users.Check(*r), k.listed) << k.user.size() << " " << k.user.substr(0, 8);
  }
}

// ---- copies ----

namespace {
// One digit per probe address follows the printed entries. The probes cover inside the range, past
// its end, the two single addresses and one only a copy adds.
std::string Addresses(CIPOcl &c) {
  std::string s;
  char out[1024];
  for (int n = 1; c.GetIp(n, out); n++) s += std::string(out) + " ";
  for (const char *ip : {"10.0.0.7", "10.0.0.100", "192.168.0.5", "172.16.0.1", "10.1.0.1"}) {
    std::unique_ptr<CRequest> r(NewRequest("u", ip));
    s += c.Check(*r) ? "1" : "0";
  }
  return s;
}

// The names by index and, for each of a set of names, whether the user and the group
// conditions find it (found through the names' filter bits and the search).
std::string Names(CUserOcl &c) {
  // The count and the names by index come first. Then two digits per probe: the user check and the
  // group check with a one-entry list.
  std::string s = std::to_string(c.GetCount()) + ":";
  char out[256];
  for (int n = 1; c.GetUser(n, out); n++) s += std::string(" ") + out;
  s += "\n";
  for (const std::string &name :
       {std::string("bob"), std::string("ALICE"), std::string("carol"), std::string(300, 'l'),
        std::string("gone"), std::string("user7"), std::string("user8")}) {
    std::unique_ptr<CRequest> r(NewRequest(name.c_str(), "1.1.1.1"));
    s += c.Check(*r) ? "1" : "0";
    CPtrList groups;
    std::string group = name;
    groups.AddTail(&group[0]);
    r->SetGroups(&groups);
    s += c.CheckGroup(*r) ? "1" : "0";
  }
  return s;
}

// Probes at half past each hour cover both sample windows, the gaps and the window only the copy
// adds.
std::string Windows(CTimeOcl &c) {
  std::string s;
  char out[1024];
  for (int n = 1; c.GetPeriod(n, out); n++) s += std::string(out) + " ";
  std::unique_ptr<CRequest> r(NewRequest("u", ""));
  for (int h : {7, 9, 12, 17, 18, 20}) {
    r->hour = Hour(h, 30);
    s += c.Check(*r) ? "1" : "0";
  }
  return s;
}
}  // namespace

TEST(ConditionCopies, AddressesCopyWholeAndChangeAlone) {
  CIPOcl original;
  original.AddIPRange("10.0.0.1", "10.0.0.99");
  original.AddIP("192.168.0.5");
  original.AddIP("172.16.0.1");
  original.RemoveIP("172.16.0.1");
  const std::string before = Addresses(original);
  // Each side is changed after copying, and the other's summary must stay as it was.
  CIPOcl copy(original);
  EXPECT_EQ(Addresses(copy), before);
  copy.AddIP("10.1.0.1");
  copy.RemoveIP("192.168.0.5");
  EXPECT_EQ(Addresses(original), before);
  const std::string copied = Addresses(copy);
  EXPECT_NE(copied, before);
  original.RemoveIP("10.0.0.1-10.0.0.99");
  EXPECT_EQ(Addresses(copy), copied);
}

TEST(ConditionCopies, NamesCopyWithTheirFilterAndChangeAlone) {
  CUserOcl original;
  for (const std::string &name :
       {std::string("Bob"), std::string("alice"), std::string(300, 'L'), std::string("gone")})
    original.AddUser(name.c_str());
  // The names added are user0, user2 up to user78, so user8 is listed in the original and user7 is
  // not.
  for (int i = 0; i < 40; i++) original.AddUser(("user" + std::to_string(i * 2)).c_str());
  original.RemoveUser("gone");
  const std::string before = Names(original);
  CUserOcl copy(original);
  EXPECT_EQ(Names(copy), before);
  // Names added to the copy are found in it (their filter bits follow), not in the original.
  copy.AddUser("carol");
  // user7 becomes findable only in the copy, which shows the copy's own filter follows its
  // additions.
  copy.AddUser("user7");
  copy.RemoveUser("bob");
  EXPECT_EQ(Names(original), before);
  const std::string copied = Names(copy);
  EXPECT_NE(copied, before);
  original.RemoveUser("alice");
  original.AddUser("gone");
  EXPECT_EQ(Names(copy), copied);
  // An empty condition copies to one that holds for everyone.
  CUserOcl none, noneCopy(none);
  EXPECT_EQ(Names(noneCopy), Names(none));
}

TEST(ConditionCopies, WindowsCopyWholeAndChangeAlone) {
  CTimeOcl original;
  original.AddTimePeriod(Hour(9, 0), Hour(12, 0));
  original.AddTimePeriod(Hour(17, 0), Hour(19, 0));
  const std::string before = Windows(original);
  // Adding 7:00-8:00 and removing 17:00-19:00 in the copy must leave the original's digits
  // unchanged.
  CTimeOcl copy(original);
  EXPECT_EQ(Windows(copy), before);
  copy.AddTimePeriod(Hour(7, 0), Hour(8, 0));
  copy.RemoveTimePeriod(Hour(17, 0), Hour(19, 0));
  EXPECT_EQ(Windows(original), before);
  const std::string copied = Windows(copy);
  original.RemoveTimePeriod(Hour(9, 0), Hour(12, 0));
  EXPECT_EQ(Windows(copy), copied);
}
