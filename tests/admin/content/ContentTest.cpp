// The web content of the sample installation against the code: every catalogue key the
// code asks for and every "$TR_x$" of a template exists in each catalogue present, every
// template and image the code names exists, and the content is ISO-8859-1 throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "admin/server/PageTable.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = KLV_SOURCE_DIR;
const std::string kManager = kSource + "/sample/manager";

std::string Slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> Files(const std::string &dir, const std::string &ext) {
  std::vector<fs::path> out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  return out;
}

std::set<std::string> Matches(const std::string &text, const std::regex &re) {
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1]);
  return out;
}

std::string CodeText() {
  std::string all;
  for (const fs::path &p : Files(kSource + "/admin", ".cpp")) all += Slurp(p);
  return all;
}

// Catalogue of one language as the catalogue reads it: key to text, first entry wins.
std::map<std::string, std::string> Catalogue(const fs::path &file) {
  std::map<std::string, std::string> out;
  std::istringstream in(Slurp(file));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t sep = line.find_first_of(" \t");
    if (sep == std::string::npos) continue;
    size_t text = line.find_first_not_of(" \t", sep);
    out.emplace(line.substr(0, sep), text == std::string::npos ? "" : line.substr(text));
  }
  return out;
}

std::vector<fs::path> Catalogues() {
  std::vector<fs::path> out;
  for (const auto &e : fs::directory_iterator(kManager))
    if (fs::exists(e.path() / "Mensajes.txt")) out.push_back(e.path() / "Mensajes.txt");
  return out;
}

