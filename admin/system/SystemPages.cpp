/*
 * Serves the system pages: a manual full update that runs on its own thread, one at a time; the
 * download of the log archive; the system information as a text page or as a template script; the
 * configuration reload; and the rule preview. For a manual update, UpdateMan claims the idle mark
 * under m_mutex and takes the registered IManualUpdate, or the built-in one that starts nothing.
 * It then hands RecargaCompletaThread to Start, and that thread runs Update and sets the mark idle
 * again. Each information page fills a fresh CSystemInformation through Gather on every request
 * and formats it, so nothing is kept between requests.
 */
#include "admin/system/SystemPages.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "admin/pages/PageFields.h"
#include "admin/server/WebServerThread.h"
#include "admin/system/ConfigurationReload.h"
#include "admin/updates/UpdatePages.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/skype/Skype.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/system/Stat.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/text/WebEscape.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "updates/client/State.h"
#include "updates/logserver/LogManager.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"
#include "web/server/SocketThreadPool.h"

using namespace klv::admin;
using namespace klv::admin::fields;
using klv::foundation::HtmlEscape;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace {

// ----- The manual update -----

// Without a registered one: no thread starts, so no update runs.
class CNoUpdate final : public IManualUpdate {
 public:
  // Returning false sends UpdateMan down its failure path, which restores the upload status and
  // clears the running mark.
  bool Start(void *(*)(void *), void *) override { return false; }
  void Update() override {}
};

// Returned by ManualUpdate while g_update is null.
CNoUpdate g_noUpdate;
// Stored with release and read with acquire, so a request thread that sees a pointer from
// SetManualUpdate also sees the object it points to.
std::atomic<IManualUpdate *> g_update{nullptr};

// m_mutex guards the running mark: idle is true while no manual update runs.
CCriticalSection m_mutex;
// Only UpdateMan sets this to false, under the lock. It becomes true again at the end of
// RecargaCompletaThread, or in UpdateMan when Start fails.
bool g_idle KLV_GUARDED_BY(m_mutex) = true;

// Gets the IManualUpdate as arg from UpdateMan. After the full update returns it marks the module
// idle, so ManualUpdateRunning reports false and the next request may start another update.
void *RecargaCompletaThread(void *arg) {
  static_cast<IManualUpdate *>(arg)->Update();
  CScopedLock lock(m_mutex);
  g_idle = true;
  return nullptr;
}

// ----- The system information -----

struct CSystemInformation {
  // Plain copies taken by Gather, so the formatting that follows reads no shared state.
  std::string identifier, start, now, state, server, lastContact, lastUpload;
  // Indexed by eRequestType 0 to 3. SystemInformationScript names these list, content, list
  // content and category.
  uint64_t requests[4] = {}, blocked[4] = {};
  int protocolBusy = 0, protocolWorkers = 0;
  int status = 0;
  unsigned long uploadBytes = 0, uploadReceived = 0;
  int webCreated = 0, webBusy = 0;
  int logThreads = 0, logBusy = 0;
  unsigned long logRejected = 0, logServed = 0, logFailed = 0;
  int skypeBusy = 0;
  unsigned int skypeLimit = 0;

  // Reads each source once, one after another. The values are therefore taken at slightly
  // different moments and do not form one atomic snapshot.
  void Gather() {
    // A missing dist file, or a missing value in it, gives an empty identifier.
    const char *id = g_DistFile ? g_DistFile->getValue(DistFile::INSTALLATION_ID) : nullptr;
    identifier = id ? id : "";
    // One 64-byte buffer is reused for every formatted time below.
    char text[64];
    g_Stat.GetStartTime(text, sizeof text);
    start = text;
    g_Stat.GetSystemTime(text, sizeof text);
    now = text;
    for (int k = 0; k < 4; ++k) {
      requests[k] = g_Stat.GetTotRequests(static_cast<eRequestType>(k));
      blocked[k] = g_Stat.GetBlockRequests(static_cast<eRequestType>(k));
    }
    {
      // The busy count is read under the pool's lock; the worker count is read without it.
      CScopedLock lock(cinfo.lock);
      protocolBusy = cinfo.active;
    }
    protocolWorkers = cinfo.workers;
    state = g_State.SerializeCopy();
    server = g_Updates.GetServerHost();
    g_Stat.FormatTime(static_cast<unsigned long>(g_Updates.GetLastContact()), text, sizeof text);
    lastContact = text;
    status = g_Stat.GetUploadStatus();
    uploadBytes = g_Stat.GetUploadBytes();
    uploadReceived = g_Stat.GetUploadBytesRec();
    g_Stat.GetUploadTime(text, sizeof text);
    lastUpload = text;
    WebThread::GetStat(webCreated, webBusy);
    // While no log server pool is published, the pointer is null and all five log fields stay at
    // zero.
    if (CSocketThreadPool *pool = g_pLogThreadPool.load(std::memory_order_acquire))
      pool->GetStat(logThreads, logBusy, logRejected, logServed, logFailed);
    skypeBusy = g_Skype.GetActiveRequest();
    skypeLimit = g_Skype.GetMaxActiveRequest();
  }
};

std::string U(uint64_t n) {
  return std::to_string(n);
}

std::string Line(const char *label, const std::string &value) {
  return std::string(label) + ": " + value + "\n";
}

// Received bytes of the download in percent, two decimals; 0 when nothing was announced.
std::string Percentage(unsigned long received, unsigned long size) {
  // For example, 512 received of 2048 gives "25.00%", and a size of 0 gives "0.00%" instead of
  // dividing by zero.
  double percent = size ? static_cast<double>(received) * 100.0 / static_cast<double>(size) : 0.0;
  char text[64];
  snprintf(text, sizeof text, "%.2f%%", percent);
  return text;
}

// Statuses 0 to 5 map to TR_SYSINFO20 to TR_SYSINFO25; any other value shows an empty text.
const char *StatusText(const char *lang, int status) {
  switch (status) {
    case 0:
      return g_clIdioma.Mensaje(lang, "TR_SYSINFO20");
    case 1:
      return g_clIdioma.Mensaje(lang, "TR_SYSINFO21");
    case 2:
      return g_clIdioma.Mensaje(lang, "TR_SYSINFO22");
    case 3:
      return g_clIdioma.Mensaje(lang, "TR_SYSINFO23");
    case 4:
      return g_clIdioma.Mensaje(lang, "TR_SYSINFO24");
    case 5:
      return g_clIdioma.Mensaje(lang, "TR_SYSINFO25");
    default:
      return "";
  }
}

// The value is passed through ScriptEscape before it goes between single quotes. For example,
// Assign("szStart", "x") gives "szStart = 'x';" and a newline.
std::string Assign(const char *name, const std::string &text) {
  return std::string(name) + " = '" + ScriptEscape(text) + "';\n";
}

// Numbers are written unquoted, so the page script gets numeric values.
std::string Assign(const char *name, uint64_t n) {
  return std::string(name) + " = " + U(n) + ";\n";
}

}  // namespace

