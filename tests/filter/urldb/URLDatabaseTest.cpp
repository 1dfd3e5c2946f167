/*
 * Tests the URL database, which keeps one yes list and one no list of URL keys per category,
 * checks keys against them, and loads or stores those lists as plain text or enciphered files.
 * Each file's path comes from a printf-style format whose %s takes the category name followed by
 * "yes" or "not". Helpers build keys and read a list back as strings. A fixture sets up two
 * categories and a format inside a temporary directory.
 */
#include "filter/urldb/URLDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "filter/categories/Mask.h"
#include "filter/urldb/URL.h"
#include "tests/support/TempDir.h"

namespace {

// The result of Create is ignored, so text that Create refuses gives whatever key Create leaves
// behind.
CURL Key(const char *text) {
  CURL k;
  k.Create(text);
  return k;
}

// A null list gives an empty vector; otherwise the texts come out in the list's own walk order,
// which is sorted.
std::vector<std::string> Keys(CURLList *l) {
  std::vector<std::string> out;
  if (!l) return out;
  for (CURLListNode *p = l->GetFirstPosition(); p; p = l->GetNextPosition(p)) {
    // URL(nullptr) only reports the text length, so the string is sized first and the second call
    // then copies the text into it.
    std::string text(static_cast<size_t>(p->key.URL(nullptr)), '\0');
    p->key.URL(&text[0]);
    out.push_back(text);
  }
  return out;
}

CMask Only(int i) {
  CMask m;
  m.Set(i);
  return m;
}

class URLDatabaseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two categories: index 0 is "pornografia" and index 1 is "juegos", so bit i of a mask selects
    // the files named after category i.
    set.Create(2, 1);
    set.SetCategory(0, "pornografia");
    set.SetCategory(1, "juegos");
    // For example, category "juegos" with its yes list maps to "<dir>/juegosyesuser.edu".
    format = dir.Path() + "/%suser.edu";
  }
  CTempDir dir;
  CCategorySet set;
  std::string format;
};

}  // namespace

TEST(URLDatabase, AddDropsCoveredKeysAndSkipsCoveredOnes) {
  CURLDatabase db;
  db.Create(2);
  db.AddURL(Key("host/a"), Only(0), CMask());
  db.AddURL(Key("host/b"), Only(0), CMask());
  db.AddURL(Key("host/*"), Only(0), CMask());
  CURLList *yes = nullptr, *no = nullptr;
  // The yes pointer stays valid, so later checks through it see the list after each add.
  ASSERT_TRUE(db.GetCategory(0, yes, no));
  EXPECT_EQ(Keys(yes), std::vector<std::string>{"host/*"});
  db.AddURL(Key("host/a"), Only(0), CMask());
  EXPECT_EQ(Keys(yes), std::vector<std::string>{"host/*"});
  // No key has been added with a no mask, so category 0 still has no no list.
  EXPECT_EQ(no, nullptr);

  CMask y, n;
  db.CheckURL(Key("host/x/y"), y, n);
  EXPECT_TRUE(y.IsSet(0));
  EXPECT_FALSE(static_cast<bool>(n));
  db.AddURL(Key("host/x"), CMask(), Only(1));
  db.CheckURL(Key("host/x"), y, n);
  EXPECT_TRUE(y.IsSet(0));
  EXPECT_TRUE(n.IsSet(1));
  db.CheckURLNot(Key("host/x"), n);
  EXPECT_TRUE(n.IsSet(1));

  db.RemoveURL(Key("host/*"), Only(0), CMask());
  db.CheckURL(Key("host/x/y"), y, n);
  EXPECT_FALSE(static_cast<bool>(y));

  // Out of range indexes change nothing.
  EXPECT_FALSE(db.SetCategory(2, nullptr, nullptr));
  EXPECT_FALSE(db.GetCategory(-1, yes, no));
  // The appended category gets an index of 2 and a yes list that is not null.
  db.AppendCategory();
  EXPECT_EQ(db.Size(), 3);
  EXPECT_TRUE(db.GetCategory(2, yes, no));
  EXPECT_NE(yes, nullptr);
}

TEST_F(URLDatabaseFiles, PlainListRoundTrip) {
  // The file holds a mixed-case line, a blank line, a line starting with a space, a trailing '/',
  // a 1500-byte line and a last line with no line break.
  std::string path = dir.Write("list.txt",
                               "Host/a\n"
                               "host/*\n"
                               "\n"
                               " blank-start\n"
                               "exact.com/page/\n" +
                                   std::string(1500, 'l') +
                                   "\n"
                                   "last.com/x");  // no final line break
  CURLList *list = nullptr;
  ASSERT_TRUE(LoadURLList(path.c_str(), list));
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"exact.com/page", "host/*", "last.com/x",
                                                  std::string(1024, 'l')}));
  std::string out = dir.File("out.txt");
  ASSERT_TRUE(StoreURLList(out.c_str(), list));
  EXPECT_EQ(CTempDir::Read(out),
            "exact.com/page\nhost/*\nlast.com/x\n" + std::string(1024, 'l') + "\n");
  delete list;
  list = nullptr;

  // A missing file gives false, but the list is still allocated and empty, so the caller must
  // delete it.
  EXPECT_FALSE(LoadURLList(dir.File("missing").c_str(), list));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(Keys(list).empty());
  EXPECT_FALSE(StoreURLList(nullptr, list));
  // A null list writes an empty file and counts as success.
  EXPECT_TRUE(StoreURLList(out.c_str(), nullptr));
  EXPECT_EQ(CTempDir::Read(out), "");
  delete list;
}

