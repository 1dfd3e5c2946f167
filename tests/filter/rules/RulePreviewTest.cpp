/*
 * Checks the HTML preview that CPerfiles::PreviewOption builds for one rule. Each test builds
 * rules through the set's Add, Remove and Set calls, then compares the returned heap text with the
 * expected markup. The fixture gives each test a temporary install directory with an etc
 * subdirectory and a two-category set in which only category 0 has an English text. It also
 * registers a fake message catalogue for the test's span. The expected strings show nesting as
 * four &nbsp; per level, <br> line ends, HTML escaping and a fixed order of blocks.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "filter/categories/CategorySet.h"
#include "filter/rules/MessageCatalogue.h"
#include "filter/rules/Perfiles.h"
#include "foundation/system/ProgramSettings.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"

namespace {
class FakeCatalogue : public klv::filter::IMessageCatalogue {
 public:
  // Looks up "lang/key" in texts; a missing entry returns key itself, so an untranslated name
  // passes through unchanged.
  const char *Mensaje(const char *lang, const char *key) override {
    auto it = texts.find(std::string(lang) + "/" + key);
    return it == texts.end() ? key : it->second.c_str();
  }
  std::map<std::string, std::string> texts;
};

// Builds the preview's indentation from n non-breaking space entities; for example, Ind(4) is four
// "&nbsp;", 24 characters in all.
std::string Ind(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "&nbsp;";
  return s;
}

class RulePreview : public ::testing::Test {
 protected:
  static std::shared_ptr<CCategorySet> MakeCategories() {
    auto categories = std::make_shared<CCategorySet>();
    // Category 0 alone gets a text for language slot 1 ("eng"), so in English it shows as "Games"
    // while "noticias" keeps its name.
    categories->Create(2, 2);
    categories->SetLang(1, "eng");
    categories->SetCategory(0, "juegos");
    categories->SetCategory(1, "noticias");
    categories->SetLangCategory(0, 1, "Games");
    return categories;
  }
  void SetUp() override {
    mkdir(dir.File("etc").c_str(), 0755);
    // The catalogue is registered globally for the test; TearDown clears it again because the
    // catalogue is a fixture member that dies with the fixture.
    klv::filter::SetMessageCatalogue(&catalogue);
  }
  void TearDown() override { klv::filter::SetMessageCatalogue(nullptr); }
  std::string Preview(const char *rule, const char *lang = "eng") {
    // PreviewOption returns malloc'd text that the caller frees, or null for an unknown rule; null
    // becomes "(null)" so that EXPECT_EQ can compare it.
    char *html = set.PreviewOption(rule, lang);
    if (!html) return "(null)";
    std::string s = html;
    free(html);
    return s;
  }

  // Members are built in declaration order: the temporary directory first, then the install
  // directory pointing at it, and only then the rule set.
  CTempDir dir;
  CScopedInstallDir install{dir.Path()};
  CPerfiles set{MakeCategories()};
  FakeCatalogue catalogue;
};
}  // namespace

TEST_F(RulePreview, RuleWithoutConditions) {
  // Adding a day and removing it again leaves a rule R0 with no conditions; its preview holds only
  // the default action deny.
  ASSERT_TRUE(set.AddDayToRule("R0", "mon"));
  ASSERT_TRUE(set.RemoveDayFromRule("R0", "mon"));
  EXPECT_EQ(Preview("R0"), "rule R0<br>{<br>" + Ind(4) + "action deny<br>\n}<br>\n");
  EXPECT_EQ(Preview("nope"), "(null)");
}

TEST_F(RulePreview, ValuesAreEscapedAndCategoriesTranslated) {
  // The translation holds & and quotes, which checks that escaping is applied after translation.
  catalogue.texts["eng/Games"] = "Games & \"fun\"";
  ASSERT_TRUE(set.AddUserToRule("<b>", "O'Neil&Co"));
  ASSERT_TRUE(set.AddUrlNotToRule("<b>", "a.example/<x>"));
  ASSERT_TRUE(set.AddCategoryToRule("<b>", "juegos"));
  ASSERT_TRUE(set.AddCategoryToRule("<b>", "noticias"));
  ASSERT_TRUE(set.AddFileToRule("<b>", "exe"));
  ASSERT_TRUE(set.AddDayToRule("<b>", "sat"));
  ASSERT_TRUE(set.AddDayToRule("<b>", "sun"));
  ASSERT_TRUE(set.SetUncategorizedFromRule("<b>", true));                        // not shown
  // The user appears lowercased and escaped, and the days are listed sun before sat whatever order
  // they were added in.
  std::string want = "rule &lt;b&gt;<br>{<br>" + Ind(4) + "action deny<br>\n" +  //
                     Ind(4) + "user <br>" + Ind(4) + "{<br>\n" +                 //
                     Ind(8) + "o&#39;neil&amp;co<br>\n" + Ind(4) + "}<br>\n" +   //
                     Ind(4) + "day <br>" + Ind(4) + "{<br>\n" +                  //
                     Ind(8) + "sun<br>\n" + Ind(8) + "sat<br>\n" + Ind(4) + "}<br>\n" + Ind(4) +
                     "url <br>" + Ind(4) + "{ <br>\n" +           // the not-list opens it
                     Ind(8) + "not <br>" + Ind(8) + "{ <br>\n" +  //
                     Ind(12) + "a.example/&lt;x&gt;<br>\n" + Ind(8) + "}<br>\n" + Ind(8) +
                     "cat <br>" + Ind(8) + "{<br>\n" +  //
                     Ind(12) + "Games &amp; &quot;fun&quot;<br>\n" + Ind(12) + "noticias<br>\n" +
                     Ind(8) + "}<br>\n" +                          //
                     Ind(8) + "file <br>" + Ind(8) + "{ <br>\n" +  //
                     Ind(12) + "exe<br>\n" + Ind(8) + "}<br>\n" +  //
                     Ind(4) + "}<br>\n}<br>\n";
  EXPECT_EQ(Preview("<b>"), want);
  // A language the set has no text for shows the name.
  EXPECT_NE(Preview("<b>", "fra").find(Ind(12) + "juegos<br>\n"), std::string::npos);
  // Without a registered catalogue the set's translation is shown as it is.
  klv::filter::SetMessageCatalogue(nullptr);
  EXPECT_NE(Preview("<b>").find(Ind(12) + "Games<br>\n"), std::string::npos);
}

// The 300 yes keys make the preview grow past 4096 * 4 bytes, which the last check asserts.
TEST_F(RulePreview, AllBlocksInOrderAndManyKeys) {
  ASSERT_TRUE(set.AddIpToRule("R", "10.0.0.1-10.0.0.2"));
  ASSERT_TRUE(set.AddGroupToRule("R", "staff"));
  ASSERT_TRUE(set.AddPeriodToRule("R", "09:00-10:00"));
  ASSERT_TRUE(set.AddHourMaxToRule("R", "2"));
  ASSERT_TRUE(set.SetOptionAction("R", true));
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(set.AddUrlYesToRule("R", ("host" + std::to_string(i) + ".example/*").c_str()));
  std::string html = Preview("R");
  // rfind with position 0 tests that the text starts with the rule header.
  EXPECT_EQ(html.rfind("rule R<br>{<br>", 0), 0u);
  size_t action = html.find("action allow<br>\n");
  size_t ip = html.find("ip <br>");
  size_t group = html.find("group <br>");
  // The Ind(4) prefix separates the time-window block at level one from the quota "hour" block
  // nested at level two inside url.
  size_t hour = html.find(Ind(4) + "hour <br>");
  size_t url = html.find(Ind(4) + "url <br>" + Ind(4) + "{<br>\n");
  size_t yes = html.find("yes <br>");
  size_t quota = html.find(Ind(8) + "hour <br>" + Ind(8) + "{<br>\n" + Ind(12) + "2<br>\n");
  ASSERT_NE(quota, std::string::npos);
  EXPECT_LT(action, ip);
  EXPECT_LT(ip, group);
  EXPECT_LT(group, hour);
  EXPECT_LT(hour, url);
  EXPECT_LT(url, yes);
  EXPECT_LT(yes, quota);
  EXPECT_NE(html.find("10.0.0.1-10.0.0.2<br>\n"), std::string::npos);
  EXPECT_NE(html.find("host299.example/*<br>\n"), std::string::npos);
  EXPECT_GT(html.size(), 4096u * 4);
}
