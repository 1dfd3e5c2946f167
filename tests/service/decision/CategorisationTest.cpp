#include "service/decision/Categorisation.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "filter/rules/Request.h"
#include "filter/urldb/ListO.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/containers/Buf.h"
#include "foundation/containers/PtrList.h"
#include "tests/service/decision/ReferenceLookupUrl.h"
#include "tests/service/decision/SampleDaemon.h"

namespace {

class Categorisation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The administrator excludes a site of the built-in adult list and lists a casino
    // among the games.
    std::string games = klvtest::SampleSource() + "/files/juegosyesuser.edu";
    std::string text = CTempDir::Read(games) + "casino.example.org/*\n";
    m_extra.Write("juegos", text);
    daemon.Load();
    std::string dir = daemon.Path("files");
    ASSERT_TRUE(WriteAndReload(dir));
  }
  bool WriteAndReload(const std::string &dir) {
    FILE *f = fopen((dir + "/juegosyesuser.edu").c_str(), "w");
    if (!f) return false;
    fputs(CTempDir::Read(m_extra.File("juegos")).c_str(), f);
    fclose(f);
    f = fopen((dir + "/pornografianotuser.edu").c_str(), "w");
    if (!f) return false;
    fputs("adult.example.com/*\n", f);
    fclose(f);
    auto user = std::make_shared<CURLDatabaseO>();
    user->SetExpressionsStatus(true);
    if (!LoadURLDatabaseO(*daemon.Current()->categories, (dir + "/%suser.edu").c_str(), *user))
      return false;
    daemon.Replace([&](klv::filter::CTableSet &next) { next.user = user; });
    return true;
  }
  const CCategorySet &Categories() { return *daemon.Current()->categories; }
  struct Result {
    std::string names, text;
    CCategoryCause cause;
    CMask mask;
  };
  // With prepared, the look-up key is made ahead (PrepareCat), as the decisions do.
  Result Categorise(const char *url, char mode = '3', const char *content = nullptr,
                    bool prepared = false) {
    std::string data = content ? content : "";
    CRequest r(url, "u", "10.0.0.1", data.c_str(), static_cast<int>(data.size()));
    CMask mask;
    mask.SetAll();
    auto key = std::make_unique<CCatKey>();
    klv::filter::CDecisionTables::CView view(daemon.Tables());
    r.SetTables(view.Get());
    if (prepared) PrepareCat(&r, *view, *key);
    if (prepared)
      GetCat(&r, &mask, mode, *key);
    else
      GetCat(&r, &mask, mode);
    r.SetCat(mask);
    char text[1025];
    GetStringCategorias(&r, text);
    Result out;
    out.text = text;
    out.cause = r.GetCatCause();
    out.mask = mask;
    for (int i = 0; i < view->categories->Size(); ++i) {
      if (!mask.IsSet(i)) continue;
      char name[1024];
      view->categories->GetName(i, name);
      out.names += (out.names.empty() ? "" : "|") + std::string(name);
    }
    return out;
  }
  klvtest::CSampleDaemon daemon;
  CTempDir m_extra;
};

