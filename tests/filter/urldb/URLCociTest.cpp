/*
 * Tests CURLCoci, which splits URL text into scheme, user, password, host, port, path, object,
 * file type, params, query and fragment. It builds a normalised key without scheme, user,
 * password, port or fragment, lowercased and then with percent escapes decoded once, so "%41"
 * becomes an upper-case 'A'. The helpers read an accessor into a buffer of kMaxText + 1 bytes. The
 * tests cover the key for worked inputs, the status of CocinarParte's decoding, host depth and
 * parent-domain cuts, field limits, and the wildcard, expression, file and root flags.
 * CreateFromParts is compared through DifferenceOf with Create on the joined text.
 */
#include "filter/urldb/URLCoci.h"

#include <gtest/gtest.h>
#include <string.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/filter/urldb/URLCociDifference.h"

namespace {

std::string Coci(const CURLCoci &u) {
  char buf[CURLCoci::kMaxText + 1];
  u.URLCoci(buf);
  return buf;
}

std::string NoSlash(const CURLCoci &u) {
  char buf[CURLCoci::kMaxText + 1];
  u.URLCociNoSlash(buf);
  return buf;
}

std::string Parent(const CURLCoci &u, int n) {
  char buf[CURLCoci::kMaxText + 1];
  u.URLCoci(buf, n);
  return buf;
}

// f is a pointer to a const accessor that writes into a char buffer, so one helper reads any part.
template <typename F>
std::string Part(const CURLCoci &u, F f) {
  char buf[CURLCoci::kMaxText + 1];
  (u.*f)(buf);
  return buf;
}

}  // namespace

TEST(URLCoci, WorkedNormalisations) {
  struct Case {
    const char *input, *coci;
    int status;  // of decoding the input text once
  } cases[] = {
      {"HTTP://U:P@H:8080/Dir/Page.HTML;s=1?Q=1#top", "h/dir/page.html;s=1?q=1", 0},
      {"x.y.z", "x.y.z/", 0},
      {"x.y.z/", "x.y.z/", 0},
      {"x.y.z*", "x.y.z/*", 0},
      {"x.y.z/*", "x.y.z/*", 0},
      {"x.y.z/p/*", "x.y.z/p/*", 0},
      {"x.y.z/?k", "x.y.z/?k", 0},
      {"x.y.z?k", "x.y.z?k/", 0},
      {"x.y.z/d.e/f", "x.y.z/d.e/f", 0},
      {"x.y.z/p%41q", "x.y.z/pAq", 1},
      {"x.y.z/p%4", "x.y.z/p%4", 2},
      {"x.y.z/f.tar.gz", "x.y.z/f.tar.gz", 0},
      {"x.y.z/%2541", "x.y.z/%41", 1},
      {"x.y.z/a?", "x.y.z/a?", 0},
      {"x.y.z/a#f?q", "x.y.z/a", 0},
      {"", "/", 0},
  };
  // Some keys in the table: a bare host gains a '/', a query straight after the host gets a '/'
  // appended ("x.y.z?k/"), a trailing '*' after the host is put behind a '/', and empty text
  // becomes "/".
  for (const auto &c : cases) {
    CURLCoci u;
    // Create returns 0 for every case here, even for a malformed escape such as "%4".
    EXPECT_EQ(u.Create(c.input), 0) << c.input;
    EXPECT_EQ(Coci(u), c.coci) << c.input;
    EXPECT_EQ(u.CociText(), std::string(c.coci)) << c.input;
    EXPECT_EQ(u.CociLen(), static_cast<int>(strlen(c.coci))) << c.input;
    // CocinarParte decodes in place, so it works on a writable copy of the input.
    std::string raw = c.input;
    EXPECT_EQ(CURLCoci::CocinarParte(&raw[0]), c.status) << c.input;
  }
}

