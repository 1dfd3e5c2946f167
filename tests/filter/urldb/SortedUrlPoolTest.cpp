#include "filter/urldb/SortedUrlPool.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using klv::filter::CSortedUrlPool;

// Texts whose host groups a test asks for: hosts of the fixtures and hosts that no
// fixture holds (a neighbour in the sort order among them).
const std::vector<std::string> &Probes() {
  static const std::vector<std::string> probes = {
      "h0.example/p0", "h3.example/", "h7.example/x", "h96.example/p1", "new.example/a",
      "h.example/",    "none.test/",  "h1.example",   "zz.example/q",
  };
  return probes;
}

// Everything a pool tells: its counts, index kind and steps, every entry, and where
// FindGroup puts the group of each probe.
std::string Dump(const CSortedUrlPool &p) {
  std::string s = "count " + std::to_string(p.Count()) + " used " + std::to_string(p.PoolUsed()) +
                  (p.HasGroups() ? " groups" : "") + (p.HasBigIndex() ? " hash" : "") + " steps " +
                  std::to_string(p.PoolStep()) + "/" + std::to_string(p.EntryStep()) + "\n";
  for (int i = 0; i < p.Count(); i++)
    s += std::string(p.Text(i), static_cast<size_t>(p.Len(i))) + " " + std::to_string(p.Code(i)) +
         "\n";
  for (const std::string &t : Probes()) {
    int len = static_cast<int>(t.size()), host = CSortedUrlPool::HostLen(t.data(), len);
    int begin = -1, end = -1;
    bool found = p.FindGroup(t.data(), len, host, begin, end);
    s += t + (found ? " in " + std::to_string(begin) + ".." + std::to_string(end) : " absent") +
         "\n";
  }
  return s;
}

void Append(CSortedUrlPool &p, const std::string &text, uint16_t code) {
  ASSERT_TRUE(p.Append(text.data(), static_cast<int>(text.size()), code)) << text;
}

// n entries over 97 hosts, some wildcard (0x8000), with a duplicate and a text too short
// to survive a sort.
void Fill(CSortedUrlPool &p, int n) {
  for (int i = 0; i < n; i++)
    Append(p, "h" + std::to_string(i % 97) + ".example/p" + std::to_string(i),
           static_cast<uint16_t>(i % 5 | (i % 3 ? 0 : 0x8000)));
  if (n > 0) {
    Append(p, "h3.example/p3", 3 | 0x8000);
    Append(p, "ab", 1);
  }
}

void SortAndIndex(CSortedUrlPool &p) {
  ASSERT_TRUE(p.Sort());
  ASSERT_TRUE(p.BuildIndex());
}

struct Fixture {
  const char *name;
  std::function<void(CSortedUrlPool &)> make;
};

// A pool in each state a copy may meet: empty, appended and not sorted, sorted with host
// groups (after sorted insertions too), sorted with the host hash, with dead entries.
const std::vector<Fixture> &Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"empty", [](CSortedUrlPool &) {}},
      {"appended, not sorted", [](CSortedUrlPool &p) { Fill(p, 40); }},
      {"host groups",
       [](CSortedUrlPool &p) {
         Fill(p, 500);
         SortAndIndex(p);
         for (const char *t : {"new.example/a", "h3.example/q*", "h3.example/"})
           ASSERT_EQ(p.Insert(t, static_cast<int>(strlen(t)), 2), 0) << t;
       }},
      {"host hash",
       [](CSortedUrlPool &p) {
         Fill(p, CSortedUrlPool::kBigIndexThreshold + 500);
         SortAndIndex(p);
         ASSERT_TRUE(p.HasBigIndex());
       }},
      {"dead entries",
       [](CSortedUrlPool &p) {
         Fill(p, 300);
         SortAndIndex(p);
         p.Erase(4);
         p.SetCode(7, CSortedUrlPool::kDeadCode);
       }},
  };
  return fixtures;
}

// The same changes on any pool; their results go into the returned text.
std::string Change(CSortedUrlPool &p, int round) {
  std::string r;
  std::string added = "added" + std::to_string(round) + ".example/x";
  r += p.Append(added.data(), static_cast<int>(added.size()), 4) ? "a" : "-";
  if (p.Count() > 2) p.Erase(1);
  r += p.Sort() ? "s" : "-";
  r += p.BuildIndex() ? "b" : "-";
  const char *inserted = "h5.example/inserted";
  r += std::to_string(p.Insert(inserted, static_cast<int>(strlen(inserted)), 6 | 0x8000));
  return r;
}

TEST(SortedUrlPoolCopy, AnswersAndChangesAsTheOriginal) {
  for (const Fixture &f : Fixtures()) {
    CSortedUrlPool original(4096, 16);
    f.make(original);
    CSortedUrlPool copy(1, 1);
    ASSERT_TRUE(copy.CopyFrom(original)) << f.name;
    ASSERT_EQ(Dump(copy), Dump(original)) << f.name;
    // Whatever follows, both go the same way.
    for (int round = 0; round < 2; round++) {
      EXPECT_EQ(Change(copy, round), Change(original, round)) << f.name << " " << round;
      ASSERT_EQ(Dump(copy), Dump(original)) << f.name << " " << round;
    }
  }
}

TEST(SortedUrlPoolCopy, CopyAndOriginalAreIndependent) {
  for (const Fixture &f : Fixtures()) {
    CSortedUrlPool original(4096, 16);
    f.make(original);
    std::string before = Dump(original);
    {
      CSortedUrlPool copy(4096, 16);
      ASSERT_TRUE(copy.CopyFrom(original)) << f.name;
      Change(copy, 0);
      EXPECT_EQ(Dump(original), before) << f.name;
      std::string copied = Dump(copy);
      Change(original, 1);
      EXPECT_EQ(Dump(copy), copied) << f.name;
      // The copy goes first: a block of the original's that it kept would be freed twice
      // (or read after its free by the Dump below).
    }
    EXPECT_NE(Dump(original), "");
  }
}

TEST(SortedUrlPoolCopy, ReplacesWhatThePoolHeldAndCopiesItselfAsANoOp) {
  CSortedUrlPool big(4096, 16), small(100, 4), empty(7, 3);
  Fill(big, CSortedUrlPool::kBigIndexThreshold + 10);
  SortAndIndex(big);
  Fill(small, 20);
  SortAndIndex(small);
  std::string smallDump = Dump(small);
  // Over a pool with the host hash: nothing of it stays.
  ASSERT_TRUE(big.CopyFrom(small));
  EXPECT_EQ(Dump(big), smallDump);
  EXPECT_FALSE(big.HasBigIndex());
  ASSERT_TRUE(big.CopyFrom(big));
  EXPECT_EQ(Dump(big), smallDump);
  ASSERT_TRUE(small.CopyFrom(empty));
  EXPECT_EQ(Dump(small), Dump(empty));
  EXPECT_EQ(small.Capacity(), 0);
  EXPECT_EQ(small.PoolCapacity(), 0u);
}

}  // namespace