TEST_F(Categorisation, LayersAndTheirCauses) {
  struct Case {
    const char *url;
    char mode;
    const char *content;
    const char *names;
    const char *text;
  } cases[] = {
      // Built-in list and URL analyser, and the administrator's list of another category.
      {"http://casino.example.org/poker", '3', nullptr, "azar|juegos", "gambling-lg-au|games-lu"},
      // The administrator's exclusion wins over the built-in list.
      {"http://adult.example.com/index.html", '3', nullptr, "", "-"},
      {"http://www.adult.example.com/", '3', nullptr, "pornografia", "pornography-lg"},
      // A parent-domain hit of the built-in list.
      {"http://img.www.models.example.com/a.jpg", '3', nullptr, "modelos", "models-lgd"},
      // Mode '1': the databases add nothing, the content analyser decides.
      {"http://games.example.com/", '1', "porn xxx hardcore", "pornografia", "pornography-ac"},
      {"http://games.example.com/", '3', "porn xxx hardcore", "juegos", "games-lg"},
      // A search engine: what only the content analyser gave is dropped from the mask.
      {"http://search.example.com/?q=x", '2', "porn xxx hardcore", "buscadores",
       "search_engines-lg"},
      // A redirect-type URL: the carried URL (no scheme) is categorised too.
      {"http://translate.example.com/t?u=www.adult.example.com/page&hl=en", '3', nullptr,
       "pornografia|traductores", "pornography-lg|translators-lg"},
      {"no url at all", '3', nullptr, "", "-"},
  };
  for (const auto &c : cases)
    for (bool prepared : {false, true}) {
      Result r = Categorise(c.url, c.mode, c.content, prepared);
      EXPECT_EQ(r.names, c.names) << c.url << (prepared ? " (key made ahead)" : "");
      EXPECT_EQ(r.text, c.text) << c.url << (prepared ? " (key made ahead)" : "");
    }
  // The excluded category is in no cause mask.
  Result excluded = Categorise("http://adult.example.com/index.html");
  CMask porn = Categories().GetMask("pornografia");
  EXPECT_FALSE(static_cast<bool>(excluded.cause.GetLG() & porn));
  EXPECT_FALSE(static_cast<bool>(excluded.cause.GetLGD() & porn));
  EXPECT_FALSE(static_cast<bool>(excluded.cause.GetAU() & porn));
  // The search engine's content-analyser category stays in its cause.
  Result search = Categorise("http://search.example.com/?q=x", '2', "porn xxx hardcore");
  EXPECT_TRUE(static_cast<bool>(search.cause.GetAC() & porn));
}

TEST_F(Categorisation, TheExceptionsDatabaseByParentDomainOrExactly) {
  CURLDatabaseO &exceptions = *daemon.Current()->exceptions;
  exceptions.GetList().SetDomainSearch(true);
  exceptions.GetList().SetDomainSearchLen(3);
  CURLCoci entry;
  entry.Create("deep.example.net/*");
  CMask games = Categories().GetMask("juegos");
  exceptions.AddURL(entry, games, CMask());
  Result exact = Categorise("http://deep.example.net/x");
  EXPECT_EQ(exact.text, "games-lx");
  Result parent = Categorise("http://www.deep.example.net/x");
  EXPECT_EQ(parent.text, "games-lxd");
  EXPECT_FALSE(static_cast<bool>(parent.cause.GetLX() & games));
}

TEST_F(Categorisation, MostPriorCategoryAndTheOtherTexts) {
  CRequest r("http://x.example/a/setup.EXE?x=1", "u", "10.0.0.1", nullptr, 0);
  auto shown = daemon.Current();
  r.SetTables(shown.get());
  CMask m = Categories().GetMask("juegos") | Categories().GetMask("azar");
  r.SetCat(m);
  CBuf buf;
  buf.BufAlloc();
  GetMostPriorCategory(&r, buf);
  // azar stands before juegos in catpriority.txt.
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), "gambling");
  r.SetCat(CMask());
  buf.SetZero();
  GetMostPriorCategory(&r, buf);
  EXPECT_EQ(std::string(buf.GetBuffer(), buf.GetLength()), "-");

  char out[1024];
  GetStringGroups(&r, out, sizeof(out));
  EXPECT_STREQ(out, "-");
  char a[] = "alpha", b[] = "beta";
  CPtrList groups;
  groups.AddTail(a);
  groups.AddTail(b);
  r.SetGroups(&groups);
  GetStringGroups(&r, out, sizeof(out));
  EXPECT_STREQ(out, "alpha|beta");
  GetStringGroups(&r, out, 8);
  EXPECT_STREQ(out, "alpha|b");
  GetStringFile(&r, out, sizeof(out));
  EXPECT_STREQ(out, "-");
  GetFileTypeFromContent(&r, out);
  EXPECT_STREQ(out, "exe");

  // Content decides before the URL: a ZIP whose first member is an MP3.
  std::string zip = std::string("PK\x03\x04", 4) + std::string(22, '\0') +
                    std::string("\x07\0\0\0", 4) + "song.MP3" + std::string(64, 'z');
  zip[26] = 8;
  r.SetContentObject(&zip[0], static_cast<int>(zip.size()));
  GetFileTypeFromContent(&r, out);
  EXPECT_STREQ(out, "mp3");

  // A URL's type, lower-cased, within the 1,024 bytes of out however long it is.
  for (size_t n : {1u, 1022u, 1023u, 1024u, 3000u}) {
    std::string url = "http://x.example/f." + std::string(n, 'E');
    CRequest typed(url.c_str(), "u", "10.0.0.1", nullptr, 0);
    std::vector<char> text(1024 + 64, 'Z');
    GetFileTypeFromContent(&typed, text.data());
    size_t len = strnlen(text.data(), 1024);
    ASSERT_LT(len, 1024u) << n;
    EXPECT_EQ(std::string(text.data()), std::string(len, 'e')) << n;
    EXPECT_EQ(len, std::min<size_t>(strlen(typed.UrlParts().fileType), 1023)) << n;
    EXPECT_EQ(std::string(text.begin() + 1024, text.end()), std::string(64, 'Z')) << n;
  }
}

