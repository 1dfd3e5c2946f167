/*
 * Tests a queue of slots, each a short list of request records tagged with an owner pointer. A
 * producer reserves a slot with GetPosicionInsertar, appends with Add and hands it over with
 * DesbloqueaLista; a consumer takes its owner's head slot with GetCabecera, reads records by index
 * with GetNodo and frees the slot with LiberaLista. GetNumComuniHeader_UFP gives the first
 * record's id in the owner's head slot, and DropOwner forgets the owner's slots.
 */
#include "service/protocols/ListUFP.h"
#include "tests/support/JoiningThread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ListUFP, SixtyRecordsOfOneSlotAllComeBack) {
  CListUFP queue;
  int owner = 0;
  int slot = queue.GetPosicionInsertar(&owner);
  for (uint32_t id = 0; id < 60; id++)
    queue.Add(slot, "10.0.0.1", "192.0.2.1", "ana", ("http://h.test/" + std::to_string(id)).c_str(),
              id);
  queue.DesbloqueaLista(slot);
  uint32_t first = 99;
  // first starts at 99 so the call must overwrite it with the head record's id, 0.
  ASSERT_TRUE(queue.GetNumComuniHeader_UFP(&owner, first));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(queue.GetCabecera(&owner), slot);
  ASSERT_EQ(queue.GetTamanioLista(slot), 60);
  for (int i = 0; i < 60; i++) {
    CRequestUFP r;
    ASSERT_TRUE(queue.GetNodo(slot, i, r));
    EXPECT_EQ(r.id, static_cast<uint32_t>(i));
    EXPECT_EQ(r.url, "http://h.test/" + std::to_string(i));
  }
  CRequestUFP past;
  EXPECT_FALSE(queue.GetNodo(slot, 60, past));
  queue.LiberaLista(slot);
  // With its only slot freed the owner has no head: -1 here and false below.
  EXPECT_EQ(queue.GetCabecera(&owner), -1);
  EXPECT_FALSE(queue.GetNumComuniHeader_UFP(&owner, first));
}

TEST(ListUFP, TextsAreCutToTheirRecordSizes) {
  CListUFP queue;
  int owner = 0;
  int slot = queue.GetPosicionInsertar(&owner);
  std::string big(5000, 'x');
  queue.Add(slot, big.c_str(), big.c_str(), big.c_str(), big.c_str(), 1);
  queue.DesbloqueaLista(slot);
  ASSERT_EQ(queue.GetCabecera(&owner), slot);
  CRequestUFP r;
  ASSERT_TRUE(queue.GetNodo(slot, 0, r));
  // A 5000-byte text is cut to 64 characters for each address, 128 for the user and 2048 for the
  // URL.
  EXPECT_EQ(r.src.size(), 64u);
  EXPECT_EQ(r.dst.size(), 64u);
  EXPECT_EQ(r.user.size(), 128u);
  EXPECT_EQ(r.url.size(), 2048u);
}

TEST(ListUFP, EachOwnerTakesOnlyItsOwnSlotsOldestFirst) {
  CListUFP queue;
  int a = 0, b = 0;
  for (uint32_t id : {1u, 2u, 3u}) {
    int slot = queue.GetPosicionInsertar(id == 2 ? &b : &a);
    queue.Add(slot, "", "", "", "u", id);
    queue.DesbloqueaLista(slot);
  }
  EXPECT_EQ(queue.GetTama(), 3);
  uint32_t id = 0;
  // b's head is slot 2, though a's slot 1 is older.
  ASSERT_TRUE(queue.GetNumComuniHeader_UFP(&b, id));
  EXPECT_EQ(id, 2u);
  std::vector<uint32_t> seen;
  // Drains a's slots, which come back in the order they were filled: 1, then 3.
  for (int slot; (slot = queue.GetCabecera(&a)) != -1;) {
    CRequestUFP r;
    queue.GetNodo(slot, 0, r);
    seen.push_back(r.id);
    queue.LiberaLista(slot);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
  // A closed connection's slots are forgotten, whatever state they are in.
  int filling = queue.GetPosicionInsertar(&b);
  queue.Add(filling, "", "", "", "u", 9);
  queue.DropOwner(&b);
  EXPECT_EQ(queue.GetTama(), 0);
  EXPECT_EQ(queue.GetCabecera(&b), -1);
}

// Four producers each fill 300 slots of 3 records for their own owner while four consumers drain
// them at the same time.
TEST(ListUFP, ProducersAndConsumersAtOnceLoseNoSlot) {
  CListUFP queue;
  constexpr int kOwners = 4, kSlots = 300;
  int owners[kOwners];
  std::vector<klvtest::CJoiningThread> threads;
  std::vector<std::vector<uint32_t>> seen(kOwners);
  for (int o = 0; o < kOwners; o++) {
    threads.emplace_back([&, o] {
      for (int s = 0; s < kSlots; s++) {
        int slot = queue.GetPosicionInsertar(&owners[o]);
        for (int k = 0; k < 3; k++)
          queue.Add(slot, "", "", "", "u", static_cast<uint32_t>(o * 100000 + s * 3 + k));
        queue.DesbloqueaLista(slot);
      }
    });
    threads.emplace_back([&, o] {
      while (seen[o].size() < kSlots * 3) {
        int slot = queue.GetCabecera(&owners[o]);
        // Each slot taken is read to its GetTamanioLista and freed, so the counts hold only if
        // GetCabecera never hands out a slot still being filled.
        if (slot < 0) {
          std::this_thread::yield();
          continue;
        }
        for (int i = 0; i < queue.GetTamanioLista(slot); i++) {
          CRequestUFP r;
          queue.GetNodo(slot, i, r);
          seen[o].push_back(r.id);
        }
        queue.LiberaLista(slot);
      }
    });
  }
  for (klvtest::CJoiningThread &t : threads) t.Join();
  for (int o = 0; o < kOwners; o++) {
    ASSERT_EQ(seen[o].size(), static_cast<size_t>(kSlots * 3));
    for (size_t i = 0; i < seen[o].size(); i++)
      EXPECT_EQ(seen[o][i], static_cast<uint32_t>(o * 100000 + i)) << o;
  }
  EXPECT_EQ(queue.GetTama(), 0);
}

}  // namespace