TEST(URLCoci, CocinarStatus) {
  struct Case {
    const char *text, *decoded;
    int status;
  } cases[] = {
      {"abc", "abc", 0},     {"A%41b", "aAb", 1},  {"%4", "%4", 2},
      {"%zz%41", "%zzA", 2}, {"%2541", "%41", 1},  {"%", "%", 2},
      {"%0d%0a", "\r\n", 1}, {"%e9T", "\xe9t", 1}, {"", "", 0},
  };
  for (const auto &c : cases) {
    char buf[64];
    strcpy(buf, c.text);
    // The status is 0 when no escape was met and 1 when one was decoded. It is 2 when a '%' lacks
    // two hex digits, even if another escape decoded ("%zz%41"). Case folds before decoding, so
    // "A%41b" gives "aAb" and "%e9T" keeps the byte 0xe9 but lowers the 'T'.
    EXPECT_EQ(CURLCoci::CocinarParte(buf), c.status) << c.text;
    EXPECT_STREQ(buf, c.decoded) << c.text;
  }
}

TEST(URLCoci, CocinarReportsWorstStatusOfParts) {
  CURLCoci u;
  u.Create("x.y.z/p%41q");
  // Parts were decoded by Create; decoding the key again finds nothing left.
  EXPECT_EQ(u.Cocinar(), 0);
  u.Create("x.y.z/p%4");
  // The malformed "%4" is still in the key, so decoding it again reports 2 again.
  EXPECT_EQ(u.Cocinar(), 2);
  u.Create("x.y.z/%2541");
  EXPECT_EQ(u.Cocinar(), 1);  // %41 decodes a second time only through Cocinar
  // The second decoding changed the key itself: "%41" became "A".
  EXPECT_EQ(Coci(u), "x.y.z/A");
}

TEST(URLCoci, SplitsParts) {
  CURLCoci u;
  ASSERT_EQ(u.Create("HTTP://U:P@H:8080/Dir/Sub/Page.HTML;s=1?Q=1#top"), 0);
  EXPECT_EQ(Part(u, &CURLCoci::Scheme), "http");
  EXPECT_EQ(Part(u, &CURLCoci::User), "u");
  EXPECT_EQ(Part(u, &CURLCoci::Password), "p");
  EXPECT_EQ(Part(u, &CURLCoci::Host), "h");
  EXPECT_EQ(Part(u, &CURLCoci::Port), "8080");
  // Path holds the directories without the leading or trailing slash; the object and its file type
  // come apart below.
  EXPECT_EQ(Part(u, &CURLCoci::Path), "dir/sub");
  EXPECT_EQ(Part(u, &CURLCoci::Object), "page");
  EXPECT_EQ(Part(u, &CURLCoci::FileType), "html");
  EXPECT_EQ(Part(u, &CURLCoci::Params), "s=1");
  EXPECT_EQ(Part(u, &CURLCoci::Query), "q=1");
  EXPECT_EQ(Part(u, &CURLCoci::Fragment), "top");
  EXPECT_TRUE(u.isQuery());
  // URL keeps every part, the fragment included, in lower case.
  EXPECT_EQ(Part(u, &CURLCoci::URL), "http://u:p@h:8080/dir/sub/page.html;s=1?q=1#top");
}

TEST(URLCoci, HostGrammar) {
  struct Case {
    const char *input, *user, *password, *host, *port;
  } cases[] = {
      {"h", "", "", "h", ""},           {"h:80", "", "", "h", "80"},
      {"u@h", "u", "", "h", ""},        {"u@h:81", "u", "", "h", "81"},
      {"u:p@h", "u", "p", "h", ""},     {"u:p@h:82/x", "u", "p", "h", "82"},
      {"u:p:q@h", "u", "p:q", "h", ""}, {"ftp://a@b@c/", "a", "", "b@c", ""},
  };
  for (const auto &c : cases) {
    CURLCoci u;
    u.Create(c.input);
    EXPECT_EQ(Part(u, &CURLCoci::User), c.user) << c.input;
    EXPECT_EQ(Part(u, &CURLCoci::Password), c.password) << c.input;
    EXPECT_EQ(Part(u, &CURLCoci::Host), c.host) << c.input;
    EXPECT_EQ(Part(u, &CURLCoci::Port), c.port) << c.input;
  }
}