namespace {
// The groups text as it was made through a std::string, the reference of the direct one.
std::string ReferenceGroups(CPtrList *groups, int size) {
  if (size < 1) return "";
  if (size <= 1 || !groups || groups->IsEmpty()) return size >= 2 ? "-" : "";
  size_t room = static_cast<size_t>(size) - 1;
  std::string text;
  for (stPtrListNode *p = groups->GetHeadPosition(); p && text.size() < room;) {
    const char *g = static_cast<const char *>(groups->GetNext(p));
    if (!g) continue;
    if (!text.empty()) text += '|';
    text.append(g, 0, room > text.size() ? room - text.size() : 0);
  }
  if (text.size() > room) text.resize(room);
  return text.empty() ? "-" : text;
}
}  // namespace

// The groups text and its length, against the reference, for lists with empty and missing
// names and long names, cut at every size around them.
TEST(GroupsText, AsTheReferenceAtEveryCut) {
  std::string longName(1100, 'g');
  char a[] = "alpha", b[] = "beta", empty[] = "";
  std::vector<std::vector<char *>> lists = {
      {},
      {a},
      {empty},
      {empty, a},
      {a, empty, b},
      {nullptr, a, nullptr, b},
      {nullptr},
      {empty, empty},
      {a, b, &longName[0], a},
      {&longName[0], b},
  };
  CRequest r("http://x.example/", "u", "10.0.0.1", nullptr, 0);
  for (size_t l = 0; l < lists.size(); ++l) {
    CPtrList groups;
    for (char *g : lists[l]) groups.AddTail(g);
    r.SetGroups(&groups);
    for (int size : {1, 2, 3, 5, 6, 7, 11, 12, 13, 1022, 1023, 1100, 1200}) {
      std::vector<char> out(static_cast<size_t>(size), 'z');
      size_t n = GetStringGroups(&r, out.data(), size);
      std::string want = ReferenceGroups(&groups, size);
      EXPECT_EQ(std::string(out.data()), want) << "list " << l << " size " << size;
      EXPECT_EQ(n, want.size()) << "list " << l << " size " << size;
    }
  }
  r.SetGroups(nullptr);
  char out[8];
  EXPECT_EQ(GetStringGroups(&r, out, sizeof(out)), 1u);
  EXPECT_STREQ(out, "-");
}

