// A damaged kelvane.conf never loads as a shorter or different rule set: a rule line
// without its block, a NUL or other control byte inside a value, and an hour quota the
// arithmetic cannot hold are refused with the rules in force kept.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/RuleURLBlock.h"
#include "filter/rules/UsageCounters.h"
#include "foundation/system/Clock.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

const char kTwoRules[] =
    "rule A\n{\n\taction deny\n\tuser\n\t{\n\t\tana\n\t}\n}\n\nrule B\n{\n\taction allow\n}\n\n";

class RuleFileDamage : public ::testing::Test {
 protected:
  void SetUp() override { mkdir(m_dir.File("etc").c_str(), 0755); }
  void Write(const std::string &text) { m_dir.Write("etc/kelvane.conf", text); }
  std::string Names() {
    std::string all;
    char name[1024];
    for (int n = 1; m_set.GetOptionByIndex(n, name); ++n) all += std::string(name) + ",";
    return all;
  }
  // Loads text and expects it refused with the two rules of kTwoRules kept.
  void ExpectRefused(const std::string &text, const char *what) {
    Write(kTwoRules);
    ASSERT_TRUE(m_set.Load());
    Write(text);
    EXPECT_FALSE(m_set.Load()) << what;
    EXPECT_EQ(Names(), "A,B,") << what;
  }

  CTempDir m_dir;
  CScopedInstallDir m_install{m_dir.Path()};
  // The categories the rules are read against: none but where a test names some.
  std::shared_ptr<CCategorySet> m_categories = std::make_shared<CCategorySet>();
  CPerfiles m_set{m_categories};
};

TEST_F(RuleFileDamage, ARuleLineWithoutItsBlockIsRefused) {
  std::string good = kTwoRules;
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"name line at the end with a line end", good + "rule X\n"},
      {"name line at the end without a line end", good + "rule X"},
      {"name line and blank lines", good + "rule X\n\n\n"},
      {"partial keyword", good + "ru"},
      {"keyword without a name", good + "rule \n"},
      {"name followed by something other than a brace", good + "rule X\naction deny\n}\n"},
      {"name followed by its brace only", good + "rule X\n{\n"},
      {"a single name line", "rule X\n"},
  };
  for (const auto &c : cases) ExpectRefused(c.text, c.what);
}

