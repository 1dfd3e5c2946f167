#include "filter/categories/CategoryCause.h"

#include <string.h>

#include <string_view>

size_t CCategoryCause::GetCause(int category, char *out) const {
  out[0] = '\0';
  if (!m_Cat.IsSet(category)) return 0;
  const struct {
    const CMask *mask;
    std::string_view suffix;  // its length known when compiled
  } causes[] = {
      {&m_LG, "-lg"}, {&m_LGD, "-lgd"}, {&m_LR, "-lr"}, {&m_LU, "-lu"},
      {&m_LX, "-lx"}, {&m_LXD, "-lxd"}, {&m_AU, "-au"}, {&m_AC, "-ac"},
  };
  // The suffixes together are 26 characters, so the caller's 27 bytes always suffice.
  size_t len = 0;
  for (const auto &c : causes) {
    if (!c.mask->IsSet(category)) continue;
    memcpy(out + len, c.suffix.data(), c.suffix.size());
    len += c.suffix.size();
  }
  out[len] = '\0';
  return len;
}
