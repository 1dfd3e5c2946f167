#include "service/decision/DecisionService.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/ListLDAP.h"
#include "auth/groups/CacheUserAlias.h"
#include "auth/groups/UserGroups.h"
#include "auth/sessions/Authen.h"
#include "filter/blocking/Blockings.h"
#include "filter/categories/BMCategoryMap.h"
#include "filter/categories/CategorySet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/rules/Request.h"
#include "filter/rules/UsageCounters.h"
#include "filter/skype/Skype.h"
#include "filter/urldb/URLCoci.h"
#include "foundation/containers/Buf.h"
#include "foundation/containers/PtrList.h"
#include "foundation/system/Stat.h"
#include "foundation/text/CopyBytes.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/BlockAnswer.h"
#include "service/decision/Categorisation.h"
#include "service/decision/ContentDownload.h"
#include "service/decision/RequestLog.h"
#include "service/icap/IcapHandlers.h"

namespace klv::service {
namespace {

std::atomic<bool> g_trace{false};

constexpr int kProtocolPix = 5;
constexpr int kProtocolBm = 6;

// The group names of one request. The names the proxy gave are copied into the list's
// own buffer; those of the directory look-ups are array-new texts, freed when the list is
// emptied. A list is kept per thread and emptied after each request (its nodes and buffer
// kept), so a request whose groups the proxy gives allocates nothing for them.
class CGroupList {
 public:
  CGroupList() = default;
  ~CGroupList() { Clear(); }
  CGroupList(const CGroupList &) = delete;
  CGroupList &operator=(const CGroupList &) = delete;
  CPtrList &List() { return m_list; }
  // Room for names taking bytes in all (their NULs included) in the buffer; only before the
  // first name goes there (a bigger buffer would move the names already in it).
  void Reserve(size_t bytes) {
    if (m_used != 0 || bytes <= m_size) return;
    m_buffer.reset(new char[bytes]);
    m_size = bytes;
  }
  void Add(const char *name, size_t len) {
    char *copy;
    if (len < m_size - m_used) {
      copy = m_buffer.get() + m_used;
      m_used += len + 1;
    } else {
      copy = new char[len + 1];
    }
    klv::CopyBytes(copy, name, len);
    copy[len] = '\0';
    m_list.AddTail(copy);
  }
  // Frees the array-new names and empties the list; a buffer grown past 64 KiB is let go.
  void Clear() {
    const auto start = reinterpret_cast<uintptr_t>(m_buffer.get());
    for (stPtrListNode *pos = m_list.GetHeadPosition(); pos;) {
      char *name = static_cast<char *>(m_list.GetNext(pos));
      const auto at = reinterpret_cast<uintptr_t>(name);
      if (at < start || at >= start + m_size) delete[] name;
    }
    m_list.RemoveAllKeepingNodes();
    m_used = 0;
    if (m_size > kKeptBuffer) {
      m_buffer.reset();
      m_size = 0;
    }
  }

 private:
  static constexpr size_t kKeptBuffer = 64 * 1024;
  CPtrList m_list;
  std::unique_ptr<char[]> m_buffer;
  size_t m_size = 0;
  size_t m_used = 0;
};

// The thread's kept group list for one request, or a list of its own when the thread's is
// already taken (a request decided within another).
class CRequestGroups {
 public:
  CRequestGroups() : m_list(t_taken ? &m_own.emplace() : &t_groups) { t_taken = true; }
  ~CRequestGroups() {
    if (m_own) return;
    t_groups.Clear();
    t_taken = false;
  }
  CRequestGroups(const CRequestGroups &) = delete;
  CRequestGroups &operator=(const CRequestGroups &) = delete;
  CGroupList &operator*() { return *m_list; }

