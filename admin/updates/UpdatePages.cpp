/*
 * Shows and saves the update settings. Actualizaciones reads every setting from g_Updates into a
 * CUpdateSettings and fills the template. It marks the chosen options by replacing markers whose
 * names carry the stored values with "checked" or "selected". GuardarActualizaciones reads every
 * required field, decodes the proxy texts, and checks all values in one chain where the first
 * failure decides the error. It keeps the stored password when the field is empty, writes a staged
 * CUpdates to etc/updates.conf, and only after that write succeeds applies the same values to
 * g_Updates. Password copies are zeroed as soon as they are no longer needed.
 */
#include "admin/updates/UpdatePages.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "admin/pages/PageFields.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/text/WebEscape.h"
#include "updates/settings/Updates.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace {

// The position plus one gives the week marker number: "wed" is at index 2, so the marker is
// $DIA_SEMANA_3$.
const char *const kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// The settings as GetData hands them out.
struct CUpdateSettings {
  int interval = 0, frequency = 0, startHour = 0, endHour = 0, monthDay = 0, proxyPort = 0;
  int sleepBetween = 0, sleepNone = 0, size = 0;
  bool useProxy = false, useProxyAuth = false;
  char weekDay[4] = "";
  char proxyHost[1024] = "";
  // GetData writes the server list here as one text with the names separated by spaces;
  // ServersInForce splits that text.
  std::vector<char> servers = std::vector<char>(klv::updates::kMaxUpdateServers * 1024);
  char proxyUser[128] = "";
  char proxyPassword[128] = "";

  void Read() {
    g_Updates.GetData(interval, frequency, startHour, endHour, weekDay, monthDay, useProxy,
                      proxyHost, proxyPort, servers.data(), sleepBetween, sleepNone, size,
                      useProxyAuth, proxyUser, proxyPassword);
  }
  // Zeroes the password so it does not stay in the object's memory after the object is gone.
  ~CUpdateSettings() { memset(proxyPassword, 0, sizeof proxyPassword); }
};

// For example, Marker("HORA_INICIO", 7) gives "$HORA_INICIO_7$", the marker of the option for hour
// 7.
std::string Marker(const char *name, int n) {
  return "$" + std::string(name) + "_" + std::to_string(n) + "$";
}

// A text the settings file carries as one token (the proxy host): no blank, quote,
// comment mark or control byte.
bool IsOneToken(const char *text) {
  // Rejects the space and every byte below it, DEL, '"' and '#'. An empty text passes.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p <= ' ' || *p == 127 || *p == '"' || *p == '#') return false;
  return true;
}

// A text the file carries between quotes (the proxy user).
bool IsQuotable(const char *text) {
  // Differs from IsOneToken only in that it allows the space.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p < ' ' || *p == 127 || *p == '"' || *p == '#') return false;
  return true;
}

bool InRange(int value, int low, int high) {
  return value >= low && value <= high;
}

// The update servers in force, one text each; none while the built-in pair is in force.
std::vector<std::string> ServersInForce() {
  // GetData fills every setting at once, so all of them are read even though only the servers are
  // used. The password copy is wiped right after the call.
  int interval, frequency, start, end, monthDay, port, between, none, size;
  bool useProxy, useProxyAuth;
  char weekDay[4], proxy[1024], user[128], pass[128];
  std::vector<char> joined(klv::updates::kMaxUpdateServers * 1024);
  g_Updates.GetData(interval, frequency, start, end, weekDay, monthDay, useProxy, proxy, port,
                    joined.data(), between, none, size, useProxyAuth, user, pass);
  memset(pass, 0, sizeof pass);
  std::vector<std::string> servers;
  std::string list = joined.data();
  // Empty pieces are skipped: "a  b" gives "a" and "b", and an empty list gives no servers.
  for (size_t pos = 0; pos < list.size();) {
    size_t next = list.find(' ', pos);
    if (next == std::string::npos) next = list.size();
    if (next > pos) servers.push_back(list.substr(pos, next - pos));
    pos = next + 1;
  }
  return servers;
}

}  // namespace

