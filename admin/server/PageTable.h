// The page table of "/cgi-bin/": 105 entries, each a path prefix compared ignoring case
// over the entry's own length, in table order (where one name begins another the longer
// stands first). An entry names its page handler, and for the 50 pages that change
// settings the CGI name under which the request is replayed on the cluster members
// (CGINodegrid) after the page has been written.
//
// Pages of later parts of the administration interface are entries without a handler
// until they are built: they answer 404. The three entries lists, servers and
// admservers write nothing at all. The table is constant; no lock.
#pragma once

namespace klv::filter {
class CDecisionTables;
}

// A page handler writes the whole answer for the query on the socket. For an entry with
// a relay name its result says whether the request is replayed on the cluster members:
// false when the page refused it (a field missing or unacceptable) and changed nothing.
// tables: the daemon's decision tables, which the rule, list, category and priority
// pages show and change.
typedef bool (*PageHandler)(char *query, int socket, klv::filter::CDecisionTables &tables);

struct CPageEntry {
  const char *name;     // as spelled in the table, without "/cgi-bin/"
  PageHandler handler;  // null: not built yet (404), or closeOnly
  const char *relay;    // CGI name to replay with, or null
  bool closeOnly;       // nothing is written, the connection is closed
  // Changes or starts something although the members do not replay it (the cluster pages
  // run nodegrid on the query, a new directory server or agent is added by the page that
  // shows its form, the advanced settings are stored by their page, the others reload or
  // store at once); every entry with a relay name changes something too.
  bool acts = false;
};

// The entry whose "/cgi-bin/" + name begins path (ignoring case), or null.
const CPageEntry *FindPageEntry(const char *path);
// The number of entries (105).
int PageEntryCount();
const CPageEntry &PageEntryAt(int index);
// Whether a GET of path changes something (a setting, a list, a cache, the request log, a
// queued answer) or starts something (the cluster manager, a reload, a directory look-up
// of every user): every entry with a relay name or marked acts, and flushlogs and
// get_queued_stop_page outside the table. path may carry its
// query. Such a page is never run for a HEAD, which must change nothing.
bool PageChangesSomething(const char *path);
// Runs the table for path (without its query): 1 when an entry or the template
// fall-back took the request, 0 after writing the 404 answer.
int SelectRequestedCGI(char *path, char *query, int socket, klv::filter::CDecisionTables &tables);
