// The escaping shared by the administration, block and cluster pages: markup characters
// as references; script strings safe between either quote and inside a script block.
#include "foundation/text/WebEscape.h"

#include <gtest/gtest.h>

using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;

TEST(WebEscape, HtmlAndScriptForms) {
  EXPECT_EQ(HtmlEscape("a<b>&\"'\xE9"), "a&lt;b&gt;&amp;&quot;&#39;\xE9");
  EXPECT_EQ(ScriptEscape("a\\b'c\"d\r\n</script>\x01\xE9"),
            "a\\\\b\\'c\\\"d\\r\\n\\u003c/script>\\u0001\xE9");
}
