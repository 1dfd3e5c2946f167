// Escaping of the values that the cluster pages put into HTML and into script strings.
// Names, addresses and accounts come from administrators' requests and from
// cluster.conf; escaped, they show as text and never become markup or script.
#pragma once

#include "foundation/text/WebEscape.h"

namespace klv {
namespace cluster {

using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;

}  // namespace cluster
}  // namespace klv
