#include "web/pages/HistoryEntry.h"

#include <utility>

#include "foundation/text/WebEscape.h"

namespace klv::web {

namespace {

thread_local std::string t_address;

}  // namespace

CHistoryEntry::CHistoryEntry(const std::string &address) : m_previous(std::move(t_address)) {
  t_address = address;
}

CHistoryEntry::~CHistoryEntry() {
  t_address = std::move(m_previous);
}

std::string CHistoryEntry::TakeScript() {
  if (t_address.empty()) return "";
  // The address is the request's own text: escaped, no byte of it ends the script.
  std::string script = "<script>history.replaceState(null, '', '" +
                       klv::foundation::ScriptEscape(t_address) + "');</script>";
  t_address.clear();
  return script;
}

}  // namespace klv::web
