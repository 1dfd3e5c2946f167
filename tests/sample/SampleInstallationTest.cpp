// The sample installation (sample/ of the source tree) loads through the engine's own
// loaders in the daemon's start-up order, and the loaded engine answers requests end to
// end: URL normalised and categorised through the three URL databases, the analysers
// and the carried-URL patterns, then decided by the rules of etc/kelvane.conf.
// The generated files (files/list.crp, etc/catpriority.txt) must match their sources:
// scripts/make-sample.sh rebuilds them.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "filter/analysis/Analisis.h"
#include "filter/blocking/Blockings.h"
#include "filter/categories/BMCategoryMap.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/categories/FileSet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Request.h"
#include "filter/skype/Skype.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crp/Packer.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/URLString.h"
#include "tests/support/CatPackage.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string SourceDir() {
  const char *env = getenv("KLV_SOURCE_DIR");
  return std::string(env && *env ? env : KLV_SOURCE_DIR) + "/sample";
}

std::string ReadAll(const std::string &path) {
  return CTempDir::Read(path);
}

std::vector<std::string> NonEmptyLines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Local times of the clock (TZ=UTC in every test): a school morning and a Saturday.
const time_t kMonday1000 = 1678701600;    // Mon 13 Mar 2023 10:00:00
const time_t kSaturday1000 = 1679133600;  // Sat 18 Mar 2023 10:00:00

// The decision tables the test loads, as the daemon's start-up does.
klv::filter::CTableSet g_sample;

class SampleInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    m_inst = m_tmp.Path() + "/kelvane";
    fs::copy(SourceDir(), m_inst, fs::copy_options::recursive);
    m_installDir.reset(new CScopedInstallDir(m_inst));
    KlvSetClock(kSaturday1000);
    LoadLikeTheDaemon();
  }

  void TearDown() override {
    Unload();
    m_installDir.reset();
    KlvResetClock();
  }

  void Unload() { g_sample = klv::filter::CTableSet(); }

  std::string Path(const std::string &relative) const { return m_inst + "/" + relative; }

  // The filtering engine's part of the daemon's start-up, in its order.
  void LoadLikeTheDaemon() {
    std::string pkg = Path("files/list.crp");
    g_sample.categories = std::make_shared<CCategorySet>();
    g_sample.priority = std::make_shared<CCategorySet>();
    g_sample.general = std::make_shared<CURLDatabaseO>();
    g_sample.exceptions = std::make_shared<CURLDatabaseO>();
    g_sample.user = std::make_shared<CURLDatabaseO>();
    g_sample.fileTypes = std::make_shared<CFileSet>();
    ASSERT_TRUE(LoadCategorySetExFromCRP(pkg.c_str(), "categoryex.edu",
                                         Path("files/categoryuserex.edu").c_str(),
                                         (*g_sample.categories)));
    ASSERT_TRUE(LoadURLDatabaseOFromCRP((*g_sample.categories), pkg.c_str(), (*g_sample.general)));
    g_sample.content = std::make_shared<CAnalisis>();
    g_sample.url = std::make_shared<CAnalisis>();
    m_contentLoaded = g_sample.content->LoadFromCRP(&pkg[0], const_cast<char *>("multicrp.ana"));
    m_urlLoaded = g_sample.url->LoadFromCRP(&pkg[0], const_cast<char *>("multiurlcrp.ana"));
    ASSERT_TRUE(LoadFileSet(Path("etc/files.conf").c_str(), (*g_sample.fileTypes)));
    g_sample.rules = std::make_shared<CPerfiles>(g_sample.categories);
    ASSERT_TRUE(g_sample.rules->Load());
    ASSERT_EQ(klv::filter::RemoveRulesOfMissingCategories(*g_sample.rules), 0);
    (*g_sample.user).SetExpressionsStatus(true);
    (*g_sample.user).GetList().setIncrem(1000, 100);
    ASSERT_TRUE(LoadURLDatabaseO((*g_sample.categories), Path("files/%suser.edu").c_str(),
                                 (*g_sample.user)));
    (*g_sample.exceptions).Create((*g_sample.categories).Size());
    ASSERT_TRUE(
        LoadCategorySet(Path("etc/catpriority.txt").c_str(), nullptr, (*g_sample.priority)));
    ASSERT_TRUE(g_Skype.Load(Path("etc/skype.conf").c_str()));
    ASSERT_TRUE(LoadBMCategories((*g_sample.categories), m_inst.c_str()));
    ASSERT_TRUE(setupBlocking());
  }

  CMask Mask(const char *name) const { return (*g_sample.categories).GetMask(name); }

  // The categories of the analyser codes that name one (0 azar, 15 modelos, 19 pornografia).
  static CMask AnalyserMask(const char *codes, int n) {
    CMask m;
    for (int i = 0; i < n; ++i) {
      int code = static_cast<unsigned char>(codes[i]);
      const char *name = code == 0    ? "azar"
                         : code == 15 ? "modelos"
                         : code == 19 ? "pornografia"
                                      : nullptr;
      if (name) m |= (*g_sample.categories).GetMask(name);
    }
    return m;
  }

  // Categories of one request as the decision service finds them: the URL analyser (and,
  // for a response with content, the content analyser), the three databases in layers, the
  // content analyser left out for search-type categories, then the URL carried by a
  // redirect-type category.
  CMask Categorise(const char *url, CMask *analyser = nullptr, const char *content = nullptr) {
    CMask au, ac;
    {
      char codes[CAnalisis::kCodesSize];
      au = AnalyserMask(codes, g_sample.url->analizer_url(const_cast<char *>(url), codes));
      if (content)
        ac = AnalyserMask(codes, g_sample.content->analizer_content_y_url(url, content, codes));
    }
    if (analyser) *analyser = au | ac;
    CMask mask = au | ac;
    std::string key;
    if (LookupKey(url, key)) {
      CURLCoci coci;
      coci.Create(key.c_str());
      mask = Layers(coci, au | ac);
      if ((*g_sample.categories).InType(mask, CAT_SEARCH)) mask = Layers(coci, au);
      if ((*g_sample.categories).InType(mask, CAT_REDIRECT)) {
        char carried[1024] = "";
        if ((*g_sample.user).ExtractUrl(coci, carried, sizeof carried) ||
            (*g_sample.exceptions).ExtractUrl(coci, carried, sizeof carried) ||
            (*g_sample.general).ExtractUrl(coci, carried, sizeof carried)) {
          std::string full =
              strncmp(carried, "http://", 7) == 0 ? carried : std::string("http://") + carried;
          CURLCoci inner;
          inner.Create(full.c_str());
          mask |= Layers(inner, CMask());
        }
      }
    }
    return mask;
  }

  // Host, "/" path, ";" parameters, "?" query of the normalised URL.
  static bool LookupKey(const char *url, std::string &key) {
    CURLString parts;
    if (parts.Create(url) != 0) return false;
    parts.Cocinar();
    char host[1024], path[1024], params[1024], query[1024];
    parts.Host(host, sizeof host);
    parts.Path(path, sizeof path);
    parts.Params(params, sizeof params);
    parts.Query(query, sizeof query);
    key = host;
    if (!key.empty() && key.back() == '.') key.pop_back();
    size_t hostLen = key.size();
    if (*path) key += std::string("/") + path;
    if (*params) key += std::string(key.size() == hostLen ? "/;" : ";") + params;
    if (*query || parts.HayQuery()) key += std::string(key.size() == hostLen ? "/?" : "?") + query;
    return true;
  }

  static CMask Layers(const CURLCoci &url, CMask analysers) {
    CMask gy, gn, gyd, gnd, xy, xn, xyd, xnd, uy, un;
    (*g_sample.general).CheckURL(url, gy, gn, &gyd, &gnd);
    (*g_sample.exceptions).CheckURL(url, xy, xn, &xyd, &xnd);
    (*g_sample.user).CheckURL(url, uy, un);
    return (((((gy | analysers) & !gn) | xy) & !xn) | uy) & !un;
  }

  struct Verdict {
    int allow;
    std::string rule;
    CMask categories;
  };

  Verdict Decide(const char *url, const char *ip = "198.51.100.7", const char *user = "alumno",
                 const char *content = nullptr) {
    CRequest request(url, user, ip, nullptr, 0);
    request.SetTables(&g_sample);
    request.SetCat(Categorise(url, nullptr, content));
    char name[1024] = "";
    int allow = g_sample.rules->Allow(request, name);
    // The decision service counts every denial for repeated-attempt blocking, which the
    // sample installation leaves off: nobody ever gets blocked.
    if (!allow) g_Blockings.Add(request);
    EXPECT_FALSE(g_Blockings.IsBlocked(request)) << url;
    return {allow, name, request.cat};
  }

  CTempDir m_tmp;
  std::string m_inst;
  std::unique_ptr<CScopedInstallDir> m_installDir;
  int m_contentLoaded = 0;
  int m_urlLoaded = 0;
};

