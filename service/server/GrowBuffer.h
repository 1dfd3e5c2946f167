// gbuf is the growable byte buffer of a proxy connection: header blocks, previews,
// bodies and the raw frames of the binary protocols are collected in one. Its data is
// always NUL-terminated after length, so header blocks can be searched as text. It
// grows by doubling its growth unit and is shrunk back to 4,096 bytes between messages
// once it grew beyond 16,384. Every append names a cap: network input never grows a
// buffer past what its caller allows. Owned by one connection; no lock.
#pragma once

struct gbuf {
  int size = 0;      // growth unit; the first capacity
  int length = 0;    // bytes held
  int capacity = 0;  // bytes allocated, the NUL included
  char *data = nullptr;
};

// A buffer of size bytes (at least 1), empty text; null for a negative size or no memory.
gbuf *gbuf_alloc(int size);
// Appends len bytes of src. 1 appended; 0 refused (nothing appended) when the total would
// exceed cap (cap 0: no cap but the int range), len is negative or memory ran out. A
// null src appends nothing and succeeds.
int gbuf_concat(gbuf *buf, const char *src, int len, int cap);
// Empties the buffer; one that grew beyond 16,384 bytes gets a fresh 4,096-byte block.
void gbuf_zero(gbuf *buf);
// Empties the buffer, keeping its block (allocating one when it has none).
void gbuf_zero_light(gbuf *buf);
void gbuf_free(gbuf *buf);
