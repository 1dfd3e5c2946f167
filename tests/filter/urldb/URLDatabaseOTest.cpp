/*
 * Tests the URL database that sorts URLs into category masks. It loads lists from a packed package
 * or from administrator files, answers yes/not look-ups, pulls URLs carried inside redirect
 * patterns, writes its lists back, swaps lists in on reload and makes copies. Helpers build a
 * fixed four-category set, a package from member texts through Packer, and read members back
 * through CRPDecoder. Snapshot turns every observable answer and written file of a database into
 * one string, so a copy and its original can be compared with a single string equality.
 */
#include "filter/urldb/URLDatabaseO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/urldb/URLCoci.h"
#include "foundation/crp/CRPDecoder.h"
#include "foundation/crp/Packer.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// Builds the URL object from text through Create and returns it by value, so each call site gets
// its own URL.
CURLCoci Url(const std::string &text) {
  CURLCoci u;
  u.Create(text.c_str());
  return u;
}

// Joins the names of the set bits among indices 0 to 127, in ascending order, with "|". An empty
// mask gives "". With MakeSet, bits 0 and 2 give "pornografia|juegos", which is why expected
// strings in the cases list names in index order.
std::string Names(const CCategorySet &set, const CMask &m) {
  std::string s;
  char name[1024];
  for (int i = 0; i < 128; i++)
    if (m.IsSet(i)) {
      set.GetName(i, name, CAT_ANY);
      s += (s.empty() ? "" : "|") + std::string(name);
    }
  return s;
}

// pornografia (content), traductores (redirect), juegos (content), then the user
// category mia.
void MakeSet(CCategorySet &set) {
  // The indices fixed here, 0 to 3, are the bit numbers and GetMask arguments used throughout the
  // tests. Only index 1 is a redirect category, so only its patterns take part in extraction.
  set.Create(4, 1);
  const char *names[] = {"pornografia", "traductores", "juegos", "mia"};
  for (int i = 0; i < 4; i++) set.SetCategory(i, names[i]);
  set.AddType(0, CAT_CONTENT);
  set.AddType(1, CAT_REDIRECT);
  set.AddType(2, CAT_CONTENT);
  set.AddType(3, CAT_CONTENT);
  set.SetUserCat(1);
}

// One package member: its name inside the package and its whole text.
struct Member {
  const char *name, *text;
};

// A package made with the project's own writer.
std::string MakePackage(const CTempDir &dir, const std::vector<Member> &members) {
  // Each member is written under the members folder, which is the folder Packer reads from. The
  // names vector must outlive argv, since argv holds pointers into its strings' buffers until pack
  // returns.
  std::vector<std::string> names;
  for (const auto &m : members) {
    dir.Write("members/" + std::string(m.name), m.text);
    names.push_back(m.name);
  }
  std::vector<char *> argv;
  for (auto &n : names) argv.push_back(&n[0]);
  std::string path = dir.File("list.crp");
  Packer packer;
  // EXPECT rather than ASSERT because the function returns a value; a failed pack is reported and
  // the tests that use the path then fail on loading.
  EXPECT_TRUE(packer.pack(path.c_str(), dir.File("members").c_str(), static_cast<int>(argv.size()),
                          argv.data()));
  EXPECT_TRUE(packer.check(path.c_str()));
  return path;
}

// The category member declares 3 categories while MakeSet has 4. The list members cover a yes and
// a not list, a redirect category's yes and ptn lists, a ptn list on a content category, a
// category absent from the set, the user category and a status member that is not a list.
const std::vector<Member> kMembers = {
    {"categoryex.edu", "size\n{\ncategories = 3\n}\n"},
    {"pornografiayes.edu", "badsite.example/*\nwww.badsite.example/*\nexact.example/page.html\n"},
    {"pornografianot.edu", "badsite.example/clean/*\n"},
    {"traductoresyes.edu", "trans.example/*\n"},
    {"traductoresptn.edu", "trans.example/t?u=#&\n"},
    {"juegosptn.edu", "games.example/#/\n"},        // not a redirect category: ignored
    {"desconocidayes.edu", "unknown.example/*\n"},  // not in the set: skipped
    {"miayes.edu", "user.example/*\n"},
    {"status.edu", "1.0\n"},
};

