/*
 * Fills the fixed choice lists and finds a text's position.
 */
#include "cluster/model/StringLista.h"

int CStringLista::LoadDefaultTypes() {
  push_back("Linux");
  push_back("Windows");
  push_back("Solaris");
  return 0;
}

int CStringLista::LoadDefaultObjects() {
  push_back("/cgi-bin/index?LANG=eng");
  return 0;
}

// With the default types, "Windows" gives 2 and "BSD" gives 0.
int CStringLista::getIndexOf(const std::string &text) const {
  int position = 1;
  for (const std::string &element : *this) {
    if (element == text) return position;
    ++position;
  }
  return 0;
}
