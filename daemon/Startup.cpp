#include "daemon/Startup.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "admin/server/WebServerThread.h"
#include "admin/system/ConfigurationReload.h"
#include "admin/system/SystemPages.h"
#include "auth/agents/DCServerFiles.h"
#include "auth/agents/ListDCServer.h"
#include "auth/directory/LDAPFiles.h"
#include "auth/directory/ListLDAP.h"
#include "auth/groups/CacheUserAlias.h"
#include "auth/groups/UserGroups.h"
#include "auth/passwords/ConfSquid.h"
#include "auth/passwords/FilePassword.h"
#include "auth/server/AuthServer.h"
#include "auth/sessions/Authen.h"
#include "auth/sessions/AuthenFiles.h"
#include "daemon/Exit.h"
#include "daemon/ServerThreads.h"
#include "daemon/StopTasks.h"
#include "filter/analysis/Analisis.h"
#include "filter/blocking/Blockings.h"
#include "filter/categories/BMCategoryMap.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/categories/FileSet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/MessageCatalogue.h"
#include "filter/rules/Perfiles.h"
#include "filter/skype/Skype.h"
#include "filter/skype/SkypeNetwork.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/net/SocketPoolGate.h"
#include "foundation/sync/Thread.h"
#include "foundation/system/ProgramSettings.h"
#include "process/logs/DebugLog.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessExit.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/ContentDownload.h"
#include "service/decision/DecisionService.h"
#include "updates/client/Consolidation.h"
#include "updates/client/PackageFiles.h"
#include "updates/client/UpdateClient.h"
#include "updates/logserver/LogManager.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"
#include "updates/tasks/TareasProgramadas.h"
#include "web/accounts/ProfileManager.h"
#include "web/catalogue/Idioma.h"
#include "web/server/SocketThreadPool.h"

using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

namespace {

// The caches are written back by Exit only once start-up has read them: a start-up
// that fails earlier must not overwrite the files with empty caches.
std::atomic<bool> g_cachesLoaded{false};

// A fatal start-up step: its message, then the orderly stop with status 1.
[[noreturn]] void Fatal(const char *message) {
  syslog(LOG_ERR, "%s", message);
  Exit(1);
}

std::string Path(const char *relative) {
  return KlvInstallPath(relative);
}

// "<log_dir><name>", cut to 1,023 bytes like the path buffers of the settings.
std::string LogPath(const std::string &dir, const char *name) {
  std::string p = dir + name;
  if (p.size() > 1023) p.resize(1023);
  return p;
}

// Points the logs and the log server at the configuration's values.
void ApplyConfiguration(bool startup) {
  std::string dir = g_Config.GetLogDirectory();
  g_RequestLog.SetDir(dir.c_str());
  if (startup) {
    g_LogManager.SetDir(dir.c_str());
    g_LogManager.SetChunkSize(g_Config.GetLogChunkSize());
  }
  g_ActionLog.SetPath(LogPath(dir, "/actions.log").c_str());
  g_SSLLog.SetPath(LogPath(dir, "/sslmessages.log").c_str());
  g_DebugLog.SetPath(LogPath(dir, "/debug.log").c_str());
  g_DebugLog.SetLevel(0);
}

// The parent-domain search of the configuration, for a database (general or exceptions)
// that is not in force yet.
void ApplyDomainSearch(CURLDatabaseO &db) {
  db.GetList().SetDomainSearch(g_Config.GetDomainSearch());
  db.GetList().SetDomainSearchLen(g_Config.GetDomainSearchLen());
}

// Whether db already searches parent domains as the configuration says.
bool HasConfiguredDomainSearch(const CURLDatabaseO &db) {
  return db.GetList().GetDomainSearch() == g_Config.GetDomainSearch() &&
         db.GetList().GetDomainSearchLen() == g_Config.GetDomainSearchLen();
}

// What the Skype probes need of the daemon: the host's address and the update proxy. The
// host's, not the bound one: the probes' connections are not bound, so they leave from it,
// and a request from there is the daemon's own probe.
class CDaemonSkypeNetwork : public klv::filter::ISkypeNetwork {
 public:
  bool GetLocalIP(char *out) override { return g_Config.GetHostIP(out); }
  void GetProxy(bool &useProxy, char *host, int &port, bool &useAuth, char *user,
                char *password) override {
    // The update settings hand out up to 1,024 bytes of host; the probes hold 128.
    char fullHost[1024] = "";
    g_Updates.GetProxy(useProxy, fullHost, port, useAuth, user, password);
    snprintf(host, 128, "%s", fullHost);
  }
};

// The group cache's type and time-to-live follow the login settings.
void ApplyLoginSettingsToGroups() {
  g_UserGroups.SetAuthType(g_Authen.GetAuthenType());
  g_UserGroups.SetTTL(static_cast<unsigned>(g_Authen.GetAuthenTime()));
}

// The content-download gate counts the log server's busy threads.
class CDaemonPoolGate : public klv::foundation::ISocketPoolGate {
 public:
  void SetThreadsNumber(int count) override { g_AllowUnloading.SetThreadsNumber(count); }
  void IncreasesThread() override { g_AllowUnloading.IncreasesThread(); }
  void DecrementarThread() override { g_AllowUnloading.DecrementarThread(); }
};

// How the subsystems end the daemon: its orderly stop.
class CDaemonExit : public klv::process::IProcessExit {
 public:
  [[noreturn]] void End(int code) override { ::Exit(code); }
};

// The reload page's reload of the whole configuration.
class CDaemonReload : public klv::admin::IConfigurationReload {
 public:
  explicit CDaemonReload(CDecisionTables &tables) : m_tables(tables) {}
  bool ReloadAll() override { return ReloadAllConfiguration(m_tables) != 0; }

