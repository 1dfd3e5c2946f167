#include "service/decision/RequestLog.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "filter/rules/Request.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "service/decision/Categorisation.h"
#include "service/settings/Config.h"
#include "updates/logs/StopLog.h"

namespace klv::service {
namespace {

constexpr size_t kLineMax = 2047;

// The text with control bytes and DEL written as %XX, so that it stays one field of one
// line; every other byte is kept.
std::string EscapeControls(const char *text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p;
       ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

std::string Encoded(const char *text) {
  UriCode coder(KlvKeys().uricode.c_str());
  return coder.encode(text);
}

}  // namespace

void FormatRequestLogLine(CRequest *request, const char *rule, bool allowed, int bytes, char *out) {
  if (!out) return;
  out[0] = '\0';
  if (!request) return;
  if (!rule) rule = "-";
  char categories[1025];
  if (strcmp(rule, "RepeatedBlocking") == 0)
    strcpy(categories, "RepeatedBlocking-oc");
  else if (strstr(rule, "Skype_"))
    strcpy(categories, "Skype-oc");
  else
    GetStringCategorias(request, categories);
  char groups[1023];
  GetStringGroups(request, groups, sizeof(groups));
  std::string file = request->filetype[0] ? std::string(request->filetype).substr(0, 1022) : "-";

  std::string format = g_Config.GetRequestFormat();
  auto on = [&format](size_t i) { return i < format.size() && format[i] == '1'; };
  std::string ip = on(0) ? EscapeControls(request->ip) : "-";
  std::string user = on(2) ? EscapeControls(request->user) : "-";
  std::string groupText = on(3) ? EscapeControls(groups) : "-";
  const char *date = on(4) ? request->date : "-";
  std::string url = on(5) ? EscapeControls(request->url) : "-";
  std::string ruleText = on(9) ? EscapeControls(rule) : "-";
  std::string catText = on(10) ? EscapeControls(categories) : "-";
  std::string fileText = on(11) ? EscapeControls(file.c_str()) : "-";
  int written = allowed ? bytes : 0;
  char verdict = allowed ? '1' : '0';

  char line[kLineMax + 1];
  int n;
  if (g_Config.GetCrypt()) {
    std::string cip = Encoded(on(0) ? request->ip : "-");
    std::string cuser = on(2) ? Encoded(request->user) : "-";
    std::string cgroups = on(3) ? Encoded(groups) : "-";
    n = snprintf(line, sizeof(line), "+%s [%s] +%s +%s [%s] [%.1024s] %d %d %c [%s] [%s] %s\n",
                 cip.c_str(), "-", cuser.c_str(), cgroups.c_str(), date, url.c_str(), written, 0,
                 verdict, ruleText.c_str(), catText.c_str(), fileText.c_str());
  } else {
    n = snprintf(line, sizeof(line), "%s [%s] [%s] [%s] [%s] [%.1024s] %d %d %c [%s] [%s] %s\n",
                 ip.c_str(), "-", user.c_str(), groupText.c_str(), date, url.c_str(), written, 0,
                 verdict, ruleText.c_str(), catText.c_str(), fileText.c_str());
  }
  // A cut line still ends with its line feed.
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) > kLineMax) line[kLineMax - 1] = '\n';
  memcpy(out, line, kLineMax + 1);
}

}  // namespace klv::service

void LogRequest(CRequest *request, const char *rule, bool allowed, int bytes) {
  char line[2048];
  klv::service::FormatRequestLogLine(request, rule, allowed, bytes, line);
  if (line[0]) g_RequestLog.Write(line);
}
