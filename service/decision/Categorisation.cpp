#include "service/decision/Categorisation.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "filter/analysis/Analisis.h"
#include "filter/analysis/ContentSniff.h"
#include "filter/categories/CategoryCause.h"
#include "filter/categories/CategorySet.h"
#include "filter/categories/Mask.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Request.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/containers/Buf.h"
#include "foundation/containers/PtrList.h"
#include "foundation/text/CopyBytes.h"
#include "process/settings/Config.h"

namespace klv::service {
namespace {

constexpr size_t kMaxKey = 1023;

// The categories of the analyser codes that stand for one: 0 "azar", 15 "modelos" and
// 19 "pornografia"; every other code, and a name the category set lacks, adds nothing.
CMask AnalyserMask(const CCategorySet &categories, const char *codes, int n) {
  CMask m;
  for (int i = 0; i < n; ++i) {
    int code = static_cast<unsigned char>(codes[i]);
    const char *name = code == 0    ? "azar"
                       : code == 15 ? "modelos"
                       : code == 19 ? "pornografia"
                                    : nullptr;
    if (name) m |= categories.GetMask(name);
  }
  return m;
}

// The lookup key being built, within kMaxKey characters.
struct CKey {
  char text[kMaxKey + 1];
  size_t size = 0;
  // Appends text within kMaxKey characters; false when nothing of it fitted.
  bool AppendCut(const char *more, size_t len) {
    if (size >= kMaxKey) return false;
    size_t room = kMaxKey - size;
    if (len > room) len = room;
    klv::CopyBytes(text + size, more, len);
    size += len;
    return true;
  }
};

// The lookup key: host (less one trailing '.'), "/" path, ";" params, "?" query, within
// 1,023 characters. False when the URL cannot be split.
bool LookupKey(CRequest &request, CKey &key) {
  const CRequest::CUrlParts &split = request.UrlParts();
  if (!split.ok) return false;
  key.size = 0;
  key.AppendCut(split.host, static_cast<size_t>(split.hostLen));
  size_t hostLen = key.size;
  auto separatorBefore = [&](char sep) {
    if (key.size == hostLen) key.AppendCut("/", 1);
    return key.AppendCut(&sep, 1);
  };
  if (split.path[0] && key.size <= kMaxKey - 1 && key.AppendCut("/", 1))
    key.AppendCut(split.path, static_cast<size_t>(split.pathLen));
  if (split.params[0] && key.size <= kMaxKey - 1 && separatorBefore(';'))
    key.AppendCut(split.params, static_cast<size_t>(split.paramsLen));
  if (split.query[0]) {
    if (key.size <= kMaxKey - 1 && separatorBefore('?'))
      key.AppendCut(split.query, static_cast<size_t>(split.queryLen));
  } else if (split.hasQuery && key.size <= kMaxKey - 1) {
    separatorBefore('?');
  }
  key.text[key.size] = '\0';
  return true;
}

}  // namespace

bool LookupUrl(CRequest &request, CURLCoci &out) {
  const CRequest::CUrlParts &split = request.UrlParts();
  if (!split.ok) return false;
  // A split that decoded nothing cut every part at its separators and holds no byte that
  // the key's own parse would change: the key need not look for them again.
  CURLCoci::CParts parts = {split.host,     split.hostLen,   split.path,  split.pathLen,
                            split.params,   split.paramsLen, split.query, split.queryLen,
                            split.hasQuery, split.plain};
  if (out.CreateFromParts(parts, static_cast<int>(kMaxKey))) return true;
  // Parts that the key's own parse reads otherwise: the key is made and parsed.
  CKey key;
  LookupKey(request, key);
  out.Create(key.text);
  return true;
}

namespace {

// The masks of one database for one URL.
struct Hits {
  CMask yes, no, yesParent;
};

Hits Lookup(const CURLDatabaseO &db, const CURLCoci &url, bool parents) {
  Hits h;
  // The exception and user databases are usually empty.
  if (!db.MayHold()) return h;
  CMask noParent;
  if (parents)
    db.CheckURL(url, h.yes, h.no, &h.yesParent, &noParent);
  else
    db.CheckURL(url, h.yes, h.no);
  return h;
}

// The general database's masks with the probes made ahead.
Hits Lookup(const CURLDatabaseO &db, const CURLCoci &url, const CListO::CProbes &probes) {
  Hits h;
  CMask noParent;
  db.CheckURL(url, probes, h.yes, h.no, &h.yesParent, &noParent);
  return h;
}

// The layered combination: a later layer adds its yes and withdraws its not.
CMask Layers(const Hits &g, const Hits &x, const Hits &u, CMask base) {
  CMask m = (base | g.yes) & !g.no;
  m = (m | x.yes) & !x.no;
  return (m | u.yes) & !u.no;
}

}  // namespace
}  // namespace klv::service

