/*
 * Tests the request helpers: GetInput pulls one field's value out of a query string, Parse splits
 * a request line into method and path, and MethodOf maps a method word to its enum, ignoring case.
 */
#include "web/http/Request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

TEST(Request, GetInputFindsWholeFieldNames) {
  struct Case {
    const char *query, *name;
    bool found;
    const char *value;
  } cases[] = {
      {"LANG=eng", "LANG", true, "eng"},
      {"a=1&LANG=esp&b=2", "LANG", true, "esp"},
      {"xLANG=fra&LANG=deu", "LANG", true, "deu"},
      {"?LANG=ita", "LANG", true, "ita"},
      {"LANG=", "LANG", true, ""},
      {"LANGUAGE=x", "LANG", false, ""},
      {"a=LANG=x", "LANG", false, ""},
      {"LANG=1&LANG=2", "LANG", true, "1"},
      {"", "LANG", false, ""},
  };
  // A field is found only as a whole name at the start or after '&' or '?'. The first occurrence
  // wins, and on a miss the buffer is left unchanged.
  for (const auto &c : cases) {
    char value[1024] = "untouched";
    EXPECT_EQ(GetInput(c.query, c.name, value), c.found) << c.query;
    EXPECT_STREQ(value, c.found ? c.value : "untouched") << c.query;
  }
  // A 2000-character value is cut to the 1023 characters that fit the 1024-byte buffer with its
  // terminator.
  std::string longQuery = "v=" + std::string(2000, 'x');
  char value[1024];
  ASSERT_TRUE(GetInput(longQuery.c_str(), "v", value));
  EXPECT_EQ(strlen(value), 1023u);
}

TEST(Request, ParseSplitsTheRequestLine) {
  char line[] = "GET /cgi-bin/x?a=b HTTP/1.0\r\nHost: y";
  char *method, *path;
  // Parse works inside the writable buffer, so the line is an array rather than a literal.
  ASSERT_TRUE(Parse(line, &method, &path));
  EXPECT_STREQ(method, "GET");
  EXPECT_STREQ(path, "/cgi-bin/x?a=b");
  char one[] = "GET /\r\n";
  // A request line without a version part is refused.
  EXPECT_FALSE(Parse(one, &method, &path));
}

TEST(Request, MethodOfReadsTheWholeWordInAnyCase) {
  using klv::web::Method;
  using klv::web::MethodOf;
  struct Case {
    const char *word;
    Method method;
  } cases[] = {
      {"GET", Method::kGet},      {"get", Method::kGet},       {"HEAD", Method::kHead},
      {"Head", Method::kHead},    {"POST", Method::kPost},     {"GETX", Method::kOther},
      {"HEADER", Method::kOther}, {"POSTS", Method::kOther},   {"GE", Method::kOther},
      {"PUT", Method::kOther},    {"OPTIONS", Method::kOther}, {"", Method::kOther},
  };
  for (const Case &c : cases) EXPECT_EQ(MethodOf(c.word), c.method) << c.word;
  // A null word gives kOther.
  EXPECT_EQ(MethodOf(nullptr), Method::kOther);
}
