/*
 * Checks MergeCategoryPriority, which fills a priority category list from the full category set.
 * Names already in the priority list keep their place and their own language texts, and the set's
 * other names are appended in set order. A second merge adds nothing, and a priority list never
 * created takes the set's order whole.
 */
#include "daemon/Startup.h"

#include <gtest/gtest.h>

#include "filter/categories/CategorySet.h"

namespace {

TEST(Startup, PriorityMergeAppendsMissingCategoriesWithTheirTexts) {
  CCategorySet set;
  set.Create(3, 2);
  set.SetLang(0, "esp");
  set.SetLang(1, "eng");
  set.SetCategory(0, "juegos");
  set.SetLangCategory(0, 1, "games");
  set.SetCategory(1, "noticias");
  set.SetLangCategory(1, 1, "news");
  set.SetCategory(2, "mine");
  // The set's user-category value is 1, and the merge must carry that value over to the priority
  // list, as checked below.
  set.SetUserCat(1);
  CCategorySet priority;
  priority.Create(1, 2);
  priority.SetLang(0, "esp");
  priority.SetLang(1, "eng");
  priority.SetCategory(0, "noticias");
  // This differs from the set's "news" for the same category, so the checks below show that the
  // priority list's own text survives the merge.
  priority.SetLangCategory(0, 1, "Headlines");
  MergeCategoryPriority(set, priority);
  char name[1024], text[1024];
  ASSERT_EQ(priority.Size(CAT_ANY), 3);
  // Categories already there keep their place and texts; the missing ones follow in set
  // order, built-in ones with their texts, user ones as user categories.
  priority.GetName(0, name);
  EXPECT_STREQ(name, "noticias");
  priority.GetLangCategory(0, 1, text);
  EXPECT_STREQ(text, "Headlines");
  priority.GetName(1, name);
  EXPECT_STREQ(name, "juegos");
  priority.GetLangCategory(1, 1, text);
  EXPECT_STREQ(text, "games");
  priority.GetName(2, name);
  EXPECT_STREQ(name, "mine");
  EXPECT_EQ(priority.GetUserCat(), 1);
  // A second merge changes nothing.
  MergeCategoryPriority(set, priority);
  EXPECT_EQ(priority.Size(CAT_ANY), 3);
}

TEST(Startup, WithoutAPriorityFileEveryCategoryKeepsTheSetOrder) {
  CCategorySet set;
  set.Create(2, 1);
  set.SetCategory(0, "b");
  set.SetCategory(1, "a");
  CCategorySet priority;
  // The priority list here was never given Create, yet it ends up filled from the set alone.
  MergeCategoryPriority(set, priority);
  char name[1024];
  ASSERT_EQ(priority.Size(CAT_ANY), 2);
  priority.GetName(0, name);
  EXPECT_STREQ(name, "b");
  priority.GetName(1, name);
  EXPECT_STREQ(name, "a");
}

}  // namespace