 private:
  static thread_local CGroupList t_groups;
  static thread_local bool t_taken;
  std::optional<CGroupList> m_own;
  CGroupList *m_list;
};

thread_local CGroupList CRequestGroups::t_groups;
thread_local bool CRequestGroups::t_taken = false;

// The settings one decision reads, taken once.
struct Settings {
  eFILTERSTATUS status;
  int logLevel;
};

Settings ReadSettings() {
  const CConfig::Values &values = g_Config.Current();
  return {values.active, values.request_log};
}

bool Ready() {
  return g_bFiltroPreparado.load();
}

void Trace(const char *entry, const char *ip, const char *user) {
  if (!g_trace.load(std::memory_order_relaxed)) return;
  printf("%s\n", entry);
  printf("Ip: %s Usuario: %s\n", ip ? ip : "", user ? user : "");
}

// The proxy's user without its domain (with -remove_domain), cut to 1,023 characters.
void ProxyUser(const char *given, char *user) {
  const char *name = given ? given : "";
  if (g_bRemoveDomain) {
    const char *slash = strchr(name, '\\');
    if (slash) name = slash + 1;
  }
  size_t n = strnlen(name, 1023);
  memcpy(user, name, n);
  user[n] = '\0';
}

// The common user step. False when the login answer was put into answer.
bool UserStep(const char *clientIp, const char *url, const char *given, int status, bool askLogin,
              char *user, std::string &answer) {
  if (askLogin && g_Authen.GetActive()) {
    char login[1024] = "";
    if (!g_Authen.CheckIP(clientIp, url, status, user, login, g_DCServers, given)) {
      login[sizeof(login) - 1] = '\0';
      answer = login;
      return false;
    }
    user[1023] = '\0';
    return true;
  }
  ProxyUser(given, user);
  return true;
}

// The group lines the proxy gave; returns their number.
int ProxyGroups(const char *text, bool throughUserNames, CGroupList &groups) {
  if (!text) return 0;
  const char *end = text + strlen(text);
  // Room for every line's name (none is longer than the text).
  groups.Reserve(static_cast<size_t>(end - text) + 1);
  int n = 0;
  for (const char *p = text; p < end;) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    size_t len = static_cast<size_t>((nl ? nl : end) - p);
    if (len > 0 && p[len - 1] == '\r') --len;
    if (len > 0) {
      if (throughUserNames) {
        std::string line(p, len);
        std::unique_ptr<char[]> name(GetUserFromXAuthenticatedUser(line.c_str()));
        if (name) groups.Add(name.get(), strlen(name.get()));
      } else {
        groups.Add(p, len);
      }
      ++n;
    }
    if (!nl) break;
    p = nl + 1;
  }
  return n;
}

void LookupGroups(const char *user, CGroupList &groups) {
  g_UserGroups.GetUserGroups(user, g_DCServers, g_LDAPServers, groups.List());
}

// The group step of the list and content checks.
void GroupStep(const DataInICAP *in, const char *user, CGroupList &groups) {
  if (g_Authen.GetActive() || in->proxy_kind == 3) {
    LookupGroups(user, groups);
  } else if (in->proxy_kind == 1) {
    if (ProxyGroups(in->groups, true, groups) == 0) LookupGroups(user, groups);
  } else {
    ProxyGroups(in->groups, false, groups);
  }
}

// Whether the URL may name a port, which the Skype test needs: a port follows a ':' of
// the host part that something other than '/' follows. False only when no ':' of the URL
// can give one (every ':' ends the text or comes before a '/', as in "http://").
bool MayNamePort(const char *url) {
  for (const char *p = strchr(url, ':'); p; p = strchr(p + 1, ':'))
    if (p[1] && p[1] != '/') return true;
  return false;
}

bool IsOwnPage(CRequest &request) {
  return IsBlockingPage(&request) || IsIntentosRepetidosPage(&request);
}

// Counts the request announced in count for its user and keeps the user's seconds of use
// after it in the request, for the rules' time quotas.
void CountRequest(const CService::Expected &count, CRequest &request) {
  long seconds = 0;
  g_Service.Write(count, &seconds);
  request.KeepCountedSeconds(seconds);
}

using klv::filter::CDecisionTables;
using klv::filter::CTableSet;

// The tables of a decision's view lent to its request while the view is held.
class CLentTables {
 public:
  CLentTables(CRequest &request, const CTableSet &tables) : m_request(request) {
    m_request.SetTables(&tables);
  }
  ~CLentTables() { m_request.SetTables(nullptr); }
  CLentTables(const CLentTables &) = delete;
  CLentTables &operator=(const CLentTables &) = delete;

