/*
 * Tests CCategorySet in memory. It covers name checks, case-insensitive lookups, type words and
 * masks, translations, adding, removing and moving entries, and Swap while another thread reads.
 * It also covers the per-thread views (DisplayNames, TypesIn, PositionsIn) that must follow every
 * change, and Copy, whose result carries its own Version. Each category is a row of name, types
 * and one text per language, and every move must carry the whole row.
 */
#include "filter/categories/CategorySet.h"
#include "tests/support/JoiningThread.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A set of three languages (esp, eng, fra) holding the given names, each with texts
// "<name>_en" and "<name>_fr" and type word 1 << index.
void Fill(CCategorySet &set, const std::vector<std::string> &names) {
  // Language 0 holds the category name itself, so only languages 1 and 2 get texts. The type word
  // 1 << i gives each entry its own bit, so GetTypes shows where an entry went after a move.
  set.Create(static_cast<int>(names.size()), 3);
  set.SetLang(0, "esp");
  set.SetLang(1, "eng");
  set.SetLang(2, "fra");
  for (size_t i = 0; i < names.size(); i++) {
    set.SetCategory(static_cast<int>(i), names[i].c_str());
    set.SetLangCategory(static_cast<int>(i), 1, (names[i] + "_en").c_str());
    set.SetLangCategory(static_cast<int>(i), 2, (names[i] + "_fr").c_str());
    set.AddType(static_cast<int>(i), 1u << i);
  }
}

std::string Name(const CCategorySet &set, int i) {
  char buf[1024];
  set.GetName(i, buf, CAT_ANY);
  return buf;
}

// Uses the form that copies into a buffer and takes a const name, unlike the pointer-returning
// form called with writable arrays.
std::string Text(const CCategorySet &set, const char *lang, const std::string &name) {
  char buf[1024];
  set.GetTranslatedCategory(lang, name.c_str(), buf);
  return buf;
}

std::vector<std::string> Names(const CCategorySet &set) {
  std::vector<std::string> out;
  for (int i = 0; i < set.Size(CAT_ANY); i++) out.push_back(Name(set, i));
  return out;
}

}  // namespace