 private:
  CDecisionTables &m_tables;
};

// The manual update: the update client's full update on a detached thread with the
// shared attributes.
class CDaemonManualUpdate : public klv::admin::IManualUpdate {
 public:
  explicit CDaemonManualUpdate(CDecisionTables &tables) : m_tables(tables) {}
  bool Start(void *(*fn)(void *), void *arg) override {
    unsigned long id = 0;
    return CreateThread(nullptr, 0, fn, arg, 0, &id);
  }
  void Update() override { doUpdate(m_tables); }

 private:
  CDecisionTables &m_tables;
};

// The administration web server's thread entry, in the form StartDetached takes: its
// argument is the decision tables the pages show and change.
void *RunWebServer(void *tables) {
  StartWebServer(tables);
  return nullptr;
}

bool StartDetached(void *(*entry)(void *), void *argument = nullptr) {
  pthread_t thread;
  if (pthread_create(&thread, ptattr, entry, argument) != 0) return false;
  pthread_detach(thread);
  return true;
}

}  // namespace

void MergeCategoryPriority(CCategorySet &set, CCategorySet &priority) {
  int n = set.Size(CAT_ANY);
  int u = set.GetUserCat();
  int languages = priority.GetLangCount();
  char name[1024];
  char language[1024];
  char text[1024];
  for (int i = 0; i < n; i++) {
    if (set.GetName(i, name, CAT_ANY) <= 0 || priority.GetIdx(name) >= 0) continue;
    if (i >= n - u) {
      priority.AddCategory(name, true);
      continue;
    }
    if (!priority.AddCategory(name, false)) continue;
    int index = priority.GetIdx(name);
    for (int lang = 1; lang < languages; lang++) {
      if (!priority.GetLang(lang, language)) continue;
      if (set.GetTranslatedCategory(language, name, nullptr) >= static_cast<int>(sizeof(text)))
        continue;
      set.GetTranslatedCategory(language, name, text);
      priority.SetLangCategory(index, lang, text);
    }
  }
}

