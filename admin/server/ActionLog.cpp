/*
 * Turns one administrator request into one line of the action log and writes it at once. The path
 * is everything before the first '?'. The query after it is split at '&', and every field whose
 * name contains "pass" in any case is dropped; each remaining field is followed by "<<". The date
 * is taken in local time.
 */
#include "admin/server/ActionLog.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "foundation/system/Clock.h"
#include "process/logs/StopLog.h"
#include "web/http/Request.h"

namespace klv::admin {

namespace {

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Control characters would let a value start a forged line of actions.log.
std::string Printable(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

std::string ActionLogLine(const char *pathAndQuery, const char *user, uint32_t clientAddress,
                          time_t now) {
  std::string whole = pathAndQuery ? pathAndQuery : "";
  size_t q = whole.find('?');
  std::string path = whole.substr(0, q);
  std::string fields = " ";
  if (q != std::string::npos) {
    std::string query = whole.substr(q + 1);
    size_t start = 0;
    for (;;) {
      size_t amp = query.find('&', start);
      std::string field = query.substr(start, amp == std::string::npos ? amp : amp - start);
      std::string name = field.substr(0, field.find('='));
      // The name is the text before '='; a field without '=' is its own name. Example:
      // LANG=es&Password=x&a gives " LANG=es<<a<<", and an empty query after '?' gives " <<".
      if (!strcasestr(name.c_str(), "pass")) fields += field + "<<";
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  // 16 bytes hold the longest dotted address, 15 characters, plus its terminator.
  char ip[16];
  LongToIp(clientAddress, ip);
  struct tm tm;
  localtime_r(&now, &tm);
  char date[64];
  // tm_mon % 12 keeps the month index inside kMonths.
  snprintf(date, sizeof date, "%02d/%s/%d:%02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon % 12],
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = "[" + Printable(user ? user : "-") + "] [" + ip + "] [" + date + "] [" +
                     Printable(path) + "] [" + Printable(fields) + "]\n";
  if (line.size() > 2047) line.resize(2047);
  return line;
}

}  // namespace klv::admin

void LogAction(const char *pathAndQuery, const char *user, uint32_t clientAddress) {
  if (!pathAndQuery) return;
  std::string line = klv::admin::ActionLogLine(pathAndQuery, user, clientAddress, KlvNow());
  g_ActionLog.Write(line.c_str());
  // Flushed after every line so the line does not wait in the log's buffer.
  g_ActionLog.Flush();
}
