/*
 * Tests the per-key blocker on a settable clock. Each denied request is counted against a user key
 * or a client-address key. A key that collects enough distinct denials inside the control window
 * is blocked for the blocking time, counted from the denial that set the block. The blocker reads
 * the CBlockingConfig it was reset with on each call, so a test can change a setting after Reset
 * and see the effect at once. Further tests cover the VIP exemption list, in-order walking of the
 * key tree, the checked text settings and the fixed-order configuration file.
 */
#include "filter/blocking/Blockings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "filter/rules/Request.h"
#include "foundation/containers/ListStr.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {

const time_t kStart = 1700000000;

class Blocking : public ::testing::Test {
 protected:
  // The clock is fixed before Reset, so every test starts at kStart. cfg is declared before
  // blocker and so outlives it.
  void SetUp() override {
    KlvSetClock(kStart);
    cfg.SetBlockingType(1);
    cfg.SetControlTime(60);
    cfg.SetMaxBlockings(3);
    cfg.SetBlockingTime(300);
    cfg.SetStopRequests(true);
    blocker.Reset(&cfg);
  }
  void TearDown() override { KlvResetClock(); }

  void Deny(const char *user, const char *url, const char *ip = "10.0.0.1") {
    CRequest r(url, user, ip, nullptr, 0);
    blocker.Add(r);
  }
  // Uses a URL that is never denied, so the answer depends only on whether the key is blocked.
  bool Blocked(const char *user, const char *ip = "10.0.0.1") {
    CRequest r("http://allowed.example/", user, ip, nullptr, 0);
    return blocker.IsBlocked(r);
  }
  std::vector<std::string> BlockedKeys() {
    std::vector<std::string> keys;
    blocker.GetBlockedKeys(keys);
    return keys;
  }

  CBlockingConfig cfg;
  CBlockings blocker;
};

}  // namespace

// Denials at 0, 10 and 20 seconds block bob at 20. The block lasts 300 seconds, so it holds at 319
// and is gone at 320.
TEST_F(Blocking, ThreeDistinctUrlsWithinTheWindowBlock) {
  Deny("bob", "http://a/");
  KlvAdvanceClock(10);
  Deny("bob", "http://b/");
  EXPECT_FALSE(Blocked("bob"));
  KlvAdvanceClock(10);
  Deny("bob", "http://c/");
  EXPECT_TRUE(Blocked("bob"));
  EXPECT_TRUE(Blocked("BOB"));  // requests carry lower-case users
  EXPECT_FALSE(Blocked("alice"));
  EXPECT_EQ(BlockedKeys(), std::vector<std::string>{"bob"});

  KlvAdvanceClock(299);
  Deny("bob", "http://d/");  // a blocked key is not counted
  EXPECT_TRUE(Blocked("bob"));
  KlvAdvanceClock(1);
  EXPECT_FALSE(Blocked("bob"));
  // Counting starts again with no entries.
  Deny("bob", "http://e/");
  KlvAdvanceClock(1);
  Deny("bob", "http://f/");
  // e at 320 and f at 321 are only two counted denials, short of 3.
  EXPECT_FALSE(Blocked("bob"));
}

// Repeating one URL adds no count, however many seconds apart the repeats are. carl needs a, c and
// d in three separate seconds to reach 3.
TEST_F(Blocking, RepeatsAndSameSecondDenialsCountOnce) {
  for (int i = 0; i < 5; ++i) {
    Deny("bob", "http://same/");
    KlvAdvanceClock(1);
  }
  EXPECT_FALSE(Blocked("bob"));

  Deny("carl", "http://a/");
  Deny("carl", "http://b/");  // same second: not counted
  KlvAdvanceClock(1);
  Deny("carl", "http://c/");
  EXPECT_FALSE(Blocked("carl"));
  KlvAdvanceClock(1);
  Deny("carl", "http://d/");
  EXPECT_TRUE(Blocked("carl"));
}

// A third denial 60 seconds after the first still falls inside the 60-second window. At 61 the
// first denial has left it, which leaves two.
TEST_F(Blocking, WindowEdges) {
  struct Case {
    int third;  // seconds after the first denial
    bool blocked;
  } cases[] = {{61, false}, {60, true}};
  for (const auto &c : cases) {
    blocker.UnblockAll();
    KlvSetClock(kStart);
    Deny("bob", "http://a/");
    KlvSetClock(kStart + 30);
    Deny("bob", "http://b/");
    KlvSetClock(kStart + c.third);
    Deny("bob", "http://c/");
    EXPECT_EQ(Blocked("bob"), c.blocked) << c.third;
  }
}