void Actualizaciones(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "actualizaciones", lang);
  if (!file) return;
  CUpdateSettings s;
  s.Read();
  // The stored password is not needed here.
  memset(s.proxyPassword, 0, sizeof s.proxyPassword);
  // Frequency 2 means weekly and 3 means monthly; any other value checks the daily option.
  const char *frequency = s.frequency == 2   ? "$FRECUENCIA_SEMANAL$"
                          : s.frequency == 3 ? "$FRECUENCIA_MENSUAL$"
                                             : "$FRECUENCIA_DIARIA$";
  // If the stored day matches no name, day stays 0, no week marker is made, and no week option is
  // selected.
  int day = 0;
  for (int i = 0; i < 7; ++i)
    if (strcasecmp(s.weekDay, kDays[i]) == 0) day = i + 1;
  std::string weekMarker = day ? Marker("DIA_SEMANA", day) : "";
  std::string monthMarker = Marker("DIA_MES", s.monthDay);
  std::string startMarker = Marker("HORA_INICIO", s.startHour);
  std::string endMarker = Marker("HORA_FIN", s.endHour);
  std::string mensaje = message ? message : "";
  // Every line of the template goes through all the replacements. The proxy host and user are
  // HTML-escaped, and $PROXYPASS$ always becomes empty so the stored password never reaches the
  // page.
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, frequency, "checked");
    if (!weekMarker.empty()) ReplaceAll(line, weekMarker.c_str(), "selected");
    ReplaceAll(line, monthMarker.c_str(), "selected");
    ReplaceAll(line, startMarker.c_str(), "selected");
    ReplaceAll(line, endMarker.c_str(), "selected");
    ReplaceAll(line, "$INTERVALO_INTENTOS$", std::to_string(s.interval));
    ReplaceAll(line, "$HAYPROXY$", s.useProxy ? "iHayProxy=1" : "iHayProxy=0");
    ReplaceAll(line, "$PROXY$", HtmlEscape(s.proxyHost));
    ReplaceAll(line, "$PUERTO$", std::to_string(s.proxyPort));
    ReplaceAll(line, "$HAYPROXYAUTH$", s.useProxyAuth ? "iHayProxyAuth=1" : "iHayProxyAuth=0");
    ReplaceAll(line, "$PROXYUSER$", HtmlEscape(s.proxyUser));
    ReplaceAll(line, "$PROXYPASS$", "");
    ReplaceAll(line, "$LSLEEPBETWEENACTIONS$", std::to_string(s.sleepBetween));
    ReplaceAll(line, "$LSLEEPNOACTION$", std::to_string(s.sleepNone));
    ReplaceAll(line, "$MENSAJE$", mensaje);
  });
}