TEST_F(RuleFileDamage, ControlBytesInsideValuesRefuseTheFile) {
  auto with = [](const std::string &text, const std::string &from, const std::string &to) {
    std::string s = text;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  std::string good = kTwoRules;
  ExpectRefused(with(good, "rule A", "rule A\0x"s), "NUL in a rule name");
  ExpectRefused(with(good, "rule A", "rule \0A"s), "NUL before a rule name");
  ExpectRefused(with(good, "ana", "an\0a"s), "NUL in a user");
  ExpectRefused(with(good, "ana",
                     "an\x01"
                     "a"),
                "control byte in a user");
  ExpectRefused(with(good, "rule A", "rule A#1"), "comment sign in a rule name");
  ExpectRefused(good + "rule C\n{\n\taction deny\n\tgroup\n\t{\n\t\tst\0ff\n\t}\n}\n"s,
                "NUL in a group");
  ExpectRefused(good +
                    "rule C\n{\n\taction deny\n\turl\n\t{\n\t\thour\n\t\t{\n\t\t\t2\0"
                    "00\n\t\t}\n\t}\n}\n"s,
                "NUL in a quota");
  // Values the editing operations refuse are refused by the loader too.
  ExpectRefused(good +
                    "rule C\n{\n\taction deny\n\turl\n\t{\n\t\tfile\n\t\t{\n\t\t\texe\t\t}\n"
                    "\t\thour\n\t\t{\n\t\t\t2\n\t\t}\n\t}\n}\n",
                "a brace read as a file type");
  ExpectRefused(good +
                    "rule C\n{\n\taction deny\n\turl\n\t{\n\t\tnot\n\t\t{\n\t\t\t//\n\t\t}\n"
                    "\t}\n}\n",
                "a URL key its own text would not give back");
  EXPECT_FALSE(m_set.AddUrlNotToRule("A", "//"));
  EXPECT_EQ(Names(), "A,B,");
  // What a stored change writes loads again.
  Write(kTwoRules);
  ASSERT_TRUE(m_set.Load());
  ASSERT_TRUE(m_set.AddUserToRule("B", "bob smith"));
  EXPECT_TRUE(m_set.Load());
  EXPECT_EQ(Names(), "A,B,");
}

TEST_F(RuleFileDamage, HourQuotasAreReadOnceAndBounded) {
  struct Case {
    const char *text;
    bool accepted;
    long long seconds;
  } cases[] = {
      {"2", true, 7200},
      {"0", true, 0},
      {"abc", true, 0},  // no leading digits: used up at once
      {"-1", true, -3600},
      {"999999999999999", true, 999999999999999LL * 3600},
      {"9999999999999999", false, 0},  // longer than the rule file keeps
      {"9223372036854775807", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto &c : cases) {
    long long seconds = -1;
    EXPECT_EQ(CUrlOcl::ParseHourMax(c.text, seconds), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    CUrlOcl block;
    EXPECT_EQ(block.AddHourMax(c.text), c.accepted) << c.text;
  }
  ExpectRefused(
      std::string(kTwoRules) +
          "rule C\n{\n\taction deny\n\turl\n\t{\n\t\thour\n\t\t{\n\t\t\t9223372036854775807\n"
          "\t\t}\n\t}\n}\n",
      "quota beyond 64 bits");

  // A quota of 2 hours: used up at 7,200 seconds of use today, not at 7,199.
  KlvSetClock(1678701600);  // 10:00 local time
  CUrlOcl block;
  ASSERT_TRUE(block.AddHourMax("2"));
  // A user of its own: the usage counters are the process's, and other tests count theirs.
  const char *user = "damage-quota-user";
  g_Service.Write(user, user);
  for (int i = 0; i < 7199 / 299; ++i) {
    KlvAdvanceClock(299);
    g_Service.Write(user, user);
  }
  KlvAdvanceClock(7199 - (7199 / 299) * 299);
  g_Service.Write(user, user);
  EXPECT_TRUE(block.CheckHourMax(user));
  KlvAdvanceClock(1);
  g_Service.Write(user, user);
  EXPECT_FALSE(block.CheckHourMax(user));
  KlvResetClock();
}

// Cutting the sample installation's rule file at every byte gives either false with the
// rules unchanged, or, only where the cut follows a rule's closing brace and its line end,
// true with exactly the rules before the cut.
TEST_F(RuleFileDamage, EveryTruncationOfTheSampleRuleFile) {
  const char *src = getenv("KLV_SOURCE_DIR");
  std::string sample =
      CTempDir::Read(std::string(src && *src ? src : KLV_SOURCE_DIR) + "/sample/etc/kelvane.conf");
  ASSERT_FALSE(sample.empty());
  // The sample names categories; the set must hold them for the names to count.
  const char *cats[] = {"pornografia", "juegos",   "azar",    "descargas",
                        "educacion",   "noticias", "modelos", "redes"};
  m_categories->Create(static_cast<int>(sizeof(cats) / sizeof(cats[0])), 1);
  for (size_t i = 0; i < sizeof(cats) / sizeof(cats[0]); ++i)
    m_categories->SetCategory(static_cast<int>(i), cats[i]);

  Write(sample);
  ASSERT_TRUE(m_set.Load());
  std::string all = Names();
  ASSERT_GE(std::count(all.begin(), all.end(), ','), 3);

  // The ends of whole rules: after "}\n" at the start of a line that closes a rule.
  std::vector<size_t> ruleEnds;
  std::vector<std::string> namesAt;
  {
    std::string names;
    size_t pos = 0;
    int depth = 0;
    std::string current;
    while (pos < sample.size()) {
      size_t nl = sample.find('\n', pos);
      std::string line = sample.substr(pos, nl - pos);
      size_t first = line.find_first_not_of(" \t");
      std::string word = first == std::string::npos ? "" : line.substr(first);
      if (word.compare(0, 5, "rule ") == 0) current = word.substr(5);
      if (!word.empty() && word[0] == '{') depth++;
      if (!word.empty() && word[0] == '}' && --depth == 0) {
        names += current + ",";
        ruleEnds.push_back(nl + 1);
        namesAt.push_back(names);
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  ASSERT_EQ(namesAt.back(), all);

  for (size_t cut = 0; cut < sample.size(); ++cut) {
    Write(sample);
    ASSERT_TRUE(m_set.Load());
    std::string text = sample.substr(0, cut);
    Write(text);
    bool loaded = m_set.Load();
    // The rules a good load of this cut must give, if any.
    std::string expect;
    bool mayLoad = false;
    for (size_t r = 0; r < ruleEnds.size(); ++r) {
      if (cut < ruleEnds[r]) break;
      // Only blanks after the rule's end.
      if (text.find_first_not_of(" \t\r\n", ruleEnds[r]) == std::string::npos) {
        mayLoad = true;
        expect = namesAt[r];
      }
    }
    if (cut == 0 || text.find_first_not_of(" \t\r\n") == std::string::npos) {
      mayLoad = true;
      expect = "";
    }
    if (loaded) {
      ASSERT_TRUE(mayLoad) << "cut at " << cut << " loaded: [" << text << "]";
      EXPECT_EQ(Names(), expect) << "cut at " << cut;
    } else {
      EXPECT_EQ(Names(), all) << "cut at " << cut;
    }
  }
}

}  // namespace
