/*
 * Keeps domain names as owned new[] texts in a CPtrList with a use_local flag, every access under
 * m_cs. LoadDomains clears the object and refills it through its public methods. StoreDomains
 * reads it back through GetDomainsList, frees those copies, and writes the result in one atomic
 * step.
 */
#include "auth/directory/Domains.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"
#include "foundation/text/StrCase.h"

CDomains g_Domains;

CDomains::~CDomains() {
  CScopedLock lock(m_cs);
  ClearLocked();
}

void CDomains::ClearLocked() {
  while (!m_names.IsEmpty()) delete[] static_cast<char *>(m_names.RemoveHead());
}

void CDomains::Add(char *name) {
  if (!name) return;
  // Upper-casing happens before the lock, on the caller's text, which the list then owns.
  strupr(name);
  CScopedLock lock(m_cs);
  m_names.AddTail(name);
}

bool CDomains::Remove(const char *name) {
  if (!name) return false;
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_names.GetHeadPosition(); pos; pos = pos->next) {
    char *entry = static_cast<char *>(m_names.GetAt(pos));
    if (strcasecmp(entry, name) == 0) {
      m_names.RemoveAt(pos);
      delete[] entry;
      return true;
    }
  }
  return false;
}

bool CDomains::GetUseLocal() {
  CScopedLock lock(m_cs);
  return m_bUseLocal;
}

void CDomains::SetUseLocal(bool useLocal) {
  CScopedLock lock(m_cs);
  m_bUseLocal = useLocal;
}

void CDomains::GetDomainsList(CPtrList &list) {
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
  // The caller's old texts are freed before the lock is taken. The copies are new[] and belong to
  // the caller.
  CScopedLock lock(m_cs);
  for (stPtrListNode *pos = m_names.GetHeadPosition(); pos; pos = pos->next) {
    const char *entry = static_cast<const char *>(m_names.GetAt(pos));
    size_t n = strlen(entry);
    char *copy = new char[n + 1];
    memcpy(copy, entry, n + 1);
    list.AddTail(copy);
  }
}

void CDomains::Clear() {
  CScopedLock lock(m_cs);
  ClearLocked();
  m_bUseLocal = true;
}

bool LoadDomains(const char *path, CDomains &domains) {
  domains.Clear();
  CParser parser;
  if (!path || !parser.Create(path)) return false;
  std::string value;
  if (!parser.GetStringParameter("use_local", value)) return false;
  // Only the exact text TRUE turns use_local on; any other value turns it off.
  domains.SetUseLocal(value == "TRUE");
  if (!parser.NextToken("domains") || !parser.NextToken("{")) return false;
  for (;;) {
    std::string token;
    // A token that cannot be read before the closing brace fails the load, and the names added so
    // far are kept.
    if (parser.GetToken(token) < 0) return false;
    parser.NextToken();
    if (token == "}") return true;
    char *name = new char[token.size() + 1];
    memcpy(name, token.c_str(), token.size() + 1);
    domains.Add(name);
  }
}

bool StoreDomains(const char *path, CDomains &domains) {
  if (!path) return false;
  std::string content =
      std::string("use_local ") + (domains.GetUseLocal() ? "TRUE" : "FALSE") + "\ndomains\n{\n";
  CPtrList names;
  domains.GetDomainsList(names);
  while (!names.IsEmpty()) {
    char *name = static_cast<char *>(names.RemoveHead());
    // Each name goes on its own tab-indented line between the braces.
    content += std::string("\t") + name + "\n";
    delete[] name;
  }
  content += "}\n";
  return WriteFileAtomically(path, content.data(), content.size());
}
