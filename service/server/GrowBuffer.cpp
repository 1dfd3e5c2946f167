/*
 * Implements gbuf's allocation, capped append and emptying. gbuf_concat grows the block and
 * records the growth unit in size, which gbuf_zero compares with 16,384 to decide whether to fall
 * back to a 4,096-byte block.
 */
#include "service/server/GrowBuffer.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {
constexpr int kShrinkAbove = 16384;
constexpr int kShrunkSize = 4096;
}  // namespace

gbuf *gbuf_alloc(int size) {
  if (size < 0) return nullptr;
  // A zero size is raised to 1 so the NUL written at data[0] has room.
  if (size == 0) size = 1;
  gbuf *b = new (std::nothrow) gbuf;
  if (!b) return nullptr;
  b->data = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->size = size;
  b->capacity = size;
  b->length = 0;
  b->data[0] = 0;
  return b;
}

int gbuf_concat(gbuf *buf, const char *src, int len, int cap) {
  if (!src) return 1;
  if (!buf || len < 0) return 0;
  long long total = static_cast<long long>(buf->length) + len;
  if (cap > 0 && total > cap) return 0;
  // Keeping total + 1 at most INT_MAX / 2 keeps the doubled unit, below 2 * (total + 1), within
  // the int casts.
  if (total + 1 > INT_MAX / 2) return 0;
  if (total + 1 > buf->capacity) {
    long long unit = buf->size > 0 ? buf->size : kShrunkSize;
    while (unit <= total) unit *= 2;
    // The loop leaves unit above total, so capacity equals unit: size 4,096, length 4,000 and len
    // 200 give total 4,200 and unit and capacity 8,192.
    long long capacity = (total / unit + 1) * unit;
    char *grown = static_cast<char *>(realloc(buf->data, static_cast<size_t>(capacity)));
    if (!grown) return 0;
    buf->data = grown;
    buf->size = static_cast<int>(unit);
    buf->capacity = static_cast<int>(capacity);
  }
  if (len > 0) memcpy(buf->data + buf->length, src, static_cast<size_t>(len));
  buf->length = static_cast<int>(total);
  buf->data[buf->length] = 0;
  return 1;
}

void gbuf_zero(gbuf *buf) {
  if (!buf) return;
  // An empty buffer already ends with its NUL at data[0]: its block is left untouched.
  if (buf->length == 0 && buf->capacity <= kShrinkAbove && buf->size <= kShrinkAbove) return;
  if (buf->size > kShrinkAbove || buf->capacity > kShrinkAbove) {
    // If this allocation fails, the old larger block is kept and only emptied.
    char *fresh = static_cast<char *>(malloc(kShrunkSize));
    if (fresh) {
      free(buf->data);
      buf->data = fresh;
      buf->size = kShrunkSize;
      buf->capacity = kShrunkSize;
    }
  }
  buf->length = 0;
  if (buf->data) buf->data[0] = 0;
}

void gbuf_zero_light(gbuf *buf) {
  if (!buf) return;
  if (!buf->data) {
    // A buffer without a block gets one of its growth unit or 4,096 bytes; if that fails, capacity
    // and length become 0 and data stays null.
    int size = buf->size > 0 ? buf->size : kShrunkSize;
    buf->data = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (!buf->data) {
      buf->capacity = 0;
      buf->length = 0;
      return;
    }
    buf->capacity = size;
  }
  buf->length = 0;
  buf->data[0] = 0;
}

void gbuf_free(gbuf *buf) {
  if (!buf) return;
  free(buf->data);
  delete buf;
}