TEST(URLCoci, SameKeyWithoutSchemeUserPortFragmentOrCase) {
  const char *same[] = {"WWW.Ex.com/A/b.html", "http://www.ex.com/a/b.html",
                        "https://u:p@www.ex.com:443/a/b.html#frag", "www.ex.com:8080/a/%62.html",
                        "HTTP://user@WWW.EX.COM/a/b.HTML"};
  for (const char *s : same) {
    CURLCoci u;
    u.Create(s);
    // All five inputs give one key: scheme, user, password, port and fragment are dropped, case
    // folds, and "%62" decodes to 'b'.
    EXPECT_EQ(Coci(u), "www.ex.com/a/b.html") << s;
  }
}

TEST(URLCoci, SchemeOnlyWithinFirstTwentyCharacters) {
  CURLCoci u;
  u.Create("abcdefghijklmnopqrs://h/x");  // '/' at 20: no scheme
  EXPECT_EQ(Part(u, &CURLCoci::Scheme), "");
  EXPECT_EQ(Part(u, &CURLCoci::Host), "abcdefghijklmnopqrs");
  // Without a scheme, the text before ':' is the host and the empty port is dropped, which leaves
  // the doubled slash in the key.
  EXPECT_EQ(Coci(u), "abcdefghijklmnopqrs//h/x");
  u.Create("abcdefghijklmnopqr://h/x");  // '/' at 19: a scheme
  EXPECT_EQ(Part(u, &CURLCoci::Scheme), "abcdefghijklmnopqr");
  EXPECT_EQ(Part(u, &CURLCoci::Host), "h");
}

TEST(URLCoci, WildcardsAndExpressions) {
  struct Case {
    const char *input, *noSlash;
    bool expression;
    const char *url;
  } cases[] = {
      {"x.y.z*", "x.y.z*", true, "x.y.z*"},           {"x.y.z/*", "x.y.z/*", false, "x.y.z/*"},
      {"x.y.z/p/*", "x.y.z/p/*", false, "x.y.z/p/*"}, {"*.y.z/", "*.y.z/", true, "*.y.z/"},
      {"x.y.z/a*b", "x.y.z/a*b", true, "x.y.z/a*b"},  {"x.y.z/a", "x.y.z/a", false, "x.y.z/a"},
      {"x.y.z/a*", "x.y.z/a*", false, "x.y.z/a*"},
  };
  for (const auto &c : cases) {
    CURLCoci u;
    u.Create(c.input);
    // NoSlash leaves "x.y.z*" as given, where the key puts a '/' before the '*' (see the worked
    // cases).
    EXPECT_EQ(NoSlash(u), c.noSlash) << c.input;
    // A '*' that ends the path after a '/' or after other path characters is a plain wildcard. One
    // inside the path, in the host, or straight after the host makes an expression.
    EXPECT_EQ(u.IsExpression(), c.expression) << c.input;
    EXPECT_EQ(Part(u, &CURLCoci::URL), c.url) << c.input;
    // With a null buffer, URL returns the length without writing.
    EXPECT_EQ(u.URL(nullptr), static_cast<int>(strlen(c.url))) << c.input;
  }
}

