// EncoderISO8859_1 makes a text with ISO-8859-1 letters safe inside a URL query (the
// categories text of a block answer): bytes 0xA0 to 0xFF become "%" and two upper-case
// hexadecimal digits; every other byte is copied unchanged. Stateless.
#pragma once

#include <stddef.h>

// out must hold 3 * strlen(in) + 1 bytes; it is NUL-terminated.
void EncoderISO8859_1(const unsigned char *in, unsigned char *out);
// The same into a buffer of size bytes. When the whole encoding does not fit, out holds
// as many whole characters and escapes as fit, NUL-terminated, and the result is false.
bool EncoderISO8859_1(const unsigned char *in, unsigned char *out, size_t size);
