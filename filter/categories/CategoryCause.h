// CCategoryCause records, for one request, which source gave each of its categories:
// the built-in lists (for the URL itself or only a parent domain), the incremental
// changes (likewise), the administrator's lists, or one of the two content analysers.
// It is a plain value of nine masks: copied whole, owning nothing, with no lock; the
// thread that handles the request is its only user.
#pragma once

#include <stddef.h>

#include "filter/categories/Mask.h"

class CCategoryCause {
 public:
  CCategoryCause() = default;

  void SetCat(CMask m) { m_Cat = m; }
  void SetLG(CMask m) { m_LG = m; }
  void SetLGD(CMask m) { m_LGD = m; }
  void SetLR(CMask m) { m_LR = m; }
  void SetLU(CMask m) { m_LU = m; }
  void SetLX(CMask m) { m_LX = m; }
  void SetLXD(CMask m) { m_LXD = m; }
  void SetAU(CMask m) { m_AU = m; }
  void SetAC(CMask m) { m_AC = m; }

  CMask GetCat() const { return m_Cat; }
  CMask GetLG() const { return m_LG; }
  CMask GetLGD() const { return m_LGD; }
  CMask GetLR() const { return m_LR; }
  CMask GetLU() const { return m_LU; }
  CMask GetLX() const { return m_LX; }
  CMask GetLXD() const { return m_LXD; }
  CMask GetAU() const { return m_AU; }
  CMask GetAC() const { return m_AC; }

  // Empties out; when the category is one of the assigned ones, appends "-lg", "-lgd",
  // "-lr", "-lu", "-lx", "-lxd", "-au" and "-ac" for each source that gave it, in that
  // order. The text holds at most 26 characters, so out needs at least 27 bytes. Returns
  // the text's length.
  size_t GetCause(int category, char *out) const;

 private:
  CMask m_Cat;  // every assigned category
  CMask m_LG;   // built-in lists, the URL itself
  CMask m_LGD;  // built-in lists, a parent domain only
  CMask m_LR;   // never filled
  CMask m_LU;   // administrator's lists
  CMask m_LX;   // incremental changes, the URL itself
  CMask m_LXD;  // incremental changes, a parent domain only
  CMask m_AU;   // URL analyser
  CMask m_AC;   // content analyser
};
