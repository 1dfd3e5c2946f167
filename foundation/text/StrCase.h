// In-place case conversion of the 26 ASCII letters; every other byte, bytes above
// 127 included, is left as it is. Both return their argument.
#pragma once

#include <stddef.h>

char *strlwr(char *text);
char *strupr(char *text);

// Lower-cases the n bytes of text into out as strlwr does (out may be text itself), eight
// bytes at a time without a branch per byte: every request's user and URL key go through.
void LowerInto(char *out, const char *text, size_t n);
// Copies at most max bytes of text, lower-cased as strlwr does, and a NUL into out (which
// holds max + 1 bytes); returns the number of bytes copied.
size_t CopyLower(char *out, const char *text, size_t max);
