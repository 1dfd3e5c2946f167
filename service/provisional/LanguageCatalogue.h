// Provisional language catalogue (g_clIdioma): start-up and the reload load the default
// language's manager/<code>/Mensajes.txt; Mensaje gives each key its text. The
// administration web server's catalogue replaces this file pair whole.
// Thread-safe: one lock guards the tables.
#pragma once

#include <map>
#include <string>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"

class CIdioma {
 public:
  CIdioma() = default;
  CIdioma(const CIdioma &) = delete;
  CIdioma &operator=(const CIdioma &) = delete;

  // (Re)loads the catalogue of a language code: 0, or -1 when its file cannot be opened.
  int Load(const char *lang);
  // The text of key in lang; the key itself when either is unknown.
  const char *Mensaje(const char *lang, const char *key);

 private:
  CCriticalSection m_cs;
  std::map<std::string, std::map<std::string, std::string>> m_tables KLV_GUARDED_BY(m_cs);
};

extern CIdioma g_clIdioma;
