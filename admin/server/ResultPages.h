// The page that shows the result of each page of "/cgi-bin/" that changes something: a
// constant table from the change's entry name (as the page table spells it) to the
// display page and the fields of the change's query that the display page needs. The
// server hands that address to a CHistoryEntry (web/pages/HistoryEntry.h) while the
// change's handler writes its page, so that the browser's history keeps the display
// page and never the change. No state; no lock.
#pragma once

#include <string>

namespace klv::admin {

// "/cgi-bin/<display>?LANG=..&.." for the entry of a change, its fields copied from
// query exactly as the query holds them (a field the query lacks is left out); empty for
// an entry that changes nothing.
std::string ResultAddress(const char *entryName, const char *query);

}  // namespace klv::admin