int StartFilter(CDaemonCore &core) {
  CDecisionTables &tables = core.tables;
  static CDaemonExit daemonExit;
  klv::process::SetProcessExit(&daemonExit);
  SetLimits();
  if (!g_Config.Load()) Fatal("Unable to load configuration, exiting program.");
  ApplyConfiguration(true);
  if (g_clIdioma.Load(g_Config.GetDefLang().c_str()) != 0)
    Fatal("Unable to load default language, exiting program.");
  // The rule preview shows category names through the administration catalogue.
  klv::filter::SetMessageCatalogue(&g_clIdioma);
  g_pclConfSquid = new CConfSquid(Path("squid/etc/squid.conf").c_str());
  // The decision tables are read into a set of their own and put in force together.
  CTableSet next;
  std::string package = Path("files/list.crp");
  next.categories = std::make_shared<CCategorySet>();
  if (!LoadCategorySetExFromCRP(package.c_str(), "categoryex.edu",
                                Path("files/categoryuserex.edu").c_str(), *next.categories))
    Fatal("Unable to load category set, exiting program.");
  next.general = std::make_shared<CURLDatabaseO>();
  ApplyDomainSearch(*next.general);
  if (!LoadURLDatabaseOFromCRP(*next.categories, package.c_str(), *next.general))
    Fatal("Unable to load category lists, exiting program.");
  klv::updates::ReadAnalysers(package, next.content, next.url);
  next.fileTypes = std::make_shared<CFileSet>();
  if (!LoadFileSet(Path("etc/files.conf").c_str(), *next.fileTypes))
    Fatal("Unable to load file set, exiting program.");
  next.rules = std::make_shared<CPerfiles>(next.categories);
  if (!next.rules->Load()) Fatal("Unable to load access rules, exiting program.");
  klv::filter::RemoveRulesOfMissingCategories(*next.rules);
  g_DistFile = new DistFile;
  if (!g_DistFile->isLoaded()) {
    delete g_DistFile;
    g_DistFile = nullptr;
    Fatal("Unable to load dist file.");
  }
  next.user = klv::updates::NewUserDatabase();
  if (!LoadURLDatabaseO(*next.categories, Path("files/%suser.edu").c_str(), *next.user))
    Fatal("Unable to load user lists, exiting program.");
  next.exceptions = std::make_shared<CURLDatabaseO>();
  ApplyDomainSearch(*next.exceptions);
  next.exceptions->Create(next.categories->Size(CAT_ANY));
  next.priority = std::make_shared<CCategorySet>();
  if (!LoadCategorySet(Path("etc/catpriority.txt").c_str(), nullptr, *next.priority))
    syslog(LOG_ERR, "Unable to load catpriority.txt using default priorities.");
  MergeCategoryPriority(*next.categories, *next.priority);
  std::shared_ptr<CCategorySet> categories = next.categories;
  CDecisionTables::CChange(tables).Install(std::move(next));
  klv::service::SetRequestDecisions(&core.decisions);
  g_bFiltroPreparado = true;
  if (!LoadLDAP(Path("etc/ldap.conf").c_str(), g_LDAPServers)) Fatal("Unable to load ldap config.");
  if (!LoadAuthen(Path("etc/authen.conf").c_str(), g_Authen, g_CacheUserAlias))
    Fatal("Unable to load authentication config.");
  if (!LoadDC(Path("etc/dcserver.conf").c_str(), g_DCServers)) Fatal("Unable to load dc config.");
  if (!g_DCServers.InitCheckers(g_Authen.GetActive() &&
                                g_Authen.GetAuthenType() == AUTHEN_DCSERVER))
    Fatal("Unable to start Logonwarden checkers.");
  if (!LoadUpdates(Path("etc/updates.conf").c_str(), g_Updates))
    Fatal("Unable to load update config.");
  static CDaemonSkypeNetwork skypeNetwork;
  klv::filter::SetSkypeNetwork(&skypeNetwork);
  if (!g_Skype.Load(Path("etc/skype.conf").c_str())) Fatal("Unable to load skype config.");
  LoadPasswordFile(Path("etc/auth.conf").c_str(), g_PasswordList);
  g_UserGroups.Load(Path("etc/mapping_groups.dat").c_str());
  ApplyLoginSettingsToGroups();
  if (g_CacheUserAlias.GetActive()) g_CacheUserAlias.Load(Path("etc/mapping_alias.dat").c_str());
  g_cachesLoaded = true;
  if (cinfo.protocol == 6 && !LoadBMCategories(*categories, g_szInstallDir))
    Fatal("Unable to load acl.");
  signal(SIGPIPE, SIG_IGN);
  static CDaemonReload reload(tables);
  klv::admin::SetConfigurationReload(&reload);
  static CDaemonManualUpdate manualUpdate(tables);
  klv::admin::SetManualUpdate(&manualUpdate);
  // The log server checks reports accounts against the administrator profiles, which the
  // administration server's own thread loads when it gets to run: load them here, so the
  // log server's first login already finds them. Before the administration server starts,
  // not after: once its port accepts, a page may change an account, and a load of the file
  // then would put the change out of memory again. A missing or damaged file is the
  // administration server's to report (and end the daemon with).
  if (access(Path("etc/admin.cfg").c_str(), R_OK) == 0)
    g_ProfileManager.LoadProfiles(Path("etc/admin.cfg").c_str());
  if (!StartDetached(RunWebServer, &tables)) Fatal("Unable to start www manager, exiting program.");
  if (!StartUpdates(tables)) Fatal("Unable to to start automatic updates, exiting program.");
  if (!setupBlocking()) Fatal("Unable to load blocking config file.");
  if (!StartStopLog()) Fatal("Unable to to start log threads, exiting program.");
  if (!StartUpdatesEvent(tables))
    Fatal("Unable to to start automatic incremental updates, exiting program.");
  if (!StartUserGroups()) Fatal("Unable to to start usergroups cache, exiting program.");
  static CDaemonPoolGate poolGate;
  klv::foundation::SetSocketPoolGate(&poolGate);
  auto *logPool = new CSocketThreadPool(ReporterProtocolFunction, g_iLogServerClients,
                                        g_iLogServerPort, "LogServer");
  SetReporterRequests(*logPool);
  if (!logPool->Start()) Fatal("Unable to to start log server, exiting program.");
  // Published only once it runs: a stop signal meanwhile (Exit on the signal thread) finds
  // no pool to end rather than one still being started.
  g_pLogThreadPool.store(logPool, std::memory_order_release);
  if (!StartDetached(StartAuthServer)) Fatal("Unable to start auth manager, exiting program.");
  if (!g_TareasProg.StartDailyTasksThread(false, true))
    syslog(LOG_ERR, "Error: Launching daily task threads");
  return 1;
}