std::string Names(CMask m) {
  std::string out;
  for (int i = 0; i < (*g_sample.categories).Size(); ++i) {
    if (!m.IsSet(i)) continue;
    char name[1024];
    (*g_sample.categories).GetName(i, name);
    out += (out.empty() ? "" : "|") + std::string(name);
  }
  return out;
}

TEST_F(SampleInstallation, PackageIsSoundAndHoldsItsSourcesLineForLine) {
  Packer packer;
  EXPECT_TRUE(packer.check(Path("files/list.crp").c_str()));

  CatPackageDump dump;
  ASSERT_TRUE(CatReadPackage(Path("files/list.crp"), dump));
  std::vector<std::string> sources;
  for (const auto &entry : fs::directory_iterator(SourceDir() + "/src/list"))
    sources.push_back(entry.path().filename().string());
  std::vector<std::string> index = dump.index;
  std::sort(sources.begin(), sources.end());
  std::sort(index.begin(), index.end());
  EXPECT_EQ(index, sources) << "run scripts/make-sample.sh after changing sample/src/list";
  ASSERT_EQ(dump.sections.size(), dump.index.size());
  EXPECT_EQ(dump.index.front(), "categoryex.edu");
  for (size_t i = 0; i < dump.index.size(); ++i) {
    std::string src = SourceDir() + "/src/list/" + dump.index[i];
    EXPECT_EQ(dump.sections[i], NonEmptyLines(ReadAll(src))) << dump.index[i];
    EXPECT_EQ(dump.counts[i], std::to_string(dump.sections[i].size())) << dump.index[i];
  }
  EXPECT_EQ(m_contentLoaded, 1);
  EXPECT_EQ(m_urlLoaded, 1);
}

TEST_F(SampleInstallation, CategoriesCarryTheirLanguagesTypesAndPriority) {
  struct Case {
    const char *name, *english;
    uint32_t types;
  } cases[] = {
      {"pornografia", "pornography", CAT_CONTENT},
      {"azar", "gambling", CAT_CONTENT},
      {"modelos", "models", CAT_CONTENT},
      {"juegos", "games", CAT_CONTENT},
      {"traductores", "translators", CAT_CONTENT | CAT_REDIRECT},
      {"buscadores", "search_engines", CAT_CONTENT | CAT_SEARCH},
      {"educacion", "education", CAT_CONTENT | CAT_WHITE},
  };
  ASSERT_EQ((*g_sample.categories).Size(), 7);
  EXPECT_EQ((*g_sample.categories).GetUserCat(), 0);
  ASSERT_EQ((*g_sample.categories).GetLangCount(), 7);
  const char *langs[] = {"esp", "eng", "fra", "deu", "eus", "ita", "por"};
  for (int i = 0; i < 7; ++i) {
    char lang[1024];
    ASSERT_TRUE((*g_sample.categories).GetLang(i, lang));
    EXPECT_STREQ(lang, langs[i]);
  }
  for (int i = 0; i < 7; ++i) {
    const Case &c = cases[i];
    char name[1024], text[1024];
    (*g_sample.categories).GetName(i, name);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ((*g_sample.categories).GetTypes(i), c.types) << c.name;
    EXPECT_GT((*g_sample.categories).GetTranslatedCategory("eng", c.name, text), 0) << c.name;
    EXPECT_STREQ(text, c.english);
    // The priority file lists the same categories, in the same order, with the same texts.
    (*g_sample.priority).GetName(i, name);
    EXPECT_STREQ(name, c.name);
    EXPECT_GT((*g_sample.priority).GetTranslatedCategory("eng", c.name, text), 0) << c.name;
    EXPECT_STREQ(text, c.english);
  }
  EXPECT_EQ((*g_sample.priority).Size(), 7);
  EXPECT_EQ((*g_sample.priority).GetLangCount(), 7);
}

