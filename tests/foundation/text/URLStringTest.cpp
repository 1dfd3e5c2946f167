/*
 * Tests CURLString, which splits a URL string into scheme, user, password, host, port, path,
 * params, query and fragment, and reports a lower-cased file type. Create parses the URL, and a
 * failed Create leaves the object empty. Each accessor copies one part into a caller's buffer and
 * returns a length. Cocinar normalises the stored parts, and the static CocinarParte lower-cases
 * and percent-decodes one string in place. Split and Get gather every accessor's output, so that
 * each table row can check a whole URL at once.
 */
#include "foundation/text/URLString.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Every part of a split URL, read back through the accessors.
struct Parts {
  // type holds the file type, lower-cased from the last dot of the path's last segment.
  std::string scheme, user, password, host, port, path, params, query, fragment, type;
  // hasQuery tells a URL ending in a bare "?" (empty query, true) from one with no "?" at all.
  bool hasQuery;
};

// Two calls: the first, with a null buffer and size 0, returns the full length; the second copies
// into a buffer sized from it.
std::string Get(const CURLString &u, int (CURLString::*accessor)(char *, int) const) {
  int n = (u.*accessor)(nullptr, 0);
  // One byte more than the length, since an accessor keeps one byte for the terminator: Host with
  // size 4 copies 3 characters.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  int copied = (u.*accessor)(&out[0], n + 1);
  // Resizing to the copied count drops the terminator. It also covers Path, whose null-buffer
  // length can exceed what it copies.
  out.resize(static_cast<size_t>(copied));
  return out;
}

Parts Split(const CURLString &u) {
  return {Get(u, &CURLString::Scheme),
          Get(u, &CURLString::User),
          Get(u, &CURLString::Password),
          Get(u, &CURLString::Host),
          Get(u, &CURLString::Port),
          Get(u, &CURLString::Path),
          Get(u, &CURLString::Params),
          Get(u, &CURLString::Query),
          Get(u, &CURLString::Fragment),
          Get(u, &CURLString::FileType),
          u.HayQuery()};
}

}  // namespace

TEST(URLString, SplitsUrlsIntoTheirParts) {
  struct Case {
    const char *url;
    // The rows show several rules. Everything before "://" is the scheme, as in "host/go/ftp". A
    // "?" after "#" stays in the fragment. Extra colons go to the password and the port. A dot in
    // a directory, after a trailing slash or inside params gives no file type.
    Parts parts;
  } cases[] = {
      {"ftp://ana:pw@Srv:21/dir/File.TXT;type=a?q#top",
       {"ftp", "ana", "pw", "Srv", "21", "dir/File.TXT", "type=a", "q", "top", "txt", true}},
      {"host/dir/page", {"", "", "", "host", "", "dir/page", "", "", "", "", false}},
      {"host/go/ftp://other", {"host/go/ftp", "", "", "other", "", "", "", "", "", "", false}},
      {"http://h/p?a#b?c", {"http", "", "", "h", "", "p", "", "a", "b?c", "", true}},
      {"http://h/p?", {"http", "", "", "h", "", "p", "", "", "", "", true}},
      {"http://:@h/x.Gif", {"http", "", "", "h", "", "x.Gif", "", "", "", "gif", false}},
      {"http://u@h", {"http", "u", "", "h", "", "", "", "", "", "", false}},
      {"http://u:p:q@h:8080:9/", {"http", "u", "p:q", "h", "8080:9", "", "", "", "", "", false}},
      {"h/dir.d/file", {"", "", "", "h", "", "dir.d/file", "", "", "", "", false}},
      {"h/file.TAR.GZ", {"", "", "", "h", "", "file.TAR.GZ", "", "", "", "gz", false}},
      {"h/a.b/", {"", "", "", "h", "", "a.b/", "", "", "", "", false}},
      {"h/a;p.x", {"", "", "", "h", "", "a", "p.x", "", "", "", false}},
  };
  for (const auto &c : cases) {
    CURLString u;
    ASSERT_EQ(u.Create(c.url), 0) << c.url;
    Parts p = Split(u);
    const Parts &e = c.parts;
    EXPECT_EQ(p.scheme, e.scheme) << c.url;
    EXPECT_EQ(p.user, e.user) << c.url;
    EXPECT_EQ(p.password, e.password) << c.url;
    EXPECT_EQ(p.host, e.host) << c.url;
    EXPECT_EQ(p.port, e.port) << c.url;
    EXPECT_EQ(p.path, e.path) << c.url;
    EXPECT_EQ(p.params, e.params) << c.url;
    EXPECT_EQ(p.query, e.query) << c.url;
    EXPECT_EQ(p.fragment, e.fragment) << c.url;
    EXPECT_EQ(p.type, e.type) << c.url;
    EXPECT_EQ(p.hasQuery, e.hasQuery) << c.url;
    // URL returns the text given to Create unchanged.
    EXPECT_EQ(Get(u, &CURLString::URL), c.url);
  }
}

