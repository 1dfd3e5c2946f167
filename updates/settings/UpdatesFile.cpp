// LoadUpdates and StoreUpdates: etc/updates.conf.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"
#include "foundation/sync/CriticalSection.h"
#include "updates/settings/Updates.h"

namespace {

// Held by a store from the snapshot of the settings to the rename of the file: two stores
// at once would share the temporary file, and an older snapshot could be renamed over a
// newer one.
CCriticalSection g_csStore;

// False both when the key is not the next one in the file and when the value lies outside the
// inclusive range low..high.
bool ReadInt(CParser &parser, const char *key, int &value, int low, int high) {
  return parser.GetIntParameter(key, value) && value >= low && value <= high;
}

bool NextIs(CParser &parser, const char *key) {
  std::string token;
  return parser.GetToken(token) >= 0 && token == key;
}

bool IsOptionalKey(const std::string &token) {
  return token == "use_proxy_auth" || token == "proxy_user" || token == "proxy_pass";
}

// A value that reads back as one token: no blank, quote, comment mark or control byte.
bool OneToken(const std::string &text) {
  for (unsigned char c : text) {
    // Rejects the blank as well (c <= ' '). QuotedText below allows it.
    if (c <= ' ' || c == 127 || c == '"' || c == '#') return false;
  }
  return true;
}

// A value written between double quotes: blanks allowed.
bool QuotedText(const std::string &text) {
  for (unsigned char c : text) {
    if (c < ' ' || c == 127 || c == '"' || c == '#') return false;
  }
  return true;
}

std::string Token(const std::string &text) {
  // An empty value is written as "" so the line still carries a value token for its key.
  return text.empty() ? "\"\"" : text;
}

}  // namespace

bool LoadUpdates(const char *path, CUpdates &updates) {
  CParser parser;
  if (!path || !parser.Create(path)) return false;
  int frequency, start, end, interval, monthDay, useProxy, port, betActions, noActions;
  std::string weekDay, proxy;
  // The required keys are read strictly in this order. Any failure returns before a setter runs,
  // so a bad file leaves the settings unchanged.
  if (!ReadInt(parser, "frequency", frequency, 1, 3)) return false;
  if (!ReadInt(parser, "start_time", start, 0, 23)) return false;
  if (!ReadInt(parser, "end_time", end, 1, 24)) return false;
  if (!ReadInt(parser, "time_interval", interval, 0, INT32_MAX)) return false;
  if (!parser.GetStringParameter("week_day", weekDay) || !ValidDay(weekDay.c_str())) return false;
  if (!ReadInt(parser, "month_day", monthDay, 0, 28)) return false;
  // Not range-checked. Only the value 1 turns the proxy on (see the SetData call).
  if (!parser.GetIntParameter("use_proxy", useProxy)) return false;
  if (!parser.GetStringParameter("proxy", proxy)) return false;
  if (!ReadInt(parser, "port", port, 0, INT32_MAX)) return false;
  if (!parser.GetIntParameter("lSleepBetweenActions", betActions)) return false;
  if (!parser.GetIntParameter("lSleepNoAction", noActions)) return false;
  // Values below the minimums are raised to them, e.g. 10 becomes 30 and 100 becomes 300.
  betActions = std::max(betActions, klv::updates::kMinSleepBetweenActions);
  noActions = std::max(noActions, klv::updates::kMinSleepNoAction);

  // Every optional key is looked at before it is taken, so a file that leaves one out
  // keeps the others in step.
  int size = 20;
  if (NextIs(parser, "size")) {
    if (!parser.GetIntParameter("size", size)) return false;
    // Clamped to 1..50, e.g. 0 becomes 1 and 80 becomes 50.
    size = std::min(std::max(size, 1), 50);
  }
  std::vector<std::string> hosts;
  if (NextIs(parser, "hosts")) {
    parser.NextToken("hosts");
    std::string token;
    // Servers are taken until a token of the optional keys that follow, so the list may continue
    // over several lines, as StoreUpdates writes it.
    while (parser.GetToken(token) > 0 && !IsOptionalKey(token)) {
      hosts.push_back(token);
      parser.NextToken();
    }
    if (parser.GetToken(token) == 0) parser.NextToken();  // the "" of an empty list
  }
  int useProxyAuth = 0;
  if (NextIs(parser, "use_proxy_auth") && !parser.GetIntParameter("use_proxy_auth", useProxyAuth))
    return false;
  std::string user, pass;
  if (NextIs(parser, "proxy_user") && !parser.GetStringParameter("proxy_user", user)) return false;
  if (NextIs(parser, "proxy_pass") && !parser.GetStringParameter("proxy_pass", pass)) return false;
  UriCode coder(KlvKeys().uricode.c_str());
  std::string password = coder.decode(pass.c_str());

  // An empty hosts list makes SetServers install the built-in pair.
  updates.SetServers(hosts);
  updates.SetData(interval, frequency, start, end, weekDay.c_str(), monthDay, useProxy == 1,
                  proxy.c_str(), port, betActions, noActions, size, useProxyAuth == 1,
                  user.substr(0, 127).c_str(), password.substr(0, 127).c_str());
  return true;
}