// The generated catpriority.txt is exactly what StoreCatPriority writes for the package's
// categories, and every hand-written settings file is in its writer's own form: loading
// and storing it again gives the same bytes.
TEST_F(SampleInstallation, SettingsFilesAreInTheirWritersForm) {
  std::string out = m_tmp.File("catpriority.txt");
  ASSERT_TRUE(StoreCatPriority(out.c_str(), (*g_sample.categories)));
  EXPECT_EQ(ReadAll(out), ReadAll(SourceDir() + "/etc/catpriority.txt"))
      << "run scripts/make-sample.sh after changing the categories";

  std::string rules = ReadAll(Path("etc/kelvane.conf"));
  ASSERT_TRUE(g_sample.rules->SetOptionAction("AllowAll", true));  // rewrites the rule file
  EXPECT_EQ(ReadAll(Path("etc/kelvane.conf")), rules);
  EXPECT_EQ(g_sample.rules->GetCount(), 5);

  out = m_tmp.File("blocking.conf");
  ASSERT_TRUE(StoreBlockingConfig(out.c_str(), g_BlockingConfig));
  EXPECT_EQ(ReadAll(out), ReadAll(Path("etc/blocking.conf")));
  EXPECT_EQ(g_BlockingConfig.GetBlockingType(), 0);
  EXPECT_GT(g_BlockingConfig.GetControlTime(), 0);
  EXPECT_GT(g_BlockingConfig.GetBlockingTime(), 0);
  EXPECT_TRUE(g_BlockingConfig.IsVip("admin"));
  EXPECT_TRUE(g_BlockingConfig.IsVip("192.0.2.10"));

  out = m_tmp.File("skype.conf");
  ASSERT_TRUE(g_Skype.Store(out.c_str()));
  EXPECT_EQ(ReadAll(out), ReadAll(Path("etc/skype.conf")));
  EXPECT_EQ(g_Skype.GetMaxActiveRequest(), 10u);
  EXPECT_FALSE(g_Skype.IsEnable());
}

