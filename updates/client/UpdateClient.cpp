#include "updates/client/UpdateClient.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "auth/sessions/Authen.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/URLCoci.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crp/PackageKey.h"
#include "foundation/crp/Packer.h"
#include "foundation/crp/StringEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"
#include "foundation/files/FileUtils.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/HttpClient.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/system/Stat.h"
#include "foundation/text/Base64.h"
#include "process/logs/UpdatesLog.h"
#include "process/settings/ProcessSettings.h"
#include "updates/client/PackageFiles.h"
#include "updates/client/State.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"

namespace crp = klv::foundation::crp;

const char *ACTIONREQUEST_FORMAT1 = "/gettrans.dll?ID=";
const char *ACTIONREQUEST_FORMAT2 = "&Status=";
const char *ACTIONREQUEST_FORMAT3 = "&Size=";
const char *ACTIONREQUEST_FORMATGENERIC1 = "http://";
const char *ACTIONREQUEST_FORMATGENERIC2 = "/gettrans.dll";

using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

namespace klv::updates {
namespace {

// Set once a contact failure has been logged; cleared by the next good batch.
bool bUpdateError = false;

// The texts of one server and proxy, freed on scope exit.
struct CServerTexts {
  char *host = nullptr, *user = nullptr, *password = nullptr, *path = nullptr;
  int port = 80;
  bool useProxy = false, useProxyAuth = false;
  char proxyHost[1024] = "", proxyUser[128] = "", proxyPassword[128] = "";
  int proxyPort = 0;
  CServerTexts() {
    g_Updates.GetProxy(useProxy, proxyHost, proxyPort, useProxyAuth, proxyUser, proxyPassword);
    g_Updates.GetServer(host, port, user, password, path);
  }
  ~CServerTexts() {
    delete[] host;
    delete[] user;
    delete[] password;
    delete[] path;
    memset(proxyPassword, 0, sizeof proxyPassword);
  }
  const char *ProxyHost() const { return useProxy && proxyHost[0] ? proxyHost : nullptr; }
  const char *ProxyUser() const { return useProxy && useProxyAuth ? proxyUser : nullptr; }
  const char *ProxyPassword() const { return useProxy && useProxyAuth ? proxyPassword : nullptr; }
};

int32_t ReadNumber(const char *&p, const char *end) {
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

bool IsBlankOrControl(unsigned char c) {
  return c <= ' ';
}

// Words of at most max characters separated by blanks or control characters.
std::string NextWord(const char *&p, size_t max) {
  while (*p && IsBlankOrControl(*p)) ++p;
  const char *start = p;
  while (*p && !IsBlankOrControl(*p)) ++p;
  return std::string(start, std::min<size_t>(p - start, max));
}

void LogOnce(const char *format, const char *a = nullptr, const char *b = nullptr) {
  if (bUpdateError) return;
  syslog(LOG_ERR, format, a ? a : "", b ? b : "");
  bUpdateError = true;
}

void FailedContact() {
  g_Updates.SetErrorServer();
  noAuthForNewServer();
}

std::string FilesPath(const char *name) {
  return KlvInstallPath((std::string("files/") + name).c_str());
}

// Appends to the priority set the categories of the set it lacks, with their texts in every
// language.
void CompletePriority(CCategorySet &set, CCategorySet &priority) {
  int n = set.Size(CAT_ANY);
  int users = set.GetUserCat();
  int languages = set.GetLangCount();
  char name[1024], text[1024];
  for (int i = 0; i < n; ++i) {
    if (set.GetName(i, name) <= 0 || priority.GetIdx(name) >= 0) continue;
    bool user = i >= n - users;
    if (!priority.AddCategory(name, user)) continue;
    if (user) continue;
    int at = priority.GetIdx(name);
    for (int lang = 1; lang < languages; ++lang) {
      if (set.GetLangCategory(i, lang, text) > 0) priority.SetLangCategory(at, lang, text);
    }
  }
}

// Loads a downloaded package whole into scratch objects: what the installation would load.
bool TrialLoad(const std::string &package) {
  CCategorySet set;
  CURLDatabaseO db;
  return LoadCategorySetExFromCRP(package.c_str(), "categoryex.edu",
                                  FilesPath("categoryuserex.edu").c_str(), set) &&
         LoadURLDatabaseOFromCRP(set, package.c_str(), db);
}

enum class Installed { kDownloadFailed, kDamaged, kLoadFailed, kInstalled };

// A downloaded package that does not unpack or load is removed.
Installed Damaged(const std::string &download) {
  LogUpdates("Error unpacking updates package.");
  g_Stat.SetUploadStatus(4);
  FailedContact();
  RemoveFile(download.c_str());
  return Installed::kDamaged;
}

// Serialises package downloads: two would share the download's file name. Taken before
// the database writer, which a download does not hold, so that the administration pages'
// changes never wait for the network.
CCriticalSection g_csDownload;

// Downloads the package into files/list<time>.crp (its name in download) and checks that
// it unpacks; false, with the reason in failure, when the installation cannot go on.
bool Download(const char *requestedPath, std::string &download, Installed &failure)
    KLV_REQUIRES(g_csDownload) {
  char name[64];
  snprintf(name, sizeof name, "list%d.crp", static_cast<int32_t>(KlvNow()));
  download = FilesPath(name);
  CServerTexts server;
  std::string path = requestedPath ? requestedPath : server.path;
  std::string exception = std::string("http://") + server.host + path;
  g_Authen.AddException(exception.substr(0, 1024).c_str());

  g_Stat.SetUploadStatus(1);
  if (!GetInetFile(server.host, server.port, server.user, server.password, server.ProxyHost(),
                   server.proxyPort, server.ProxyUser(), server.ProxyPassword(), path.c_str(),
                   download.c_str())) {
    LogUpdates("Error getting update package.");
    g_Stat.SetUploadStatus(3);
    FailedContact();
    RemoveFile(download.c_str());
    failure = Installed::kDownloadFailed;
    return false;
  }
  if (!Packer().check(download.c_str())) {
    failure = Damaged(download);
    return false;
  }
  return true;
}

// Installs a downloaded and checked package: files/list.crp, its state, and its tables
// and the rules in force, under the change the caller holds.
Installed Install(CDecisionTables::CChange &change, const std::string &download) {
  std::string package = FilesPath("list.crp");
  std::string backup = package + ".bak";
  // The trial load reads the user categories, which the pages change under the writer.
  if (!TrialLoad(download)) return Damaged(download);
  // The old package stays reachable at every moment: linked to the backup name, then
  // the new one renamed over it.
  unlink(backup.c_str());
  if (link(package.c_str(), backup.c_str()) != 0) RenameFile(package.c_str(), backup.c_str());
  if (!RenameFile(download.c_str(), package.c_str())) {
    LogUpdates("Error getting update package.");
    g_Stat.SetUploadStatus(3);
    RemoveFile(download.c_str());
    return Installed::kDownloadFailed;
  }
  g_State.clear();
  g_State.getListIdFromCRP(package.c_str(), "status.edu");
  g_State.setModified(false);

  // The new tables are read while those in force go on deciding; the package's tables and
  // the rules read against its categories are put in force together, or not at all.
  const CTableSet &current = change.Current();
  CPackageTables tables;
  std::shared_ptr<CPerfiles> rules;
  bool read = tables.Read(KlvInstallPath("files"), *current.general, *current.user);
  if (!read) LogUpdates("Error loading new files.");
  int dropped = 0;
  if (read && !(rules = ReadRules(tables.CategoriesShared(), dropped))) {
    LogUpdates("Error adjusting filtering rules.");
    read = false;
  }
  if (!read) {
    g_Stat.SetUploadStatus(5);
    // Back to the package that was in force, and its state.
    if (RenameFile(backup.c_str(), package.c_str())) {
      g_State.clear();
      g_State.getListIdFromCRP(package.c_str(), "status.edu");
    }
    return Installed::kLoadFailed;
  }
  CTableSet next = current;
  tables.PutInto(next);
  // The new package holds what the incremental updates had added.
  next.exceptions = NewExceptions(*current.exceptions, next.categories->Size(CAT_ANY));
  next.priority = current.priority->Copy();
  CompletePriority(*next.categories, *next.priority);
  next.rules = rules;
  std::shared_ptr<CCategorySet> priority = next.priority;
  change.Install(std::move(next));
  if (!StoreCatPriority(KlvInstallPath("etc/catpriority.txt").c_str(), *priority)) {
    g_Stat.SetUploadStatus(5);
    LogUpdates("Error storing catpriority.txt.");
    return Installed::kInstalled;
  }
  if (dropped > 0 && !rules->Save()) {
    g_Stat.SetUploadStatus(5);
    LogUpdates("Error adjusting filtering rules.");
    return Installed::kInstalled;
  }
  g_Stat.SetUploadStatus(2);
  LogUpdates("Updates package loaded successfully.");
  g_Updates.Updated();
  g_Updates.SetLastContact();
  return Installed::kInstalled;
}

Installed InstallPackage(CDecisionTables &decisionTables, const char *path) {
  CScopedLock downloading(g_csDownload);
  std::string download;
  Installed failure = Installed::kDownloadFailed;
  if (!Download(path, download, failure)) return failure;
  CDecisionTables::CChange change(decisionTables);
  return Install(change, download);
}

// Whether an action installs a package (a restore, a list reload but that of the user
// lists, which does nothing): the installation takes its change of the tables itself.
bool InstallsPackage(const CActionLine &action) {
  if (action.type == "restore") return true;
  if (action.type != "list") return false;
  const char *p = action.arguments.c_str();
  if (NextWord(p, 50) != "reload") return false;
  NextWord(p, 50);
  return NextWord(p, 50).find("user") == std::string::npos;
}

// Applies one action of a reply; 1 when the batch goes on. change: the change the caller
// holds for an action that installs no package; null for one that does (the installation
// takes its own).
int ApplyAction(CDecisionTables &tables, const CDecisionTables::CChange *change,
                const CActionLine &action) {
  const std::string &t = action.type;
  const char *args = action.arguments.c_str();
  if (t == "list") return ActionList(tables, change, args);
  if (t == "config") return ActionConfig(args);
  if (t == "restore") return ActionRestore(tables, args);
  if (t == "message") syslog(LOG_ERR, "%s", args);
  return 1;
}

// Whether the update state keeps the ids of the action's list (lists up to 9999).
bool KeepsId(const CActionLine &action) {
  return action.listId <= 9999;
}

// Records an applied action's id, where the state keeps it.
void RecordAction(const CActionLine &action) {
  if (KeepsId(action)) g_State.setActionId(action.listId, action.actionId);
}

// Applies an action that installs no package and records its id. An id the state holds
// already came with a package installed since the poll: that action is in force.
int ApplyAndRecord(const CDecisionTables::CChange &change, const CActionLine &action) {
  if (KeepsId(action)) {
    long applied = g_State.getActionId(action.listId);
    if (applied > 0 && action.actionId <= applied) return 1;
  }
  int last = ApplyAction(change.Tables(), &change, action);
  if (last == 1) RecordAction(action);
  return last;
}

// A failed HTTP exchange: error takes a copy of text, which the caller frees; false.
bool Fail(char *&error, const std::string &text) {
  error = new char[text.size() + 1];
  memcpy(error, text.c_str(), text.size() + 1);
  return false;
}

}  // namespace

bool ParseActionLine(const std::string &line, CActionLine &out) {
  out = CActionLine();
  const char *p = line.data(), *end = p + line.size();
  while (p < end && !(*p >= '0' && *p <= '9')) ++p;
  out.listId = ReadNumber(p, end);
  while (p < end && !(*p >= '0' && *p <= '9')) ++p;
  out.actionId = ReadNumber(p, end);
  const char *stop = p;
  while (stop < end && static_cast<unsigned char>(*stop) >= ' ' && *stop != 127) ++stop;
  std::string text(p, std::min<size_t>(stop - p, 1023));
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t t = i;
  while (t < text.size() && static_cast<unsigned char>(text[t]) > ' ') ++t;
  if (t == i) return false;
  out.type = text.substr(i, std::min<size_t>(t - i, 50));
  while (t < text.size() && static_cast<unsigned char>(text[t]) <= ' ') ++t;
  out.arguments = text.substr(t);
  return true;
}

void ParseUpdateReply(const char *body, int length, CUpdateReply &reply) {
  reply = CUpdateReply();
  if (!body || length <= 0) return;
  StringEncoder reader(crp::PackageKey(), const_cast<char *>(body),
                       static_cast<unsigned int>(length), true, true);
  std::string line;
  std::vector<std::string> lines;
  int r;
  while ((r = reader.nextLine(line)) == 1) lines.push_back(line);
  if (r < 0 || reader.error()) return;
  if (lines.empty() || lines[0].empty()) {
    reply.status = ReplyStatus::kNoDate;
    return;
  }
  const char *p = lines[0].c_str();
  if (ReadNumber(p, p + lines[0].size()) == 0) {
    reply.status = ReplyStatus::kWrongDate;
    return;
  }
  if (lines.size() < 2 || lines[1].empty()) {
    reply.status = ReplyStatus::kNoSecondLine;
    return;
  }
  if (lines[1].compare(0, 4, "TRUE") != 0) {
    reply.status = ReplyStatus::kNoActions;
    return;
  }
  reply.status = ReplyStatus::kActions;
  for (size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      reply.cut = true;
      break;
    }
    reply.actions.push_back(lines[i]);
  }
}

int SleepSeconds(int configured) {
  return std::max(configured, 1);
}

std::shared_ptr<CPerfiles> ReadRules(const std::shared_ptr<CCategorySet> &categories,
                                     int &dropped) {
  dropped = 0;
  CPerfiles::CRuleList rules;
  if (!CPerfiles::Read(*categories, rules)) return nullptr;
  dropped = CPerfiles::DropRulesOfMissingCategories(rules);
  auto set = std::make_shared<CPerfiles>(categories);
  set->Install(rules);
  return set;
}

std::shared_ptr<CURLDatabaseO> NewExceptions(const CURLDatabaseO &settings, int categories) {
  auto db = std::make_shared<CURLDatabaseO>();
  db->TakeSettings(settings);
  db->Create(categories);
  return db;
}

}  // namespace klv::updates