namespace klv::admin {

// The object must outlive every update thread started from it, because RecargaCompletaThread keeps
// the raw pointer until Update returns.
void SetManualUpdate(IManualUpdate *update) {
  g_update.store(update, std::memory_order_release);
}

IManualUpdate &ManualUpdate() {
  IManualUpdate *update = g_update.load(std::memory_order_acquire);
  return update ? *update : g_noUpdate;
}

// Read under the same lock that UpdateMan uses to claim the mark, so the answer never sees a
// half-made change.
bool ManualUpdateRunning() {
  CScopedLock lock(m_mutex);
  return !g_idle;
}

// Each line is "label: value". Requests and blocked list four numbers in eRequestType order, the
// thread lines are busy/total, and the download line reads like "512/2048=25.00%".
std::string SystemInformationText(const char *lang) {
  CSystemInformation s;
  s.Gather();
  std::string out;
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO1"), g_szVersion);
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO35"), s.identifier);
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO2"), s.start);
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO14"), s.now);
  out += Line(
      g_clIdioma.Mensaje(lang, "TR_SYSINFO4"),
      U(s.requests[0]) + " " + U(s.requests[1]) + " " + U(s.requests[2]) + " " + U(s.requests[3]));
  out +=
      Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO5"),
           U(s.blocked[0]) + " " + U(s.blocked[1]) + " " + U(s.blocked[2]) + " " + U(s.blocked[3]));
  out +=
      Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO6"), U(s.protocolBusy) + "/" + U(s.protocolWorkers));
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO36"), U(s.skypeBusy) + "/" + U(s.skypeLimit));
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO7"), U(s.webBusy) + "/" + U(s.webCreated));
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO9"), s.state);
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO11"), s.server);
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO12"), s.lastContact);
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO17"), StatusText(lang, s.status));
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO18"),
              U(s.uploadReceived) + "/" + U(s.uploadBytes) + "=" +
                  Percentage(s.uploadReceived, s.uploadBytes));
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO19"), s.lastUpload);
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO26"), U(s.logBusy) + "/" + U(s.logThreads));
  out += Line(g_clIdioma.Mensaje(lang, "TR_SYSINFO27"), U(s.logServed) + "/" + U(s.logFailed));
  return out;
}

