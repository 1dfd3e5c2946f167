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
#include "filter/rules/Request.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/containers/Buf.h"
#include "foundation/containers/PtrList.h"
#include "process/settings/Config.h"

namespace klv::service {
namespace {

constexpr size_t kMaxKey = 1023;

// The categories of the analyser codes that stand for one: 0 "azar", 15 "modelos" and
// 19 "pornografia"; every other code, and a name the category set lacks, adds nothing.
CMask AnalyserMask(const char *codes, int n) {
  CMask m;
  for (int i = 0; i < n; ++i) {
    int code = static_cast<unsigned char>(codes[i]);
    const char *name = code == 0    ? "azar"
                       : code == 15 ? "modelos"
                       : code == 19 ? "pornografia"
                                    : nullptr;
    if (name) m |= g_CategorySet.GetMask(name);
  }
  return m;
}

// Appends text to key within kMaxKey characters; false when nothing of it fitted.
bool AppendCut(std::string &key, const char *text, size_t len) {
  if (key.size() >= kMaxKey) return false;
  size_t room = kMaxKey - key.size();
  key.append(text, len < room ? len : room);
  return true;
}

// The lookup key: host (less one trailing '.'), "/" path, ";" params, "?" query, within
// 1,023 characters. False when the URL cannot be split.
bool LookupKey(CRequest &request, std::string &key) {
  const CRequest::CUrlParts &split = request.UrlParts();
  if (!split.ok) return false;
  key = split.host;
  size_t hostLen = key.size();
  auto separatorBefore = [&](char sep) {
    if (key.size() == hostLen) AppendCut(key, "/", 1);
    return AppendCut(key, &sep, 1);
  };
  if (split.path[0] && key.size() <= kMaxKey - 1 && AppendCut(key, "/", 1))
    AppendCut(key, split.path, strlen(split.path));
  if (split.params[0] && key.size() <= kMaxKey - 1 && separatorBefore(';'))
    AppendCut(key, split.params, strlen(split.params));
  if (split.query[0]) {
    if (key.size() <= kMaxKey - 1 && separatorBefore('?'))
      AppendCut(key, split.query, strlen(split.query));
  } else if (split.hasQuery && key.size() <= kMaxKey - 1) {
    separatorBefore('?');
  }
  return true;
}

// The masks of one database for one URL.
struct Hits {
  CMask yes, no, yesParent;
};

Hits Lookup(const CURLDatabaseO &db, const CURLCoci &url, bool parents) {
  Hits h;
  CMask noParent;
  if (parents)
    db.CheckURL(url, h.yes, h.no, &h.yesParent, &noParent);
  else
    db.CheckURL(url, h.yes, h.no);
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

void GetCat(CRequest *request, CMask *out, char mode) {
  if (!request) return;
  CMask au, ac;
  char codes[CAnalisis::kCodesSize];
  if (mode == '2' || mode == '3') {
    int n = 0;
    {
      CReadLock lock(analisis_access);
      if (analizador_url) n = analizador_url->analizer_url(request->url, codes);
    }
    au = klv::service::AnalyserMask(codes, n);
  }
  if (mode == '1' || mode == '2') {
    int n = 0;
    {
      CReadLock lock(analisis_access);
      if (analizador) n = analizador->analizer_content_y_url(request->url, request->content, codes);
    }
    ac = klv::service::AnalyserMask(codes, n);
  }

  Hits g, x, u;
  std::string key;
  CURLCoci coci;
  bool haveKey = klv::service::LookupKey(*request, key);
  if (haveKey) {
    coci.Create(key.c_str());
    g = klv::service::Lookup(g_URLDatabase, coci, true);
    x = klv::service::Lookup(g_URLDatabaseExcep, coci, true);
    u = klv::service::Lookup(g_URLDatabaseUser, coci, false);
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
  if (g_CategorySet.InType(assigned, CAT_SEARCH)) assigned = klv::service::Layers(g, x, u, au);

  // A redirect-type URL carries another URL, categorised too (once).
  if (haveKey && g_CategorySet.InType(assigned, CAT_REDIRECT)) {
    char carried[1024] = "";
    if (g_URLDatabaseUser.ExtractUrl(coci, carried, sizeof(carried)) ||
        g_URLDatabaseExcep.ExtractUrl(coci, carried, sizeof(carried)) ||
        g_URLDatabase.ExtractUrl(coci, carried, sizeof(carried))) {
      char full[1024];
      if (strncmp(carried, "http://", 7) == 0)
        snprintf(full, sizeof(full), "%s", carried);
      else
        snprintf(full, sizeof(full), "http://%s", carried);
      CURLCoci second;
      second.Create(full);
      Hits g2 = klv::service::Lookup(g_URLDatabase, second, true);
      Hits x2 = klv::service::Lookup(g_URLDatabaseExcep, second, true);
      Hits u2 = klv::service::Lookup(g_URLDatabaseUser, second, false);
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
  if (out) *out = assigned;
}

namespace klv::service {
namespace {

// The name of category i into name (1,024 bytes; texts of the set hold at most 1,023
// characters); false when there is none.
bool CategoryName(int i, char *name) {
  return g_CategorySet.GetName(i, name, CAT_ANY) > 0;
}

// The category's text in the language called lang (the name when it has none). The
// pointer stays valid: the set hands out texts of a pool that is never freed.
const char *Translated(const std::string &lang, char *name) {
  const char *text = g_CategorySet.GetTranslatedCategory(lang.c_str(), name);
  return text ? text : name;
}

}  // namespace
}  // namespace klv::service

void GetMostPriorCategory(CRequest *request, CBuf &out) {
  if (!request || !static_cast<bool>(request->cat)) {
    out.BufConcatChar('-');
    return;
  }
  CMask rest = request->cat;
  int winner = -1, winnerPos = -1, lowest = -1;
  char name[1024];
  for (int i = rest.First(); i >= 0; rest.Clear(i), i = rest.First()) {
    if (lowest < 0) lowest = i;
    if (!klv::service::CategoryName(i, name)) continue;
    int pos = g_CategorySetPri.GetIdx(name);
    if (pos >= 0 && (winnerPos < 0 || pos < winnerPos)) {
      winner = i;
      winnerPos = pos;
    }
  }
  if (winner < 0) winner = lowest;
  if (!klv::service::CategoryName(winner, name)) {
    out.BufConcatChar('-');
    return;
  }
  const char *text = klv::service::Translated(g_Config.GetDefLang(), name);
  out.BufConcat(text, strlen(text));
}

void GetStringCategorias(CRequest *request, char *out) {
  if (!out) return;
  if (!request || !static_cast<bool>(request->cat)) {
    strcpy(out, "-");
    return;
  }
  constexpr size_t kMax = 1024;
  size_t n = 0;
  thread_local std::string lang;
  lang = g_Config.GetDefLang();
  CCategoryCause cause = request->GetCatCause();
  CMask rest = request->cat;
  // Appends text, cut so that the whole never exceeds kMax characters.
  auto append = [&](const char *text) {
    for (; *text && n < kMax; ++text) out[n++] = *text;
  };
  for (int i = rest.First(); i >= 0 && n < kMax - 1; rest.Clear(i), i = rest.First()) {
    char name[1024];
    if (!klv::service::CategoryName(i, name)) continue;
    char suffix[32];
    cause.GetCause(i, suffix);
    if (n > 0) append("|");
    append(klv::service::Translated(lang, name));
    append(suffix);
  }
  out[n] = '\0';
}

void GetStringGroups(CRequest *request, char *out, int size) {
  if (!out || size < 1) return;
  CPtrList *groups = request ? request->GetGroups() : nullptr;
  if (size <= 1 || !groups || groups->IsEmpty()) {
    if (size >= 2)
      strcpy(out, "-");
    else
      out[0] = '\0';
    return;
  }
  size_t room = static_cast<size_t>(size) - 1;
  std::string text;
  for (stPtrListNode *p = groups->GetHeadPosition(); p && text.size() < room;) {
    const char *g = static_cast<const char *>(groups->GetNext(p));
    if (!g) continue;
    if (!text.empty()) text += '|';
    text.append(g, 0, room > text.size() ? room - text.size() : 0);
  }
  if (text.size() > room) text.resize(room);
  if (text.empty()) text = "-";
  memcpy(out, text.c_str(), text.size() + 1);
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
  if (split.ok) snprintf(out, 1024, "%s", split.fileType);
  return 1;
}