using klv::service::Hits;

void PrepareCat(CRequest *request, const klv::filter::CTableSet &tables, CCatKey &key) {
  if (!request) return;
  key.made = true;
  key.ok = klv::service::LookupUrl(*request, key.url);
  if (!key.ok) return;
  key.probes.emplace(key.url);
  tables.general->Prefetch(*key.probes);
}

void GetCat(CRequest *request, CMask *out, char mode) {
  CCatKey key;
  GetCat(request, out, mode, key);
}

void GetCat(CRequest *request, CMask *out, char mode, CCatKey &key) {
  if (!request || !request->Tables()) return;
  const klv::filter::CTableSet &tables = *request->Tables();
  const CCategorySet &categories = *tables.categories;
  const CURLDatabaseO &general = *tables.general;
  const CURLDatabaseO &exceptions = *tables.exceptions;
  const CURLDatabaseO &user = *tables.user;
  CMask au, ac;
  char codes[CAnalisis::kCodesSize];
  if (mode == '2' || mode == '3') {
    int n = tables.url ? tables.url->analizer_url(request->url, codes) : 0;
    au = klv::service::AnalyserMask(categories, codes, n);
  }
  if (mode == '1' || mode == '2') {
    int n = tables.content
                ? tables.content->analizer_content_y_url(request->url, request->content, codes)
                : 0;
    ac = klv::service::AnalyserMask(categories, codes, n);
  }

  Hits g, x, u;
  if (!key.made) {
    key.made = true;
    key.ok = klv::service::LookupUrl(*request, key.url);
  }
  const CURLCoci &coci = key.url;
  bool haveKey = key.ok;
  if (haveKey) {
    g = key.probes ? klv::service::Lookup(general, coci, *key.probes)
                   : klv::service::Lookup(general, coci, true);
    x = klv::service::Lookup(exceptions, coci, true);
    u = klv::service::Lookup(user, coci, false);
    if (mode == '1') {
      g.yes.ClearAll();
      x.yes.ClearAll();
      u.yes.ClearAll();
    }
  }

  CMask assigned = klv::service::Layers(g, x, u, au | ac);
  CMask withdrawnUX = u.no | x.no;
  CMask withdrawn = withdrawnUX | g.no;
  CMask lu = u.yes & !u.no;
  CMask lxd = x.yesParent & !withdrawnUX;
  CMask lx = static_cast<bool>(lxd) ? CMask() : x.yes & !withdrawnUX;
  CMask lgd = g.yesParent & !withdrawn;
  CMask lg = static_cast<bool>(lgd) ? CMask() : g.yes & !withdrawn;
  CMask causeAU = au & !withdrawn;
  CMask causeAC = ac & !withdrawn;

  // The content analyser does not count for search-type URLs.
  uint32_t types = categories.TypesIn(assigned);
  if (types & CAT_SEARCH) {
    assigned = klv::service::Layers(g, x, u, au);
    types = categories.TypesIn(assigned);
  }
  const CMask typed = assigned;

  // A redirect-type URL carries another URL, categorised too (once).
  if (haveKey && (types & CAT_REDIRECT)) {
    char carried[1024] = "";
    if (user.ExtractUrl(coci, carried, sizeof(carried)) ||
        exceptions.ExtractUrl(coci, carried, sizeof(carried)) ||
        general.ExtractUrl(coci, carried, sizeof(carried))) {
      char full[1024];
      if (strncmp(carried, "http://", 7) == 0)
        snprintf(full, sizeof(full), "%s", carried);
      else
        snprintf(full, sizeof(full), "http://%s", carried);
      CURLCoci second;
      second.Create(full);
      Hits g2 = klv::service::Lookup(general, second, true);
      Hits x2 = klv::service::Lookup(exceptions, second, true);
      Hits u2 = klv::service::Lookup(user, second, false);
      assigned |= klv::service::Layers(g2, x2, u2, CMask());
      CMask withdrawn2UX = u2.no | x2.no;
      CMask withdrawn2 = withdrawn2UX | g2.no;
      lu |= u2.yes & !u2.no;
      CMask part = x2.yesParent & !withdrawn2UX;
      lxd |= part;
      if (!static_cast<bool>(part)) lx |= x2.yes & !withdrawn2UX;
      part = g2.yesParent & !withdrawn2;
      lgd |= part;
      if (!static_cast<bool>(part)) lg |= g2.yes & !withdrawn2;
      causeAU |= au & !withdrawn2;
      causeAC |= ac & !withdrawn2;
    }
  }

  CCategoryCause cause;
  cause.SetCat(assigned);
  cause.SetLU(lu);
  cause.SetLX(lx);
  cause.SetLXD(lxd);
  cause.SetLG(lg);
  cause.SetLGD(lgd);
  cause.SetAU(causeAU);
  cause.SetAC(causeAC);
  request->SetCatCause(cause);
  // The rules ask the types of the mask the caller sets.
  if (typed == assigned) request->KeepCatTypes(assigned, types);
  if (out) *out = assigned;
}

