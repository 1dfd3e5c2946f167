// Escaping of values that pages put into HTML and into script strings. Names, addresses,
// URLs and messages come from requests and settings files; escaped, they show as text and
// never become markup or script. The administration pages, the block pages and the
// cluster manager's pages share these two.
#pragma once

#include <string>

namespace klv::foundation {

// &, <, >, " and ' as character references.
std::string HtmlEscape(const std::string &text);
// For a script string between single or double quotes: a backslash before '\', '\'' and
// '"', CR and LF as \r and \n, '<' as \u003c (so no "</script>" can end the block) and
// other control bytes as \u00XX. Other bytes, ISO-8859-1 letters among them, are kept.
std::string ScriptEscape(const std::string &text);

}  // namespace klv::foundation