using klv::updates::CActionLine;
using klv::updates::CUpdateReply;
using klv::updates::ReplyStatus;

bool GetInetBinResponse(const char *host, int port, const char *user, const char *password,
                        const char *proxyHost, int proxyPort, const char *proxyUser,
                        const char *proxyPassword, const char *path, char *&body, int &length,
                        char *&error) {
  delete[] body;
  body = nullptr;
  length = 0;
  error = nullptr;
  auto fail = [&error](const std::string &text) { return klv::updates::Fail(error, text); };
  auto unsafe = [](const char *s) {
    for (; s && *s; ++s) {
      if (static_cast<unsigned char>(*s) < ' ' || *s == 127) return true;
    }
    return false;
  };
  if (!host || !path) return fail("Bad host name (NULL)");
  if (unsafe(host) || unsafe(path) || unsafe(user) || unsafe(password) || unsafe(proxyHost) ||
      unsafe(proxyUser) || unsafe(proxyPassword))
    return fail("Cannot build request");
  std::string head;
  if (proxyHost && *proxyHost) {
    head = std::string("GET http://") + host + ":" + std::to_string(port) + path +
           " HTTP/1.0\r\nHost: " + host + "\r\n";
  } else {
    head = std::string("GET ") + path + " HTTP/1.0\r\nHost: " + host + "\r\n";
  }
  CBase64Ctl base64;
  if (user) {
    std::string pair = std::string(user) + ":" + (password ? password : "");
    char *encoded = nullptr;
    if (!base64.Encode(pair.c_str(), encoded)) return fail("Cannot encode user:passwd");
    head += std::string("Authorization: Basic ") + encoded + "\r\n";
    delete[] encoded;
  }
  if (proxyUser && *proxyUser) {
    std::string pair = std::string(proxyUser) + ":" + (proxyPassword ? proxyPassword : "");
    char *encoded = nullptr;
    if (!base64.Encode(pair.c_str(), encoded)) return fail("Cannot encode user:passwd");
    head += std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
    delete[] encoded;
  }
  head += "\r\n";
  if (head.size() > static_cast<size_t>(klv::updates::kMaxReply))
    return fail("Cannot build request");

  CBlockingSocket socket;
  try {
    bool viaProxy = proxyHost && *proxyHost;
    CSockAddr address = CBlockingSocket::GetHostByName(
        viaProxy ? proxyHost : host, static_cast<unsigned short>(viaProxy ? proxyPort : port));
    socket.Create();
    socket.Connect(address, 30);
    socket.Write(head.data(), static_cast<int>(head.size()), 30);
  } catch (CBlockingSocketException *e) {
    std::string text = e->GetMessage();
    delete e;
    return fail(text);
  }
  if (!klv::updates::ReadInetBinResponse(socket, 30, body, length, error)) return false;
  try {
    socket.Close();
  } catch (CBlockingSocketException *e) {
    std::string text = e->GetMessage();
    delete e;
    delete[] body;
    body = nullptr;
    length = 0;
    return fail(text);
  }
  return true;
}