void GetMostPriorCategory(CRequest *request, CBuf &out) {
  if (!request || !static_cast<bool>(request->cat) || !request->Tables()) {
    out.BufConcatChar('-');
    return;
  }
  // The positions and texts of the calling thread's copies of the two sets (no lock while
  // they stay as they are); nothing between here and the last use makes them again.
  const klv::filter::CTableSet &tables = *request->Tables();
  const std::vector<int> &positions = tables.categories->PositionsIn(*tables.priority);
  const std::vector<std::string> &names =
      tables.categories->DisplayNames(g_Config.Current().def_lang);
  int known = static_cast<int>(names.size());
  CMask rest = request->cat;
  int winner = -1, winnerPos = -1, lowest = -1;
  for (int i = rest.First(); i >= 0; rest.Clear(i), i = rest.First()) {
    if (lowest < 0) lowest = i;
    if (i >= known || names[i].empty()) continue;
    int pos = positions[i];
    if (pos >= 0 && (winnerPos < 0 || pos < winnerPos)) {
      winner = i;
      winnerPos = pos;
    }
  }
  if (winner < 0) winner = lowest;
  if (winner >= known || names[winner].empty()) {
    out.BufConcatChar('-');
    return;
  }
  out.BufConcat(names[winner].data(), names[winner].size());
}

