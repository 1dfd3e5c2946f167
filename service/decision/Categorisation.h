// The categorisation of one request and the texts that carry its categories, groups and
// file type: GetCat asks the two content analysers and the three URL databases (general,
// incremental changes, the administrator's lists) in layers, records the cause of every
// category in the request, and follows the URL carried by a redirect-type category.
//
// Stateless: every function works on the request and the decision tables it is decided
// with (CRequest::Tables: the caller's view of them, filter/rules/DecisionTables.h, held
// while these run); no two of the tables' own locks are held at once.
#pragma once

#include <stddef.h>

#include <optional>

#include "filter/urldb/ListO.h"
#include "filter/urldb/URLCoci.h"

class CBuf;
class CMask;
class CRequest;
namespace klv::filter {
struct CTableSet;
}

namespace klv::service {
// The request's URL as the URL databases look it up: the value CURLCoci::Create gives for
// its host, '/' path, ';' params and '?' query (decoded, within 1,023 characters), made
// from the request's own split of its URL. False when the URL cannot be split.
bool LookupUrl(CRequest &request, CURLCoci &out);
}  // namespace klv::service

// The request's look-up key made ahead of GetCat: PrepareCat makes it and asks for the
// first memory reads of the general database of tables (a hint: the tables the request
// is decided with later may be others), which then overlap the work a decision does
// before its categorisation (the usage counters, the block-page tests) instead of
// stalling the look-up. The caller holds a view of tables.
struct CCatKey {
  CURLCoci url;
  std::optional<CListO::CProbes> probes;  // of url, when made ahead
  bool made = false;
  bool ok = false;
};
void PrepareCat(CRequest *request, const klv::filter::CTableSet &tables, CCatKey &key);

// Writes the request's categories into out (its old content is ignored) and stores the
// cause record into the request, with the request's tables (nothing without them). mode:
// '1' content analyser only (the databases add nothing, their exclusions still apply);
// '2' URL and content analysers; '3' URL analyser only; anything else no analyser.
void GetCat(CRequest *request, CMask *out, char mode);
// The same with the key PrepareCat made for this request.
void GetCat(CRequest *request, CMask *out, char mode, CCatKey &key);
// Appends the name of the request's most prior category (by the priority order of its
// tables), in the default language, or "-" for no category.
void GetMostPriorCategory(CRequest *request, CBuf &out);
// The categories text, e.g. "A-lg-au|B-lu" (names in the default language with their
// cause suffixes), "-" for no category; out holds at least 1,025 bytes. The text is kept
// in the request (CRequest::KeptCategoriesText) and given again while its categories stay;
// it is made from the request's tables ("-" when it has none and none was kept).
// Returns the text's length.
size_t GetStringCategorias(CRequest *request, char *out);
// Makes the categories text now (for a line or an answer made after the decision tables
// are left).
void MakeCategoriesText(CRequest *request);
// The request's group names joined by "|", cut to size - 1 characters; "-" for none.
// Returns the text's length.
size_t GetStringGroups(CRequest *request, char *out, int size);
// The request's file type cut to size - 1 characters, "-" when empty.
void GetStringFile(CRequest *request, char *out, int size);
// A file-type word recognised from the response content (avi, exe, zip or its first
// member's type, mp3, mpeg), else the file type of the URL; out holds 1,024 bytes.
// Returns 1.
int GetFileTypeFromContent(CRequest *request, char *out);