namespace klv::updates {

bool ReadInetBinResponse(klv::foundation::IByteStream &in, int seconds, char *&body, int &length,
                         char *&error) {
  delete[] body;
  body = nullptr;
  length = 0;
  error = nullptr;
  auto fail = [&error](const std::string &text) { return klv::updates::Fail(error, text); };
  std::vector<char> reply(kMaxReply + 1);
  int got = 0;
  try {
    // One byte more than a reply may hold tells a reply that does not fit.
    while (got < static_cast<int>(reply.size())) {
      int n = in.Read(reply.data() + got, static_cast<int>(reply.size()) - got, seconds);
      if (n <= 0) break;
      got += n;
    }
  } catch (CBlockingSocketException *e) {
    std::string text = e->GetMessage();
    delete e;
    return fail(text);
  }
  if (got == 0) return fail("0 bytes received");
  if (got > kMaxReply) return fail("received HTTP response too large");
  std::string text(reply.data(), got);
  int status = 0;
  if (sscanf(text.c_str(), "HTTP/%*d.%*d %d", &status) != 1)
    return fail("received invalid HTTP response");
  if (status != 200)
    return fail("received HTTP " + std::to_string(status) + " code instead of 200 OK");
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos || end + 4 >= text.size())
    return fail("received HTTP response with no body");
  length = static_cast<int>(text.size() - end - 4);
  body = new char[length];
  memcpy(body, text.data() + end + 4, length);
  return true;
}

}  // namespace klv::updates