size_t GetStringCategorias(CRequest *request, char *out) {
  if (!out) return 0;
  if (!request || !static_cast<bool>(request->cat)) {
    strcpy(out, "-");
    return 1;
  }
  if (const char *kept = request->KeptCategoriesText()) {
    size_t length = strlen(kept);
    memcpy(out, kept, length + 1);
    return length;
  }
  if (!request->Tables()) {
    // A text is made before the decision leaves its tables; without one, no name is known.
    strcpy(out, "-");
    return 1;
  }
  constexpr size_t kMax = 1024;
  size_t n = 0;
  const std::vector<std::string> &names =
      request->Tables()->categories->DisplayNames(g_Config.Current().def_lang);
  size_t known = names.size();
  const CCategoryCause &cause = request->GetCatCause();
  CMask rest = request->cat;
  // Appends text, cut so that the whole never exceeds kMax characters.
  auto append = [&](const char *text, size_t length) {
    if (length > kMax - n) length = kMax - n;
    klv::CopyBytes(out + n, text, length);
    n += length;
  };
  for (int i = rest.First(); i >= 0 && n < kMax - 1; rest.Clear(i), i = rest.First()) {
    if (static_cast<size_t>(i) >= known || names[i].empty()) continue;
    char suffix[32];
    size_t suffixLen = cause.GetCause(i, suffix);
    if (n > 0) append("|", 1);
    append(names[i].data(), names[i].size());
    append(suffix, suffixLen);
  }
  out[n] = '\0';
  request->KeepCategoriesText(out);
  return n;
}

void MakeCategoriesText(CRequest *request) {
  char text[1025];
  GetStringCategorias(request, text);
}

size_t GetStringGroups(CRequest *request, char *out, int size) {
  if (!out || size < 1) return 0;
  CPtrList *groups = request ? request->GetGroups() : nullptr;
  if (size <= 1 || !groups || groups->IsEmpty()) {
    if (size < 2) {
      out[0] = '\0';
      return 0;
    }
    strcpy(out, "-");
    return 1;
  }
  // Written straight into out (every logged decision makes it).
  size_t room = static_cast<size_t>(size) - 1;
  size_t n = 0;
  for (stPtrListNode *p = groups->GetHeadPosition(); p && n < room;) {
    const char *g = static_cast<const char *>(groups->GetNext(p));
    if (!g) continue;
    if (n > 0) out[n++] = '|';
    size_t length = strnlen(g, room - n);
    klv::CopyBytes(out + n, g, length);
    n += length;
  }
  if (n == 0) {
    strcpy(out, "-");
    return 1;
  }
  out[n] = '\0';
  return n;
}

void GetStringFile(CRequest *request, char *out, int size) {
  if (!out || size < 1) return;
  if (!request || !request->filetype[0]) {
    snprintf(out, static_cast<size_t>(size), "-");
    return;
  }
  snprintf(out, static_cast<size_t>(size), "%s", request->filetype);
}

int GetFileTypeFromContent(CRequest *request, char *out) {
  if (!out) return 1;
  out[0] = '\0';
  if (!request) return 1;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(request->GetContentObject());
  int len = request->GetContentObjectLength();
  if (bytes && len > 0) {
    if (IsAVI(bytes, len)) {
      strcpy(out, "avi");
      return 1;
    }
    if (IsExe(bytes, len)) {
      strcpy(out, "exe");
      return 1;
    }
    if (IsZip(bytes, len)) {
      char *ext = GetZipExt(bytes, len);
      const char *type = "zip";
      if (ext) {
        if (strcasecmp(ext, "mpeg") == 0 || strcasecmp(ext, "mpg") == 0)
          type = "mpeg";
        else if (strcasecmp(ext, "avi") == 0)
          type = "avi";
        else if (strcasecmp(ext, "exe") == 0)
          type = "exe";
        else if (strcasecmp(ext, "mp3") == 0)
          type = "mp3";
      }
      delete[] ext;
      strcpy(out, type);
      return 1;
    }
    if (es_mp3(const_cast<unsigned char *>(bytes), len) > 0) {
      strcpy(out, "mp3");
      return 1;
    }
    if (IsMPEG(bytes, len)) {
      strcpy(out, "mpeg");
      return 1;
    }
  }
  const CRequest::CUrlParts &split = request->UrlParts();
  if (split.ok) {
    // Every URL check asks: copied within the 1,024 bytes of out without printf.
    size_t n = strnlen(split.fileType, 1023);
    memcpy(out, split.fileType, n);
    out[n] = '\0';
  }
  return 1;
}
