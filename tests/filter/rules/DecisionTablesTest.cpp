#include "filter/rules/DecisionTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "filter/categories/FileSet.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLDatabaseO.h"
#include "tests/support/JoiningThread.h"

namespace {

using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

// A set whose category set and rule set both carry generation n (as the category set's
// size and the rules' category set), so that a mixture of two sets shows.
CTableSet Generation(int n) {
  CTableSet set;
  set.categories = std::make_shared<CCategorySet>();
  set.categories->Create(n, 1);
  set.rules = std::make_shared<CPerfiles>(set.categories);
  return set;
}

TEST(DecisionTables, EveryTableIsThereFromTheStart) {
  CDecisionTables tables;
  CDecisionTables::CView view(tables);
  for (bool present : {view->categories != nullptr, view->priority != nullptr,
                       view->general != nullptr, view->exceptions != nullptr, view->user != nullptr,
                       view->fileTypes != nullptr, view->rules != nullptr})
    EXPECT_TRUE(present);
  EXPECT_EQ(view->categories->Size(), 0);
  EXPECT_EQ(view->rules->GetCount(), 0);
  EXPECT_EQ(view->content, nullptr);
}

TEST(DecisionTables, AnInstallReplacesTheSetWholeAndCompletesIt) {
  CDecisionTables tables;
  std::shared_ptr<const CTableSet> before = tables.Snapshot();
  {
    CDecisionTables::CChange change(tables);
    EXPECT_EQ(&change.Current(), before.get());
    change.Install(Generation(3));
    EXPECT_EQ(change.Current().categories->Size(), 3);
  }
  std::shared_ptr<const CTableSet> after = tables.Snapshot();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->categories->Size(), 3);
  EXPECT_EQ(&after->rules->Categories(), after->categories.get());
  // What the new set did not name is there, empty.
  EXPECT_NE(after->general, nullptr);
  EXPECT_NE(after->fileTypes, nullptr);
  // The set of before is as it was for whoever still holds it.
  EXPECT_EQ(before->categories->Size(), 0);
}

TEST(DecisionTables, AReplacedTableGoesWithTheLastHolder) {
  CDecisionTables tables;
  CTableSet first = Generation(1);
  std::weak_ptr<CCategorySet> firstCategories = first.categories;
  std::weak_ptr<CPerfiles> firstRules = first.rules;
  CDecisionTables::CChange(tables).Install(std::move(first));
  ASSERT_FALSE(firstCategories.expired());

  // A page's snapshot keeps the set it read while the set in force changes.
  std::shared_ptr<const CTableSet> page = tables.Snapshot();
  CDecisionTables::CChange(tables).Install(Generation(2));
  EXPECT_FALSE(firstCategories.expired());
  EXPECT_EQ(page->categories->Size(), 1);
  page.reset();
  EXPECT_TRUE(firstCategories.expired());
  EXPECT_TRUE(firstRules.expired());

  // A table the new set keeps stays; the one it replaces goes.
  std::weak_ptr<CCategorySet> kept;
  std::weak_ptr<CPerfiles> replaced;
  {
    CDecisionTables::CChange change(tables);
    CTableSet next = change.Current();
    kept = next.categories;
    replaced = next.rules;
    next.rules = std::make_shared<CPerfiles>(next.categories);
    change.Install(std::move(next));
  }
  EXPECT_FALSE(kept.expired());
  EXPECT_TRUE(replaced.expired());
}

// Decisions on several threads while sets are installed: each view sees one set whole (the
// rules read against the categories of the same set), and a view taken stays as it was
// while later sets come.
TEST(DecisionTables, ViewsSeeOneSetWholeWhileSetsAreInstalled) {
  CDecisionTables tables;
  CDecisionTables::CChange(tables).Install(Generation(1));
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, views{0};
  std::vector<klvtest::CJoiningThread> readers;
  for (int t = 0; t < 4; t++)
    readers.emplace_back([&] {
      for (int i = 0; i < 1000000 && !done.load(); i++) {
        CDecisionTables::CView view(tables);
        int size = view->categories->Size();
        if (&view->rules->Categories() != view->categories.get()) mixed++;
        if (view->rules->Categories().Size() != size) mixed++;
        views++;
      }
    });
  for (int n = 2; n < 200; n++) CDecisionTables::CChange(tables).Install(Generation(n % 50 + 1));
  done = true;
  for (klvtest::CJoiningThread &r : readers) r.Join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(views.load(), 0);
}

}  // namespace
