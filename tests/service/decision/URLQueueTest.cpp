#include "service/decision/URLQueue.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/system/Clock.h"

namespace {

TEST(URLQueue, OldestFreshEntryFirstAndStaleOnesPassedOver) {
  KlvSetClock(1000);
  URLQueue::CURLQueueTimeout ring(10, 2);
  EXPECT_TRUE(ring.Extract().IsEmpty());
  URLQueue::CURL a("answer a"), b("answer b");
  ring.Insert(a);
  KlvSetClock(1003);
  ring.Insert(b);
  // a is 3 s old and b is fresh: a is dropped.
  EXPECT_STREQ(ring.Extract().URL(), "answer b");
  EXPECT_TRUE(ring.Extract().IsEmpty());
  // A stale entry is still given when nothing fresher is queued.
  URLQueue::CURL c("answer c");
  ring.Insert(c);
  KlvSetClock(1010);
  EXPECT_STREQ(ring.Extract().URL(), "answer c");
  KlvResetClock();
}

TEST(URLQueue, ElevenInsertsWithoutExtractionReadAsEmpty) {
  URLQueue::CURLQueueTimeout ring(10, 2);
  for (int i = 0; i < 11; ++i) {
    URLQueue::CURL e(("answer " + std::to_string(i)).c_str());
    ring.Insert(e);
  }
  EXPECT_TRUE(ring.Extract().IsEmpty());
}

TEST(URLQueue, TextsAreCutTo1022Characters) {
  std::string longText(3000, 'x');
  URLQueue::CURL e(longText.c_str());
  EXPECT_EQ(std::string(e.URL()).size(), 1022u);
  URLQueue::CURL none(nullptr);
  EXPECT_TRUE(none.IsEmpty());
}

}  // namespace