bool StoreUpdates(const char *path, CUpdates &updates) {
  if (!path) return false;
  CScopedLock lock(g_csStore);
  int interval, frequency, start, end, monthDay, port, betActions, noActions, size;
  bool useProxy, useProxyAuth;
  char weekDay[4], proxy[1024], user[128], pass[128];
  // Sized to the 10 * 1,024 bytes that GetData requires for the joined server list.
  std::vector<char> servers(klv::updates::kMaxUpdateServers * 1024);
  updates.GetData(interval, frequency, start, end, weekDay, monthDay, useProxy, proxy, port,
                  servers.data(), betActions, noActions, size, useProxyAuth, user, pass);
  // The password is not checked here because it is written in its encoded form.
  if (!OneToken(proxy) || !QuotedText(user) || !QuotedText(servers.data())) return false;
  UriCode coder(KlvKeys().uricode.c_str());
  std::string encoded = coder.encode(pass);
  // Wipes the plain password from the stack once it is encoded.
  memset(pass, 0, sizeof pass);

  std::string text;
  char line[1200];
  snprintf(line, sizeof line,
           "frequency %d\nstart_time %d\nend_time %d\ntime_interval %d\nweek_day %s\n"
           "month_day %d\nuse_proxy %d\nproxy %s\nport %d\nlSleepBetweenActions %d\n"
           "lSleepNoAction %d\nsize %d\n",
           frequency, start, end, interval, weekDay, monthDay, useProxy ? 1 : 0,
           Token(proxy).c_str(), port, betActions, noActions, size);
  text = line;
  // Servers continue on further lines when one line would pass the parser's limit.
  std::string hosts = "hosts";
  std::string list = servers.data();
  // An empty list is written as hosts "" so the loader's empty-token branch consumes it.
  if (list.empty()) hosts += " \"\"";
  size_t pos = 0;
  while (pos < list.size()) {
    size_t next = list.find(' ', pos);
    if (next == std::string::npos) next = list.size();
    std::string one = list.substr(pos, next - pos);
    // Starts a new line once adding the next server would pass 1,000 characters. Worked example:
    // at 990 characters, a 20-character server gives 990 + 1 + 20 = 1011, so the line is flushed
    // and the server begins the next line, which has no key.
    if (hosts.size() + 1 + one.size() > 1000) {
      text += hosts + "\n";
      hosts.clear();
    }
    if (!hosts.empty()) hosts += ' ';
    hosts += one;
    pos = next + 1;
  }
  text += hosts + "\n";
  snprintf(line, sizeof line, "use_proxy_auth %d\nproxy_user \"%s\"\nproxy_pass \"%s\"\n",
           useProxyAuth ? 1 : 0, user, encoded.c_str());
  text += line;
  // The file is created with mode 0600 because it holds the encoded proxy password.
  CAtomicFile file(path, 0600);
  return file.Stream() && file.Puts(text.c_str()) && file.Commit();
}
