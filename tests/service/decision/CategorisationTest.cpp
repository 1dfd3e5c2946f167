#include "service/decision/Categorisation.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "filter/categories/CategorySet.h"
#include "filter/rules/Request.h"
#include "filter/urldb/ListO.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/containers/Buf.h"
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
    return LoadURLDatabaseO(g_CategorySet, (dir + "/%suser.edu").c_str(), g_URLDatabaseUser);
  }
  struct Result {
    std::string names, text;
    CCategoryCause cause;
    CMask mask;
  };
  Result Categorise(const char *url, char mode = '3', const char *content = nullptr) {
    std::string data = content ? content : "";
    CRequest r(url, "u", "10.0.0.1", data.c_str(), static_cast<int>(data.size()));
    CMask mask;
    mask.SetAll();
    CReadLock tables(klv::filter::g_DecisionTables);
    GetCat(&r, &mask, mode);
    r.SetCat(mask);
    char text[1025];
    GetStringCategorias(&r, text);
    Result out;
    out.text = text;
    out.cause = r.GetCatCause();
    out.mask = mask;
    for (int i = 0; i < g_CategorySet.Size(); ++i) {
      if (!mask.IsSet(i)) continue;
      char name[1024];
      g_CategorySet.GetName(i, name);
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
  for (const auto &c : cases) {
    Result r = Categorise(c.url, c.mode, c.content);
    EXPECT_EQ(r.names, c.names) << c.url;
    EXPECT_EQ(r.text, c.text) << c.url;
  }
  // The excluded category is in no cause mask.
  Result excluded = Categorise("http://adult.example.com/index.html");
  CMask porn = g_CategorySet.GetMask("pornografia");
  EXPECT_FALSE(static_cast<bool>(excluded.cause.GetLG() & porn));
  EXPECT_FALSE(static_cast<bool>(excluded.cause.GetLGD() & porn));
  EXPECT_FALSE(static_cast<bool>(excluded.cause.GetAU() & porn));
  // The search engine's content-analyser category stays in its cause.
  Result search = Categorise("http://search.example.com/?q=x", '2', "porn xxx hardcore");
  EXPECT_TRUE(static_cast<bool>(search.cause.GetAC() & porn));
}

TEST_F(Categorisation, TheExceptionsDatabaseByParentDomainOrExactly) {
  g_URLDatabaseExcep.GetList().SetDomainSearch(true);
  g_URLDatabaseExcep.GetList().SetDomainSearchLen(3);
  CURLCoci entry;
  entry.Create("deep.example.net/*");
  CMask games = g_CategorySet.GetMask("juegos");
  g_URLDatabaseExcep.AddURL(entry, games, CMask());
  Result exact = Categorise("http://deep.example.net/x");
  EXPECT_EQ(exact.text, "games-lx");
  Result parent = Categorise("http://www.deep.example.net/x");
  EXPECT_EQ(parent.text, "games-lxd");
  EXPECT_FALSE(static_cast<bool>(parent.cause.GetLX() & games));
}

TEST_F(Categorisation, MostPriorCategoryAndTheOtherTexts) {
  CRequest r("http://x.example/a/setup.EXE?x=1", "u", "10.0.0.1", nullptr, 0);
  CMask m = g_CategorySet.GetMask("juegos") | g_CategorySet.GetMask("azar");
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
}

}  // namespace
