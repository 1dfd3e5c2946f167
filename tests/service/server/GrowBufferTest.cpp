/*
 * Tests the growable buffer: gbuf_alloc sets its starting size, gbuf_concat appends up to an
 * optional cap and keeps the data null-terminated, gbuf_zero empties it and returns an oversized
 * block to the starting size, gbuf_zero_light only resets the length, and gbuf_free releases it.
 */
#include "service/server/GrowBuffer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

// Four 4096-byte pieces fill the 16384 cap exactly; one byte more is refused, the length stays put
// and the terminator at data[16384] is kept.
TEST(GrowBuffer, CapAcceptsExactlyItsSizeAndRefusesOneMore) {
  gbuf *b = gbuf_alloc(4096);
  ASSERT_NE(b, nullptr);
  std::string piece(4096, 'a');
  for (int i = 0; i < 4; i++) ASSERT_EQ(gbuf_concat(b, piece.data(), 4096, 16384), 1);
  EXPECT_EQ(b->length, 16384);
  EXPECT_EQ(gbuf_concat(b, "x", 1, 16384), 0);
  EXPECT_EQ(b->length, 16384);
  EXPECT_EQ(b->data[16384], 0);
  gbuf_free(b);
}

TEST(GrowBuffer, GrowsByDoublingStaysTerminatedAndShrinksBetweenMessages) {
  gbuf *b = gbuf_alloc(4096);
  std::string text;
  for (int i = 0; i < 2000; i++) {
    std::string line = "line " + std::to_string(i) + "\r\n";
    // A cap of 0 sets no limit here: 2000 lines grow the buffer past 16384 bytes.
    ASSERT_EQ(gbuf_concat(b, line.data(), static_cast<int>(line.size()), 0), 1);
    text += line;
  }
  EXPECT_EQ(std::string(b->data), text);
  EXPECT_GT(b->size, 16384);
  // Emptying a buffer that grew returns it to its 4096-byte starting size, while a buffer still
  // within that size keeps the same block.
  gbuf_zero(b);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(b->size, 4096);
  EXPECT_STREQ(b->data, "");
  // A small buffer keeps its block.
  ASSERT_EQ(gbuf_concat(b, "abc", 3, 0), 1);
  char *block = b->data;
  gbuf_zero(b);
  EXPECT_EQ(b->data, block);
  gbuf_free(b);
}

TEST(GrowBuffer, RefusesNegativeLengthsAndTakesNullSources) {
  EXPECT_EQ(gbuf_alloc(-1), nullptr);
  gbuf *b = gbuf_alloc(0);
  ASSERT_NE(b, nullptr);
  // A null source is accepted but adds nothing, and a negative length is refused; the length stays
  // 0 through both.
  EXPECT_EQ(gbuf_concat(b, nullptr, 10, 0), 1);
  EXPECT_EQ(gbuf_concat(b, "abc", -1, 0), 0);
  EXPECT_EQ(b->length, 0);
  ASSERT_EQ(gbuf_concat(b, "abc", 3, 0), 1);
  EXPECT_STREQ(b->data, "abc");
  gbuf_zero_light(b);
  EXPECT_EQ(b->length, 0);
  gbuf_free(b);
}