 private:
  CRequest &m_request;
};

// The categories a BM question's flags veto, named in the tables' categories; none for a
// question without flags or when no map was loaded.
CMask Veto(const CTableSet &tables, const char *bmFlags) {
  if (!bmFlags || !g_categoriesmapper) return CMask();
  return g_categoriesmapper->GlobalMaskConversion(*tables.categories, bmFlags);
}

// The rules' verdict, or the veto's when it holds a category; rule gets the rule's name.
bool Verdict(CRequest &request, const CTableSet &tables, const char *bmFlags, char *rule) {
  bool allowed = tables.rules->Allow(request, rule) != 0;
  CMask veto = Veto(tables, bmFlags);
  if (static_cast<bool>(veto)) allowed = !static_cast<bool>(request.cat & veto);
  return allowed;
}

void SetReply(DataOutICAP *out, char *text) {
  if (!out) return;
  out->reply = text;
  out->reply_len = text ? static_cast<int>(strlen(text)) : 0;
}

// A malloc'ed copy of the text of n bytes (and its NUL); null for an empty text.
char *MallocCopy(const char *text, size_t n) {
  if (n == 0) return nullptr;
  char *copy = static_cast<char *>(malloc(n + 1));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

char *MallocCopy(const std::string &text) {
  return MallocCopy(text.c_str(), text.size());
}

void ResetCategory(CBuf *category) {
  if (!category) return;
  category->SetZero();
}

bool HasNonEmptyBuffer(const char *text) {
  return text && text[0];
}

// Where a response head ends within len bytes: the offset just past "\r\n\r\n", or -1.
int HeadEnd(const char *data, int len) {
  if (!data || len < 4) return -1;
  const void *at = memmem(data, static_cast<size_t>(len), "\r\n\r\n", 4);
  if (!at) return -1;
  return static_cast<int>(static_cast<const char *>(at) - data) + 4;
}

void ReadHead(const char *text, bool &isText, int &status, int &contentLength) {
  int s = 200;
  if (sscanf(text, "http/1.%*d %d", &s) != 1) s = 200;
  isText = strstr(text, "content-type: text") != nullptr;
  const char *cl = strstr(text, "content-length: ");
  contentLength = cl ? atoi(cl + 16) : g_Config.Current().average_request_size;
  if (s >= 400 && s <= 599) status = s;
}

}  // namespace

void SetDecisionTrace(bool on) {
  g_trace = on;
}

bool GetDecisionTrace() {
  return g_trace.load();
}

char *CDecisionService::CheckUrl(const UrlQuestion &q, int &replyLen) {
  replyLen = 0;
  g_Stat.AddTotRequests(REQ_URL);
  if (!Ready()) return nullptr;
  Settings cfg = ReadSettings();
  if (cfg.status == FILTER_OFF) return nullptr;
  Trace(q.rpc ? "Entro por check_2_svc..." : "Entro por check_1_svc...", q.client_ip, q.user);

  char user[1024];
  std::string login;
  bool askLogin = !q.rpc || !q.user || !q.user[0];
  if (!UserStep(q.client_ip, q.url, q.user, 200, askLogin, user, login)) {
    char *answer = MallocCopy(login);
    replyLen = answer ? static_cast<int>(strlen(answer)) : 0;
    return answer;
  }
  CRequest request(q.url, user, q.client_ip, q.data, q.data_len);
  // The user's usage record is announced now and counted after the URL's parse and the group
  // look-up (before the own-page answer and the early one of a 401 or 407 head): its line
  // comes meanwhile.
  CService::Expected count(request.user);
  g_Service.ExpectWrite(count);
  CCatKey key;
  {
    // Only for the database's first memory reads: the group look-up comes next, which may
    // wait on a directory, and no view is held across it.
    CDecisionTables::CView view(m_tables);
    PrepareCat(&request, *view, key);
  }
  CRequestGroups requestGroups;
  CGroupList &groups = *requestGroups;
  LookupGroups(user, groups);
  request.SetGroups(&groups.List());
  CountRequest(count, request);
  // Every decision is logged at level 2: the line's first fields are written while the
  // URL's database lines come.
  CRequestLogLine line(&request);
  if (cfg.logLevel >= 2) line.Begin();

  if (IsOwnPage(request)) {
    if (cfg.logLevel >= 2) line.Log("-", true, 0);
    return nullptr;
  }

  bool isText = false;
  int status = 0, contentLength = 0;
  CheckFirstPackage(q.data, q.data_len, isText, status, contentLength);
  if (status == 407 || status == 401) return nullptr;
  if (q.data && q.data_len >= 1) {
    q.data[q.data_len - 1] = '\0';
    char *end = strstr(q.data, "\r\n\r\n");
    if (end) {
      char *body = end + 4;
      request.SetContentObject(body, static_cast<int>(q.data + q.data_len - 1 - body));
    }
  }
  bool monitor = cfg.status == FILTER_MONITOR;
  bool allowed = true;
  char *copy = nullptr;
  size_t copyLen = 0;
  {
    CDecisionTables::CView view(m_tables);
    CLentTables lent(request, *view);
    CMask mask;
    GetCat(&request, &mask, isText && status == 0 ? '2' : '3', key);
    request.SetCat(mask);
    char type[1024];
    GetFileTypeFromContent(&request, type);
    if (type[0]) request.SetFileType(type);

    char rule[1024];
    allowed = Verdict(request, *view, nullptr, rule);
    if (monitor) allowed = true;

    if (!allowed) {
      if (cfg.logLevel >= 1) line.Log(rule, false, contentLength);
      char answer[2048] = "";
      StopWithURL(&request, rule, answer, 200);
      g_Stat.AddBlockRequests(REQ_URL);
      copyLen = strlen(answer);
      copy = MallocCopy(answer, copyLen);
    } else if (!monitor && g_Blockings.IsBlocked(request)) {
      if (cfg.logLevel >= 1) line.Log("RepeatedBlocking", false, contentLength);
      char answer[2048] = "";
      StopPorIntentosRepetidosPage(answer, 200);
      copyLen = strlen(answer);
      copy = MallocCopy(answer, copyLen);
    } else if (cfg.logLevel >= 2) {
      line.Log(rule, true, contentLength);
    }
  }
  // Counted after the tables are left: reaching the blocking limit may send a mail.
  if (!allowed) g_Blockings.Add(request);
  replyLen = copy ? static_cast<int>(copyLen) : 0;
  return copy;
}

void CDecisionService::CheckLists(DataInICAP *in, DataOutICAP *out, const char *bmFlags,
                                  CBuf *category) {
  if (!in) return;
  g_Stat.AddTotRequests(REQ_LIST);
  if (category) category->BufConcatChar('-');
  if (!Ready()) return SetReply(out, nullptr);
  Settings cfg = ReadSettings();
  if (cfg.status == FILTER_OFF) return SetReply(out, nullptr);
  Trace("Entro por check_1_listas...", in->client_ip, in->user);

  char user[1024];
  std::string login;
  if (!UserStep(in->client_ip, in->url, in->user, 302, true, user, login))
    return SetReply(out, MallocCopy(login));
  CRequestGroups requestGroups;
  CGroupList &groups = *requestGroups;
  GroupStep(in, user, groups);
  CRequest request(in->url, user, in->client_ip, in->data, in->data ? in->data_len : 0);
  request.SetGroups(&groups.List());
  bool monitor = cfg.status == FILTER_MONITOR;
  bool allowed = true, fromRepeated = false, skypeTarget = false;
  char *answer = nullptr;
  {
    // Nothing from here to the answer waits on the network but the Skype test, which comes
    // after the view is left.
    CDecisionTables::CView view(m_tables);
    CLentTables lent(request, *view);
    CCatKey key;
    PrepareCat(&request, *view, key);
    // While the database's lines come: the user's usage record is looked up, the log line's
    // first fields are written (every decision is logged at level 2) and the request is
    // counted, by when the record's line has come too.
    CService::Expected count(request.user);
    g_Service.ExpectWrite(count);
    CRequestLogLine line(&request);
    if (cfg.logLevel >= 2) line.Begin();
    CountRequest(count, request);

    if (IsOwnPage(request)) {
      if (cfg.logLevel >= 2) line.Log("-", true, 0);
      return SetReply(out, nullptr);
    }
    CMask mask;
    GetCat(&request, &mask, '3', key);
    request.SetCat(mask);

    char rule[1024];
    allowed = Verdict(request, *view, bmFlags, rule);
    if (monitor) allowed = true;
    if (category) {
      ResetCategory(category);
      GetMostPriorCategory(&request, *category);
    }

    if (!allowed) {
      if (cfg.logLevel >= 1) line.Log(rule, false, 0);
      g_Stat.AddBlockRequests(REQ_LIST);
      answer = StopWithURL(&request, rule, 302);
    } else {
      if (!monitor && g_Blockings.IsBlocked(request)) {
        answer = StopPorIntentosRepetidosPage(200);
        if (HasNonEmptyBuffer(answer)) {
          if (cfg.logLevel >= 1) line.Log("RepeatedBlocking", false, 0);
          return SetReply(out, answer);
        }
        free(answer);
        answer = nullptr;
        fromRepeated = true;
      }
      // A question without a URL is left unanswered, as its Skype test cannot run.
      if (!in->url) return;
      skypeTarget = MayNamePort(in->url);
      if (!skypeTarget) {
        if (cfg.logLevel >= 2) line.Log("-", true, 0);
        return SetReply(out, nullptr);
      }
      // The Skype test may probe the network, which no decision does with the tables held:
      // what its answer and its line need of them is made now.
      MakeCategoriesText(&request);
    }
  }
  if (!allowed) {
    // Counted after the tables are left: reaching the blocking limit may send a mail.
    g_Blockings.Add(request);
    return SetReply(out, answer);
  }

  // Skype: a request to a bare IPv4 address and port may be a Skype node.
  CURLCoci coci;
  if (coci.Create(in->url) != 0) return;
  coci.Cocinar();
  char host[CURLCoci::kMaxPart + 1], port[CURLCoci::kMaxPort + 1];
  coci.Host(host);
  coci.Port(port);
  int cause = -1;
  char message[1024] = "";
  if (host[0] && port[0] && coci.IsHostValidIP() &&
      g_Skype.StopRequest(in->client_ip, host, port, message, cause)) {
    char *skypeAnswer = StopWithURL(&request, "Skype", 302);
    if (skypeAnswer) {
      if (cfg.logLevel >= 1) {
        char skypeRule[32];
        snprintf(skypeRule, sizeof(skypeRule), "Skype_%d", cause);
        if (fromRepeated) request.UpToDateDateTime();
        LogRequest(&request, skypeRule, false, 0);
      }
      return SetReply(out, skypeAnswer);
    }
  }
  if (cfg.logLevel >= 2) {
    char skypeRule[32] = "-";
    if (cause >= 0) {
      snprintf(skypeRule, sizeof(skypeRule), "Skype_%d", cause);
      if (fromRepeated) request.UpToDateDateTime();
    }
    LogRequest(&request, skypeRule, true, 0);
  }
  SetReply(out, nullptr);
}

void CDecisionService::CheckContent(DataInICAP *in, DataOutICAP *out, const char *bmFlags,
                                    CBuf *category) {
  if (!in) return;
  g_Stat.AddTotRequests(REQ_CONTENT);
  if (category) category->BufConcatChar('-');
  if (!Ready()) return SetReply(out, nullptr);
  Settings cfg = ReadSettings();
  if (cfg.status == FILTER_OFF) return SetReply(out, nullptr);

  char user[1024];
  ProxyUser(in->user, user);
  if (g_Authen.GetActive()) {
    char login[1024] = "";
    if (!g_Authen.CheckIPString(in->client_ip, login)) login[0] = '\0';
    login[sizeof(login) - 1] = '\0';
    snprintf(user, sizeof(user), "%s", login);
  }
  CRequestGroups requestGroups;
  CGroupList &groups = *requestGroups;
  GroupStep(in, user, groups);
  int dataLen = in->data ? in->data_len : 0;
  CRequest request(in->url, user, in->client_ip, in->data, dataLen);
  request.SetGroups(&groups.List());

  int head = HeadEnd(in->data, dataLen);
  if (dataLen > 0 && head >= 0)
    request.SetContentObject(in->data + head, dataLen - head);
  else
    request.SetContentObject(in->body, in->body ? in->body_len : 0);

  if (IsOwnPage(request)) return SetReply(out, nullptr);

  bool isText = false;
  int status = 0, contentLength = 0;
  if (cinfo.protocol >= 5 && cinfo.protocol <= 8)
    CheckFirstPackage(in->data, dataLen, isText, status, contentLength);
  else
    CheckFirstPackageLight(in->data, dataLen, isText, status, contentLength);
  if (status >= 400 && status <= 599) return SetReply(out, nullptr);

  CDecisionTables::CView view(m_tables);
  CLentTables lent(request, *view);
  CMask mask;
  GetCat(&request, &mask, isText ? '2' : '3');
  request.SetCat(mask);
  char type[1024];
  GetFileTypeFromContent(&request, type);
  if (type[0]) request.SetFileType(type);

  char rule[1024];
  bool allowed = Verdict(request, *view, bmFlags, rule);
  bool monitor = cfg.status == FILTER_MONITOR;
  if (monitor) allowed = true;
  if (category) {
    ResetCategory(category);
    GetMostPriorCategory(&request, *category);
  }
  if (cfg.logLevel > (allowed ? 1 : 0)) LogRequest(&request, rule, allowed, contentLength);

  if (allowed) {
    if (!monitor && g_Blockings.IsBlocked(request))
      return SetReply(out, StopPorIntentosRepetidosPage(200));
    return SetReply(out, nullptr);
  }
  g_Stat.AddBlockRequests(REQ_CONTENT);
  bool pixOrBm = cinfo.protocol == kProtocolPix || cinfo.protocol == kProtocolBm;
  SetReply(out, StopWithURL(&request, rule, pixOrBm ? 302 : 200));
}

void CDecisionService::CategoryOf(DataInICAP *in, CBuf *category) {
  if (!in) return;
  g_Stat.AddTotRequests(REQ_CATEGORY);
  if (!Ready() || g_Config.Current().active == FILTER_OFF) {
    if (category) category->BufConcatChar('-');
    return;
  }
  CRequest request(in->url, in->user, in->client_ip, in->data, in->data ? in->data_len : 0);
  CPtrList none;
  request.SetGroups(&none);
  CDecisionTables::CView view(m_tables);
  CLentTables lent(request, *view);
  CMask mask;
  GetCat(&request, &mask, '3');
  request.SetCat(mask);
  if (category) GetMostPriorCategory(&request, *category);
}

std::vector<std::string> CDecisionService::CategoryNames(const std::string &lang) {
  // A copy taken with no lock held while the names are read: the caller writes them to a
  // proxy afterwards.
  std::shared_ptr<const CTableSet> tables = m_tables.Snapshot();
  const CCategorySet &categories = *tables->categories;
  std::vector<std::string> names;
  char name[1024];
  char translated[1024];
  int size = categories.Size(CAT_ANY);
  for (int i = 0; i < size; i++) {
    int n = categories.GetName(i, nullptr, CAT_ANY);
    if (n <= 0 || n >= static_cast<int>(sizeof(name)) ||
        categories.GetName(i, name, CAT_ANY) != n) {
      names.emplace_back();
      continue;
    }
    const char *shown = name;
    if (!lang.empty() && categories.GetTranslatedCategory(lang.c_str(), name, nullptr) < 1024 &&
        categories.GetTranslatedCategory(lang.c_str(), name, translated) >= 0)
      shown = translated;
    names.emplace_back(shown);
  }
  return names;
}

bool CDecisionService::DownloadAndCheck(const tipo_params &params, char *&reply, int &length) {
  std::vector<char> page;
  int size = 0;
  if (!FetchPageStart(params, page, size)) return false;
  std::string url = params.url;
  std::string ip = params.client_ip ? params.client_ip : "0.0.0.0";
  std::string user = params.user ? params.user : "-";
  std::string groups = "-";
  DataInICAP in;
  in.url = &url[0];
  in.client_ip = &ip[0];
  in.user = &user[0];
  in.groups = &groups[0];
  in.data = page.data();
  in.data_len = size;
  DataOutICAP out;
  CheckContent(&in, &out, params.bmFlags, nullptr);
  if (!out.reply || out.reply_len <= 0) {
    free(out.reply);
    return false;
  }
  reply = new char[static_cast<size_t>(out.reply_len) + 1];
  memcpy(reply, out.reply, static_cast<size_t>(out.reply_len));
  reply[out.reply_len] = '\0';
  length = out.reply_len;
  free(out.reply);
  return true;
}

void CDecisionService::Download(const tipo_params &params, int &size, char *buffer) {
  bajarContenido(params, size, buffer);
}

bool CDecisionService::AllowDownload() {
  return g_AllowUnloading.AllowUnloading();
}

std::string CDecisionService::DefaultLanguage() {
  return g_Config.GetDefLang();
}

bool CDecisionService::AliasActive() {
  return g_CacheUserAlias.GetActive();
}

void CDecisionService::Alias(const char *user, char *out, int size) {
  g_CacheUserAlias.GetUserAlias(user, g_LDAPServers, out, size);
}

namespace {
std::atomic<IRequestDecisions *> g_decisions{nullptr};
}  // namespace

void SetRequestDecisions(IRequestDecisions *decisions) {
  g_decisions.store(decisions, std::memory_order_release);
}

IRequestDecisions *RequestDecisions() {
  return g_decisions.load(std::memory_order_acquire);
}

IRequestDecisions &RegisteredDecisions() {
  return *RequestDecisions();
}

}  // namespace klv::service

using klv::service::ReadHead;

void CheckFirstPackage(const char *bytes, int length, bool &text, int &status, int &contentLength) {
  if (length < 0 || !bytes) length = 0;
  if (length == 0) {
    // No head (the URL checks that come without one): what reading an empty one gives.
    text = false;
    contentLength = g_Config.Current().average_request_size;
    return;
  }
  std::string copy(bytes ? bytes : "", static_cast<size_t>(length));
  for (char &c : copy)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  ReadHead(copy.c_str(), text, status, contentLength);
}

void CheckFirstPackageLight(const char *bytes, int length, bool &text, int &status,
                            int &contentLength) {
  if (length < 0 || !bytes) length = 0;
  if (length > 4095) length = 4095;
  std::string copy(bytes ? bytes : "", static_cast<size_t>(length));
  ReadHead(copy.c_str(), text, status, contentLength);
}