// Assigns the variables that the sysinfo template's script reads. The version and the identifier
// use the same quoted form as Assign, and cPlatform is always 'L'.
std::string SystemInformationScript() {
  CSystemInformation s;
  s.Gather();
  std::string out;
  out += "szVersion='" + ScriptEscape(g_szVersion) + "';\n";
  out += "szComputer='" + ScriptEscape(s.identifier) + "';\n";
  out += Assign("szStart", s.start);
  out += Assign("szLocalTime", s.now);
  out += Assign("iRequestsList", s.requests[0]);
  out += Assign("iBlockedList", s.blocked[0]);
  out += Assign("iRequestsContent", s.requests[1]);
  out += Assign("iBlockedContent", s.blocked[1]);
  out += Assign("iRequestsListContent", s.requests[2]);
  out += Assign("iBlockedListContent", s.blocked[2]);
  out += Assign("iRequestsCategory", s.requests[3]);
  out += Assign("iBlockedCategory", s.blocked[3]);
  out += Assign("iICAPBusyThreads", static_cast<uint64_t>(s.protocolBusy));
  out += Assign("iICAPTotThreads", static_cast<uint64_t>(s.protocolWorkers));
  out += Assign("szDBStatus", s.state);
  out += Assign("szNextBDServer", s.server);
  out += Assign("szLastBDOK", s.lastContact);
  out += Assign("iTotalUploadStatus", static_cast<uint64_t>(s.status));
  out += Assign("iTotalUploadBytes", s.uploadBytes);
  out += Assign("iTotalUploadBytesRec", s.uploadReceived);
  out += Assign("szLastUploadOK", s.lastUpload);
  out += Assign("iWebBusyThreads", static_cast<uint64_t>(s.webBusy));
  out += Assign("iWebTotThreads", static_cast<uint64_t>(s.webCreated));
  out += Assign("iLogServerThreads", static_cast<uint64_t>(s.logThreads));
  out += Assign("iLogServerBusyThreads", static_cast<uint64_t>(s.logBusy));
  out += Assign("iLogServerReq", s.logServed);
  out += Assign("iLogServerErr", s.logFailed);
  out += "cPlatform = 'L';\n";
  out += Assign("iSkypeBusyThreads", static_cast<uint64_t>(s.skypeBusy));
  out += Assign("iSkypeTotThreads", s.skypeLimit);
  return out;
}

}  // namespace klv::admin

// Claims the idle mark and flips it in one locked step, so of two requests arriving together only
// one starts an update. A language read failure returns false, so the request is not replayed.
bool UpdateMan(char *query, int socket, const char *) {
  char lang[kFieldSize];
  if (!ReadLang(query, socket, lang)) return false;
  bool start = false;
  {
    CScopedLock lock(m_mutex);
    if (g_idle) {
      g_idle = false;
      start = true;
    }
  }
  const char *text;
  // When an update is already running, the page shows the busy text and the function still returns
  // true.
  if (!start) {
    text = g_clIdioma.Mensaje(lang, "TR_ACTUA19");
  } else {
    IManualUpdate *update = &ManualUpdate();
    // The previous upload status is kept so it can be put back if no thread starts.
    int before = g_Stat.GetUploadStatus();
    g_Stat.SetUploadStatus(1);
    if (update->Start(RecargaCompletaThread, update)) {
      text = g_clIdioma.Mensaje(lang, "TR_ACTUA18");
    } else {
      // No thread runs the update, so nothing would ever clear the mark.
      g_Stat.SetUploadStatus(before);
      {
        CScopedLock lock(m_mutex);
        g_idle = true;
      }
      text = g_clIdioma.Mensaje(lang, "NO_ACTUALIZACION_MANUAL");
    }
  }
  // The alert script goes to Actualizaciones, which puts it into the update page's $MENSAJE$
  // marker.
  std::string message = std::string("alert('") + ScriptEscape(text) + "')";
  Actualizaciones(query, socket, message.c_str());
  return true;
}

