// The small template engine of the cluster pages. A template is an installed HTML file
// ("<installation>/manager/plantillas/<name>.htm") in which $NAME$ markers are replaced
// by the values of the page's marker table; a name the table does not hold is replaced
// by nothing. The texts are bytes (ISO-8859-1); nothing is translated or escaped here:
// the page writers escape the values they put in. Single-threaded.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "cluster/pages/PageTexts.h"

// The whole file as a new NUL-terminated array (array new; the caller deletes it); null
// when it cannot be opened or read.
char *leePlantilla(const char *path);
// Writes the HTTP header, the text with its markers replaced by the value of the first
// equal name (nothing for an unknown name), a line feed, and flushes out.
void salida(FILE *out, const char *text, const char *const *names, const char *const *values,
            int count);

namespace klv {
namespace cluster {

// "<g_InstallDir>/manager/plantillas/<name>.htm".
std::string TemplatePath(const char *name);

// The marker table of one page: names in order, each with a value that starts as the
// default, the two characters "" (two double quotes).
class CMarkerTable {
 public:
  CMarkerTable() = default;
  CMarkerTable(const CMarkerTable &) = delete;
  CMarkerTable &operator=(const CMarkerTable &) = delete;

  void Add(const char *name);
  // Adds every marker of texts with its text of the given language set.
  void AddTexts(const MarkerTexts *texts, int count, LanguageSet set);
  // Sets the value of an added name (nothing when the name was not added).
  void Set(const char *name, const std::string &value);
  // salida with this table.
  void Write(FILE *out, const char *text) const;

 private:
  std::vector<std::string> m_names;
  std::vector<std::string> m_values;
};

}  // namespace cluster
}  // namespace klv