// Whole text of one package member, read back through the decoder.
std::string Section(const std::string &path, const char *name) {
  CRPDecoder d;
  if (!d.Create(path.c_str()) || !d.OpenFile(name)) return "<none>";
  std::string text;
  char buf[4096];
  while (!d.EndOfFile() && d.GetLineLength() > 0) {
    d.GetLine(buf, sizeof buf);
    text += std::string(buf) + "\n";
  }
  return text;
}

// Each case gives the expected yes and not names. Host case and port do not affect matching. The
// not list carves /clean/ out of the yes entry. An exact entry does not match a longer path. Lines
// of a category the set lacks are dropped.
TEST(URLDatabaseO, PackageClassifiesListedHostsAndCarriedUrls) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  std::string path = MakePackage(dir, kMembers);
  CURLDatabaseO db;
  ASSERT_TRUE(db.LoadFromCRP(set, path.c_str()));
  // Size is the category count of the set passed in, 4, not the 3 declared in the package.
  EXPECT_EQ(db.Size(), 4);
  struct Case {
    const char *url, *yes, *no;
  } cases[] = {
      {"http://badsite.example/a", "pornografia", ""},
      {"http://BADSITE.example:8080/a/b", "pornografia", ""},
      {"http://badsite.example/clean/x", "", "pornografia"},
      {"http://exact.example/page.html", "pornografia", ""},
      {"http://exact.example/page.html/more", "", ""},
      {"http://unlisted.example/a", "", ""},
      {"http://unknown.example/a", "", ""},
      {"http://user.example/a", "mia",
       ""},  // the package may carry it; only the writer leaves it out
      {"http://trans.example/t", "traductores", ""},
  };
  for (const auto &c : cases) {
    CMask yes, no;
    db.CheckURL(Url(c.url), yes, no);
    EXPECT_EQ(Names(set, yes), c.yes) << c.url;
    EXPECT_EQ(Names(set, no), c.no) << c.url;
  }
  char carried[1024];
  // The pattern trans.example/t?u=#& marks the carried URL as the text after "u=" up to "&", here
  // "badsite.example/x". That text is then looked up on its own and classed as pornografia.
  ASSERT_TRUE(db.ExtractUrl(Url("http://trans.example/t?u=badsite.example/x&l=en"), carried,
                            sizeof carried));
  EXPECT_STREQ(carried, "badsite.example/x");
  CMask yes, no;
  db.CheckURL(Url(carried), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
  // The games.example pattern belongs to juegos, a content category, so no URL is extracted from
  // it.
  EXPECT_FALSE(db.ExtractUrl(Url("http://games.example/a.example/"), carried, sizeof carried));
}