void noAuthForNewServer() {
  std::string url = std::string(ACTIONREQUEST_FORMATGENERIC1) + g_Updates.GetServerHost() +
                    ACTIONREQUEST_FORMATGENERIC2;
  g_Authen.AddException(url.c_str());
}

void noAuthForListServer(const char *host, const char *path) {
  if (!host || !path) return;
  std::string url = std::string(ACTIONREQUEST_FORMATGENERIC1) + host + path;
  g_Authen.AddException(url.substr(0, 1024).c_str());
}

int ActionConfig(const char *arguments) {
  const char *p = arguments ? arguments : "";
  std::string name = klv::updates::NextWord(p, 50);
  while (*p == ' ') ++p;
  int value = 0;
  const char *digits = p;
  bool negative = *digits == '-';
  if (negative) ++digits;
  value = klv::updates::ReadNumber(digits, digits + strlen(digits));
  if (negative) value = -value;
  if (name == "time") g_Updates.SetBetActions(value);
  if (name == "wait") g_Updates.SetBetNoActions(value);
  if (name == "size") g_Updates.SetSize(value);
  return 1;
}

int ActionList(CDecisionTables &tables, const CDecisionTables::CChange *change,
               const char *arguments) {
  const char *p = arguments ? arguments : "";
  std::string action = klv::updates::NextWord(p, 50);
  std::string category = klv::updates::NextWord(p, 50);
  std::string type = klv::updates::NextWord(p, 50);
  while (*p && klv::updates::IsBlankOrControl(*p)) ++p;
  std::string url(p, std::min<size_t>(strlen(p), 1023));
  if (action == "reload") {
    // An installed package brings new, empty exceptions of its own.
    if (type.find("user") == std::string::npos && !change) doUpdate(tables, nullptr);
    return 1;
  }
  if (action != "add" && action != "remove") return 1;
  if (!change) return 1;
  // Single entries, changed in the databases in force (each under its list's lock), under
  // the change the caller holds.
  const CTableSet &current = change->Current();
  const CCategorySet &categories = *current.categories;
  CURLDatabaseO &general = *current.general;
  CURLDatabaseO &exceptions = *current.exceptions;
  CMask mask = categories.GetMask(category.c_str());
  if (!static_cast<bool>(mask)) return 1;
  CMask yes, no;
  if (type == "not") {
    no = mask;
  } else {
    yes = mask;
  }
  bool redirect = categories.InType(yes, CAT_REDIRECT);
  std::string pattern = url;
  if (redirect) {
    size_t star = url.find('*');
    if (star != std::string::npos) url = url.substr(0, star + 1);
  }
  if (redirect && pattern.find('#') == std::string::npos) return 1;
  auto coci = std::make_unique<CURLCoci>();
  auto ptn = std::make_unique<CURLCoci>();
  if (coci->Create(url.c_str()) != 0) return 1;
  ptn->Create(pattern.c_str());
  if (action == "add") {
    exceptions.AddURL_1(*coci, yes, no);
    if (redirect) exceptions.AddPtn(*ptn, yes);
  } else {
    general.RemoveURL(*coci, yes, no);
    exceptions.RemoveURL(*coci, yes, no);
    if (redirect) {
      general.RemovePtn(*ptn, yes);
      exceptions.RemovePtn(*ptn, yes);
    }
  }
  return 1;
}

