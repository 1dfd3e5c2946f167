/*
 * Reads a template file whole and writes it as an HTTP response with its $NAME$ markers replaced.
 * CMarkerTable gathers each page's names and values and hands them to salida as parallel C-string
 * arrays.
 */
#include "cluster/pages/Template.h"

#include <string.h>

#include "cluster/nodegrid/NodegridSettings.h"
#include "foundation/files/CheckedFile.h"

namespace {

const char kHeader[] =
    "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-type: text/html\r\n\r\n";

// The length is compared before memcmp, so a name that only shares a prefix never matches; the
// first equal name wins, and an unknown one writes nothing.
void WriteValue(FILE *out, const char *nameBegin, size_t nameLength, const char *const *names,
                const char *const *values, int count) {
  for (int i = 0; i < count; ++i) {
    if (strlen(names[i]) == nameLength && memcmp(names[i], nameBegin, nameLength) == 0) {
      fputs(values[i], out);
      return;
    }
  }
}

}  // namespace

char *leePlantilla(const char *path) {
  if (!path) return nullptr;
  CCheckedFile file(path, "rb");
  if (!file) return nullptr;
  if (fseek(file.Get(), 0, SEEK_END) != 0) {
    perror("Error en plantilla");
    return nullptr;
  }
  long size = ftell(file.Get());
  if (size < 0 || fseek(file.Get(), 0, SEEK_SET) != 0) {
    perror("Error en plantilla");
    return nullptr;
  }
  char *text = new char[static_cast<size_t>(size) + 1];
  size_t got = fread(text, 1, static_cast<size_t>(size), file.Get());
  // Ending the text at the count actually read keeps it a valid string when fread returns fewer
  // bytes than ftell reported.
  text[got] = '\0';
  return text;
}

void salida(FILE *out, const char *text, const char *const *names, const char *const *values,
            int count) {
  fputs(kHeader, out);
  const char *rest = text ? text : "";
  const char *open = strchr(rest, '$');
  const char *close = open ? strchr(open + 1, '$') : nullptr;
  // Example: "a$X$b" with X set to "1" writes "a", then "1", then "b" and a line feed; a lone last
  // '$' has no partner and is written as it stands.
  while (open && close) {
    fwrite(rest, 1, static_cast<size_t>(open - rest), out);
    WriteValue(out, open + 1, static_cast<size_t>(close - open - 1), names, values, count);
    rest = close + 1;
    open = strchr(rest, '$');
    // After the first marker the closing '$' is sought from the second character after
    // the opening one.
    close = open && open[1] ? strchr(open + 2, '$') : nullptr;
  }
  fputs(rest, out);
  fputc('\n', out);
  fflush(out);
}

namespace klv {
namespace cluster {

std::string TemplatePath(const char *name) {
  return g_InstallDir + "/manager/plantillas/" + name + ".htm";
}

void CMarkerTable::Add(const char *name) {
  m_names.push_back(name);
  m_values.push_back("\"\"");
}

void CMarkerTable::AddTexts(const MarkerTexts *texts, int count, LanguageSet set) {
  for (int i = 0; i < count; ++i) {
    Add(texts[i].name);
    // Add pushes the default value first, and the row's text then replaces it.
    m_values.back() = texts[i].text[set];
  }
}

void CMarkerTable::Set(const char *name, const std::string &value) {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (m_names[i] == name) {
      m_values[i] = value;
      return;
    }
  }
}

// The pointers taken from c_str stay valid for the whole call, because this const method does not
// change the vectors.
void CMarkerTable::Write(FILE *out, const char *text) const {
  std::vector<const char *> names, values;
  for (size_t i = 0; i < m_names.size(); ++i) {
    names.push_back(m_names[i].c_str());
    values.push_back(m_values[i].c_str());
  }
  salida(out, text, names.data(), values.data(), static_cast<int>(names.size()));
}

}  // namespace cluster
}  // namespace klv
