// CPerfiles::PreviewOption: one access rule as an HTML fragment for the administration
// page that previews it, in the block layout of the rule file with "&nbsp;" indentation
// and "<br>" line ends. Every value is HTML-escaped, since rule names, user and group
// names and URL keys come from administrators and proxies.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "filter/categories/CategorySet.h"
#include "filter/rules/MessageCatalogue.h"
#include "filter/rules/Perfiles.h"
#include "foundation/text/WebEscape.h"

using klv::foundation::HtmlEscape;

namespace {
const char *const kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char kInd1[] = "&nbsp;&nbsp;&nbsp;&nbsp;";
const char kInd2[] = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
const char kInd3[] = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// A block: "<indent>head <br><indent>{<br>\n" (opener given whole), one line per value at
// the next indentation, then "<indent>}<br>\n". Nothing when there is no value.
void Block(std::string &out, const std::string &opener, const char *indent, const char *valueIndent,
           const std::vector<std::string> &values) {
  if (values.empty()) return;
  out += opener;
  for (const auto &v : values) {
    out += valueIndent;
    out += HtmlEscape(v.c_str());
    out += "<br>\n";
  }
  out += indent;
  out += "}<br>\n";
}

template <typename Get>
std::vector<std::string> Values(Get get) {
  std::vector<std::string> values;
  char v[1024];
  for (int n = 1; get(n, v); ++n) values.push_back(v);
  return values;
}

std::string Opener(const char *indent, const char *head, bool blankBrace) {
  std::string s = indent;
  s += head;
  s += " <br>";
  s += indent;
  s += blankBrace ? "{ <br>\n" : "{<br>\n";
  return s;
}
}  // namespace

char *CPerfiles::PreviewOption(const char *rule, const char *language) {
  const CCategorySet &categories = *m_categories;
  CReadLock lock(m_cs);
  COption *r = FindLocked(rule);
  if (!r) return nullptr;

  std::string out = "rule ";
  out += HtmlEscape(r->GetName());
  out += "<br>{<br>";
  out += kInd1;
  out += r->GetAction() ? "action allow<br>\n" : "action deny<br>\n";

  Block(out, Opener(kInd1, "ip", false), kInd1, kInd2,
        Values([&](int n, char *o) { return r->GetIp(n, o); }));
  Block(out, Opener(kInd1, "user", false), kInd1, kInd2,
        Values([&](int n, char *o) { return r->GetUser(n, o); }));
  Block(out, Opener(kInd1, "group", false), kInd1, kInd2,
        Values([&](int n, char *o) { return r->GetGroup(n, o); }));
  int days = 0;
  r->GetDay(&days);
  std::vector<std::string> dayNames;
  for (int i = 0; i < 7; ++i)
    if (days & (1 << i)) dayNames.push_back(kDayNames[i]);
  Block(out, Opener(kInd1, "day", false), kInd1, kInd2, dayNames);
  Block(out, Opener(kInd1, "hour", false), kInd1, kInd2,
        Values([&](int n, char *o) { return r->GetPeriod(n, o); }));

  std::vector<std::string> yes = Values([&](int n, char *o) { return r->GetUrlYes(n, o); });
  std::vector<std::string> no = Values([&](int n, char *o) { return r->GetUrlNot(n, o); });
  CMask mask;
  r->GetCategory(&mask);
  std::vector<std::string> cats;
  for (int i = 0; i < klv::filter::kMaxCategories; ++i) {
    if (!mask.IsSet(i)) continue;
    char name[1024];
    if (categories.GetName(i, nullptr, CAT_ANY) >= static_cast<int>(sizeof(name)) ||
        categories.GetName(i, name, CAT_ANY) <= 0)
      continue;
    const char *text = categories.GetTranslatedCategory(language, name);
    const char *shown = klv::filter::MessageCatalogue().Mensaje(language, text);
    cats.push_back(shown ? shown : text);
  }
  std::vector<std::string> files = Values([&](int n, char *o) { return r->GetFile(n, o); });
  std::vector<std::string> quota;
  char q[1024];
  if (r->GetHourMax(q)) quota.push_back(q);

  bool urlBlock = !yes.empty() || !no.empty() || !cats.empty() || !files.empty() || !quota.empty();
  if (urlBlock) out += Opener(kInd1, "url", yes.empty() && !no.empty());
  Block(out, Opener(kInd2, "yes", false), kInd2, kInd3, yes);
  Block(out, Opener(kInd2, "not", true), kInd2, kInd3, no);
  Block(out, Opener(kInd2, "cat", false), kInd2, kInd3, cats);
  Block(out, Opener(kInd2, "file", true), kInd2, kInd3, files);
  Block(out, Opener(kInd2, "hour", false), kInd2, kInd3, quota);
  if (urlBlock) {
    out += kInd1;
    out += "}<br>\n";
  }
  out += "}<br>\n";

  // The buffer is sized in steps of 4096 bytes, as it grows while the fragment is built.
  size_t size = ((out.size() + 1 + 4095) / 4096) * 4096;
  char *buf = static_cast<char *>(malloc(size));
  if (!buf) return nullptr;
  memcpy(buf, out.c_str(), out.size() + 1);
  return buf;
}