TEST_F(SampleInstallation, FileTypesAndForeignCategoryMap) {
  const char *types[] = {"exe", "msi", "zip", "rar", "mp3", "avi", "mpeg", "iso"};
  ASSERT_EQ((*g_sample.fileTypes).Size(), 8);
  for (int i = 0; i < 8; ++i) {
    char name[64];
    (*g_sample.fileTypes).GetName(i, name);
    EXPECT_STREQ(name, types[i]);
  }

  ASSERT_NE(g_categoriesmapper, nullptr);
  struct Case {
    const char *flags, *own;
  } cases[] = {
      {"1", "pornografia"},        {"01", ""}, {"0001", "juegos"}, {"00000001", "educacion"},
      {"101", "pornografia|azar"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Names(g_categoriesmapper->GlobalMaskConversion(*g_sample.categories, c.flags)), c.own)
        << c.flags;
}

TEST_F(SampleInstallation, DecidesRequestsEndToEnd) {
  struct Case {
    time_t now;
    const char *url, *ip;
    int allow;
    const char *rule, *categories;
  } cases[] = {
      // A listed host of a denied category, and the exclusion list of that category.
      {kSaturday1000, "http://adult.example.com/index.html", "198.51.100.7", 0, "DenyAdult",
       "pornografia"},
      {kSaturday1000, "http://WWW.Adult.Example.COM:8080/a/b?c=d", "198.51.100.7", 0, "DenyAdult",
       "pornografia"},
      {kSaturday1000, "http://photos.example.net/gallery/museum/statue.html", "198.51.100.7", 1,
       "AllowAll", ""},
      {kSaturday1000, "http://photos.example.net/gallery/beach.html", "198.51.100.7", 0,
       "DenyAdult", "pornografia"},
      // Whatever form the proxy gives the URL in, it is normalised before the lookup; a
      // host wildcard covers its own host only.
      {kSaturday1000, "http://adult.example.com", "198.51.100.7", 0, "DenyAdult", "pornografia"},
      {kSaturday1000, "adult.example.com/x", "198.51.100.7", 0, "DenyAdult", "pornografia"},
      {kSaturday1000, "http://user:pw@adult.example.com/", "198.51.100.7", 0, "DenyAdult",
       "pornografia"},
      {kSaturday1000, "http://adult.example.com./", "198.51.100.7", 0, "DenyAdult", "pornografia"},
      {kSaturday1000, "http://%61dult.example.com/", "198.51.100.7", 0, "DenyAdult", "pornografia"},
      {kSaturday1000, "http://adult.example.com/#frag", "198.51.100.7", 0, "DenyAdult",
       "pornografia"},
      {kSaturday1000, "https://adult.example.com:443/", "198.51.100.7", 0, "DenyAdult",
       "pornografia"},
      {kSaturday1000, "http://sub.adult.example.com/", "198.51.100.7", 1, "AllowAll", ""},
      // An unlisted host falls through to the last rule.
      {kSaturday1000, "http://www.example.org/", "198.51.100.7", 1, "AllowAll", ""},
      // The URL analyser: "casino" and "catwalk" score on their own.
      {kSaturday1000, "http://www.example.net/online-casino-tips", "198.51.100.7", 0, "DenyAdult",
       "azar"},
      {kSaturday1000, "http://blog.example.org/catwalk-2023", "198.51.100.7", 0, "DenyAdult",
       "modelos"},
      // File types.
      {kSaturday1000, "http://downloads.example.org/tools/setup.exe", "198.51.100.7", 0,
       "DenyPrograms", ""},
      {kSaturday1000, "http://downloads.example.org/tools/readme.txt", "198.51.100.7", 1,
       "AllowAll", ""},
      {kSaturday1000, "http://downloads.example.org/SETUP.EXE", "198.51.100.7", 0, "DenyPrograms",
       ""},
      {kSaturday1000, "http://downloads.example.org/get?file=setup.exe", "198.51.100.7", 1,
       "AllowAll", ""},
      {kSaturday1000, "http://192.0.2.99/setup.exe", "198.51.100.7", 0, "DenyPrograms", ""},
      {kSaturday1000, "http://casino.example.org/client.exe", "198.51.100.7", 0, "DenyAdult",
       "azar"},
      // A translator carrying a listed URL gets that URL's category too.
      {kSaturday1000, "http://translate.example.com/t?u=adult.example.com/page&hl=en",
       "198.51.100.7", 0, "DenyAdult", "pornografia|traductores"},
      {kSaturday1000, "http://translate.example.com/t?u=http%3A%2F%2Fadult.example.com%2Fp&hl=en",
       "198.51.100.7", 0, "DenyAdult", "pornografia|traductores"},
      {kSaturday1000, "http://translate.example.com/go/casino.example.org/x", "198.51.100.7", 0,
       "DenyAdult", "azar|traductores"},
      {kSaturday1000, "http://translate.example.com/t?u=www.example.org/&hl=en", "198.51.100.7", 1,
       "AllowAll", "traductores"},
      // Games: denied in class hours on weekdays, not for staff, not at the weekend; the
      // exclusion list and a white category take pages out of the rule.
      {kMonday1000, "http://games.example.com/", "198.51.100.7", 0, "DenyGamesInClass", "juegos"},
      {kMonday1000, "http://games.example.com/", "192.0.2.15", 1, "AllowStaff", "juegos"},
      {kSaturday1000, "http://games.example.com/", "198.51.100.7", 1, "AllowAll", "juegos"},
      {kMonday1000, "http://games.example.com/homework/sums.html", "198.51.100.7", 1, "AllowAll",
       ""},
      {kMonday1000, "http://games.example.com/learn/fractions.html", "198.51.100.7", 1, "AllowAll",
       "juegos|educacion"},
      {kMonday1000, "http://games.example.net/index.html", "198.51.100.7", 0, "DenyGamesInClass",
       "juegos"},
      {kMonday1000, "http://games.example.net/other.html", "198.51.100.7", 1, "AllowAll", ""},
      // The administrator's own list, with a wildcard expression.
      {kMonday1000, "http://puzzles.example.org/daily", "198.51.100.7", 0, "DenyGamesInClass",
       "juegos"},
      {kMonday1000, "http://www.arcade.example.net/pacman", "198.51.100.7", 0, "DenyGamesInClass",
       "juegos"},
      // Staff are still kept from the categories of the first rule.
      {kMonday1000, "http://adult.example.com/", "192.0.2.15", 0, "DenyAdult", "pornografia"},
  };
  for (const Case &c : cases) {
    KlvSetClock(c.now);
    Verdict v = Decide(c.url, c.ip);
    EXPECT_EQ(v.allow, c.allow) << c.url << " from " << c.ip;
    EXPECT_EQ(v.rule, c.rule) << c.url << " from " << c.ip;
    EXPECT_EQ(Names(v.categories), c.categories) << c.url << " from " << c.ip;
  }
}

TEST_F(SampleInstallation, AnalyserCategoriesComeFromTheUrlTextAlone) {
  CMask analyser;
  CMask all = Categorise("http://www.example.net/online-casino-tips", &analyser);
  EXPECT_EQ(Names(analyser), "azar");
  EXPECT_EQ(Names(all), "azar");
  // A listed URL whose text also scores keeps both.
  all = Categorise("http://casino.example.org/roulette", &analyser);
  EXPECT_EQ(Names(analyser), "azar");
  EXPECT_EQ(Names(all), "azar");
  all = Categorise("http://www.example.org/xxx-videos", &analyser);
  EXPECT_EQ(Names(analyser), "pornografia");
  // The exclusion list of the built-in lists withdraws what the analyser gave.
  all = Categorise("http://photos.example.net/gallery/museum/porn-free-zone", &analyser);
  EXPECT_EQ(Names(analyser), "pornografia");
  EXPECT_EQ(Names(all), "");
}

// The consolidation of updates rewrites the lists of the package in place; the rewritten
// sample package stays sound, keeps its other members and loads to the same answers.
TEST_F(SampleInstallation, PackageSurvivesTheDaemonsOwnRewrite) {
  std::string pkg = Path("files/list.crp");
  CatPackageDump before;
  ASSERT_TRUE(CatReadPackage(pkg, before));
  ASSERT_TRUE(WriteURLDatabaseOToCRP((*g_sample.general), (*g_sample.categories), pkg.c_str()));
  Packer packer;
  EXPECT_TRUE(packer.check(pkg.c_str()));
  CatPackageDump after;
  ASSERT_TRUE(CatReadPackage(pkg, after));
  for (const char *member : {"categoryex.edu", "multicrp.ana", "multiurlcrp.ana", "status.edu"}) {
    auto b = std::find(before.index.begin(), before.index.end(), member);
    auto a = std::find(after.index.begin(), after.index.end(), member);
    ASSERT_NE(a, after.index.end()) << member;
    EXPECT_EQ(after.sections[a - after.index.begin()], before.sections[b - before.index.begin()])
        << member;
  }

  Unload();
  LoadLikeTheDaemon();
  ASSERT_FALSE(HasFatalFailure());
  KlvSetClock(kMonday1000);
  EXPECT_EQ(Decide("http://adult.example.com/").rule, "DenyAdult");
  EXPECT_EQ(Decide("http://photos.example.net/gallery/museum/").rule, "AllowAll");
  EXPECT_EQ(Decide("http://games.example.com/").rule, "DenyGamesInClass");
  EXPECT_EQ(Decide("http://translate.example.com/t?u=casino.example.org/&x=1").rule, "DenyAdult");
  EXPECT_EQ(Decide("http://www.example.net/roulette-wheel").rule, "DenyAdult");
}

// The content analyser scores the URL and the page together; single terms stay below the
// threshold, two of them together reach it.
TEST_F(SampleInstallation, ContentAnalyserScoresPagesOfTheSampleCategories) {
  struct Case {
    const char *url, *content, *categories;
  } cases[] = {
      {"http://www.example.org/", "<p>Try the slot machine and check the betting odds.</p>",
       "azar"},
      {"http://www.example.org/", "<p>Try the slot machine today.</p>", ""},
      {"http://www.example.org/", "<h1>Fashion model on the catwalk</h1>", "modelos"},
      {"http://www.example.org/porn", "nothing else here", "pornografia"},
      {"http://www.example.org/", "a page about gardening and roses", ""},
  };
  for (const Case &c : cases) {
    char codes[CAnalisis::kCodesSize];
    CMask got;
    {
      got = AnalyserMask(codes, g_sample.content->analizer_content_y_url(c.url, c.content, codes));
    }
    EXPECT_EQ(Names(got), c.categories) << c.content;
  }
}

// A response whose page scores in the content analyser takes that category, except on a
// search engine: there the content analyser does not count.
TEST_F(SampleInstallation, ContentChecksLeaveSearchEnginesToTheirLists) {
  const char *page = "<p>Try the slot machine and check the betting odds.</p>";
  struct Case {
    const char *url, *content;
    int allow;
    const char *rule, *categories;
  } cases[] = {
      {"http://www.example.org/slots.html", page, 0, "DenyAdult", "azar"},
      {"http://search.example.com/?q=slots", page, 1, "AllowAll", "buscadores"},
      {"http://search.example.com/?q=slots", "<p>results</p>", 1, "AllowAll", "buscadores"},
      {"http://search.example.com/?q=online+casino", "<p>results</p>", 0, "DenyAdult",
       "azar|buscadores"},
  };
  for (const Case &c : cases) {
    Verdict v = Decide(c.url, "198.51.100.7", "alumno", c.content);
    EXPECT_EQ(v.allow, c.allow) << c.url;
    EXPECT_EQ(v.rule, c.rule) << c.url;
    EXPECT_EQ(Names(v.categories), c.categories) << c.url;
  }
}

}  // namespace