// With stop_requests off the key is still counted and listed, but IsBlocked answers false.
TEST_F(Blocking, StopRequestsOffCountsWithoutRefusing) {
  cfg.SetStopRequests(false);
  for (const char *u : {"http://a/", "http://b/", "http://c/"}) {
    Deny("bob", u);
    KlvAdvanceClock(1);
  }
  EXPECT_FALSE(Blocked("bob"));
  EXPECT_EQ(BlockedKeys(), std::vector<std::string>{"bob"});
}

TEST_F(Blocking, OffTypeAndClientAddressKeys) {
  cfg.SetBlockingType(0);
  for (const char *u : {"http://a/", "http://b/", "http://c/"}) {
    Deny("bob", u);
    KlvAdvanceClock(1);
  }
  EXPECT_TRUE(BlockedKeys().empty());

  cfg.SetBlockingType(2);
  Deny("bob", "http://a/", "10.1.1.1");
  KlvAdvanceClock(1);
  Deny("alice", "http://b/", "10.1.1.1");
  KlvAdvanceClock(1);
  Deny("carl", "http://c/", "10.1.1.1");
  EXPECT_TRUE(Blocked("dave", "10.1.1.1"));
  EXPECT_FALSE(Blocked("bob", "10.1.1.2"));
  EXPECT_EQ(BlockedKeys(), std::vector<std::string>{"10.1.1.1"});
}

// With a limit of 0 the first denial already blocks.
TEST_F(Blocking, MaxBlockingsZeroBlocksAtOnce) {
  cfg.SetMaxBlockings(0);
  Deny("bob", "http://a/");
  EXPECT_TRUE(Blocked("bob"));
}

// Unblocking an unknown key changes nothing. Reset drops every key, leaving the tree with no first
// position.
TEST_F(Blocking, UnblockAndReset) {
  for (const char *u : {"http://a/", "http://b/", "http://c/"}) {
    Deny("bob", u);
    Deny("eve", u);
    KlvAdvanceClock(1);
  }
  ASSERT_TRUE(Blocked("bob"));
  blocker.Unblock("bob");
  blocker.Unblock("nobody");
  EXPECT_FALSE(Blocked("bob"));
  EXPECT_TRUE(Blocked("eve"));
  blocker.Reset(&cfg);
  EXPECT_FALSE(Blocked("eve"));
  EXPECT_EQ(blocker.GetFirstPosition(), nullptr);
}

// bob's denials at 0, 1 and 2 block him until 302; eve's at 100, 101 and 102 block her until 402.
// Going back to 50 blocks both again, so a block past its end is still compared with the clock and
// is not removed by being asked about.
TEST_F(Blocking, EndsOfSeveralBlocksAndAClockSetBack) {
  // bob is blocked until kStart + 302, eve until kStart + 402.
  for (int i = 0; i < 3; ++i) {
    Deny("bob", ("http://b" + std::to_string(i) + "/").c_str());
    KlvAdvanceClock(1);
  }
  KlvSetClock(kStart + 100);
  for (int i = 0; i < 3; ++i) {
    Deny("eve", ("http://e" + std::to_string(i) + "/").c_str());
    KlvAdvanceClock(1);
  }
  struct Case {
    time_t at;
    bool bob, eve;
  } cases[] = {{kStart + 301, true, true},  {kStart + 302, false, true},
               {kStart + 401, false, true}, {kStart + 402, false, false},
               {kStart + 50, true, true},  // set back: the blocks hold again
               {kStart + 402, false, false}};
  for (const auto &c : cases) {
    KlvSetClock(c.at);
    EXPECT_EQ(Blocked("bob"), c.bob) << c.at - kStart;
    EXPECT_EQ(Blocked("eve"), c.eve) << c.at - kStart;
    EXPECT_FALSE(Blocked("alice")) << c.at - kStart;
  }
  // Emptied, nobody is blocked, however far the clock goes back; a new block counts.
  blocker.UnblockAll();
  KlvSetClock(kStart + 50);
  EXPECT_FALSE(Blocked("bob"));
  blocker.Reset(&cfg);
  for (int i = 0; i < 3; ++i) {
    Deny("carl", ("http://c" + std::to_string(i) + "/").c_str());
    KlvAdvanceClock(1);
  }
  EXPECT_TRUE(Blocked("carl"));
  EXPECT_FALSE(Blocked("bob"));
}