int ActionRestore(CDecisionTables &tables, const char *arguments) {
  const char *p = arguments ? arguments : "";
  std::string word = klv::updates::NextWord(p, 50);
  if (word != "files") return 0;
  while (*p == ' ') ++p;
  const char *end = p;
  while (*end && *end != ' ') ++end;
  std::string path(p, std::min<size_t>(end - p, 1023));
  if (path.empty()) return 0;
  // Installed or not, the batch ends here: an installed package brings its own state,
  // and a restore that was not installed must not be recorded, so that it is asked again.
  doUpdate(tables, path.c_str());
  return 0;
}

int doUpdate(CDecisionTables &tables, const char *path) {
  switch (klv::updates::InstallPackage(tables, path)) {
    case klv::updates::Installed::kDownloadFailed:
    case klv::updates::Installed::kLoadFailed:
      return 1;
    default:
      return 0;
  }
}

int trataEvento(CDecisionTables &tables) {
  klv::updates::CServerTexts server;
  if (!g_DistFile || !g_DistFile->isLoaded()) return 0;
  std::string id = g_DistFile->RequestId(KlvNow(), g_szVersion);
  std::string state = g_State.SerializeCopy();
  if (state.empty()) state = "0.0";
  std::string size = std::to_string(g_Updates.GetSize());
  UriCode coder(KlvKeys().package.c_str());
  std::string target = ACTIONREQUEST_FORMAT1;
  target += std::string(coder.encode(id.c_str())).substr(0, 1000);
  target += ACTIONREQUEST_FORMAT2;
  target += std::string(coder.encode(state.c_str())).substr(0, 1000);
  target += ACTIONREQUEST_FORMAT3;
  target += std::string(coder.encode(size.c_str())).substr(0, 1000);

  char *body = nullptr, *error = nullptr;
  int length = 0;
  if (!GetInetBinResponse(server.host, server.port, server.user, server.password,
                          server.ProxyHost(), server.proxyPort, server.ProxyUser(),
                          server.ProxyPassword(), target.c_str(), body, length, error)) {
    klv::updates::LogOnce("Cannot contact URL database server: %s : %s", server.host, error);
    delete[] error;
    klv::updates::FailedContact();
    return 0;
  }
  CUpdateReply reply;
  klv::updates::ParseUpdateReply(body, length, reply);
  delete[] body;
  switch (reply.status) {
    case ReplyStatus::kDamaged:
      klv::updates::LogOnce("Received URL database update package damaged");
      klv::updates::FailedContact();
      return 0;
    case ReplyStatus::kNoDate:
      klv::updates::LogOnce("Received URL database update package with no date");
      klv::updates::FailedContact();
      return 0;
    case ReplyStatus::kWrongDate:
      klv::updates::LogOnce("Received URL database update package with wrong date");
      klv::updates::FailedContact();
      return 0;
    case ReplyStatus::kNoSecondLine:
      klv::updates::LogOnce("Error while trying to update URL database: wrong date");
      klv::updates::FailedContact();
      return 0;
    case ReplyStatus::kNoActions:
      g_Updates.SetLastContact();
      return 0;
    case ReplyStatus::kActions:
      break;
  }
  std::vector<CActionLine> actions;
  bool unreadable = false;
  for (const std::string &line : reply.actions) {
    CActionLine action;
    if (!klv::updates::ParseActionLine(line, action)) {
      unreadable = true;
      break;
    }
    actions.push_back(action);
  }
  int last = 0;
  bool stopped = false;
  size_t i = 0;
  while (i < actions.size() && !stopped) {
    if (klv::updates::InstallsPackage(actions[i])) {
      last = klv::updates::ApplyAction(tables, nullptr, actions[i]);
      stopped = last != 1;
      if (!stopped) klv::updates::RecordAction(actions[i]);
      ++i;
      continue;
    }
    // The actions up to the next installation are applied and recorded under one change of
    // the tables: an installation or a consolidation that puts in force tables read before
    // an action, or empties the exceptions after one, runs wholly before or after them.
    CDecisionTables::CChange change(tables);
    for (; i < actions.size() && !klv::updates::InstallsPackage(actions[i]); ++i) {
      last = klv::updates::ApplyAndRecord(change, actions[i]);
      if (last != 1) {
        stopped = true;
        break;
      }
    }
  }
  if (unreadable && !stopped) return 0;
  if (reply.cut && last == 1) return 0;
  g_Updates.SetLastContact();
  if (klv::updates::bUpdateError) {
    syslog(LOG_ERR, "URL database server contacted successfully");
    klv::updates::bUpdateError = false;
  }
  return last;
}

void *UpdatesEventThread(void *argument) {
  CDecisionTables &tables = *static_cast<CDecisionTables *>(argument);
  sleep(2);
  for (;;) {
    int r = trataEvento(tables);
    if (r) g_State.setModified(true);
    int wait = r ? g_Updates.GetBetActions() : g_Updates.GetBetNoActions();
    sleep(static_cast<unsigned>(klv::updates::SleepSeconds(wait)));
  }
  return nullptr;
}

bool StartUpdatesEvent(CDecisionTables &tables) {
  g_State.getListIdFromCRP(KlvInstallPath("files/list.crp").c_str(), "status.edu");
  g_State.setModified(false);
  noAuthForNewServer();
  unsigned long id = 0;
  return CreateThread(nullptr, 0, UpdatesEventThread, &tables, 0, &id);
}
