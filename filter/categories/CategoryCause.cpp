#include "filter/categories/CategoryCause.h"

#include <string.h>

size_t CCategoryCause::GetCause(int category, char *out) const {
  out[0] = '\0';
  if (!m_Cat.IsSet(category)) return 0;
  const struct {
    const CMask *mask;
    const char *suffix;
    size_t length;
  } causes[] = {
      {&m_LG, "-lg", 3}, {&m_LGD, "-lgd", 4}, {&m_LR, "-lr", 3}, {&m_LU, "-lu", 3},
      {&m_LX, "-lx", 3}, {&m_LXD, "-lxd", 4}, {&m_AU, "-au", 3}, {&m_AC, "-ac", 3},
  };
  // The suffixes together are 26 characters, so the caller's 27 bytes always suffice.
  size_t len = 0;
  for (const auto &c : causes) {
    if (!c.mask->IsSet(category)) continue;
    memcpy(out + len, c.suffix, c.length + 1);
    len += c.length;
  }
  return len;
}
