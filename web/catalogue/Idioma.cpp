#include "web/catalogue/Idioma.h"

#include <stdio.h>
#include <strings.h>

#include "foundation/files/CheckedFile.h"
#include "foundation/system/ProgramSettings.h"

const char *const szIdiomas[7] = {"esp", "eng", "fra", "deu", "eus", "ita", "por"};

CIdioma g_clIdioma;

namespace {

// Reads one whole line without its LF (and a CR before it). False at the end of the
// file, also when the last line has no LF: such a line is not an entry.
bool ReadWholeLine(FILE *file, std::string &line) {
  line.clear();
  char piece[1024];
  while (fgets(piece, sizeof piece, file)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }
  return false;
}

}  // namespace

CIdioma::CIdioma() {
  for (const char *code : szIdiomas) m_languages.push_back(Language{code, nullptr});
}

CIdioma::~CIdioma() = default;

CIdioma::Language *CIdioma::FindLocked(const char *lang) {
  for (Language &l : m_languages)
    if (strcasecmp(l.code.c_str(), lang) == 0) return &l;
  return nullptr;
}

const char *CIdioma::PooledLocked(const std::string &text) {
  return m_texts.insert(text).first->c_str();
}

const char *CIdioma::Mensaje(const char *lang, const char *key) {
  if (!lang || !key) return key;
  CScopedLock lock(m_cs);
  Language *l = FindLocked(lang);
  if (!l) return key;
  if (!l->table) {
    if (CargarMensajesLocked(lang) != 0) return key;
    l = FindLocked(lang);
    if (!l || !l->table) return key;
  }
  auto it = l->table->find(key);
  return it == l->table->end() ? key : it->second;
}

int CIdioma::Load(const char *lang) {
  if (!lang) return -1;
  CScopedLock lock(m_cs);
  return CargarMensajesLocked(lang);
}

int CIdioma::CargarMensajesLocked(const char *lang) {
  // The directory is the code as the caller gave it. Mensaje only gets here for codes of
  // the table, and Load is called with the configured default language, so no request
  // text ever names a path.
  std::string path = KlvInstallPath((std::string("manager/") + lang + "/Mensajes.txt").c_str());
  CCheckedFile file(path.c_str(), "re");
  if (!file) return -1;
  auto table = std::make_unique<Table>();
  std::string line;
  while (ReadWholeLine(file.Get(), line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t sep = line.find_first_of(" \t");
    if (sep == std::string::npos) continue;
    size_t text = line.find_first_not_of(" \t", sep);
    std::string value = text == std::string::npos ? std::string() : line.substr(text);
    // The first entry wins.
    if (table->find(line.substr(0, sep)) == table->end())
      table->emplace(line.substr(0, sep), PooledLocked(value));
  }
  Language *l = FindLocked(lang);
  if (l) {
    l->table = std::move(table);
  } else {
    m_languages.push_back(Language{lang, std::move(table)});
  }
  return 0;
}

bool CIdioma::IsValidLang(const char *lang) {
  if (!lang) return false;
  CScopedLock lock(m_cs);
  return FindLocked(lang) != nullptr;
}

void CIdioma::AddValidLang(const char *lang) {
  if (!lang) return;
  CScopedLock lock(m_cs);
  if (!FindLocked(lang)) m_languages.push_back(Language{lang, nullptr});
}

void CIdioma::Clear() {
  CScopedLock lock(m_cs);
  m_languages.clear();
}

void CIdioma::Print() {
  CScopedLock lock(m_cs);
  for (const Language &l : m_languages) {
    fprintf(stderr, "\nLANG:%s\n", l.code.c_str());
    if (!l.table) continue;
    for (const auto &entry : *l.table)
      fprintf(stderr, "%s\t%s\n", entry.first.c_str(), entry.second);
  }
}