// Empty user before a password, port or user without a host, empty or null input, and a query or
// fragment without a host all fail.
TEST(URLString, MalformedUrlsFailAndLeaveNothingBehind) {
  const char *cases[] = {
      "http://:pw@h/", "http://:80/", "http:///path", "http://u@/x", "", "?q", "#f",
      "http://u@:1/"};
  for (const char *url : cases) {
    CURLString u;
    // A valid URL is parsed first, so each check shows that the failed Create cleared it.
    ASSERT_EQ(u.Create("http://ok/x?y"), 0);
    EXPECT_EQ(u.Create(url), 1) << url;
    // The prefill shows that Host writes the terminator even when the host is empty.
    char out[8] = "junk";
    EXPECT_EQ(u.Host(out, sizeof(out)), 0) << url;
    EXPECT_STREQ(out, "") << url;
    EXPECT_EQ(u.URL(nullptr, 0), 0) << url;
    EXPECT_FALSE(u.HayQuery()) << url;
    EXPECT_EQ(u.Cocinar(), 0) << url;
  }
  CURLString u;
  EXPECT_EQ(u.Create(nullptr), 1);
}

TEST(URLString, AccessorsHonourTheBufferSize) {
  CURLString u;
  ASSERT_EQ(u.Create("http://abcdefghij/p"), 0);
  char out[4];
  // With room for 3 characters, Host copies "abc" and returns the copied count, not the full
  // length of 10.
  EXPECT_EQ(u.Host(out, 4), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(u.Host(nullptr, 0), 10);
  char untouched[2] = {'x', 'y'};
  EXPECT_EQ(u.Host(untouched, 0), 10);  // size 0 never writes into the caller's buffer
  EXPECT_EQ(untouched[0], 'x');
  // Size 1 holds only the terminator.
  EXPECT_EQ(u.Host(out, 1), 0);
  EXPECT_STREQ(out, "");
  char scheme[8] = "junk";
  CURLString bare;
  ASSERT_EQ(bare.Create("h/p"), 0);
  EXPECT_EQ(bare.Scheme(scheme, sizeof(scheme)), 0);
  EXPECT_STREQ(scheme, "");
}

TEST(URLString, PathFoldsSlashes) {
  struct Case {
    const char *url, *path;
  } cases[] = {
      {"h//a/b", "a/b"}, {"h/a//b", "a/b"}, {"h/a///b//", "a/b/"}, {"h/", ""}, {"h/a/b", "a/b"}};
  for (const auto &c : cases) {
    CURLString u;
    ASSERT_EQ(u.Create(c.url), 0);
    char out[32];
    EXPECT_EQ(u.Path(out, sizeof(out)), static_cast<int>(strlen(c.path))) << c.url;
    EXPECT_STREQ(out, c.path) << c.url;
  }
  CURLString u;
  ASSERT_EQ(u.Create("h//a"), 0);
  // The length asked with a null buffer is 2, while the copied, folded path "a" has length 1.
  EXPECT_EQ(u.Path(nullptr, 0), 2);  // the stored path "/a", not cleaned
}

// The result is 0 when nothing was decoded and 1 when an escape was decoded. It is 2 when a
// malformed escape stays in place, even next to a decoded one, as in "%41%". Lower-casing comes
// before decoding ("%41b" gives "Ab"). A single pass leaves a decoded "%" undecoded ("%2541" gives
// "%41").
TEST(URLString, CocinarParteLowerCasesAndDecodes) {
  struct Case {
    const char *in, *out;
    int result;
  } cases[] = {
      {"HoSt", "host", 0},  {"%41b", "Ab", 1},         {"%2541", "%41", 1}, {"a%zz", "a%zz", 2},
      {"a%", "a%", 2},      {"a%4", "a%4", 2},         {"%41%", "A%", 2},   {"", "", 0},
      {"%e9X", "\xe9x", 1}, {"%C3%A9", "\xC3\xA9", 1},
  };
  for (const auto &c : cases) {
    std::string text = c.in;
    EXPECT_EQ(CURLString::CocinarParte(&text[0]), c.result) << c.in;
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
  }
  EXPECT_EQ(CURLString::CocinarParte(nullptr), 0);
}

TEST(URLString, CocinarNormalisesEveryPartButTheFileType) {
  CURLString u;
  ASSERT_EQ(u.Create("HTTP://Us%45r@WWW.Example.COM:80/Dir/%41.HTM;P?Q=%7a#F%"), 0);
  // The fragment's lone "%" makes the result 2, although other parts decoded.
  EXPECT_EQ(u.Cocinar(), 2);
  Parts p = Split(u);
  EXPECT_EQ(p.scheme, "http");
  // "%45" decodes to "E" after lower-casing, so it keeps its case.
  EXPECT_EQ(p.user, "usEr");
  EXPECT_EQ(p.host, "www.example.com");
  EXPECT_EQ(p.path, "dir/A.htm");
  EXPECT_EQ(p.params, "p");
  EXPECT_EQ(p.query, "q=z");
  EXPECT_EQ(p.fragment, "f%");
  // The type was already lower-cased, so Cocinar leaves it as it was.
  EXPECT_EQ(p.type, "htm");
  CURLString empty;
  EXPECT_EQ(empty.Cocinar(), 0);
}

TEST(URLString, RandomBytesGiveOnlyDocumentedResults) {
  // A fixed seed makes the run repeat exactly.
  std::mt19937 rng(12345);
  const char alphabet[] = ":/@?#;%.Aa0zZ9\x80\xff ";
  for (int i = 0; i < 20000; ++i) {
    std::string url;
    int length = static_cast<int>(rng() % 40);
    for (int k = 0; k < length; ++k) {
      // Half the bytes come from the delimiter-heavy alphabet, half from any byte from 1 to 255,
      // so c_str never meets an embedded NUL.
      char c = (rng() % 2) ? alphabet[rng() % (sizeof(alphabet) - 1)]
                           : static_cast<char>(1 + rng() % 255);
      url += c;
    }
    CURLString u;
    int r = u.Create(url.c_str());
    ASSERT_TRUE(r == 0 || r == 1) << url;
    char small[5], path[64];
    // Small buffers exercise truncation; the results only need to stay within bounds.
    u.Host(small, sizeof(small));
    u.FileType(small, sizeof(small));
    int n = u.Path(path, sizeof(path));
    ASSERT_EQ(n, static_cast<int>(strlen(path)));
    ASSERT_TRUE(n == 0 || path[0] != '/') << url;
    ASSERT_EQ(std::string(path).find("//"), std::string::npos) << url;
    int c = u.Cocinar();
    ASSERT_TRUE(c >= 0 && c <= 2) << url;
    if (r == 1) {
      ASSERT_EQ(c, 0);
    }
    std::string part = url;
    int cp = CURLString::CocinarParte(&part[0]);
    ASSERT_TRUE(cp >= 0 && cp <= 2);
    // Decoding in place never lengthens the text.
    ASSERT_LE(strlen(part.c_str()), url.size());
  }
}