TEST(URLCoci, HostDepthAndParentCuts) {
  CURLCoci u;
  u.Create("x.y.z/p");
  // "x.y.z" has depth 2, and HostDepthLen(n) is the length of the n-th label counted from the
  // right: 'z' at 0, 'x' at 2, and 0 past the depth.
  EXPECT_EQ(u.HostDepth(), 2);
  EXPECT_EQ(u.HostDepthLen(0), 1);
  EXPECT_EQ(u.HostDepthLen(2), 1);
  EXPECT_EQ(u.HostDepthLen(3), 0);
  // Parent(u, n) keeps the last n + 1 labels and the whole path. An n past the depth gives the
  // full key.
  EXPECT_EQ(Parent(u, 0), "z/p");
  EXPECT_EQ(Parent(u, 1), "y.z/p");
  EXPECT_EQ(Parent(u, 2), "x.y.z/p");
  EXPECT_EQ(Parent(u, 5), "x.y.z/p");
  EXPECT_EQ(u.URLCoci(nullptr, 0), u.CociLen());
  // CociParent returns the key from the cut at label 1 onwards.
  EXPECT_STREQ(u.CociParent(1), "y.z/p");

  u.Create("www.long.example.com/a.b/c");
  // Counted from the right, the labels are com(3), example(7), long(4), www(3). The dot in the
  // path "a.b" plays no part.
  EXPECT_EQ(u.HostDepthLen(1), 7);
  EXPECT_EQ(u.HostDepthLen(3), 3);
  EXPECT_EQ(Parent(u, 1), "example.com/a.b/c");
}

// The one-pass reading of the host's dots that the parent-domain look-ups use gives the
// depth and the cuts of HostDepth and CociParentOffset, for hosts with empty labels, a
// trailing dot, decoded dots, more labels than asked for, and none.
TEST(URLCoci, ParentOffsetsReadTheHostAsTheSingleQuestions) {
  const char *inputs[] = {"x.y.z/p",
                          "www.long.example.com/a.b/c",
                          "a..b/c",
                          ".a.b/",
                          "example.net./x",
                          "host/x",
                          "10.0.0.1/x",
                          "a%2eb%2Ec.d/e",
                          "a.b.c.d.e.f.g.h.i.j.k.l/m",
                          "http://u@a.b.c:8/",
                          ".",
                          "a.b?c.d"};
  std::vector<std::string> texts(std::begin(inputs), std::end(inputs));
  // Hosts of 1 to 20 characters with one or two dots (the same place twice: one) at every
  // place, and all dots.
  for (size_t length = 1; length <= 20; ++length) {
    for (size_t a = 0; a < length; ++a) {
      for (size_t b = a; b < length; ++b) {
        std::string host(length, 'h');
        host[a] = host[b] = '.';
        texts.push_back(host + "/p");
      }
    }
    texts.push_back(std::string(length, '.') + "/p");
  }
  for (const std::string &input : texts) {
    CURLCoci u;
    u.Create(input.c_str());
    // The slots are preset to -1, so any slot ParentOffsets leaves untouched shows up.
    int offsets[4] = {-1, -1, -1, -1};
    // ParentOffsets fills at most 4 offsets and returns the depth, which can be larger than 4.
    int depth = u.ParentOffsets(offsets, 4);
    EXPECT_EQ(depth, u.HostDepth()) << input;
    for (int n = 0; n < 4; n++) {
      if (n < depth)
        EXPECT_EQ(offsets[n], u.CociParentOffset(n)) << input << " " << n;
      else
        EXPECT_EQ(offsets[n], -1) << input << " " << n;
    }
  }
}

TEST(URLCoci, HostValidIP) {
  struct Case {
    const char *host;
    bool ip;
  } cases[] = {{"10.0.0.255", true},  {"10.0.0.256", false}, {"10.0.0", false},
               {"10.0.0.0.1", false}, {"1000.0.0.1", false}, {"", false},
               {"1..0.1", false},     {"1.2.3.4a", false},   {"001.2.3.4", true}};
  for (const auto &c : cases) {
    CURLCoci u;
    // "/x" is appended so that the whole case text is read as the host.
    u.Create((std::string(c.host) + "/x").c_str());
    // Leading zeros are accepted. A part above 255, three or five parts, an empty part or a
    // trailing letter is refused.
    EXPECT_EQ(u.IsHostValidIP(), c.ip) << c.host;
  }
}

