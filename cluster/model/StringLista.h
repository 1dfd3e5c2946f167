// CStringLista is a plain list of texts in insertion order with an optional label. It
// holds a member's request results, the server types and the test objects of the
// cluster manager. It owns its texts (copies). No lock: the cluster programs are
// single-threaded.
#pragma once

#include <list>
#include <string>

class CStringLista : public std::list<std::string> {
 public:
  CStringLista() = default;
  explicit CStringLista(const char *label) : m_label(label ? label : "") {}
  virtual ~CStringLista() = default;
  CStringLista(const CStringLista &) = default;
  CStringLista &operator=(const CStringLista &) = default;

  // Appends "Linux", "Windows" and "Solaris"; returns 0.
  int LoadDefaultTypes();
  // Appends the one test object "/cgi-bin/index?LANG=eng"; returns 0.
  int LoadDefaultObjects();
  // 1-based position of the first element equal to text; 0 when none.
  int getIndexOf(const std::string &text) const;

  const std::string &GetLabel() const { return m_label; }

 private:
  std::string m_label;
};
