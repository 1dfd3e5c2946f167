/*
 * Keeps one message table per language code in g_clIdioma, guarded by one lock. Load parses
 * Mensajes.txt under the install path without holding the lock and swaps the finished table in
 * under it, so readers see either the old table or the new one.
 */
#include "service/provisional/LanguageCatalogue.h"

#include <stdio.h>
#include <string.h>

#include "foundation/system/ProgramSettings.h"

CIdioma g_clIdioma;

int CIdioma::Load(const char *lang) {
  if (!lang) return -1;
  std::string path = KlvInstallPath(("manager/" + std::string(lang) + "/Mensajes.txt").c_str());
  // The "e" flag opens the file close-on-exec.
  FILE *f = fopen(path.c_str(), "re");
  if (!f) return -1;
  std::map<std::string, std::string> table;
  std::string line;
  char piece[1024];
  while (fgets(piece, sizeof(piece), f)) {
    // fgets returns at most 1,023 characters at a time, so pieces are joined until a newline
    // arrives and long lines are never split into two entries.
    line += piece;
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The key is the text before the first blank or tab, and the value starts at the next
    // non-blank: "HELLO   Hola mundo" gives HELLO and "Hola mundo". Lines that start with '#' or
    // have no separator are skipped.
    size_t sep = line.find_first_of(" \t");
    if (!line.empty() && line[0] != '#' && sep != std::string::npos) {
      size_t text = line.find_first_not_of(" \t", sep);
      // emplace keeps the first of any duplicate keys.
      table.emplace(line.substr(0, sep), text == std::string::npos ? "" : line.substr(text));
    }
    line.clear();
  }
  fclose(f);
  CScopedLock lock(m_cs);
  m_tables[lang] = std::move(table);
  return 0;
}

const char *CIdioma::Mensaje(const char *lang, const char *key) {
  if (!lang || !key) return key;
  CScopedLock lock(m_cs);
  auto t = m_tables.find(lang);
  if (t == m_tables.end()) return key;
  auto e = t->second.find(key);
  // The pointer points into the stored table, so it stays usable only until a later Load of that
  // language replaces the table.
  return e == t->second.end() ? key : e->second.c_str();
}