// Returns false on every error, so a refused request is not replayed on the cluster members.
bool GuardarActualizaciones(char *query, int socket) {
  char lang[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  char frecuencia[kFieldSize], diaSemana[kFieldSize], diaMes[kFieldSize], horaInicio[kFieldSize],
      horaFin[kFieldSize], intervalo[kFieldSize], hayProxy[kFieldSize], proxy[kFieldSize],
      puerto[kFieldSize], between[kFieldSize], none[kFieldSize];
  // Each required key in turn, with the error of its own key.
  struct {
    const char *name;
    char *value;
    const char *text;
  } keys[] = {
      {"Frecuencia", frecuencia, g_clIdioma.Mensaje(lang, "NO_FRECUENCIA_ACTUALIZACION")},
      {"DiaSemana", diaSemana, g_clIdioma.Mensaje(lang, "NO_DIA_SEMANA_ACTUALIZACION")},
      {"DiaMes", diaMes, g_clIdioma.Mensaje(lang, "NO_DIA_MES_ACTUALIZACION")},
      {"HoraInicio", horaInicio, g_clIdioma.Mensaje(lang, "NO_HORA_INICIO_ACTUALIZACION")},
      {"HoraFin", horaFin, g_clIdioma.Mensaje(lang, "NO_HORA_FIN_ACTUALIZACION")},
      {"IntervaloIntentos", intervalo, g_clIdioma.Mensaje(lang, "NO_INTERVALO_ACTUALIZACION")},
      {"HayProxy", hayProxy, g_clIdioma.Mensaje(lang, "NO_PROXY_ACTUALIZACION")},
      {"Proxy", proxy, g_clIdioma.Mensaje(lang, "NO_PROXY_ACTUALIZACION")},
      {"Puerto", puerto, g_clIdioma.Mensaje(lang, "NO_PUERTO_ACTUALIZACION")},
      {"lSleepBetweenActions", between, g_clIdioma.Mensaje(lang, "NO_INTERVALO_ACTUALIZACION")},
      {"lSleepNoActions", none, g_clIdioma.Mensaje(lang, "NO_INTERVALO_CHEQUEOS")},
  };
  // Stops at the first missing key, so the order of the table decides which error shows when
  // several keys are missing.
  for (const auto &k : keys) {
    if (!ReadField(query, k.name, k.value)) {
      WriteErrorPage(socket, k.text);
      return false;
    }
  }
  char hayProxyAuth[kFieldSize] = "", proxyUser[kFieldSize] = "", proxyPass[kFieldSize] = "";
  // HayProxyAuth is optional; proxy authentication is on only when its value starts with '1'.
  bool useProxyAuth = ReadField(query, "HayProxyAuth", hayProxyAuth) && hayProxyAuth[0] == '1';
  // The proxy server as typed: a form sends it escaped.
  bool proxyOk = DecodeInPlace(proxy);
  // An absent user or password counts as valid and stays empty.
  bool userOk = !ReadField(query, "ProxyUser", proxyUser) || DecodeInPlace(proxyUser);
  bool passOk = !ReadField(query, "ProxyPass", proxyPass) || DecodeInPlace(proxyPass);

  // What LoadUpdates would refuse is refused here, before anything changes.
  int frequency, monthDay, startHour, endHour, interval, port, sleepBetween, sleepNone;
  const char *refused = nullptr;
  // Accepted ranges: frequency 1 to 3, month day 0 to 28, start hour 0 to 23, end hour 1 to 24,
  // port 0 to 65535. The interval and the two sleeps must not be negative.
  if (!ParseNumber(frecuencia, frequency) || !InRange(frequency, 1, 3))
    refused = g_clIdioma.Mensaje(lang, "NO_FRECUENCIA_ACTUALIZACION");
  else if (!ValidDay(diaSemana))
    refused = g_clIdioma.Mensaje(lang, "NO_DIA_SEMANA_ACTUALIZACION");
  else if (!ParseNumber(diaMes, monthDay) || !InRange(monthDay, 0, 28))
    refused = g_clIdioma.Mensaje(lang, "NO_DIA_MES_ACTUALIZACION");
  else if (!ParseNumber(horaInicio, startHour) || !InRange(startHour, 0, 23))
    refused = g_clIdioma.Mensaje(lang, "NO_HORA_INICIO_ACTUALIZACION");
  else if (!ParseNumber(horaFin, endHour) || !InRange(endHour, 1, 24))
    refused = g_clIdioma.Mensaje(lang, "NO_HORA_FIN_ACTUALIZACION");
  else if (!ParseNumber(intervalo, interval) || interval < 0)
    refused = g_clIdioma.Mensaje(lang, "NO_INTERVALO_ACTUALIZACION");
  else if (!proxyOk || !IsOneToken(proxy) || strlen(proxy) > 1000 || !userOk || !passOk ||
           !IsQuotable(proxyUser) || strlen(proxyUser) > 127 || strlen(proxyPass) > 127)
    refused = g_clIdioma.Mensaje(lang, "NO_PROXY_ACTUALIZACION");
  else if (!ParseNumber(puerto, port) || !InRange(port, 0, 65535))
    refused = g_clIdioma.Mensaje(lang, "NO_PUERTO_ACTUALIZACION");
  else if (!ParseNumber(between, sleepBetween) || sleepBetween < 0)
    refused = g_clIdioma.Mensaje(lang, "NO_INTERVALO_ACTUALIZACION");
  else if (!ParseNumber(none, sleepNone) || sleepNone < 0)
    refused = g_clIdioma.Mensaje(lang, "NO_INTERVALO_CHEQUEOS");
  if (refused) {
    // The decoded password is wiped before the refusal page is written.
    memset(proxyPass, 0, sizeof proxyPass);
    WriteRefusalPage(socket, refused);
    return false;
  }

  // An empty or absent password field keeps the stored password.
  CUpdateSettings stored;
  // An empty field takes the stored password through GetProxy. The copies held in stored are
  // zeroed by its destructor.
  if (!proxyPass[0]) {
    bool use, auth;
    int p;
    g_Updates.GetProxy(use, stored.proxyHost, p, auth, stored.proxyUser, stored.proxyPassword);
    memcpy(proxyPass, stored.proxyPassword, sizeof stored.proxyPassword);
  }
  // ValidDay took three letters: the four-byte field holds them.
  char weekDay[4] = {diaSemana[0], diaSemana[1], diaSemana[2], '\0'};
  // The same values go to the staged copy and to g_Updates. The size argument is always 20, and
  // the proxy is used only when HayProxy starts with '1'.
  auto apply = [&](CUpdates &updates) {
    updates.SetData(interval, frequency, startHour, endHour, weekDay, monthDay, hayProxy[0] == '1',
                    proxy, port, sleepBetween, sleepNone, 20, useProxyAuth, proxyUser, proxyPass);
  };
  // updates.conf is written from a staged copy (with the servers in force) before the
  // settings go into force, so that those in force are always those a restart reads.
  CUpdates staged;
  // The form does not carry the servers, so the staged copy takes the ones in force; otherwise the
  // file would lose them.
  staged.SetServers(ServersInForce());
  apply(staged);
  // The file is written first, and g_Updates changes only when the write succeeds. A failed write
  // leaves both the file and the settings in force as they were.
  bool saved = StoreUpdates(KlvInstallPath("etc/updates.conf").c_str(), staged);
  if (saved) apply(g_Updates);
  memset(proxyPass, 0, sizeof proxyPass);
  if (!saved) return WriteNotSavedPage(socket, lang);
  const char *key = g_clIdioma.Mensaje(lang, "ACTUALIZACION_OK");
  std::string message = "alert('" + ScriptEscape(key) + "')";
  // Redraws the settings page, showing the saved values under the success alert.
  Actualizaciones(query, socket, message.c_str());
  return true;
}
