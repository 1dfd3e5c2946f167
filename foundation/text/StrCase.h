// In-place case conversion of the 26 ASCII letters; every other byte, bytes above
// 127 included, is left as it is. Both return their argument.
#pragma once

char *strlwr(char *text);
char *strupr(char *text);
