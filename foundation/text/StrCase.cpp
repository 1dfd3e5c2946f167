#include "foundation/text/StrCase.h"

char *strlwr(char *text) {
  for (char *p = text; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return text;
}

char *strupr(char *text) {
  for (char *p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}