// Names of up to 30 characters built from letters, digits, '_' and '-' pass; 31 characters fail.
// Null, empty, blanks, tabs, slashes, braces, '#', quotes, line breaks, bytes outside ASCII and
// the dotted .edu-like forms are all refused.
TEST(CategorySet, ValidNames) {
  struct Case {
    const char *name;
    bool ok;
  } cases[] = {
      {"pornografia", true},
      {"Mi_Cat-2", true},
      {"abcdefghijklmnopqrstuvwxyz1234", true},  // 30
      {"abcdefghijklmnopqrstuvwxyz12345", false},
      {"", false},
      {nullptr, false},
      {"two words", false},
      {"../etc", false},
      {"a/b", false},
      {"x{", false},
      {"x}", false},
      {"x#y", false},
      {"\"q\"", false},
      {"line\nfeed", false},
      {"tab\t", false},
      {"fooyes.edu", false},
      {"foonot.edu", false},
      {"ptn.edux", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto &c : cases) EXPECT_EQ(CCategorySet::IsValidName(c.name), c.ok) << c.name;
}

// On a default-constructed set, every query gives its empty answer (0, -1, null or false) instead
// of failing. GetName also clears the output buffer.
TEST(CategorySet, EmptySet) {
  CCategorySet set;
  char out[16] = "junk";
  EXPECT_EQ(set.Size(CAT_ANY), 0);
  EXPECT_EQ(set.GetName(0, out, CAT_ANY), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(set.GetIdx("x"), -1);
  EXPECT_EQ(set.GetIdx(static_cast<const char *>(nullptr)), -1);
  EXPECT_FALSE(set.InType(CMask(), CAT_ANY));
  EXPECT_EQ(set.CategoryNameFromMask(CMask()), nullptr);
  EXPECT_FALSE(set.GetLang(0, out));
}

// Create gives entries with empty names and no types, so no entry counts as CAT_CONTENT. A
// negative count gives an empty set.
TEST(CategorySet, CreateGivesEmptyEntries) {
  CCategorySet set;
  set.Create(2, 3);
  char out[16];
  EXPECT_EQ(set.Size(CAT_ANY), 2);
  EXPECT_EQ(set.GetLangCount(), 3);
  EXPECT_EQ(set.GetName(1, out, CAT_ANY), 0);
  EXPECT_TRUE(set.GetLang(2, out));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(set.Size(CAT_CONTENT), 0);
  set.Create(-1, 0);
  EXPECT_EQ(set.Size(CAT_ANY), 0);
  EXPECT_EQ(set.GetLangCount(), 0);
}

TEST(CategorySet, LookupsAndTypes) {
  CCategorySet set;
  Fill(set, {"azar", "pornografia", "traductores", "modelos"});
  set.AddType(2, CAT_REDIRECT);
  set.AddType(0, CAT_REDIRECT);

  // Name lookup ignores case. GetTranslatedIdx searches the texts of every language, also ignoring
  // case.
  EXPECT_EQ(set.GetIdx("PORNOGRAFIA"), 1);
  EXPECT_EQ(set.GetTranslatedIdx("TRADUCTORES_FR"), 2);
  EXPECT_EQ(set.GetTranslatedIdx("modelos_en"), 3);
  EXPECT_EQ(set.GetTranslatedIdx("nothing"), -1);

  char out[64];
  EXPECT_EQ(set.Size(CAT_REDIRECT), 2);
  // With a type filter, the index counts only entries of that type. The redirect entries are azar
  // then traductores, so index 1 gives "traductores" (11 characters) and index 2 gives nothing.
  EXPECT_EQ(set.GetName(1, out, CAT_REDIRECT), 11);
  EXPECT_STREQ(out, "traductores");
  EXPECT_EQ(set.GetName(2, out, CAT_REDIRECT), 0);
  EXPECT_EQ(set.GetName(-1, out, CAT_ANY), 0);
  // With a null buffer, GetName still returns the length of the name, 4 for "azar".
  EXPECT_EQ(set.GetName(0, nullptr, CAT_ANY), 4);

  EXPECT_TRUE(set.IsType(2, CAT_REDIRECT));
  EXPECT_TRUE(set.IsType(2, 255));
  set.DelType(2, CAT_REDIRECT);
  EXPECT_FALSE(set.IsType(2, CAT_REDIRECT));
  EXPECT_FALSE(set.IsType(99, CAT_ANY));

  // GetMask looks up by name ignoring case or by index. Index 4 is past the end and gives an empty
  // mask.
  CMask m = set.GetMask("Modelos");
  EXPECT_EQ(m.First(), 3);
  EXPECT_FALSE(static_cast<bool>(set.GetMask("none")));
  EXPECT_FALSE(static_cast<bool>(set.GetMask(4)));
  EXPECT_TRUE(set.GetMask(0).IsSet(0));
  EXPECT_TRUE(set.InType(m, 8));  // type word of index 3 is 1 << 3
  EXPECT_FALSE(set.InType(m, CAT_REDIRECT));
  // For a mask with several bits, the name of the lowest index wins: bits 1 and 3 give
  // pornografia.
  EXPECT_STREQ(set.CategoryNameFromMask(m | set.GetMask(1)), "pornografia");
  CMask beyond;
  beyond.Set(10);
  // A bit past the last category names nothing and matches no type.
  EXPECT_EQ(set.CategoryNameFromMask(beyond), nullptr);
  EXPECT_FALSE(set.InType(beyond, CAT_ANY));

  char small[4];
  // "modelos" needs 8 bytes with its terminator, so a 4-byte buffer gives -1 and an empty string,
  // while 64 bytes give length 7.
  EXPECT_EQ(set.CategoryNameFromMask(m, small, sizeof(small)), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(set.CategoryNameFromMask(m, out, sizeof(out)), 7);
  EXPECT_STREQ(out, "modelos");
}

TEST(CategorySet, Translations) {
  CCategorySet set;
  Fill(set, {"azar", "pornografia"});
  char name[] = "pornografia";
  // The pointer form hands back the stored text. For language 0, an unknown language or an unknown
  // name, it returns the caller's own pointer.
  EXPECT_STREQ(set.GetTranslatedCategory("fra", name), "pornografia_fr");
  EXPECT_EQ(set.GetTranslatedCategory("esp", name), name);  // language 0 is the name
  EXPECT_EQ(set.GetTranslatedCategory("deu", name), name);
  char other[] = "other";
  EXPECT_EQ(set.GetTranslatedCategory("eng", other), other);
  EXPECT_EQ(set.GetTranslatedCategory("ENG", name), name);  // language compared exactly

  EXPECT_EQ(Text(set, "eng", "AZAR"), "azar_en");
  // With a null buffer the buffer form returns the text's length, 7 for "azar_en", and returns -1
  // when the name is null.
  EXPECT_EQ(set.GetTranslatedCategory("eng", "azar", nullptr), 7);
  EXPECT_EQ(set.GetTranslatedCategory("eng", nullptr, nullptr), -1);

  // Only languages 1..M-1 can be set; out-of-range calls change nothing.
  EXPECT_FALSE(set.SetLangCategory(0, 0, "x"));
  EXPECT_FALSE(set.SetLangCategory(0, 3, "x"));
  EXPECT_FALSE(set.SetLangCategory(2, 1, "x"));
  EXPECT_EQ(Text(set, "eng", "azar"), "azar_en");

  // A missing text falls back to the name.
  set.SetLangCategory(0, 1, "");
  EXPECT_EQ(Text(set, "eng", "azar"), "azar");
}

// Pointers from CategoryNameFromMask and GetTranslatedCategory must stay readable after Swap moves
// their data into fresh and fresh is emptied again by Create.
TEST(CategorySet, HandedOutPointersSurviveReloads) {
  CCategorySet set;
  Fill(set, {"azar", "pornografia"});
  const char *name = set.CategoryNameFromMask(set.GetMask(1));
  char n[] = "azar";
  const char *text = set.GetTranslatedCategory("eng", n);
  CCategorySet fresh;
  Fill(fresh, {"otra"});
  set.Swap(fresh);
  fresh.Create(0, 0);
  EXPECT_STREQ(name, "pornografia");
  EXPECT_STREQ(text, "azar_en");
}

TEST(CategorySet, AddCategory) {
  CCategorySet set;
  Fill(set, {"azar", "pornografia"});
  set.SetUserCat(0);
  // Duplicates are found ignoring case, so "AZAR" is refused like the null and invalid names, and
  // the size stays 2.
  EXPECT_FALSE(set.AddCategory("AZAR", true));
  EXPECT_FALSE(set.AddCategory(nullptr, true));
  EXPECT_FALSE(set.AddCategory("bad name", true));
  EXPECT_FALSE(set.AddCategory("../../etc/passwd", true));
  EXPECT_EQ(set.Size(CAT_ANY), 2);

  // A user category raises GetUserCat, has no types, and gives its name as its text in every
  // language.
  EXPECT_TRUE(set.AddCategory("mia", true));
  EXPECT_EQ(set.Size(CAT_ANY), 3);
  EXPECT_EQ(set.GetUserCat(), 1);
  EXPECT_EQ(Name(set, 2), "mia");
  EXPECT_EQ(Text(set, "eng", "mia"), "mia");
  EXPECT_EQ(Text(set, "fra", "mia"), "mia");
  EXPECT_FALSE(set.IsType(2, CAT_ANY));

  // A category added as not a user category leaves the user count as it was.
  EXPECT_TRUE(set.AddCategory("builtin", false));
  EXPECT_EQ(set.GetUserCat(), 1);
}

TEST(CategorySet, AddCategoryStopsAt128) {
  CCategorySet set;
  set.Create(0, 1);
  for (int i = 0; i < klv::filter::kMaxCategories; i++)
    ASSERT_TRUE(set.AddCategory(("c" + std::to_string(i)).c_str(), false)) << i;
  // At kMaxCategories entries a further add fails and does not touch the user count.
  EXPECT_FALSE(set.AddCategory("one_more", true));
  EXPECT_EQ(set.Size(CAT_ANY), klv::filter::kMaxCategories);
  EXPECT_EQ(set.GetUserCat(), 0);
}

TEST(CategorySet, RemoveCategoryShiftsEveryColumn) {
  CCategorySet set;
  Fill(set, {"a", "b", "c", "d", "e"});
  EXPECT_FALSE(set.RemoveCategory("zz"));
  EXPECT_FALSE(set.RemoveCategory(nullptr));
  // Removing index 2 (found ignoring case) shifts d and e down, carrying their type bits 1 << 3
  // and 1 << 4 and their texts, so GetIdx("e") becomes 3.
  EXPECT_TRUE(set.RemoveCategory("C"));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"a", "b", "d", "e"}));
  EXPECT_EQ(set.GetTypes(2), 1u << 3);
  EXPECT_EQ(set.GetTypes(3), 1u << 4);
  EXPECT_EQ(Text(set, "fra", "d"), "d_fr");
  EXPECT_EQ(set.GetIdx("e"), 3);
}

