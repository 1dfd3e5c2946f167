// The URL texts of the URL pages: normalising an administrator's URL, the encoded list
// of the classification page, and what a list file can carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/urls/UrlForms.h"

namespace {

std::string Prepared(const std::string &url, bool full) {
  char text[1024], out[1024];
  snprintf(text, sizeof text, "%s", url.c_str());
  return PrepararURL(text, out, full) ? out : "<refused>";
}

}  // namespace

TEST(UrlForms, PrepararURLKeepsHostAndPathAndWithFullParametersAndQuery) {
  struct Case {
    const char *url;
    bool full;
    const char *expected;
  } cases[] = {
      {"HTTP://Server1:8080/A/b.html;x=1?q=2#top", true, "server1/a/b.html;x=1?q=2"},
      {"HTTP://Server1:8080/A/b.html;x=1?q=2#top", false, "server1/a/b.html"},
      {"server1?", true, "server1/?"},
      {"server1", true, "server1"},
      {"server1;p", true, "server1/;p"},
      {"http://user:pw@Host.test//a//b", false, "host.test/a/b"},
      // Lower-cased before it is decoded, as the splitter does.
      {"www.site.test/%41%42b", false, "www.site.test/ABb"},
      {"example.test/*", false, "example.test/*"},
      {"", true, "<refused>"},
      {" server1", true, "<refused>"},
      {"*", true, "<refused>"},
  };
  for (const Case &c : cases) EXPECT_EQ(Prepared(c.url, c.full), c.expected) << c.url;
}

TEST(UrlForms, PrepararURLNeverExceeds1023Characters) {
  std::string host(1000, 'h');
  std::string url = host + "/" + std::string(500, 'p') + "?" + std::string(20, 'q');
  std::string out = Prepared(url.substr(0, 1023), true);
  EXPECT_LE(out.size(), 1023u);
  EXPECT_EQ(out.compare(0, 1000, host), 0);
  std::string longQuery = "h.test/p;" + std::string(600, 'x') + "?" + std::string(413, 'q');
  out = Prepared(longQuery, true);
  EXPECT_EQ(out.size(), 1023u);
  EXPECT_EQ(out.compare(0, 9, "h.test/p;"), 0);
}

TEST(UrlForms, ClasURLListIsDecodedTwice) {
  using klv::admin::ReadClasURLList;
  EXPECT_EQ(ReadClasURLList("ClasURL0%3Dserver1%26ClasURL1%3Dserver2"),
            (std::vector<std::string>{"server1", "server2"}));
  EXPECT_EQ(ReadClasURLList("ClasURL0%3Dhttp%253A%252F%252Fa.test%252F%253Fx%253D1%2526y"),
            (std::vector<std::string>{"http://a.test/?x=1&y"}));
  // Read up to the first number missing; a field elsewhere in a value is no field.
  EXPECT_EQ(ReadClasURLList("ClasURL0%3Da%26ClasURL2%3Dc"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ReadClasURLList("xClasURL0%3Da"), std::vector<std::string>{});
  EXPECT_EQ(ReadClasURLList(""), std::vector<std::string>{});
  // A URL whose decoding would hold a NUL is no URL.
  EXPECT_EQ(ReadClasURLList("ClasURL0%3Da%2500b"), (std::vector<std::string>{""}));
}

TEST(UrlForms, ListableURLsArePrintableAsciiWithoutBlanks) {
  using klv::admin::IsListableURL;
  EXPECT_TRUE(IsListableURL("a.test/x?y=1&z=*#"));
  for (const char *bad : {"", "a b", "a\tb", "a\nb", "a\rb", "caf\xe9.test", "a\x7f"})
    EXPECT_FALSE(IsListableURL(bad)) << bad;
}