// The whole path of start-up: category set and lists from one package made with the
// project's writer, texts as the sample installation ships them.
TEST(URLDatabaseO, CategoriesAndListsFromOnePackage) {
  CTempDir dir;
  // Category definitions in the shipped text form: two categories, each with a name in both
  // languages and one type.
  const char *categories =
      "size\n{\ncategories = 2\nlanguages = 2\n}\nlanguages\n{\nesp\neng\n}\ncategories\n{\n"
      "pornografia\n{\nnames\n{\npornografia\npornography\n}\ntypes\n{\ncontent\n}\n}\n"
      "traductores\n{\nnames\n{\ntraductores\ntranslators\n}\ntypes\n{\nredirect\n}\n}\n}\n";
  std::string path =
      MakePackage(dir, {{"categoryex.edu", categories},
                        {"pornografiayes.edu", "badsite.example/*\nexact.example/page.html\n"},
                        {"traductoresyes.edu", "trans.example/*\n"},
                        {"traductoresptn.edu", "trans.example/t?u=#&\n"}});
  // The user category file is written outside the package and passed as a plain path alongside the
  // package member.
  std::string user =
      dir.Write("categoryuserex.edu", "size\n{\n     categories = 0\n}\n\ncategories\n{\n}\n");
  CCategorySet set;
  // The set loaded here, not MakeSet, decides which list members are read in the next load.
  ASSERT_TRUE(LoadCategorySetExFromCRP(path.c_str(), "categoryex.edu", user.c_str(), set));
  ASSERT_EQ(set.Size(CAT_ANY), 2);
  CURLDatabaseO db;
  ASSERT_TRUE(LoadURLDatabaseOFromCRP(set, path.c_str(), db));
  CMask yes, no;
  db.CheckURL(Url("http://badsite.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
  db.CheckURL(Url("http://unlisted.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "");
  db.CheckURL(Url("http://trans.example/t?u=badsite.example/x&l=en"), yes, no);
  EXPECT_EQ(Names(set, yes), "traductores");
  char carried[1024];
  ASSERT_TRUE(db.ExtractUrl(Url("http://trans.example/t?u=badsite.example/x&l=en"), carried,
                            sizeof carried));
  db.CheckURL(Url(carried), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
}

// Each failed load (a missing file, a bad header, a truncated package) must leave the lists loaded
// first in force.
TEST(URLDatabaseO, FailedReloadKeepsThePreviousLists) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  std::string path = MakePackage(dir, kMembers);
  CURLDatabaseO db;
  ASSERT_TRUE(db.LoadFromCRP(set, path.c_str()));
  EXPECT_FALSE(db.LoadFromCRP(set, dir.File("absent.crp").c_str()));
  // The explicit length of 30 keeps the embedded NUL and the bytes after it.
  std::string broken = dir.Write("broken.crp", std::string("crp1.0\0garbage-garbage-garbage", 30));
  EXPECT_FALSE(db.LoadFromCRP(set, broken.c_str()));
  // A package whose list sections were written in blocks of their own, cut short in
  // its last block: the index reads, a section does not.
  CURLDatabaseO source;
  ASSERT_TRUE(source.LoadFromCRP(set, path.c_str()));
  std::string rewritten = dir.File("rewritten.crp");
  // The writer rewrites a copy of the package, so path keeps its original contents for other
  // steps.
  ASSERT_EQ(system(("cp " + path + " " + rewritten).c_str()), 0);
  ASSERT_TRUE(WriteURLDatabaseOToCRP(source, set, rewritten.c_str()));
  std::string bytes = CTempDir::Read(rewritten);
  // Dropping the last 5 bytes cuts the final list section short.
  std::string cut = dir.Write("cut.crp", bytes.substr(0, bytes.size() - 5));
  CRPDecoder index;
  // The truncated package still opens as an index, so the load fails on a section rather than on
  // the header.
  EXPECT_TRUE(index.Create(cut.c_str()));
  CCategorySet other;
  MakeSet(other);
  // Loading with a separate set still fails, and Size and the earlier answer show the previous
  // lists were kept.
  EXPECT_FALSE(db.LoadFromCRP(other, cut.c_str()));
  EXPECT_EQ(db.Size(), 4);
  CMask yes, no;
  db.CheckURL(Url("http://badsite.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
}

// ReadFromCRP only fills a CLoaded; look-ups change only after Install. Install hands back the
// lists that were in force, which the caller must Free.
TEST(URLDatabaseO, ListsReadAreInForceOnlyOnceInstalled) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  std::string path = MakePackage(dir, kMembers);
  CURLDatabaseO db;
  // The category count is set first, since the database has not been loaded yet.
  db.Create(4);
  CURLDatabaseO::CLoaded loaded;
  ASSERT_TRUE(db.ReadFromCRP(set, path.c_str(), loaded));
  EXPECT_EQ(loaded.categories, 4);
  CMask yes, no;
  db.CheckURL(Url("http://badsite.example/a"), yes, no);
  // With nothing installed, the yes mask stays empty after the read.
  EXPECT_FALSE(static_cast<bool>(yes));
  db.Install(loaded);
  db.CheckURL(Url("http://badsite.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
  // The lists that were in force (none) came back; a failed read hands nothing.
  EXPECT_TRUE(loaded.list && loaded.list->IsEmpty());
  loaded.Free();
  CURLDatabaseO::CLoaded failed;
  // A failed read leaves the CLoaded with nothing to install. Free is still called on it, and the
  // installed lists keep answering.
  EXPECT_FALSE(db.ReadFromCRP(set, dir.File("absent.crp").c_str(), failed));
  failed.Free();
  db.CheckURL(Url("http://badsite.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
}

// Three readers check the same URL while the main thread reloads five times. Any look-up missing
// bit 0 counts as wrong, so a reader that saw a half-built database would show up in the count.
TEST(URLDatabaseO, LookupsDuringReloadsNeverSeeAHalfLoadedDatabase) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  std::string path = MakePackage(dir, kMembers);
  CURLDatabaseO db;
  ASSERT_TRUE(db.LoadFromCRP(set, path.c_str()));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, done{0};
  std::vector<klvtest::CJoiningThread> readers;
  for (int t = 0; t < 3; t++)
    readers.emplace_back([&] {
      CURLCoci u = Url("http://badsite.example/a");
      // Each reader stops after 200000 look-ups or when stop is set, whichever comes first.
      for (int i = 0; i < 200000 && !stop; i++) {
        CMask yes, no;
        db.CheckURL(u, yes, no);
        if (!yes.IsSet(0)) wrong++;
        done++;
      }
    });
  // Reload only once the readers run (a loaded machine may start them late), then
  // keep reloading while they read.
  klvtest::WaitUntil([&] { return done.load() > 0; }, klvtest::kLoadedMachineMs, 1);
  int before = done.load();
  for (int i = 0; i < 5; i++) EXPECT_TRUE(db.LoadFromCRP(set, path.c_str()));
  stop = true;
  for (auto &r : readers) r.Join();
  EXPECT_EQ(wrong.load(), 0);
  // before being above zero shows the reloads started only after at least one look-up had run.
  EXPECT_GT(before, 0);
}

// After changes, writing the database back must leave non-list members byte for byte and rewrite
// only the list members of the set's categories.
TEST(URLDatabaseO, WriteToPackageKeepsEveryOtherMember) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  std::string path = MakePackage(dir, kMembers);
  CURLDatabaseO db;
  ASSERT_TRUE(db.LoadFromCRP(set, path.c_str()));
  CMask porn = set.GetMask(0), games = set.GetMask(2), user = set.GetMask(3);
  db.AddURL(Url("new.example/*"), porn, CMask());
  db.AddURL(Url("play.example/x"), games, CMask());
  // mia is the user category, so this entry stays in memory but is not written to the package.
  db.AddURL(Url("mine.example/*"), user, CMask());  // user category: never written
  db.RemoveURL(Url("www.badsite.example/*"), porn, CMask());
  db.AddPtn(Url("trans.example/u=#/"), set.GetMask(1));
  ASSERT_TRUE(WriteURLDatabaseOToCRP(db, set, path.c_str()));
  Packer packer;
  EXPECT_TRUE(packer.check(path.c_str()));
  for (const char *kept :
       {"categoryex.edu", "juegosptn.edu", "desconocidayes.edu", "miayes.edu", "status.edu"}) {
    std::string want;
    for (const auto &m : kMembers)
      if (std::string(m.name) == kept) want = m.text;
    EXPECT_EQ(Section(path, kept), want) << kept;
  }
  EXPECT_EQ(Section(path, "pornografiayes.edu"),
            "badsite.example/*\nexact.example/page.html/\nnew.example/*\n");
  // A yes list member that the package lacked, juegosyes.edu, is created by the write.
  EXPECT_EQ(Section(path, "juegosyes.edu"), "play.example/x/\n");
  EXPECT_EQ(Section(path, "traductoresptn.edu"), "trans.example/t?u=#&\ntrans.example/u=#/\n");
  // Writing into a package that does not exist fails.
  EXPECT_FALSE(WriteURLDatabaseOToCRP(db, set, dir.File("absent.crp").c_str()));

  // A fresh database loaded from the rewritten package shows the additions, the removal and the
  // user entry's absence.
  CURLDatabaseO back;
  ASSERT_TRUE(back.LoadFromCRP(set, path.c_str()));
  CMask yes, no;
  back.CheckURL(Url("http://new.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
  back.CheckURL(Url("http://www.badsite.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "");
  back.CheckURL(Url("http://mine.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "");
}

TEST(URLDatabaseO, AdministratorFiles) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  dir.Write("files/pornografiayesuser.edu", "own.example/*\n*.ads.example/*\n");
  dir.Write("files/pornografianotuser.edu", "own.example/ok\n");
  dir.Write("files/traductoresptnuser.edu", "tr.example/q=#&\n");
  // The writers and loaders fill %s with category name plus list name, so pornografia's yes list
  // is files/pornografiayesuser.edu.
  std::string format = dir.Path() + "/files/%suser.edu";
  CURLDatabaseO db;
  db.SetExpressionsStatus(true);
  ASSERT_TRUE(LoadURLDatabaseO(set, format.c_str(), db));
  CMask yes, no;
  db.CheckURL(Url("http://own.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
  db.CheckURL(Url("http://x.ads.example/banner"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
  db.CheckURL(Url("http://own.example/ok"), yes, no);
  EXPECT_EQ(Names(set, no), "pornografia");
  char carried[64];
  ASSERT_TRUE(db.ExtractUrl(Url("tr.example/q=c.example&"), carried, sizeof carried));
  EXPECT_STREQ(carried, "c.example");

  // Appending a line, and refusing one that would split into two lines.
  CMask porn = set.GetMask(0);
  // The stored line is written with its host lowercased ("Added" becomes "added") and appended
  // after the existing lines.
  EXPECT_TRUE(StoreInURLDatabase(Url("Added.example/*"), porn, CMask(), set, format.c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("files/pornografiayesuser.edu")),
            "own.example/*\n*.ads.example/*\nadded.example/*\n");
  // A URL with an embedded newline is refused, and the file stays as it was.
  EXPECT_FALSE(StoreInURLDatabase(Url("evil.example/\nsecond.example/*"), porn, CMask(), set,
                                  format.c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("files/pornografiayesuser.edu")),
            "own.example/*\n*.ads.example/*\nadded.example/*\n");

  // Rewriting from the database.
  db.AddURL(Url("more.example/p"), porn, CMask());
  db.RemoveURL(Url("own.example/*"), porn, CMask());
  // Only the yes files of the categories in the yes mask are rewritten; the not mask is empty, so
  // pornografianotuser.edu is left alone. added.example drops out because it went only to the file
  // after the database was loaded, never into the database.
  ASSERT_TRUE(WriteURLDatabase(db, porn | set.GetMask(1), CMask(), set, format.c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("files/pornografiayesuser.edu")),
            "more.example/p/\n*.ads.example/*\n");
  EXPECT_EQ(CTempDir::Read(dir.File("files/traductoresptnuser.edu")), "tr.example/q=#&\n");
  EXPECT_EQ(CTempDir::Read(dir.File("files/pornografianotuser.edu")),
            "own.example/ok\n");  // not in the masks

  // Enciphered files read back the same.
  EXPECT_FALSE(
      WriteURLDatabaseO(db, set, (dir.Path() + "/enc/%s.edu").c_str()));  // no such folder yet
  dir.Write("enc/.keep", "");
  ASSERT_TRUE(WriteURLDatabaseO(db, set, (dir.Path() + "/enc/%s.edu").c_str()));
  CURLDatabaseO enc;
  enc.SetExpressionsStatus(true);
  // Files enciphered by WriteURLDatabaseO load back through LoadCryptURLDatabaseO with the same
  // yes and not answers.
  ASSERT_TRUE(LoadCryptURLDatabaseO(set, (dir.Path() + "/enc/%s.edu").c_str(), enc));
  enc.CheckURL(Url("http://more.example/p"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
  enc.CheckURL(Url("http://own.example/ok"), yes, no);
  EXPECT_EQ(Names(set, no), "pornografia");
}

// Only the last %s is replaced ("/a%s/files/%suser.edu" keeps its first %s). A category name with
// "../" is refused, as is a format without %s or an output buffer of 10 bytes, too small for the
// result.
TEST(URLDatabaseO, ListFileNames) {
  char out[64];
  EXPECT_TRUE(
      klv::filter::MakeListFileName("/a%b/files/%suser.edu", "juegos", "yes", out, sizeof out));
  EXPECT_STREQ(out, "/a%b/files/juegosyesuser.edu");
  EXPECT_TRUE(
      klv::filter::MakeListFileName("/a%s/files/%suser.edu", "juegos", "not", out, sizeof out));
  EXPECT_STREQ(out, "/a%s/files/juegosnotuser.edu");
  EXPECT_FALSE(
      klv::filter::MakeListFileName("/files/%suser.edu", "../etc", "yes", out, sizeof out));
  EXPECT_FALSE(klv::filter::MakeListFileName("/files/user.edu", "juegos", "yes", out, sizeof out));
  EXPECT_FALSE(klv::filter::MakeListFileName("/files/%suser.edu", "juegos", "yes", out, 10));
}

// Create(2) limits the database to bits 0 and 1, so bit 5 in the masks is ignored. A negative
// count leaves zero categories, and AppendCategory adds one.
TEST(URLDatabaseO, MasksBeyondTheCategoryCountAreIgnored) {
  CURLDatabaseO db;
  db.Create(2);
  CMask both;
  both.Set(1);
  both.Set(5);
  db.AddURL(Url("m.example/*"), both, both);
  CMask yes, no;
  db.CheckURL(Url("m.example/a"), yes, no);
  EXPECT_TRUE(yes.IsSet(1));
  EXPECT_FALSE(yes.IsSet(5));
  EXPECT_TRUE(no.IsSet(1));  // a URL in both masks goes into both lists
  db.Create(-3);
  EXPECT_EQ(db.Size(), 0);
  db.AppendCategory();
  EXPECT_EQ(db.Size(), 1);
}

// ---- copies ----

// Everything a database tells: its size and expressions flag, its answers (all masks,
// the parent retry's too, and the wildcard-only look-up), the URLs it finds carried, and
// the files it writes for every category into the folder name of dir.
std::string Snapshot(const CURLDatabaseO &db, const CCategorySet &set, const CTempDir &dir,
                     const std::string &name) {
  // Size, the expressions flag, full look-ups with marker and parent masks, wildcard-only
  // look-ups, extractions, and every written file, all in a fixed order so equal databases give
  // equal strings.
  std::string s =
      "size " + std::to_string(db.Size()) + (db.GetExpressionsStatus() ? " expressions\n" : "\n");
  for (const char *url :
       {"http://own.example/a", "http://x.ads.example/banner", "http://own.example/ok",
        "http://sub.own.example/a", "http://more.example/p", "http://more.example/p/x",
        "http://added.example/x", "http://new.example/", "http://none.example/"}) {
    CMask yes, no, marker, yesParent, noParent, wildYes, wildNo;
    db.CheckURL(Url(url), yes, no, marker, &yesParent, &noParent);
    db.CheckParentURL(Url(url), wildYes, wildNo);
    s += std::string(url) + " yes " + Names(set, yes) + " not " + Names(set, no) + " marker " +
         Names(set, marker) + " parent " + Names(set, yesParent) + "/" + Names(set, noParent) +
         " wild " + Names(set, wildYes) + "/" + Names(set, wildNo) + "\n";
  }
  for (const char *url : {"tr.example/q=c.example&", "nt.example/u=d.example&", "x.example/"}) {
    // Starting empty means a failed extraction adds nothing after " -/ ".
    char carried[1024] = "";
    s += std::string(url) + (db.ExtractUrl(Url(url), carried, sizeof carried) ? " -> " : " -/ ") +
         carried + "\n";
  }
  CMask all;
  for (int i = 0; i < 4; i++) all.Set(i);
  // Writing .keep creates the folder, since the writers need it to exist.
  dir.Write(name + "/.keep", "");
  std::string format = dir.Path() + "/" + name + "/%s.edu";
  EXPECT_TRUE(WriteURLDatabase(db, all, all, set, format.c_str()));
  char category[64];
  for (int i = 0; i < 4; i++) {
    set.GetName(i, category, CAT_ANY);
    for (const char *list : {"yes", "not", "ptn"}) {
      std::string path = dir.File(name + "/" + category + list + ".edu");
      // Strips the folder part so that snapshots taken into different folders name their files
      // alike.
      s += path.substr(dir.Path().size() + name.size() + 1) + ":\n" + CTempDir::Read(path);
    }
  }
  return s;
}

// The administrator's database: files with expressions, then additions both ways, a
// removal and patterns, with the parent-domain retry on.
void MakeAdministratorDatabase(CURLDatabaseO &db, const CCategorySet &set, const CTempDir &dir) {
  dir.Write("files/pornografiayesuser.edu", "own.example/*\n*.ads.example/*\nmore.example/x\n");
  dir.Write("files/pornografianotuser.edu", "own.example/ok\n");
  dir.Write("files/traductoresptnuser.edu", "tr.example/q=#&\n");
  dir.Write("files/miayesuser.edu", "more.example/*\n");
  db.SetExpressionsStatus(true);
  ASSERT_TRUE(LoadURLDatabaseO(set, (dir.Path() + "/files/%suser.edu").c_str(), db));
  db.AddURL(Url("more.example/p"), set.GetMask(0), CMask());
  db.AddURL_1(Url("added.example/*"), set.GetMask(2), set.GetMask(3));
  db.RemoveURL(Url("more.example/x"), set.GetMask(0), CMask());
  db.AddPtn(Url("nt.example/u=#&"), set.GetMask(1));
  db.GetList().SetDomainSearch(true);
  db.GetList().SetDomainSearchLen(1);
}

// The same changes on any database.
void ChangeDatabase(CURLDatabaseO &db, const CCategorySet &set, int round) {
  // The round picks the masks: round 0 adds to yes of category 0 and not of category 1, round 1 to
  // categories 1 and 2. Removing tr.example's pattern makes its extraction in Snapshot fail from
  // then on.
  db.AddURL(Url("new.example/"), set.GetMask(round % 4), set.GetMask((round + 1) % 4));
  db.RemoveURL(Url("own.example/ok"), CMask(), set.GetMask(0));
  db.AddPtn(Url("x.example/#/"), set.GetMask(1));
  db.RemovePtn(Url("tr.example/q=#&"), set.GetMask(1));
  db.AddURL(Url("*.sub.own.example/*"), CMask(), set.GetMask(2));
}

// A copy must answer and write exactly as its original, both at once and after the same changes to
// each.
TEST(URLDatabaseOCopy, AnswersWritesAndChangesAsTheOriginal) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  CURLDatabaseO original;
  MakeAdministratorDatabase(original, set, dir);
  std::unique_ptr<CURLDatabaseO> copy = original.Copy();
  ASSERT_TRUE(copy);
  ASSERT_EQ(Snapshot(*copy, set, dir, "copy"), Snapshot(original, set, dir, "original"));
  for (int round = 0; round < 2; round++) {
    ChangeDatabase(*copy, set, round);
    ChangeDatabase(original, set, round);
    ASSERT_EQ(Snapshot(*copy, set, dir, "copy"), Snapshot(original, set, dir, "original")) << round;
  }
  // An empty database copies to an empty one.
  CURLDatabaseO empty;
  // A copy of an empty database keeps its category count of 3 and holds no entries or patterns.
  empty.Create(3);
  std::unique_ptr<CURLDatabaseO> none = empty.Copy();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Size(), 3);
  EXPECT_FALSE(none->MayHold());
  EXPECT_EQ(none->GetList().GetCount(), 0);
  EXPECT_EQ(none->GetPtnList().GetCount(), 0);
}

// Changes to the copy must not reach the original, and later changes, a reload and Create(2) on
// the original must not reach the copy. The scope destroys the copy before the original is used
// again.
TEST(URLDatabaseOCopy, CopyAndOriginalAreIndependent) {
  CTempDir dir;
  CCategorySet set;
  MakeSet(set);
  CURLDatabaseO original;
  MakeAdministratorDatabase(original, set, dir);
  const std::string before = Snapshot(original, set, dir, "original");
  {
    std::unique_ptr<CURLDatabaseO> copy = original.Copy();
    ASSERT_TRUE(copy);
    ChangeDatabase(*copy, set, 0);
    copy->SetExpressionsStatus(false);
    copy->GetList().SetDomainSearch(false);
    copy->AppendCategory();
    EXPECT_EQ(Snapshot(original, set, dir, "original"), before);
    const std::string copied = Snapshot(*copy, set, dir, "copy");
    // The original changes and is loaded again from other files.
    ChangeDatabase(original, set, 1);
    dir.Write("other/pornografiayesuser.edu", "other.example/*\n");
    ASSERT_TRUE(LoadURLDatabaseO(set, (dir.Path() + "/other/%suser.edu").c_str(), original));
    original.Create(2);
    EXPECT_EQ(Snapshot(*copy, set, dir, "copy"), copied);
  }
  CMask yes, no;
  // After the copy is gone, the original still answers from the lists it loaded from the other
  // folder, even after Create(2).
  original.CheckURL(Url("http://other.example/a"), yes, no);
  EXPECT_EQ(Names(set, yes), "pornografia");
}

}  // namespace