int ReloadAllConfiguration(CDecisionTables &tables) {
  if (!g_Config.Load()) {
    syslog(LOG_ERR, "Unable to reload config file.");
    return 0;
  }
  ApplyConfiguration(false);
  if (g_clIdioma.Load(g_Config.GetDefLang().c_str()) != 0) {
    syslog(LOG_ERR, "Unable to reload default language.");
    return 0;
  }
  bool fileTypesRead = false;
  {
    // The update client, the consolidation and the pages change the same tables, and
    // rewrite their files, under this change: none falls between this reading of the
    // files and the putting in force of what was read.
    CDecisionTables::CChange change(tables);
    const CTableSet &current = change.Current();
    // The new tables are read while those in force go on deciding, and put in force
    // together in one exchange (filter/rules/DecisionTables.h).
    klv::updates::CPackageTables package;
    std::string files =
        std::string(g_szInstallDir ? g_szInstallDir : ".").substr(0, 1024) + "/files/";
    if (!package.Read(files, *current.general, *current.user)) {
      syslog(LOG_ERR, "Unable to reload database.");
      return 0;
    }
    CPerfiles::CRuleList rules;
    if (!CPerfiles::Read(package.Categories(), rules)) {
      syslog(LOG_ERR, "Unable to reload profiles.");
      return 0;
    }
    std::string priorityPath = Path("etc/catpriority.txt");
    auto priority = std::make_shared<CCategorySet>();
    bool priorityRead = LoadCategorySet(priorityPath.c_str(), nullptr, *priority);
    if (!priorityRead) {
      syslog(LOG_ERR, "Unable to load catpriority.txt using default priorities.");
      priority = current.priority->Copy();
    }
    // The file types stay when files.conf cannot be read (reported below).
    auto fileTypes = std::make_shared<CFileSet>();
    fileTypesRead = LoadFileSet(Path("etc/files.conf").c_str(), *fileTypes);

    CTableSet next = current;
    package.PutInto(next);
    ApplyDomainSearch(*next.general);
    // The exceptions stay, with the configuration's parent-domain search as the general
    // database's: a copy takes it when config.conf changed it.
    if (!HasConfiguredDomainSearch(*current.exceptions)) {
      if (std::shared_ptr<CURLDatabaseO> exceptions = current.exceptions->Copy()) {
        ApplyDomainSearch(*exceptions);
        next.exceptions = std::move(exceptions);
      }
    }
    if (fileTypesRead) next.fileTypes = fileTypes;
    next.priority = priority;
    MergeCategoryPriority(*next.categories, *next.priority);
    next.rules = std::make_shared<CPerfiles>(next.categories);
    next.rules->Install(rules);
    change.Install(std::move(next));
    if (!StoreCatPriority(priorityPath.c_str(), *priority)) {
      syslog(LOG_ERR, "Unable to store catpriority.txt.");
      return 0;
    }
  }
  if (!LoadAuthen(Path("etc/authen.conf").c_str(), g_Authen, g_CacheUserAlias)) {
    syslog(LOG_ERR, "Unable to reload authentication config.");
    return 0;
  }
  if (!LoadLDAP(Path("etc/ldap.conf").c_str(), g_LDAPServers)) {
    syslog(LOG_ERR, "Unable to reload ldap config.");
    return 0;
  }
  if (!LoadDC(Path("etc/dcserver.conf").c_str(), g_DCServers)) {
    syslog(LOG_ERR, "Unable to reload dc config.");
    return 0;
  }
  if (g_CacheUserAlias.GetActive()) g_CacheUserAlias.Load(Path("etc/mapping_alias.dat").c_str());
  if (g_Authen.GetActive() && g_Authen.GetAuthenType() == AUTHEN_DCSERVER) {
    if (!g_DCServers.InitCheckers(false)) {
      syslog(LOG_ERR, "Unable to kill Logonwarden checkers.");
      return 0;
    }
    if (!g_DCServers.InitCheckers(true)) {
      syslog(LOG_ERR, "Unable to start Logonwarden checkers.");
      return 0;
    }
  }
  LoadPasswordFile(Path("etc/auth.conf").c_str(), g_PasswordList);
  ApplyLoginSettingsToGroups();
  g_UserGroups.Clear();
  g_UserGroups.Store(Path("etc/mapping_groups.dat").c_str());
  if (!LoadUpdates(Path("etc/updates.conf").c_str(), g_Updates)) {
    syslog(LOG_ERR, "Unable to reload update file.");
    return 0;
  }
  if (!setupBlocking()) {
    syslog(LOG_ERR, "Unable to reload blocking config file.");
    return 0;
  }
  if (!fileTypesRead) {
    syslog(LOG_ERR, "Unable to reload file set.");
    return 0;
  }
  if (!g_ProfileManager.LoadProfiles(Path("etc/admin.cfg").c_str())) {
    syslog(LOG_ERR, "Unable to reload admin.cfg.");
    return 0;
  }
  return 1;
}

namespace klv::daemon {

void RunStopTasks() {
  if (g_cachesLoaded.load()) {
    if (g_CacheUserAlias.GetActive()) g_CacheUserAlias.Store(Path("etc/mapping_alias.dat").c_str());
    g_UserGroups.Store(Path("etc/mapping_groups.dat").c_str());
    g_Skype.StoreCache();
  }
  // Last, so that no worker waits in AwaitExit while the caches are stored: from here on a
  // request whose line comes too late for the log is never answered (LogRequest).
  g_RequestLog.Close();
}

void EndBackgroundServers() {
  if (CSocketThreadPool *pool = g_pLogThreadPool.load(std::memory_order_acquire)) pool->SetEnd();
}

}  // namespace klv::daemon
