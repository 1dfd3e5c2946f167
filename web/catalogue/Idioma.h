// CIdioma is the language catalogue: it turns message keys into the texts of one of the
// interface languages, read from "<installation>/manager/<code>/Mensajes.txt". It
// starts with the seven known codes (szIdiomas), none loaded; a language is loaded the
// first time one of its texts is asked for, and Load reloads one on demand (the default
// language at start-up and at every configuration reload).
//
// File format: lines end with LF (a CR before it is dropped); empty lines and lines
// beginning with '#' are skipped; the key runs to the first blank or tab, further blanks
// and tabs are skipped and the rest of the line is the text; a line without blank or tab
// and a last line without LF are ignored; of two entries for one key the first wins.
// Codes compare ignoring case, keys exactly.
//
// The catalogue owns every table. Texts handed out by Mensaje stay valid until the
// process ends, because pages in other threads may still be writing them while a reload
// replaces their table: every text lives once in the catalogue's pool of texts, which
// never shrinks, and a table holds pointers into it. A table replaced by a reload is
// freed; reading an unchanged file again adds nothing to the pool, so reloads do not
// make the catalogue grow (only texts never seen before do).
// Thread-safe: one lock, m_cs, guards the language table and every message table; a
// file is read with it held. It is the engine's message catalogue for the rule preview:
// the daemon registers g_clIdioma with klv::filter::SetMessageCatalogue at start-up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "filter/rules/MessageCatalogue.h"
#include "foundation/sync/CriticalSection.h"

// The known language codes, in their fixed order.
extern const char *const szIdiomas[7];

class CIdioma : public klv::filter::IMessageCatalogue {
 public:
  CIdioma();
  ~CIdioma() override;
  CIdioma(const CIdioma &) = delete;
  CIdioma &operator=(const CIdioma &) = delete;

  // The text of key in lang, or key itself when lang is null or unknown, its file cannot
  // be read, or it lacks the key. Never null for a non-null key.
  const char *Mensaje(const char *lang, const char *key) override;
  // (Re)loads the language's file: 0 on success, -1 when it cannot be opened (the table
  // in force stays). An unknown code becomes a known one when its file loads.
  int Load(const char *lang);
  // The code is known (loaded or not), ignoring case; false for null.
  bool IsValidLang(const char *lang);
  // Adds a known code, not loaded, when absent; null is ignored.
  void AddValidLang(const char *lang);
  // Forgets every table and code (the texts handed out stay valid).
  void Clear();
  // Every language and entry to standard error.
  void Print();

 private:
  // Key to its text in the pool.
  typedef std::map<std::string, const char *> Table;
  struct Language {
    std::string code;
    std::unique_ptr<const Table> table;  // null while not loaded
  };

  int CargarMensajesLocked(const char *lang) KLV_REQUIRES(m_cs);
  Language *FindLocked(const char *lang) KLV_REQUIRES(m_cs);
  // The pool's copy of text (made when it has none).
  const char *PooledLocked(const std::string &text) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  std::vector<Language> m_languages KLV_GUARDED_BY(m_cs);
  // Every text a table has held; its elements never move or go.
  std::unordered_set<std::string> m_texts KLV_GUARDED_BY(m_cs);
};

// The daemon's catalogue.
extern CIdioma g_clIdioma;