TEST(URLCoci, FieldLimits) {
  CURLCoci u;
  std::string path(300, 'p');
  u.Create(("h/" + path + "/o").c_str());
  EXPECT_EQ(u.Path(nullptr), 255);
  // The path is cut to 255 characters and the key keeps the cut path in front of the object.
  EXPECT_EQ(Coci(u), "h/" + std::string(255, 'p') + "/o");

  std::string host(300, 'h');
  u.Create((host + ":123456789012345678901234567890/").c_str());
  EXPECT_EQ(u.Host(nullptr), 255);
  // The 30-digit port is cut to 23 characters.
  EXPECT_EQ(u.Port(nullptr), 23);

  std::string huge(5000, 'a');
  EXPECT_EQ(u.Create(huge.c_str()), 0);
  // URL keeps 4095 of the 5000 bytes, and the host in the key is cut to 255 before the appended
  // '/'.
  EXPECT_EQ(u.URL(nullptr), 4095);
  EXPECT_EQ(Coci(u), std::string(255, 'a') + "/");

  // Create on null returns 1 and leaves URL, key and host empty.
  EXPECT_EQ(u.Create(nullptr), 1);
  EXPECT_EQ(u.URL(nullptr), 0);
  EXPECT_EQ(u.URLCoci(nullptr), 0);
  EXPECT_EQ(u.Host(nullptr), 0);
}

TEST(URLCoci, QueryInsideFragmentSetsNoFlag) {
  CURLCoci u;
  u.Create("h/a#x?y");
  // A '?' after the '#' belongs to the fragment and does not set the query flag.
  EXPECT_FALSE(u.isQuery());
  EXPECT_EQ(Part(u, &CURLCoci::Fragment), "x?y");
  u.Create("h/a;p#x?y");
  EXPECT_FALSE(u.isQuery());
  EXPECT_EQ(Part(u, &CURLCoci::Params), "p");
  u.Create("h/a;p?q#f");
  EXPECT_TRUE(u.isQuery());
  // A query before the fragment sets the flag, and the key keeps the params and the query.
  EXPECT_EQ(Coci(u), "h/a;p?q");
}

TEST(URLCoci, FileTextAndRoot) {
  struct Case {
    const char *input;
    bool text, root;
  } cases[] = {{"h/a.php", true, false},    {"h/a.HTML", true, false}, {"h/a.jsp", false, false},
               {"h/index.htm", true, true}, {"h/", false, true},       {"h/main.jsp", false, true},
               {"h/a.tar.js", true, false}, {"h/js", false, false}};
  for (const auto &c : cases) {
    CURLCoci u;
    u.Create(c.input);
    EXPECT_EQ(u.isFileText(), c.text) << c.input;
    EXPECT_EQ(u.isRoot(), c.root) << c.input;
  }
}

TEST(URLCoci, RootContainedUrlAndPathDepth) {
  CURLCoci u;
  u.Create("h/a/b/c.html");
  // root() returns a new value, held by unique_ptr here, whose key is the directory followed by
  // '*'.
  std::unique_ptr<CURLCoci> r(u.root());
  EXPECT_EQ(Coci(*r), "h/a/b/*");
  EXPECT_EQ(u.PathDepth(), 3);

  u.Create("t.com/go?u=http://other.com/x&l=en");
  std::unique_ptr<CURLCoci> in(u.getContainedURL());
  ASSERT_TRUE(in);
  // The URL carried in the query comes out as its own normalised value.
  EXPECT_EQ(Coci(*in), "other.com/x");
  u.Create("t.com/plain?u=1");
  // A query that carries no URL gives null.
  EXPECT_EQ(u.getContainedURL(), nullptr);

  CURLCoci e;
  // PathDepth is -1 before any Create, and 0 for a path-only text.
  EXPECT_EQ(e.PathDepth(), -1);
  e.Create("/x");
  EXPECT_EQ(e.PathDepth(), 0);
}