// Keys the code asks the catalogue for by name. A key holding a blank can never be an
// entry: such texts show themselves by design.
std::set<std::string> CodeKeys() {
  std::string code = CodeText();
  std::set<std::string> keys = Matches(code, std::regex(R"re(Mensaje\([^;"]*"([^"]+)"\))re"));
  // Error pages, error pages in place of a template, and keys that tables name.
  for (
      const std::string &k : Matches(
          code,
          std::regex(
              R"re((?:WriteCatalogueError|WriteCatalogueRefusal|RefuseTemplate)\([^;"]*"([^"]+)"\))re")))
    keys.insert(k);
  for (const std::string &k : Matches(code, std::regex(R"re(CatalogueKey\("([^"]+)"\))re")))
    keys.insert(k);
  for (auto it = keys.begin(); it != keys.end();)
    it = it->find(' ') != std::string::npos ? keys.erase(it) : std::next(it);
  return keys;
}

// nodegrid's pages: their "$TR_x$" markers are filled by nodegrid itself with the texts
// it carries, never from the catalogue.
bool IsNodegridTemplate(const fs::path &p) {
  static const std::set<std::string> kNodegrid = {"indexClusters", "nameCluster", "clusterDisabled",
                                                  "dataServer", "inform"};
  return kNodegrid.count(p.stem().string()) > 0;
}

std::set<std::string> TemplateKeys() {
  std::set<std::string> keys;
  for (const fs::path &p : Files(kManager, ".htm"))
    if (!IsNodegridTemplate(p))
      for (const std::string &k : Matches(Slurp(p), std::regex(R"re(\$TR_([^$ \t\n]+)\$)re")))
        keys.insert("TR_" + k);
  return keys;
}

}  // namespace

TEST(Content, EveryKeyExistsInEveryCatalogue) {
  std::set<std::string> keys = CodeKeys();
  ASSERT_TRUE(keys.count("MANAGER_ERROR") && keys.count("NO_PLANTILLA_HTM") &&
              keys.count("TR_COMUN9"))
      << "the scan of the code found the keys it must";
  for (const std::string &k : TemplateKeys()) keys.insert(k);
  std::vector<fs::path> catalogues = Catalogues();
  ASSERT_GE(catalogues.size(), 2u);
  for (const fs::path &file : catalogues) {
    std::map<std::string, std::string> entries = Catalogue(file);
    for (const std::string &k : keys) EXPECT_TRUE(entries.count(k)) << file << " lacks " << k;
    // NO_PLANTILLA_HTM is a format with one "%s" (and no other conversion).
    const std::string &format = entries["NO_PLANTILLA_HTM"];
    EXPECT_NE(format.find("%s"), std::string::npos) << file;
    EXPECT_EQ(format.find('%', format.find("%s") + 1), std::string::npos) << file;
  }
}

TEST(Content, CatalogueTextsFitScriptStringsAndAttributes) {
  // Texts go into single-quoted script strings and into attributes as they stand.
  for (const fs::path &file : Catalogues())
    for (const auto &entry : Catalogue(file))
      EXPECT_EQ(entry.second.find_first_of("'\"\\<>"), std::string::npos)
          << file << " " << entry.first << ": " << entry.second;
}

TEST(Content, TemplatesAndFilesTheCodeNamesExist) {
  std::string code = CodeText();
  std::set<std::string> templates =
      Matches(code, std::regex(R"re(GetLangAndOpenFile\([^,()]+,[^,()]+,\s*"([^"]+)")re"));
  ASSERT_TRUE(templates.count("menu") && templates.count("stop"));
  templates.insert("contactenos");
  // Pages the templates link to that no table entry serves are templates themselves.
  std::set<std::string> special = {"stop", "stop2", "get_queued_stop_page", "Estadisticas",
                                   "flushlogs"};
  std::string content;
  for (const fs::path &p : Files(kManager, ".htm")) content += Slurp(p);
  for (const std::string &page :
       Matches(content, std::regex(R"re(/cgi-bin/([A-Za-z0-9_]+)\?)re"))) {
    std::string path = "/cgi-bin/" + page;
    if (!FindPageEntry(path.c_str()) && !special.count(page)) templates.insert(page);
  }
  for (const std::string &t : templates)
    EXPECT_TRUE(fs::exists(kManager + "/plantillas/" + t + ".htm")) << t;
  std::set<std::string> files = Matches(code, std::regex(R"re("([A-Za-z0-9_/]+\.gif)")re"));
  for (const std::string &f : Matches(content, std::regex(R"re(src="/([A-Za-z0-9_/.]+)")re")))
    if (f.find('$') == std::string::npos) files.insert(f);
  files.insert("index.htm");
  files.insert("favicon.ico");
  files.insert("plantillas/estilos.css");
  files.insert("plantillas/images/modificar_lista.gif");
  for (const std::string &f : files) EXPECT_TRUE(fs::exists(kManager + "/" + f)) << f;
  EXPECT_FALSE(fs::is_empty(kManager + "/stop"));
}

TEST(Content, Iso88591WithoutUtf8Sequences) {
  std::vector<fs::path> files = Files(kManager, ".htm");
  for (const fs::path &p : Catalogues()) files.push_back(p);
  for (const fs::path &p : Files(kManager, ".css")) files.push_back(p);
  for (const fs::path &p : Files(kManager, ".js")) files.push_back(p);
  for (const fs::path &p : files) {
    std::string text = Slurp(p);
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      unsigned char a = text[i], b = text[i + 1];
      EXPECT_FALSE(a >= 0xC2 && a <= 0xF4 && b >= 0x80 && b <= 0xBF)
          << p << " holds a UTF-8 sequence at byte " << i;
    }
    if (p.extension() == ".htm") {
      std::string lower = text;
      for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(lower.find("<meta charset=\"iso-8859-1\">") != std::string::npos ||
                  lower.find("charset=iso-8859-1\">") != std::string::npos)
          << p << " declares no ISO-8859-1";
    }
  }
}

TEST(Content, TemplateScriptSetsTextOnly) {
  std::vector<fs::path> files = Files(kManager, ".htm");
  for (const fs::path &p : Files(kManager, ".js")) files.push_back(p);
  ASSERT_FALSE(Files(kManager, ".js").empty());
  for (const fs::path &p : files) {
    std::string text = Slurp(p);
    for (const char *banned :
         {"innerHTML", "outerHTML", "document.write", "insertAdjacentHTML", "eval("})
      EXPECT_EQ(text.find(banned), std::string::npos) << p << " uses " << banned;
  }
}