// The lookup URL made from the request's split reads, in every accessor, as the key text
// parsed again: tricky URLs (escapes that decode into separators, upper case, '%', ':',
// '@', a trailing '*' or '.', ports, users, addresses, empty parts, long parts and texts)
// and random texts of the bytes the two parses care about.
TEST(LookupUrl, ReadsAsTheKeyParsedAgain) {
  auto expectSame = [](const std::string &url) {
    CRequest request(url.c_str(), "u", "10.0.0.1", nullptr, 0);
    CRequest reference(url.c_str(), "u", "10.0.0.1", nullptr, 0);
    std::unique_ptr<CURLCoci> got(new CURLCoci), want(new CURLCoci);
    bool made = klv::service::LookupUrl(request, *got);
    ASSERT_EQ(made, klvtest::ReferenceLookupUrl(reference, *want)) << url;
    if (made) {
      EXPECT_EQ(klvtest::DifferenceOf(*got, *want), "") << url;
    }
    // A split that says it decoded nothing vouches for its parts' bytes: the key made on
    // its word is the key made after looking at every byte.
    const CRequest::CUrlParts &split = request.UrlParts();
    if (split.ok && split.plain) {
      CURLCoci::CParts parts = {
          split.host,      split.hostLen, split.path,     split.pathLen,  split.params,
          split.paramsLen, split.query,   split.queryLen, split.hasQuery, false};
      std::unique_ptr<CURLCoci> checked(new CURLCoci), vouched(new CURLCoci);
      bool checkedMade = checked->CreateFromParts(parts, 1023);
      parts.plain = true;
      ASSERT_EQ(vouched->CreateFromParts(parts, 1023), checkedMade) << url;
      if (checkedMade) {
        EXPECT_EQ(klvtest::DifferenceOf(*vouched, *checked), "") << url;
      }
    }
  };
  const char *const urls[] = {
      "http://www.example.com/a/b/index.php?id=1",
      "http://example.com",
      "http://example.com/",
      "http://example.com?",
      "http://example.com/?",
      "http://example.com;p",
      "http://example.com/;p?q",
      "http://example.com/dir/",
      "http://example.com/dir/file.",
      "http://example.com/dir/.hidden",
      "http://example.com/a.b/c",
      "http://example.com/a/b.c.d?x.y",
      "HTTP://WWW.Example.COM/Dir/File.HTML?Q=A#Frag",
      "http://user:pw@example.com:8080/x",
      "http://user@example.com/x",
      "http://example.com:80",
      "http://10.0.0.1/x",
      "http://10.0.0.1:3128/",
      "http://[::1]:80/x",
      "http://[2001:db8::1]/x",
      "http://example.com./x",
      "http://example.com../x",
      "http://example.com/x*",
      "http://example.com/*",
      "http://example.com*",
      "http://example.com/x?*",
      "http://example.com/x;*",
      "http://example.com/x?a*b",
      "http://*.example.com/x",
      "http://example.com//a//b",
      "http://example.com/a%2Fb",
      "http://example.com/%2Fa",
      "http://example.com/a%3Bb?c",
      "http://example.com/a%3Fb",
      "http://example.com/a%23b",
      "http://example.com/a;b%3Fc",
      "http://example.com/a?b%23c",
      "http://example.com/a?b%25c",
      "http://example.com/a?b%2541",
      "http://example.com/a?b%41c",
      "http://example.com/a?b%zz",
      "http://example.com/%41%42",
      "http://ex%41mple.com/",
      "http://ex%3Aample.com/x",
      "http://ex%40ample.com/x",
      "http://ex%2Fample.com/x",
      "http://example.com%2E/x",
      "http://example.com%2E%2E/x",
      "http://%2A/x",
      "http://example.com/a%2A",
      "http://example.com/a%00b",
      "http://%00/x",
      "http://example.com/a?%00",
      "http://example.com/\xc3\xa9t\xc3\xa9",
      "http://exa mple.com/a b?c d",
      "example.com/x",
      "example.com",
      "//example.com/x",
      "http://",
      "http://@/",
      "http://a@b@example.com/x",
      "http://a:b@c@example.com:80/x",
      "http://example.com/a@b:c/d.e@f",
      "http://example.com/a;b;c?d;e?f/g:h@i#j#k",
      "http://example.com/a?b?c#d?e",
      "http://example.com:/x",
      "no url at all",
      "",
  };
  for (const char *url : urls) expectSame(url);
  // Long hosts, paths, parameters and queries: each part's cut, and the key's.
  for (int n : {20, 254, 255, 256, 300, 1000, 1022, 1023, 1100}) {
    std::string h(static_cast<size_t>(n), 'h');
    expectSame("http://" + h + "/x");
    expectSame("http://" + h);
    expectSame("http://a.com/" + h + "/b.c");
    expectSame("http://a.com/d/" + h + ".e");
    expectSame("http://a.com/d/e." + h);
    expectSame("http://a.com/x;" + h + "?y");
    expectSame("http://a.com/x?" + h);
    expectSame("http://a.com/" + std::string(static_cast<size_t>(n), '/') + "x");
    expectSame("http://" + std::string(static_cast<size_t>(n), '.') + "/x");
  }
  expectSame("http://" + std::string(1000, 'h') + "/" + std::string(100, 'p') + "?q");
  expectSame("http://a.com/" + std::string(1015, 'p') + "?" + std::string(10, 'q'));
  // Random texts of the characters either parse cares about.
  const char alphabet[] = ":/@?#;.%*aAzZ09 _-2F3BE%";
  uint32_t seed = 2468;
  for (int i = 0; i < 20000; ++i) {
    std::string url = i % 2 ? "http://" : "";
    seed = seed * 1103515245u + 12345u;
    int length = static_cast<int>((seed >> 8) % 24);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      url += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    expectSame(url);
  }
}

}  // namespace
