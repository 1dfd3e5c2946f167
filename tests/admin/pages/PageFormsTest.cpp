// What the settings pages share: field decoding that notices a NUL, the storable-value
// check, the one-pass marker replacement and the list markers, the quota text.
#include <gtest/gtest.h>

#include <string>

#include "admin/pages/PageForms.h"
#include "admin/rules/ConditionPages.h"

using namespace klv::admin;

TEST(PageForms, DecodingNoticesANulByte) {
  struct Case {
    const char *in, *out;
    bool ok;
  } cases[] = {
      {"a+b%41", "a bA", true}, {"%zz", "", false},  {"x%00y", "x", false},
      {"%4", "", true},         {"%%41", "", false}, {"plain", "plain", true},
  };
  // Each case holds the input, the text left in the buffer and DecodeInPlace's result. "x%00y"
  // stops at the decoded NUL, leaving "x", and reports false.
  for (const Case &c : cases) {
    char text[64];
    snprintf(text, sizeof text, "%s", c.in);
    EXPECT_EQ(DecodeInPlace(text), c.ok) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(PageForms, StorableValues) {
  // The second argument lists extra forbidden characters and the third is the length limit.
  // Quotes, CR, LF, DEL and other control bytes are always refused, bytes above 0x7f pass, and a
  // null value is refused.
  EXPECT_TRUE(IsStorableValue("http://x/a?b=1", "#", 100));
  EXPECT_TRUE(IsStorableValue("", "#", 100));
  EXPECT_TRUE(IsStorableValue("caf\xe9", "#", 100));
  for (const char *bad : {"a\"b", "a\nb", "a\rb", "a\x7f", "a#b", "a\x01"})
    EXPECT_FALSE(IsStorableValue(bad, "#", 100)) << bad;
  EXPECT_FALSE(IsStorableValue("abcd", "", 3));
  EXPECT_FALSE(IsStorableValue(nullptr, "", 3));
}

TEST(PageForms, MarkersAreReplacedInOnePass) {
  std::string line = "<p>$A$ $B$ $A$ $$ $C$</p>\n";
  // Replacement text is not scanned again, so the inserted $B$ stays. $$ and the unknown $C$ are
  // also left as they are.
  ReplaceMarkers(line, {{"$A$", "[$B$]"}, {"$B$", "b"}});
  EXPECT_EQ(line, "<p>[$B$] b [$B$] $$ $C$</p>\n");
  std::string list = "<select>$L1$</select> $L2$\n";
  // Only $L2$ is expanded and $L1$ keeps its place, so one call expands one marker rather than
  // every match. The false result further down means no listed marker was present.
  EXPECT_TRUE(ExpandListMarker(list, {{"$L2$", [] { return std::string("two"); }},
                                      {"$L1$", [] { return std::string("<o>$L2$</o>"); }}}));
  EXPECT_EQ(list, "<select>$L1$</select> two\n");
  std::string none = "nothing\n";
  EXPECT_FALSE(ExpandListMarker(none, {{"$L$", [] { return std::string("x"); }}}));
  EXPECT_EQ(OptionRow("a<b>'\"&", true),
            "<option value=\"a&lt;b&gt;&#39;&quot;&amp;\" selected>"
            "a&lt;b&gt;&#39;&quot;&amp;</option>");
  EXPECT_EQ(ScriptText("sz", "a'b\n</script>"), "sz = 'a\\'b\\n\\u003c/script>';\n");
}

TEST(PageForms, QuotaIsWhollyAPositiveNumber) {
  // Only an unsigned, positive decimal is accepted, with nothing after it. Signs, exponents, hex,
  // surrounding whitespace, a second line and a lone dot are all refused.
  for (const char *good : {"1.5", "2", "0.25", ".5", "24"}) EXPECT_TRUE(IsQuotaText(good)) << good;
  for (const char *bad : {"0", "0.0", "-2", "abc", "1.5\n2", "1.5x", " 1.5", "1..5", "", "1e3",
                          "inf", "0x10", "+1", "."})
    EXPECT_FALSE(IsQuotaText(bad)) << bad;
}