TEST(CategorySet, RemoveCategoryLowersUserCountOnlyForUserCategories) {
  struct Case {
    const char *remove;
    int userAfter;
  } cases[] = {{"a", 2}, {"c", 2}, {"d", 1}, {"e", 1}};
  for (const auto &c : cases) {
    CCategorySet set;
    Fill(set, {"a", "b", "c"});
    set.AddCategory("d", true);
    set.AddCategory("e", true);
    ASSERT_EQ(set.GetUserCat(), 2);
    set.RemoveCategory(c.remove);
    EXPECT_EQ(set.GetUserCat(), c.userAfter) << c.remove;
  }
  CCategorySet set;
  Fill(set, {"a"});
  // In a set without user categories, removing one still leaves the count at 0.
  set.RemoveCategory("a");
  EXPECT_EQ(set.GetUserCat(), 0);
}

TEST(CategorySet, SubirAndBajarMoveWholeEntries) {
  CCategorySet set;
  Fill(set, {"x", "y", "z"});
  // The first entry cannot move up and the last cannot move down. Each refusal leaves the order
  // unchanged.
  EXPECT_FALSE(set.Subir("x"));
  EXPECT_FALSE(set.Bajar("z"));
  EXPECT_FALSE(set.Subir("none"));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"x", "y", "z"}));

  EXPECT_TRUE(set.Subir("Y"));
  // The moved entry takes the name as written in the call, "Y", and swaps places with x together
  // with its type bit and texts.
  EXPECT_EQ(Names(set), (std::vector<std::string>{"Y", "x", "z"}));
  EXPECT_EQ(set.GetTypes(0), 2u);
  EXPECT_EQ(set.GetTypes(1), 1u);
  EXPECT_EQ(Text(set, "eng", "y"), "y_en");
  EXPECT_EQ(Text(set, "fra", "x"), "x_fr");

  EXPECT_TRUE(set.Bajar("x"));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"Y", "z", "x"}));
  EXPECT_EQ(Text(set, "fra", "x"), "x_fr");
  EXPECT_EQ(set.GetTypes(2), 1u);
}