TEST(URLCoci, ContainsAndContained) {
  CURLCoci wild, sub, other, exact;
  wild.Create("h/d/*");
  sub.Create("h/d/*/x");  // not a continuation: it starts with the '*' text
  other.Create("h/dx");
  exact.Create("h/d/");
  EXPECT_FALSE(wild.Contains(other));
  EXPECT_TRUE(exact.Contains(exact));
  EXPECT_FALSE(exact.Contains(wild));
  EXPECT_TRUE(exact.Contained(exact));
  CURLCoci w2;
  w2.Create("h/d/*");
  // A wildcard contains an equal wildcard, while an exact directory does not contain the wildcard
  // of that directory.
  EXPECT_TRUE(wild.Contains(w2));
  EXPECT_TRUE(w2.Contained(wild));
  // numstrchr counts the occurrences of the character: two dots in "a.b.c".
  EXPECT_EQ(numstrchr("a.b.c", '.'), 2);
}

// Random bytes never crash the parser nor write outside its fields (run under ASan).
TEST(URLCoci, RandomBytesAreSafe) {
  std::mt19937 rng(12345);
  // The alphabet mixes every separator Create looks for with '%', '*', whitespace, controls and
  // high bytes.
  const char alphabet[] = "abcXYZ019:/@?#;%*.&-_ \t\x01\x7f\x80\xff";
  for (int iter = 0; iter < 3000; iter++) {
    // Every tenth text may reach 6,000 bytes, past the field limits; the others stay under 300.
    int len = static_cast<int>(rng() % (iter % 10 == 0 ? 6000 : 300));
    std::string s;
    for (int i = 0; i < len; i++) {
      char c = (rng() % 3 == 0) ? static_cast<char>(rng() % 255 + 1)
                                : alphabet[rng() % (sizeof(alphabet) - 1)];
      s += c;
    }
    CURLCoci u;
    // Create returns 0 for any non-null text, and the key stays within kMaxText with no embedded
    // NUL.
    ASSERT_EQ(u.Create(s.c_str()), 0);
    ASSERT_LE(u.CociLen(), CURLCoci::kMaxText);
    ASSERT_EQ(static_cast<int>(strlen(u.CociText())), u.CociLen());
    char buf[CURLCoci::kMaxText + 1];
    // n runs to 9, past the depth of most random hosts, to reach the "past the depth" answers.
    for (int n = 0; n < 10; n++) {
      int l = u.URLCoci(buf, n);
      ASSERT_EQ(static_cast<int>(strlen(buf)), l);
      u.HostDepthLen(n);
    }
    u.URLCociNoSlash(buf);
    u.IsExpression();
    u.IsHostValidIP();
    u.Cocinar();
    std::unique_ptr<CURLCoci> r(u.root());
    std::unique_ptr<CURLCoci> c(u.getContainedURL());
  }
}