// stop_requests is off every third round, the type is 2 every fifth round, and odd rounds empty
// the blocker. The final block, set after the join, shows the blocker still counts.
TEST_F(Blocking, DecisionsAskWhileBlocksAndSettingsChange) {
  // Readers ask without the blocker's lock while blocks are set and dropped and the
  // settings they read change; the sanitizer checks the sharing, the end state the answers.
  std::atomic<bool> stop{false};
  std::vector<klvtest::CJoiningThread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      // Each reader stops after 20,000 questions or once stop is set, whichever comes first.
      for (int i = 0; i < 20000 && !stop.load(); ++i) {
        CRequest r("http://allowed.example/", i % 2 ? "bob" : "alice", "10.0.0.1", nullptr, 0);
        (void)blocker.IsBlocked(r);
      }
    });
  for (int round = 0; round < 200; ++round) {
    cfg.SetStopRequests(round % 3 != 0);
    cfg.SetBlockingType(round % 5 == 0 ? 2 : 1);
    for (const char *u : {"http://a/", "http://b/", "http://c/"}) {
      Deny("bob", u);
      KlvAdvanceClock(1);
    }
    if (round % 2) blocker.UnblockAll();
  }
  stop = true;
  for (auto &r : readers) r.Join();
  cfg.SetStopRequests(true);
  cfg.SetBlockingType(1);
  blocker.UnblockAll();
  EXPECT_FALSE(Blocked("bob"));
  for (const char *u : {"http://a/", "http://b/", "http://c/"}) {
    Deny("bob", u);
    KlvAdvanceClock(1);
  }
  EXPECT_TRUE(Blocked("bob"));
}

// VIP matching is exact and case-sensitive. A file of blank lines fails and leaves no list; an
// absent file succeeds with no list.
TEST_F(Blocking, VipList) {
  CTempDir dir;
  std::string vip = dir.Write("vipuser.conf", "Bob\r\neve\nx\n\n");
  ASSERT_TRUE(LoadWhiteUserList(vip.c_str(), cfg));
  for (const char *u : {"http://a/", "http://b/", "http://c/"}) {
    Deny("bob", u);
    Deny("eve", u);
    KlvAdvanceClock(1);
  }
  EXPECT_TRUE(Blocked("bob"));  // "Bob" does not exempt bob
  EXPECT_FALSE(Blocked("eve"));

  std::string blank = dir.Write("blank.conf", "\n\n \n");
  EXPECT_FALSE(LoadWhiteUserList(blank.c_str(), cfg));
  EXPECT_FALSE(cfg.HasVipList());
  EXPECT_TRUE(LoadWhiteUserList(dir.File("absent.conf").c_str(), cfg));
  EXPECT_FALSE(cfg.HasVipList());
}

// A list bound unsorted is sorted at binding: lookups under the read side only search it.
TEST(BlockingConfig, VipListBoundUnsortedIsSearched) {
  // Lookups are exact, so prefixes, extensions and another case all miss. The test also expects
  // the appended one-character key "x" not to be found. Binding nullptr leaves no list.
  CBlockingConfig settings;
  auto *list = new ListStr;
  for (const char *key : {"zed", "mallory", "eve", "x", "bob", "10.0.0.9"}) list->Append(1, key);
  settings.SetVipList(list);
  const struct {
    const char *key;
    bool vip;
  } cases[] = {{"zed", true},      {"mallory", true}, {"eve", true},       {"bob", true},
               {"10.0.0.9", true}, {"x", false},      {"ev", false},       {"eve2", false},
               {"", false},        {"Bob", false},    {"10.0.0.90", false}};
  for (const auto &c : cases) EXPECT_EQ(settings.IsVip(c.key), c.vip) << c.key;
  settings.SetVipList(nullptr);
  EXPECT_FALSE(settings.IsVip("bob"));
}

TEST(BlockingTree, WalksKeysInOrder) {
  CBlockingTree tree;
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    // 7919 shares no factor with 200, so i * 7919 mod 200 visits each of 0 to 199 once: 200
    // distinct keys, added out of order.
    std::string k = "user" + std::to_string((i * 7919) % 200);
    keys.push_back(k);
    tree.Add(new CUserBlockings(k.c_str()));
  }
  // The expected walk is byte-wise string order, so "user10" comes before "user2".
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> walked;
  for (CBlockingTreeNode *p = tree.GetFirstPosition(); p; p = tree.GetNextPosition(p)) {
    CUserBlockings *r = nullptr;
    tree.GetAtPosition(p, r);
    walked.push_back(r->Key());
  }
  EXPECT_EQ(walked, keys);
  EXPECT_NE(tree.Find("user42"), nullptr);
  EXPECT_EQ(tree.Find("user200"), nullptr);
}

