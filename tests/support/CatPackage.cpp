/*
 * Builds and reads package files for tests. CatMakePackage writes each member to a directory
 * beside the package, then packs it with Packer and checks the result. CatMakePlainPackage writes
 * the same line layout straight to disk. That layout is a header line, the member names, a marker
 * and a count, then each member's non-empty lines followed by a marker and their count.
 * CatReadPackage reads lines through FileEncoder with the package key and splits them back into
 * header, index and sections at the marker lines, while CatCountBlocks counts a fixed tag in the
 * raw bytes.
 */
#include "tests/support/CatPackage.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/PackageKey.h"
#include "foundation/crp/Packer.h"
#include "foundation/crypto/InstallKeys.h"
#include "tests/support/TempDir.h"

namespace crp = klv::foundation::crp;

namespace {

// A trailing newline adds no empty last line, but blank lines inside are kept: "a\n\nb\n" gives
// "a", "", "b".
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool WriteFile(const std::string &path, const std::string &content) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return false;
  bool ok = fwrite(content.data(), 1, content.size(), fp) == content.size();
  return fclose(fp) == 0 && ok;
}

}  // namespace

bool CatMakePackage(const std::string &path, const std::vector<CatMember> &members) {
  std::string base = path.substr(path.rfind('/') + 1);
  // For /t/p.crp the members go to /t/members-of-p.crp.
  std::string dir = path.substr(0, path.rfind('/')) + "/members-of-" + base;
  // A failing mkdir, such as for an existing directory, is ignored; only a failed member write
  // returns false.
  mkdir(dir.c_str(), 0755);
  std::vector<std::string> names;
  for (const CatMember &m : members) {
    if (!WriteFile(dir + "/" + m.name, m.text)) return false;
    names.push_back(m.name);
  }
  std::vector<char *> argv;
  // argv points into names, which stays unchanged and alive until pack returns.
  for (std::string &n : names) argv.push_back(&n[0]);
  Packer packer;
  if (!packer.pack(path.c_str(), dir.c_str(), static_cast<int>(argv.size()), argv.data()))
    return false;
  // A second Packer checks the written file, and its answer is the result.
  Packer checker;
  return checker.check(path.c_str());
}

bool CatMakePlainPackage(const std::string &path, const std::vector<CatMember> &members) {
  std::string out = "1000\n";
  for (const CatMember &m : members) out += m.name + "\n";
  out += std::string(crp::kMarker) + "\n" + std::to_string(members.size()) + "\n";
  for (const CatMember &m : members) {
    int count = 0;
    // Empty lines are dropped and not counted, so "a\n\nb" is written as two lines with count 2.
    for (const std::string &line : Lines(m.text)) {
      if (line.empty()) continue;
      out += line + "\n";
      count++;
    }
    out += std::string(crp::kMarker) + "\n" + std::to_string(count) + "\n";
  }
  return WriteFile(path, out);
}

bool CatReadPackage(const std::string &path, CatPackageDump &dump) {
  dump = CatPackageDump();
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return false;
  FileEncoder in(crp::PackageKey(), fp, true, true);
  std::vector<std::string> lines;
  std::string line;
  int r;
  while ((r = in.nextLine(line)) == 1) lines.push_back(line);
  fclose(fp);
  // nextLine gives 1 per line read and a negative value on error.
  if (r < 0 || lines.empty()) return false;
  size_t i = 0;
  dump.header = lines[i++];
  while (i < lines.size() && lines[i] != crp::kMarker) dump.index.push_back(lines[i++]);
  // Every marker must be followed by its count line, or reading fails.
  if (i + 1 >= lines.size()) return false;
  dump.indexCount = lines[i + 1];
  i += 2;
  while (i < lines.size()) {
    std::vector<std::string> section;
    while (i < lines.size() && lines[i] != crp::kMarker) section.push_back(lines[i++]);
    if (i + 1 >= lines.size()) return false;
    dump.sections.push_back(section);
    dump.counts.push_back(lines[i + 1]);
    i += 2;
  }
  return true;
}

int CatCountBlocks(const std::string &path) {
  std::string bytes = CTempDir::Read(path);
  // The seven bytes include the trailing NUL; matches are counted without overlap.
  static const char magic[7] = {'c', 'r', 'p', '1', '.', '0', '\0'};
  int count = 0;
  for (size_t at = 0; (at = bytes.find(std::string(magic, 7), at)) != std::string::npos; at += 7)
    count++;
  return count;
}

const char kCatSampleCategoryEx[] =
    "size\n{\ncategories = 2\nlanguages = 2\n}\nlanguages\n{\nesp\neng\n}\n"
    "categories\n{\n"
    "pornografia\n{\nnames\n{\npornografia\npornography\n}\ntypes\n{\ncontent\n}\n}\n"
    "traductores\n{\nnames\n{\ntraductores\ntranslators\n}\ntypes\n{\nredirect\n}\n}\n"
    "}\n";

const char kCatEmptyUserEx[] = "size\n{\n     categories = 0\n}\n\ncategories\n{\n}\n";