// Streams kelvane_total.tgz from the log directory. A file that is missing, cannot be opened, or
// is not a regular file gets the fixed 404 answer.
void GetKelvaneTotal(char *, int socket) {
  static const char kNotFound[] =
      "HTTP/1.0 404 Object not found\r\nServer: KELVANE server manager\r\nContent-Type: "
      "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: 66\r\n\r\n<html><body><h1>HTTP/1.0 "
      "404 Object not found</h1></body></html>\r\n";
  std::string path = g_Config.GetLogDirectory() + "/kelvane_total.tgz";
  CCheckedFile file(path.c_str(), "rb");
  struct stat st;
  // fstat works on the descriptor already opened, so the type and size checked belong to the same
  // file that is then read.
  if (!file || fstat(fileno(file.Get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    WriteText(socket, kNotFound);
    return;
  }
  char head[256];
  snprintf(head, sizeof head,
           "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: "
           "text/html\r\nAccept-Ranges: bytes\r\nContent-Length: %" PRId64 "\r\n\r\n",
           static_cast<int64_t>(st.st_size));
  // If the header cannot be written, no body is sent.
  if (!WriteText(socket, head)) return;
  char buffer[5000];
  size_t n;
  // Reads 5000-byte chunks until fread returns 0, either at end of file or on a read error.
  while ((n = fread(buffer, 1, sizeof buffer, file.Get())) > 0) {
    // A browser that stopped reading gets nothing more; every further write would wait
    // out its time-out.
    if (mywrite(socket, buffer, static_cast<int>(n)) <= 0) break;
  }
}

void CGISysInfo(char *query, int socket) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "sysinfo", lang);
  if (!file) return;
  // The script is gathered once and then goes into every template line that holds $INSERT$.
  std::string script = SystemInformationScript();
  RunPageLoop(file, socket, lang, [&](std::string &line) { ReplaceAll(line, "$INSERT$", script); });
}

void CGISysInfoTxt(char *query, int socket) {
  char lang[kFieldSize];
  if (!ReadLang(query, socket, lang)) return;
  // The page is mgrHdr followed by the plain text lines.
  WriteText(socket, std::string(mgrHdr) + SystemInformationText(lang));
}

void CGIResetConf(char *query, int socket) {
  g_RequestLog.Flush();
  char lang[kFieldSize];
  // Unlike the pages that use ReadLang, a missing or unknown LANG does not fail the request; it
  // falls back to the configured default language.
  if (!ReadField(query, "LANG", lang) || !g_clIdioma.IsValidLang(lang))
    snprintf(lang, sizeof lang, "%s", g_Config.GetDefLang().c_str());
  // TR_COMUN9 is shown when ReloadAll succeeds and TR_COMUN10 when it fails. The answer page
  // alerts that text and then goes back in the browser history.
  const char *text = ConfigurationReload().ReloadAll() ? g_clIdioma.Mensaje(lang, "TR_COMUN9")
                                                       : g_clIdioma.Mensaje(lang, "TR_COMUN10");
  std::string body =
      "<html><head><title>KELVANE</title><META NAME=\"pragma\" CONTENT=\"no-cache\"><META "
      "HTTP-EQUIV=\"Cache-Control\" CONTENT=\"no-cache\"><META HTTP-EQUIV=\"expires\" "
      "CONTENT=\"Tue, 26 Aug 1997 02:15:00 GMT\"></head><body onload=\"alert('" +
      AlertText(text) + "');history.back();\";></body></html>";
  WriteText(socket, NoCacheAnswer(body));
}

void CGIRulePreview(char *query, int socket, klv::filter::CDecisionTables &tables) {
  char lang[kFieldSize], rule[kFieldSize];
  if (!ReadLang(query, socket, lang)) return;
  // A missing rule name gets the catalogue error page before any template is opened.
  if (!ReadField(query, "NombreRegla", rule)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_REGLA");
    return;
  }
  // PreviewOption hands back memory from malloc, which the unique_ptr releases with free. A null
  // result means no such rule, and NO_REGLA_EXISTE is shown in its place.
  std::unique_ptr<char, decltype(&free)> fragment(
      tables.Snapshot()->rules->PreviewOption(rule, lang), &free);
  std::string insert = fragment ? fragment.get() : g_clIdioma.Mensaje(lang, "NO_REGLA_EXISTE");
  FILE *file = GetLangAndOpenFile(query, socket, "rulepreview", lang);
  if (!file) return;
  // The rule name comes from the query, so it is HTML-escaped. The preview fragment goes into the
  // page unchanged.
  std::string name = HtmlEscape(rule);
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceAll(line, "$NOMBRE_REGLA$", name);
    ReplaceAll(line, "$INSERT$", insert);
  });
}