// While unset, GetStopURL returns 0 and empties the buffer. Once set, it returns the full length
// of 24 but copies only 7 characters and the terminator into 8 bytes.
TEST(BlockingConfig, TextsAreCheckedAndCopied) {
  CBlockingConfig cfg;
  EXPECT_EQ(cfg.GetStopURL(nullptr, 0), 0);
  char out[8] = "x";
  EXPECT_EQ(cfg.GetStopURL(out, sizeof(out)), 0);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(cfg.SetStopURL("http://stop.example/page"));
  EXPECT_EQ(cfg.GetStopURL(out, sizeof(out)), 24);
  EXPECT_STREQ(out, "http://");
  // All three setters refuse a quote, '#', CR, LF and tab; only the address setter refuses '<' and
  // '>'. A refused 1025-character URL leaves the stored one, still 24 long.
  const char *refused[] = {"a\"b", "http://x/#frag", "a\nb", "a\rb", "a\tb"};
  for (const char *t : refused) {
    EXPECT_FALSE(cfg.SetStopURL(t)) << t;
    EXPECT_FALSE(cfg.SetMailServer(t)) << t;
    EXPECT_FALSE(cfg.SetMailAddress(t)) << t;
  }
  EXPECT_FALSE(cfg.SetMailAddress("a>b@x"));
  EXPECT_FALSE(cfg.SetMailAddress("<a@x"));
  EXPECT_TRUE(cfg.SetMailServer("mail<1>"));
  EXPECT_FALSE(cfg.SetStopURL(std::string(1025, 'a').c_str()));
  EXPECT_EQ(cfg.GetStopURL(nullptr, 0), 24);
}

// The file lists nine keys in a fixed order. Storing reproduces the loaded text byte for byte,
// both to a file and to a buffer.
TEST(BlockingConfigFile, LoadsStoresAndRefuses) {
  CTempDir dir;
  const std::string good =
      "blocking_type 1\ncontrol_time 60\nmax_blockings 3\nblocking_time 300\n"
      "stop_requests TRUE\nstop_url \"local\"\nsend_mail FALSE\nmail_server \"mail.example\"\n"
      "mail_address \"admin@example.org\"\n";
  CBlockingConfig cfg;
  ASSERT_TRUE(LoadBlockingConfig(dir.Write("b.conf", good).c_str(), cfg));
  EXPECT_EQ(cfg.GetBlockingType(), 1);
  EXPECT_EQ(cfg.GetMaxBlockings(), 3);
  EXPECT_TRUE(cfg.GetStopRequests());
  char text[64];
  cfg.GetMailAddress(text, sizeof(text));
  EXPECT_STREQ(text, "admin@example.org");

  std::string stored = dir.File("stored.conf");
  ASSERT_TRUE(StoreBlockingConfig(stored.c_str(), cfg));
  EXPECT_EQ(CTempDir::Read(stored), good);
  char buffer[4096 + 128];
  ASSERT_TRUE(StoreBlockingConfigToBuffer(buffer, cfg));
  EXPECT_EQ(std::string(buffer), good);

  CBlockingConfig fromBuffer;
  ASSERT_TRUE(LoadBlockingConfigFromBuffer(good.c_str(), fromBuffer));
  EXPECT_EQ(fromBuffer.GetBlockingTime(), 300);

  // Each bad case edits one spot of the good text. A zero time, a type outside 0 to 2, swapped
  // lines, a missing line or a tab in a text each makes the whole file fail.
  struct Case {
    const char *what;
    std::string from, to;
  } bad[] = {
      {"control_time 0", "control_time 60", "control_time 0"},
      {"blocking_time 0", "blocking_time 300", "blocking_time 0"},
      {"blocking_type 3", "blocking_type 1", "blocking_type 3"},
      {"blocking_type -1", "blocking_type 1", "blocking_type -1"},
      {"out of order", "control_time 60\nmax_blockings 3", "max_blockings 3\ncontrol_time 60"},
      {"missing key", "send_mail FALSE\n", ""},
      {"tab in a text", "\"local\"", "\"lo\tcal\""},
  };
  for (const auto &c : bad) {
    std::string text = good;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    CBlockingConfig other;
    EXPECT_FALSE(LoadBlockingConfig(dir.Write("bad.conf", text).c_str(), other)) << c.what;
  }
  CBlockingConfig other;
  EXPECT_FALSE(LoadBlockingConfig(dir.File("absent.conf").c_str(), other));
}

// setupBlocking loads etc/blocking.conf under the installation directory into the global config.
// No VIP file leaves no list, and an incomplete file makes the call fail.
TEST(BlockingConfigFile, SetupBlockingReadsTheInstallation) {
  CTempDir dir;
  dir.Write("etc/blocking.conf",
            "blocking_type 0\ncontrol_time 60\nmax_blockings 5\nblocking_time 300\n"
            "stop_requests FALSE\nstop_url \"local\"\nsend_mail FALSE\nmail_server \"\"\n"
            "mail_address \"\"\n");
  CScopedInstallDir install(dir.Path());
  EXPECT_TRUE(setupBlocking());
  EXPECT_EQ(g_BlockingConfig.GetMaxBlockings(), 5);
  EXPECT_FALSE(g_BlockingConfig.HasVipList());
  dir.Write("etc/blocking.conf", "blocking_type 0\ncontrol_time 0\n");
  EXPECT_FALSE(setupBlocking());
}