TEST_F(URLDatabaseFiles, LoadStoreAndWriteDatabase) {
  dir.Write("pornografiayesuser.edu", "bad.com/*\nbad.com/sub\n");
  dir.Write("juegosnotuser.edu", "games.com/free\n");
  CURLDatabase db;
  ASSERT_TRUE(LoadURLDatabase(set, format.c_str(), db));
  EXPECT_EQ(db.Size(), 2);
  CMask y, n;
  db.CheckURL(Key("bad.com/a"), y, n);
  EXPECT_TRUE(y.IsSet(0));
  db.CheckURL(Key("games.com/free"), y, n);
  EXPECT_TRUE(n.IsSet(1));

  // Bit 1 of the yes mask writes to "juegosyesuser.edu", and bit 0 of the not mask writes to
  // "pornografianotuser.edu".
  ASSERT_TRUE(StoreInURLDatabase(Key("more.com/*"), Only(1), Only(0), set, format.c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("juegosyesuser.edu")), "more.com/*\n");
  EXPECT_EQ(CTempDir::Read(dir.File("pornografianotuser.edu")), "more.com/*\n");

  // A category set only in the not mask gets only its not file rewritten.
  db.AddURL(Key("new.com"), Only(1), Only(1));
  CTempDir other;
  std::string otherFormat = other.Path() + "/%suser.edu";
  ASSERT_TRUE(WriteURLDatabase(db, CMask(), Only(1), set, otherFormat.c_str()));
  // "games.com/free" comes from the loaded file and "new.com" from AddURL. They are written in
  // sorted order, one per line.
  EXPECT_EQ(CTempDir::Read(other.File("juegosnotuser.edu")), "games.com/free\nnew.com\n");
  EXPECT_EQ(CTempDir::Read(other.File("juegosyesuser.edu")), "");
  EXPECT_EQ(CTempDir::Read(other.File("pornografiayesuser.edu")), "");

  // A database without the set's categories is refused.
  CURLDatabase small;
  small.Create(1);
  EXPECT_FALSE(WriteURLDatabase(small, CMask(), Only(1), set, otherFormat.c_str()));
}

TEST_F(URLDatabaseFiles, UnsafeTextIsRefused) {
  CURLDatabase db;
  db.Create(2);
  // A key carrying a line break would add a line of its own.
  EXPECT_FALSE(StoreInURLDatabase(Key("a.com/x\nevil.com"), Only(0), CMask(), set, format.c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("pornografiayesuser.edu")), "");
  // AddURL keeps the key in memory, but WriteURLDatabase leaves it out of the file and writes only
  // "good.com".
  db.AddURL(Key("a.com/x\nevil.com"), Only(0), CMask());
  db.AddURL(Key("good.com"), Only(0), CMask());
  ASSERT_TRUE(WriteURLDatabase(db, Only(0), CMask(), set, format.c_str()));
  EXPECT_EQ(CTempDir::Read(dir.File("pornografiayesuser.edu")), "good.com\n");

  // A format with another conversion, or a category name with a '/', names no file.
  EXPECT_FALSE(StoreInURLDatabase(Key("a.com"), Only(0), CMask(), set, "/tmp/%d%s"));
  set.SetCategory(1, "../x");
  EXPECT_FALSE(StoreInURLDatabase(Key("a.com"), Only(1), CMask(), set, format.c_str()));
}

TEST_F(URLDatabaseFiles, EncipheredListRoundTrip) {
  CURLList *list = new CURLList;
  list->Add(Key("host/*"));
  list->Add(Key("exact.com/12345678"));  // 18 bytes: three cipher blocks
  std::string path = dir.File("list.des");
  ASSERT_TRUE(StoreCryptURLList(path.c_str(), list));
  std::string bytes = CTempDir::Read(path);
  ASSERT_EQ(bytes.size(), 4u + 24u + 4u + 8u);
  // Each line opens with its cipher length, little-endian.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x18\0\0\0", 4));
  EXPECT_EQ(bytes.find("exact"), std::string::npos);

  CURLList *loaded = nullptr;
  ASSERT_TRUE(LoadCryptURLList(path.c_str(), loaded));
  EXPECT_EQ(Keys(loaded), Keys(list));

  // A file cut inside a record gives false and an empty list.
  std::string cut = dir.Write("cut.des", bytes.substr(0, bytes.size() - 3));
  EXPECT_FALSE(LoadCryptURLList(cut.c_str(), loaded));
  EXPECT_TRUE(Keys(loaded).empty());
  delete loaded;
  delete list;

  // An enciphered database loads like the plain one; a damaged file keeps the old lists.
  ASSERT_TRUE(StoreCryptURLList(dir.File("pornografiayesuser.edu").c_str(), nullptr));
  CURLList *one = new CURLList;
  one->Add(Key("bad.com/*"));
  ASSERT_TRUE(StoreCryptURLList(dir.File("pornografiayesuser.edu").c_str(), one));
  delete one;
  CURLDatabase db;
  ASSERT_TRUE(LoadCryptURLDatabase(set, format.c_str(), db));
  CMask y, n;
  db.CheckURL(Key("bad.com/x"), y, n);
  EXPECT_TRUE(y.IsSet(0));
  // Six bytes are a length plus two cipher bytes, so the juegos not file breaks inside its first
  // record. The load fails, yet category 0 still answers as before.
  dir.Write("juegosnotuser.edu", bytes.substr(0, 6));
  EXPECT_FALSE(LoadCryptURLDatabase(set, format.c_str(), db));
  db.CheckURL(Key("bad.com/x"), y, n);
  EXPECT_TRUE(y.IsSet(0));
  EXPECT_EQ(db.Size(), 2);
}