TEST(CategorySet, SubirWithAMissingTextStillMovesEverything) {
  CCategorySet set;
  Fill(set, {"x", "y", "z"});
  set.SetLangCategory(1, 1, "");  // y has no English text
  EXPECT_TRUE(set.Subir("y"));
  EXPECT_EQ(Names(set), (std::vector<std::string>{"y", "x", "z"}));
  // An empty text moves as empty, so y falls back to its own name rather than picking up x's text.
  EXPECT_EQ(Text(set, "eng", "y"), "y");  // falls back to the name, not x's text
  EXPECT_EQ(Text(set, "eng", "x"), "x_en");
  EXPECT_EQ(Text(set, "fra", "y"), "y_fr");
}

TEST(CategorySet, LongTextsAreCut) {
  CCategorySet set;
  Fill(set, {"x"});
  std::string longText(3000, 'a');
  set.SetLangCategory(0, 1, longText.c_str());
  // Texts longer than kMaxCategoryTextLen are cut to that length.
  EXPECT_EQ(Text(set, "eng", "x").size(), static_cast<size_t>(klv::filter::kMaxCategoryTextLen));
}

// The buffer holds pieces separated by '|', each matched by category name or translated text, with
// anything after '-' in a piece ignored. It is rewritten in place to the whole piece whose
// category has the lowest index, so "c-UL|b-AC|a_en" keeps "a_en". When no piece names a category,
// the first piece stays, as "zz|yy" gives "zz".
TEST(CategorySet, GetMostPriorCategory) {
  CCategorySet set;
  Fill(set, {"a", "b", "c"});
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"c-UL|b-AC|a_en", "a_en"},
      {"b|c", "b"},
      {"zz|c-x", "c-x"},
      {"zz", "zz"},
      {"zz|yy", "zz"},
      {"-", "-"},
      {"", ""},
      {"c|zz", "c"},
  };
  for (const auto &c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    set.GetMostPriorCategory(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(CategorySet, SwapUnderConcurrentReaders) {
  CCategorySet set;
  Fill(set, {"a", "b"});
  // The reader reads Size and then a possibly stale last index while the main thread swaps in sets
  // of 2 and 3 entries. Every size it sees must be one of those two.
  klvtest::CJoiningThread reader([&] {
    for (int i = 0; i < 2000; i++) {
      int n = set.Size(CAT_ANY);
      char buf[64];
      set.GetName(n - 1, buf, CAT_ANY);
      EXPECT_TRUE(n == 2 || n == 3);
    }
  });
  for (int i = 0; i < 200; i++) {
    CCategorySet fresh;
    if (i % 2)
      Fill(fresh, {"a", "b"});
    else
      Fill(fresh, {"a", "b", "c"});
    set.Swap(fresh);
  }
  reader.Join();
}

TEST(CategorySet, GetLangCategoryByNumber) {
  CCategorySet set;
  Fill(set, {"a", "b"});
  // An empty text falls back to the name. An index or language out of range gives -1 and an empty
  // string.
  set.SetLangCategory(1, 2, "");
  struct Case {
    int i, lang, len;
    const char *text;
  } cases[] = {{0, 0, 1, "a"}, {0, 1, 4, "a_en"}, {1, 2, 1, "b"},
               {2, 0, -1, ""}, {0, 3, -1, ""},    {-1, 1, -1, ""}};
  for (const auto &c : cases) {
    char out[1024] = "junk";
    EXPECT_EQ(set.GetLangCategory(c.i, c.lang, out), c.len) << c.i << "/" << c.lang;
    EXPECT_STREQ(out, c.text) << c.i << "/" << c.lang;
  }
}

// The thread's copies that decisions read (types, texts, priority positions) follow every
// change of the sets they were made from.
TEST(CategorySet, ThreadCopiesFollowEveryChange) {
  CCategorySet set, order;
  set.Create(3, 2);
  set.SetLang(1, "eng");
  for (int i = 0; i < 3; i++) set.SetCategory(i, ("c" + std::to_string(i)).c_str());
  set.SetLangCategory(1, 1, "Second");
  set.AddType(2, CAT_WHITE);
  CMask all;
  all.SetAll();
  // Language 0 was never set here. DisplayNames uses each text of the given language when present,
  // otherwise the name, so an unknown language gives the plain names.
  EXPECT_EQ(set.DisplayNames("eng"), (std::vector<std::string>{"c0", "Second", "c2"}));
  EXPECT_EQ(set.DisplayNames("xyz"), (std::vector<std::string>{"c0", "c1", "c2"}));
  // TypesIn ORs the type words of every entry in the mask. Only c2 has a type here.
  EXPECT_EQ(set.TypesIn(all), static_cast<uint32_t>(CAT_WHITE));
  set.AddType(0, CAT_SEARCH);
  EXPECT_TRUE(set.InType(all, CAT_SEARCH));
  set.DelType(2, CAT_WHITE);
  EXPECT_FALSE(set.InType(all, CAT_WHITE));
  set.SetLangCategory(0, 1, "First");
  EXPECT_EQ(set.DisplayNames("eng")[0], "First");
  ASSERT_TRUE(set.RemoveCategory("c1"));
  EXPECT_EQ(set.DisplayNames("eng"), (std::vector<std::string>{"First", "c2"}));

  order.Create(0, 1);
  ASSERT_TRUE(order.AddCategory("c2", false));
  // PositionsIn gives, for each entry of set, its index in order, or -1 when order lacks it. Set
  // holds First (c0) and c2, and order holds only c2, so the result is {-1, 0}.
  EXPECT_EQ(set.PositionsIn(order), (std::vector<int>{-1, 0}));
  ASSERT_TRUE(order.AddCategory("c0", false));
  ASSERT_TRUE(order.Subir("c0"));
  EXPECT_EQ(set.PositionsIn(order), (std::vector<int>{0, 1}));
  // A swap changes both sets; the copies of each follow.
  CCategorySet other;
  other.Create(1, 1);
  other.SetCategory(0, "solo");
  EXPECT_EQ(other.DisplayNames("eng"), (std::vector<std::string>{"solo"}));
  set.Swap(other);
  EXPECT_EQ(set.DisplayNames("eng"), (std::vector<std::string>{"solo"}));
  EXPECT_EQ(other.DisplayNames("eng"), (std::vector<std::string>{"First", "c2"}));
  // After the swap set holds only solo, which order does not list, and the two sets report
  // different versions.
  EXPECT_EQ(set.PositionsIn(order), (std::vector<int>{-1}));
  EXPECT_NE(set.Version(), other.Version());
}

// ---- copies ----

namespace {
// Everything a set tells: per category its name, types and texts, the languages, the
// user-category count, and what decisions read of it (types of masks, display names).
std::string Describe(const CCategorySet &set) {
  // Gathers every answer a set gives into one string. The GetIdx of each entry's own name also
  // checks lookup, so two equal strings mean two sets that cannot be told apart.
  std::string s = "n " + std::to_string(set.Size(CAT_ANY)) + " user " +
                  std::to_string(set.GetUserCat()) + " langs";
  char buf[1024];
  for (int l = 0; l < set.GetLangCount(); l++) {
    set.GetLang(l, buf);
    s += std::string(" ") + buf;
  }
  s += "\n";
  for (int i = 0; i < set.Size(CAT_ANY); i++) {
    s += Name(set, i) + " types " + std::to_string(set.GetTypes(i));
    for (int l = 0; l < set.GetLangCount(); l++) {
      set.GetLangCategory(i, l, buf);
      s += std::string(" ") + buf;
    }
    s += " idx " + std::to_string(set.GetIdx(Name(set, i).c_str())) + "\n";
  }
  CMask all;
  all.SetAll();
  s += "types " + std::to_string(set.TypesIn(all)) + " white " +
       std::to_string(set.Size(CAT_WHITE)) + "\n";
  for (const std::string &name : set.DisplayNames("eng")) s += name + " ";
  return s;
}

// Three built-in categories (one white) and a user category, in three languages.
void MakeSet(CCategorySet &set) {
  // The user category mine is added last, so it sits at index 3 with its own English text.
  Fill(set, {"adult", "news", "games"});
  set.AddType(1, CAT_WHITE);
  ASSERT_TRUE(set.AddCategory("mine", true));
  set.SetLangCategory(3, 1, "Mine");
}
}  // namespace

TEST(CategorySetCopy, HoldsEverythingUnderAVersionOfItsOwn) {
  CCategorySet original;
  MakeSet(original);
  std::unique_ptr<CCategorySet> copy = original.Copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(Describe(*copy), Describe(original));
  // Decisions keep per-thread views of a set by its version: a copy never shares one, not
  // with its original, a second copy, or a set made later.
  std::unique_ptr<CCategorySet> second = original.Copy();
  ASSERT_TRUE(second);
  CCategorySet later;
  std::set<uint64_t> versions = {original.Version(), copy->Version(), second->Version(),
                                 later.Version()};
  EXPECT_EQ(versions.size(), 4u);
  // The views made for the original above are not taken for the copy after a change.
  copy->SetLangCategory(0, 1, "Adults");
  EXPECT_EQ(copy->DisplayNames("eng")[0], "Adults");
  EXPECT_EQ(original.DisplayNames("eng")[0], "adult_en");
  // An empty set copies to an empty set.
  CCategorySet empty;
  std::unique_ptr<CCategorySet> none = empty.Copy();
  ASSERT_TRUE(none);
  EXPECT_EQ(Describe(*none), Describe(empty));
}

TEST(CategorySetCopy, CopyAndOriginalChangeAlone) {
  CCategorySet original;
  MakeSet(original);
  const std::string before = Describe(original);
  {
    // Every kind of change is made to the copy, then to the original, and each must leave the
    // other's description as it was.
    std::unique_ptr<CCategorySet> copy = original.Copy();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->AddCategory("more", true));
    ASSERT_TRUE(copy->RemoveCategory("news"));
    ASSERT_TRUE(copy->Bajar("adult"));
    copy->AddType(0, CAT_SEARCH);
    copy->SetLang(2, "deu");
    copy->SetUserCat(0);
    EXPECT_EQ(Describe(original), before);
    const std::string copied = Describe(*copy);
    EXPECT_NE(copied, before);
    ASSERT_TRUE(original.RemoveCategory("adult"));
    original.DelType(0, CAT_WHITE);
    original.SetLangCategory(0, 2, "Nouvelles");
    EXPECT_EQ(Describe(*copy), copied);
  }
  // The original keeps its own changes after the copy has been destroyed at the end of the block.
  EXPECT_NE(Describe(original), before);
}
