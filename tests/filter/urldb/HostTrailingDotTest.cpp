// A host written with a trailing dot names the same host: "example.net." finds the
// entries of "example.net", in the URL database and in the URL block of a rule, and list
// entries written with the dot are found by URLs without it.
#include <gtest/gtest.h>

#include <string>

#include "filter/categories/Mask.h"
#include "filter/rules/Request.h"
#include "filter/rules/RuleURLBlock.h"
#include "filter/urldb/ListO.h"
#include "filter/urldb/URLCoci.h"

namespace {

std::string Coci(const char *url) {
  CURLCoci u;
  u.Create(url);
  return std::string(u.CociText(), static_cast<size_t>(u.CociLen()));
}

TEST(HostTrailingDot, TheNormaliserDropsOneTrailingDotOfTheHost) {
  struct Case {
    const char *url, *coci;
  } cases[] = {
      {"http://www.denied.example./x", "www.denied.example/x"},
      {"http://www.denied.example/x", "www.denied.example/x"},
      {"http://WWW.Denied.Example.:8080/x?y", "www.denied.example/x?y"},
      {"http://user:pw@denied.example./", "denied.example/"},
      {"denied.example.", "denied.example/"},
      {"denied.example./*", "denied.example/*"},
      {"denied.example..", "denied.example./"},  // one dot only
      {"http://10.0.0.1./", "10.0.0.1/"},
      {"http://a.b/c.d./e", "a.b/c.d./e"},  // dots in the path stay
  };
  for (const auto &c : cases) EXPECT_EQ(Coci(c.url), c.coci) << c.url;
  CURLCoci u;
  u.Create("http://www.denied.example.:81/x");
  char host[CURLCoci::kMaxPart + 1], port[CURLCoci::kMaxPort + 1];
  u.Host(host);
  u.Port(port);
  EXPECT_STREQ(host, "www.denied.example");
  EXPECT_STREQ(port, "81");
}

TEST(HostTrailingDot, ListsFindTheHostWithAndWithoutTheDot) {
  CListO list;
  CURLCoci entry, dotted;
  entry.Create("denied.example/*");
  dotted.Create("other.example./*");
  ASSERT_TRUE(list.Add(entry, 3));
  ASSERT_TRUE(list.Add(dotted, 4));
  const char *urls[] = {"http://denied.example./x", "http://denied.example/x",
                        "http://other.example/y", "http://other.example./y"};
  int expect[] = {3, 3, 4, 4};
  for (int i = 0; i < 4; ++i) {
    CURLCoci u;
    u.Create(urls[i]);
    CMask yes, no;
    list.CheckURL(u, yes, no);
    EXPECT_TRUE(yes.IsSet(expect[i])) << urls[i];
  }
}

TEST(HostTrailingDot, TheURLBlockOfARuleMatchesTheDottedHost) {
  CUrlOcl block;
  ASSERT_TRUE(block.AddYes("www.denied.example/*"));
  ASSERT_TRUE(block.AddNot("www.denied.example./open/*"));
  const char *urls[] = {"http://www.denied.example./x", "http://www.denied.example/x",
                        "http://www.denied.example./open/a", "http://www.denied.example/open/a"};
  bool expect[] = {true, true, false, false};
  for (int i = 0; i < 4; ++i) {
    CRequest r(urls[i], "u", "10.0.0.1", nullptr, 0);
    EXPECT_EQ(block.Check(r), expect[i]) << urls[i];
  }
}

}  // namespace