// A value made from parts already split is the value Create makes of their text, or none
// when Create would read the text otherwise.
TEST(URLCoci, FromPartsOnlyAsCreateReadsTheirText) {
  struct Case {
    const char *host, *path, *params, *query;
    bool hasQuery;
    int maxLen;
    bool made;
  } cases[] = {
      {"www.example.com", "a/b/index.php", "", "id=1", true, 1023, true},
      {"example.com", "", "", "", false, 1023, true},
      {"example.com", "", "", "", true, 1023, true},
      {"example.com", "", "p", "", false, 1023, true},
      {"example.com", "", "", "q", false, 1023, true},
      {"example.com", "dir/", "", "", false, 1023, true},
      {"example.com", "dir/file.", "", "", false, 1023, true},
      // Paths whose last dot the normalised text drops or keeps.
      {"example.com", ".", "", "", false, 1023, true},
      {"example.com", "file.", "p", "q", true, 1023, true},
      {"example.com", "a//b.c", "", "", false, 1023, true},
      {"example.com", ".hidden", "", "", false, 1023, true},
      {"example.com", "a.b/.", "", "", true, 1023, true},
      {"example.com", "a.b/c", "x;y", "q?r;s/t:u@v", true, 1023, true},
      {"10.0.0.1", "x", "", "", false, 1023, true},
      {"*.example.com", "a*b", "", "", false, 1023, true},
      {"h\xc3\xa9 \t", "\xff", "", "", false, 1023, true},
      {"example.com", "x", "", "", false, 15, true},
      // The text too long.
      {"example.com", "x", "", "", false, 12, false},
      {"example.com", "", "", "", false, 10, false},
      // Upper case or '%' in any part.
      {"Example.com", "x", "", "", false, 1023, false},
      {"example.com", "X", "", "", false, 1023, false},
      {"example.com", "x", "P", "", false, 1023, false},
      {"example.com", "x", "", "Q", true, 1023, false},
      {"example.com", "x", "", "%41", true, 1023, false},
      {"example.com%", "x", "", "", false, 1023, false},
      // The bytes next to the letters are no upper case; a byte past many others counts.
      {"example.com", "a@[`{", "", "", false, 1023, true},
      {"example.com", "a@[`{Z", "", "", false, 1023, false},
      {"example.com", "x", "", "0123456789abcdefghijklmnopqrstuvwxyz0123456789A", true, 1023,
       false},
      {"a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z:8", "x", "", "", false, 1023, false},
      // A host Create reads otherwise.
      {"", "x", "", "", false, 1023, false},
      {"example.com.", "x", "", "", false, 1023, false},
      {"example.com:80", "x", "", "", false, 1023, false},
      {"user@example.com", "x", "", "", false, 1023, false},
      {"example.com/y", "x", "", "", false, 1023, false},
      // The separators where the part's own parse would end it.
      {"example.com", "/x", "", "", false, 1023, false},
      {"example.com", "a#b", "", "", false, 1023, false},
      {"example.com", "a;b", "", "", false, 1023, false},
      {"example.com", "a?b", "", "", false, 1023, false},
      {"example.com", "a", "b#c", "", false, 1023, false},
      {"example.com", "a", "b?c", "", false, 1023, false},
      {"example.com", "a", "", "b#c", true, 1023, false},
      // A trailing '*' (a wildcard to Create), whichever part ends the text.
      {"example.com*", "", "", "", false, 1023, false},
      {"example.com", "x*", "", "", false, 1023, false},
      {"example.com", "x", "y*", "", false, 1023, false},
      {"example.com", "x", "", "y*", true, 1023, false},
  };
  for (const Case &c : cases) {
    // The parts come as text and length pairs for host, path, params and query, followed by
    // whether a query is present.
    CURLCoci::CParts parts = {
        c.host,    static_cast<int>(strlen(c.host)),   c.path,  static_cast<int>(strlen(c.path)),
        c.params,  static_cast<int>(strlen(c.params)), c.query, static_cast<int>(strlen(c.query)),
        c.hasQuery};
    std::string text = c.host;
    bool query = c.hasQuery || c.query[0];
    // The joined text puts '/' after the host whenever anything follows it, ';' before non-empty
    // params, and '?' when a query is flagged or non-empty.
    if (c.path[0] || c.params[0] || query) text += "/" + std::string(c.path);
    if (c.params[0]) text += ";" + std::string(c.params);
    if (query) text += "?" + std::string(c.query);
    std::unique_ptr<CURLCoci> made(new CURLCoci), want(new CURLCoci);
    // made starts as another value, so a refused call must leave it unchanged; want is then made
    // the same way.
    made->Create("before.example/kept");
    // maxLen bounds the text: "example.com/x" has 13 bytes and is made with 15 but refused with
    // 12. "example.com" alone is read as "example.com/", 12 bytes, and refused with 10.
    ASSERT_EQ(made->CreateFromParts(parts, c.maxLen), c.made) << text;
    want->Create(c.made ? text.c_str() : "before.example/kept");
    EXPECT_EQ(klvtest::DifferenceOf(*made, *want), "") << text;
  }
  // A part holding a NUL within its length is refused, whichever part it is.
  for (int part = 0; part < 4; ++part) {
    // The array holds 3 bytes before its terminator, with a NUL in the middle, and the length
    // passed below is 3.
    const char withNul[] = "a\0b";
    const char *texts[4] = {"h.example", "x", "p", "q"};
    int lengths[4] = {9, 1, 1, 1};
    // One part at a time is swapped for the NUL text, so each part's check is reached.
    texts[part] = withNul;
    lengths[part] = 3;
    CURLCoci::CParts parts = {texts[0],   lengths[0], texts[1],   lengths[1], texts[2],
                              lengths[2], texts[3],   lengths[3], true};
    std::unique_ptr<CURLCoci> made(new CURLCoci), want(new CURLCoci);
    made->Create("before.example/kept");
    EXPECT_FALSE(made->CreateFromParts(parts, CURLCoci::kMaxText)) << part;
    want->Create("before.example/kept");
    EXPECT_EQ(klvtest::DifferenceOf(*made, *want), "") << part;
  }
  // Parts whose split vouches for their bytes: only an '@' of the host is still looked
  // for; the rest are taken as Create reads their text.
  const struct {
    const char *host, *path, *params, *query;
    bool made;
  } vouched[] = {
      {"example.com", "a@b:c/d.e", "p@q:r;s", "t;u/v:w@x?y", true},
      {"10.0.0.1", "", "", "", true},
      {"h\xc3\xa9", "\xff.\x01", "", "", true},
      {"user@example.com", "x", "", "", false},
      {"example.com@", "", "", "", false},
      {"@", "x", "", "q", false},
  };
  for (const auto &c : vouched) {
    // The last field marks the parts as already split. Then only an '@' in the host refuses the
    // parts, and ';', '?', ':' and '@' elsewhere are taken as Create reads the joined text.
    CURLCoci::CParts parts = {c.host,
                              static_cast<int>(strlen(c.host)),
                              c.path,
                              static_cast<int>(strlen(c.path)),
                              c.params,
                              static_cast<int>(strlen(c.params)),
                              c.query,
                              static_cast<int>(strlen(c.query)),
                              c.query[0] != '\0',
                              true};
    std::string text = c.host;
    if (c.path[0] || c.params[0] || c.query[0]) text += "/" + std::string(c.path);
    if (c.params[0]) text += ";" + std::string(c.params);
    if (c.query[0]) text += "?" + std::string(c.query);
    std::unique_ptr<CURLCoci> made(new CURLCoci), want(new CURLCoci);
    made->Create("before.example/kept");
    ASSERT_EQ(made->CreateFromParts(parts, CURLCoci::kMaxText), c.made) << text;
    want->Create(c.made ? text.c_str() : "before.example/kept");
    EXPECT_EQ(klvtest::DifferenceOf(*made, *want), "") << text;
  }
  // Long parts are cut as Create cuts them.
  for (int n : {255, 256, 600}) {
    std::string path = "d/" + std::string(static_cast<size_t>(n), 'p') + "/o." +
                       std::string(static_cast<size_t>(n), 'e');
    std::string query(static_cast<size_t>(n), 'q'), params(static_cast<size_t>(n), 'r');
    CURLCoci::CParts parts = {
        "h.example",   9, path.c_str(), static_cast<int>(path.size()), params.c_str(), n,
        query.c_str(), n, true};
    std::unique_ptr<CURLCoci> made(new CURLCoci), want(new CURLCoci);
    ASSERT_TRUE(made->CreateFromParts(parts, CURLCoci::kMaxText));
    // want comes from Create on the joined text, so both values must have cut the long parts in
    // the same places.
    want->Create(("h.example/" + path + ";" + params + "?" + query).c_str());
    EXPECT_EQ(klvtest::DifferenceOf(*made, *want), "") << n;
  }
}
