/*
 * Runs one request of the cluster manager's web interface. RunNodegrid reads the query and the
 * arguments, takes the lock of cluster.conf, loads it, and picks the option, language and selected
 * cluster. CRun::Dispatch then changes the loaded list in memory and writes its page into a
 * CPageBuffer. Afterwards the whole list is stored; for options that wait for members, only the
 * server values the run changed are stored, into the file as reloaded under the lock. The buffered
 * page goes to the connection only after the lock is released, with a history address for runs
 * that changed cluster.conf.
 */
#include "cluster/nodegrid/NodegridProgram.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cluster/model/ClusterConfFile.h"
#include "cluster/model/ClusterConfLock.h"
#include "cluster/model/ClusterManager.h"
#include "cluster/nodegrid/LogFile.h"
#include "cluster/nodegrid/Messages.h"
#include "cluster/nodegrid/NodegridSettings.h"
#include "cluster/nodegrid/QueryString.h"
#include "foundation/text/WebEscape.h"

// The first IPv4 address the host's own name resolves to, as dotted text in a new array that the
// caller frees with delete[]. Null when the name cannot be read or resolved.
char *GetLocalIp() {
  char host[129];
  if (gethostname(host, 128) != 0) return nullptr;
  // gethostname need not terminate a truncated name, so the last byte is set here.
  host[128] = '\0';
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return nullptr;
  char *text = new char[INET_ADDRSTRLEN];
  const sockaddr_in *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  bool ok = inet_ntop(AF_INET, &address->sin_addr, text, INET_ADDRSTRLEN) != nullptr;
  freeaddrinfo(found);
  if (!ok) {
    delete[] text;
    return nullptr;
  }
  return text;
}

namespace klv {
namespace cluster {
namespace {

// The object that option 8 requests on a member to test the connection.
const char kTestObject[] = "/cgi-bin/index?LANG=eng";

// A field present with an empty value still counts; the copy the query reader returns is freed
// here.
bool HasField(const char *name) {
  std::unique_ptr<char[]> value(cgigetval(name, g_QueryString.c_str()));
  return value != nullptr;
}

// Absent and empty both give "", so callers use HasField where the two differ.
std::string Field(const char *name) {
  std::unique_ptr<char[]> value(cgigetval(name, g_QueryString.c_str()));
  return value ? std::string(value.get()) : std::string();
}

// The field for the trace: its value, or "(null)" when absent.
std::string TraceField(const char *name) {
  return HasField(name) ? Field(name) : std::string("(null)");
}

// The option's decimal value as atoi reads it: leading blanks and a sign, the text
// after the digits ignored, no digits 0.
long OptionNumber(const std::string &text) {
  long value = strtol(text.c_str(), nullptr, 10);
  return value;
}

// A request path for the trace: the query without passwords.
std::string TracedPath(const std::string &path) {
  // A path without "?" is returned whole; otherwise the part up to and including the "?" is kept.
  size_t question = path.find('?');
  if (question == std::string::npos) return path;
  return path.substr(0, question + 1) + QueryWithoutPasswords(path.substr(question + 1));
}

// True when the option sends requests to members, which may wait many seconds for
// their answers: the same conditions as in CRun::Dispatch.
bool SendsRequests(long option, const std::string &relayPath, const std::string &putPath) {
  // Must agree with Dispatch: options 12 and 14 send nothing when their paths are missing, so such
  // runs keep the lock throughout.
  switch (option) {
    case 8:
    case 11:
      return true;
    case 12:
      return !relayPath.empty();
    case 14:
      return !putPath.empty() && !g_FichOrigen.empty();
    default:
      return false;
  }
}

// A cluster or server name for an address: every byte but letters, digits and "-._~"
// as %XX, which the query reader decodes.
std::string AddressText(const std::string &text) {
  // Example: "Web A/1" becomes "Web%20A%2F1".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || strchr("-._~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The cluster page that shows the result of a run that changed cluster.conf: the
// browser keeps it in its history in place of the change, so that Back, a reload or a
// page that goes back after its alert never makes the change again. Empty for a run
// that changed nothing.
std::string ResultAddress(long option) {
  std::string main = "/cgi-bin/nodegrid?option=0&lang=" + AddressText(g_Language);
  std::string cluster = "/cgi-bin/nodegrid?option=1&lang=" + AddressText(g_Language) + "&cluster=";
  // Option 3 returns to the renamed or created cluster, 4 and 13 to the main page, and 5 to 7 to
  // the changed cluster. Options that only show a page or send requests get "". Example: option 5
  // in cluster "Web A" with lang "eng" gives
  // "/cgi-bin/nodegrid?option=1&lang=eng&cluster=Web%20A".
  switch (option) {
    case 3:
      return cluster + AddressText(Field(HasField("newName") ? "newName" : "cluster"));
    case 4:
    case 13:
      return main;
    case 5:
    case 6:
    case 7:
      return cluster + AddressText(Field("cluster"));
    default:
      return "";
  }
}

// The run's output gathered in memory (the pages flush as they go), so that an
// administrator's connection that is slow to read never holds the lock of cluster.conf.
// Without memory for it the output goes straight to the connection.
class CPageBuffer {
 public:
  // When open_memstream fails, m_stream is null and Stream hands back the connection instead.
  CPageBuffer() : m_stream(open_memstream(&m_data, &m_size)) {}
  ~CPageBuffer() {
    // Closed before the free, as the stream may still move or update its buffer until it is
    // closed.
    Close();
    free(m_data);
  }
  CPageBuffer(const CPageBuffer &) = delete;
  CPageBuffer &operator=(const CPageBuffer &) = delete;

  FILE *Stream(FILE *out) { return m_stream ? m_stream : out; }
  // The output, with the page's history entry made address (when not empty) by a script
  // before the end of its head.
  void CopyTo(FILE *out, const std::string &address) {
    // m_data and m_size are final only after fclose.
    Close();
    if (!m_data || m_size == 0) return;
    std::string page(m_data, m_size);
    // Only the first "</head>" gets the script; a page without one, such as the alert page, is
    // copied unchanged.
    size_t head = page.find("</head>");
    if (!address.empty() && head != std::string::npos)
      page.insert(head, "<script>history.replaceState(null, '', '" +
                            klv::foundation::ScriptEscape(address) + "');</script>");
    fwrite(page.data(), 1, page.size(), out);
  }

 private:
  void Close() {
    if (m_stream) fclose(m_stream);
    m_stream = nullptr;
  }

  char *m_data = nullptr;  // malloc'd by the stream
  size_t m_size = 0;
  FILE *m_stream;  // after m_data and m_size, which it writes
};

// One nodegrid run over a loaded cluster list.
class CRun {
 public:
  // A null trace makes every Trace call do nothing.
  CRun(CClusterManager &manager, FILE *out, LogFile *trace)
      : m_manager(manager), m_out(out), m_trace(trace) {}

  void Trace(const std::string &text) {
    if (m_trace) m_trace->WriteLogFile(text);
  }
  void Trace(int number) {
    if (m_trace) m_trace->WriteLogFile(number);
  }

  void Dispatch(long option, CCluster *selected, const std::string &relayPath,
                const std::string &putPath, const std::string &relayPage);

 private:
  const char *Message(int index) { return GetMessageByLang(g_Language.c_str(), index); }
  void MainPage(CCluster *cluster, const char *alert) {
    m_manager.writeMainPageFromTemplate(cluster, alert, m_out);
  }
  void CreateOrRenameCluster(CCluster *selected);
  void DeleteCluster();
  void CreateServer(CCluster *selected);
  void ChangeServer(CCluster *selected);
  void DeleteServer(CCluster *selected);
  void TestServer(CCluster *selected);
  void ServerForm(CCluster *selected);
  void Report(CCluster *selected);
  void MultipleRequest(CCluster *selected);
  void TraceServerFields(const char *ipField);

  CClusterManager &m_manager;
  FILE *m_out;
  LogFile *m_trace;
};

// The options change only the list in memory; RunNodegrid stores it afterwards. Some paths write
// no page: option 3 without newName, 12 and 14 without their paths, and any number outside 0 to
// 14.
void CRun::Dispatch(long option, CCluster *selected, const std::string &relayPath,
                    const std::string &putPath, const std::string &relayPage) {
  switch (option) {
    case 0:
      Trace("HAY OPCION 0, HAY QUE GENERAR PLANTILLA PRINCIPAL");
      MainPage(m_manager.getFirstCluster(), "");
      Trace("OPCION 0 PROCESADA");
      Trace("PLANTILLA PRINCIPAL GENERADA");
      break;
    case 1:
      Trace("VOY A PROCESAR OPCION 1");
      Trace("cluster");
      Trace(TraceField("cluster"));
      MainPage(selected, "");
      Trace("OPCION 1 PROCESADA");
      break;
    case 2:
      Trace("VOY A PROCESAR OPCION 2");
      // Edit mode depends only on whether a cluster field is present; selected is null when that
      // name is unknown.
      m_manager.writeClusterNamePageFromTemplate(HasField("cluster"), m_out, selected);
      break;
    case 3:
      Trace("VOY A PROCESAR OPCION 3");
      Trace("Nuevo Cluster");
      CreateOrRenameCluster(selected);
      break;
    case 4:
      DeleteCluster();
      break;
    case 5:
      CreateServer(selected);
      TraceServerFields("srvIp");
      break;
    case 6:
      ChangeServer(selected);
      TraceServerFields("newIP");
      break;
    case 7:
      DeleteServer(selected);
      break;
    case 8:
      TestServer(selected);
      break;
    case 9:
      ServerForm(selected);
      break;
    case 10:
      Report(selected);
      break;
    case 11:
      MultipleRequest(selected);
      break;
    case 12:
      if (relayPath.empty()) break;
      Trace("HAY OPCION 12");
      Trace("VOY A MANDAR PETICION:");
      Trace("VOY A MANDAR PETICION:");
      Trace(relayPage);
      Trace("ipMaster");
      Trace(g_IpMaster);
      Trace("peticion:");
      Trace(TracedPath(relayPath));
      // m_out is the page buffer, so the line naming failed members ends up in this run's page.
      m_manager.sendHttpAllClusters(true, relayPath.c_str(), g_IpMaster.c_str(), m_out);
      Trace("PETICIONES MANDADAS A TODOS LOS SERVIDORES MENOS:");
      Trace(g_IpMaster);
      break;
    case 13:
      Trace("HAY OPCION 13");
      Trace("ACTIVAR/DESACTIVAR GESTION EN CLUSTER");
      // Any value other than "1", or none at all, turns cluster management off.
      if (Field("activar") == "1") {
        g_ActivarDesactivar = 1;
        Trace("Nuevo g_ActivarDesactivar");
        Trace(1);
        MainPage(m_manager.getFirstCluster(), "");
      } else {
        g_ActivarDesactivar = 0;
        Trace("GESTION EN CLUSTER DESACTIVADA");
        Trace("Nuevo g_ActivarDesactivar");
        Trace(0);
        m_manager.writeClusterDisabledPageFromTemplate(m_out);
      }
      break;
    case 14:
      if (putPath.empty() || g_FichOrigen.empty()) break;
      Trace("HAY OPCION 14");
      Trace("VOY A MANDAR PETICION PUT:");
      Trace("VOY A MANDAR PETICION PUT:");
      Trace(relayPage);
      m_manager.sendPutHttpAllClusters(true, putPath.c_str(), g_IpMaster.c_str(),
                                       g_FichOrigen.c_str());
      Trace("PETICIONES MANDADAS A TODOS LOS SERVIDORES MENOS:");
      Trace(g_IpMaster);
      break;
    default:
      break;
  }
}

// No cluster field or an unstorable name gives the main page. An unknown name creates that
// cluster, so CreateCluster never doubles a name here; a known one is renamed to newName. Example:
// cluster=A with A present and newName=B renames A to B; cluster=C with no C creates C.
void CRun::CreateOrRenameCluster(CCluster *selected) {
  // A request without the cluster's name, or with a name cluster.conf cannot carry,
  // changes nothing and shows the main page.
  if (!HasField("cluster") || !IsStorableConfValue(Field("cluster"))) {
    MainPage(m_manager.getFirstCluster(), "");
    return;
  }
  if (!selected) {
    CCluster *cluster = m_manager.CreateCluster(Field("cluster"));
    MainPage(cluster, Message(0));
    return;
  }
  if (!HasField("newName")) {
    // No page is written then, so the run's output is empty.
    Trace("ERROR: newclname es vacio en opcion 3");
    return;
  }
  std::string newName = Field("newName");
  if (!IsStorableConfValue(newName)) {
    MainPage(selected, "");
    return;
  }
  selected->rename(newName);
  MainPage(selected, Message(1));
}

void CRun::DeleteCluster() {
  if (!HasField("cluster")) {
    MainPage(m_manager.getFirstCluster(), "");
    return;
  }
  bool deleted = m_manager.deleteCluster(Field("cluster")) == 0;
  MainPage(m_manager.getFirstCluster(), Message(deleted ? 2 : 3));
}

void CRun::CreateServer(CCluster *selected) {
  if (!selected) {
    MainPage(m_manager.getFirstCluster(), Message(3));
    return;
  }
  // All nine fields must be present; otherwise the cluster page is shown again.
  static const char *const kKeys[] = {"srvName", "srvIp",     "srvUser", "srvPass", "srvType",
                                      "srvPort", "srvobject", "metodo",  "conexion"};
  for (const char *key : kKeys) {
    if (!HasField(key)) {
      MainPage(selected, "");
      return;
    }
  }
  std::string name = Field("srvName"), ip = Field("srvIp"), user = Field("srvUser"),
              password = Field("srvPass"), type = Field("srvType"), port = Field("srvPort");
  if (!IsStorableConfValue(name) || !IsStorableConfValue(ip) || !IsStorableConfValue(user) ||
      !IsStorableConfValue(type) || !IsStorableConfValue(port) || password.size() > kMaxConfValue) {
    MainPage(selected, "");
    return;
  }
  // The port field is passed twice, once more as the tunnel port, and state starts as "UNKNOWN".
  selected->crearServidor(name, ip, user, password, type, port, Field("metodo"), "UNKNOWN",
                          Field("srvobject"), port, Field("conexion") == "1");
  MainPage(selected, Message(4));
}

void CRun::ChangeServer(CCluster *selected) {
  if (!selected) {
    MainPage(m_manager.getFirstCluster(), Message(3));
    return;
  }
  if (!HasField("srvOldName")) {
    MainPage(selected, "");
    return;
  }
  CServer *server = selected->findServerByName(Field("srvOldName"));
  if (!server) {
    // An unknown server name shows the first cluster, not the selected one, with the not-found
    // message.
    MainPage(m_manager.getFirstCluster(), Message(7));
    return;
  }
  // Every value is checked before anything of the server changes.
  for (const char *key : {"newIP", "srvName", "srvType", "srvUser", "srvPort"}) {
    if (HasField(key) && !IsStorableConfValue(Field(key))) {
      MainPage(selected, "");
      return;
    }
  }
  if (Field("srvPass").size() > kMaxConfValue) {
    MainPage(selected, "");
    return;
  }
  // Set on every change, so a form without conexion=1 switches the server to the tunnel.
  server->httpflag = Field("conexion") == "1";
  if (HasField("newIP")) server->ip = Field("newIP");
  // The form never shows the stored password: an empty one keeps it.
  if (!Field("srvPass").empty()) server->password = Field("srvPass");
  if (HasField("srvName")) server->name = Field("srvName");
  if (HasField("srvType")) server->type = Field("srvType");
  if (HasField("srvUser")) server->user = Field("srvUser");
  // Port and tunnel port are kept equal, as on creation.
  if (HasField("srvPort")) {
    server->port = Field("srvPort");
    server->portstunnel = Field("srvPort");
  }
  // method and object are not stored, so these last only for the run.
  if (HasField("srvobject")) server->object = Field("srvobject");
  if (HasField("metodo")) server->method = Field("metodo");
  MainPage(selected, Message(5));
}

void CRun::DeleteServer(CCluster *selected) {
  if (!selected) {
    MainPage(m_manager.getFirstCluster(), Message(3));
    return;
  }
  // Deleted only when the server exists and deleteServerByName returns 0; the short-circuit skips
  // the delete otherwise.
  bool deleted = HasField("srvName") && selected->findServerByName(Field("srvName")) &&
                 selected->deleteServerByName(Field("srvName")) == 0;
  MainPage(selected, Message(deleted ? 6 : 7));
}

void CRun::TestServer(CCluster *selected) {
  if (!selected) {
    messagePage(Message(8), m_out);
    return;
  }
  CServer *server = HasField("srvName") ? selected->findServerByName(Field("srvName")) : nullptr;
  if (!server) {
    messagePage(Message(9), m_out);
    return;
  }
  // HttpRequest also sets the server's state, which StoreServerChanges carries into cluster.conf
  // because option 8 sends requests. Code -7 is never given here.
  jscriptNavigate(server->HttpRequest(true, "1", kTestObject) ? 1 : 0, m_out);
}

void CRun::ServerForm(CCluster *selected) {
  if (!selected) {
    messagePage(Message(8), m_out);
    return;
  }
  CStringLista types;
  types.LoadDefaultTypes();
  if (!HasField("srvName")) {
    // Without srvName the form is the empty one for a new server.
    selected->writeSrvPageFromTemplate(false, m_out, &types, selected->getName(), nullptr);
    return;
  }
  CServer *server = selected->findServerByName(Field("srvName"));
  if (!server) {
    messagePage(Message(9), m_out);
    return;
  }
  selected->writeSrvPageFromTemplate(true, m_out, &types, selected->getName(), server);
}

void CRun::Report(CCluster *selected) {
  if (!selected) {
    messagePage(Message(8), m_out);
    return;
  }
  CServer *server = nullptr;
  if (HasField("srvName")) {
    server = selected->findServerByName(Field("srvName"));
    if (!server) {
      messagePage(Message(9), m_out);
      return;
    }
  }
  // server stays null when no srvName is given.
  selected->writeHttpclustplFromTemplate(server, nullptr, m_out);
}

void CRun::MultipleRequest(CCluster *selected) {
  if (!selected) {
    messagePage(Message(8), m_out);
    return;
  }
  CStringLista objects;
  objects.LoadDefaultObjects();
  // The states these requests set reach cluster.conf through StoreServerChanges, as option 11
  // sends.
  selected->SendHttpRequest(true, objects.front().c_str(), g_IpMaster.c_str(), nullptr);
  selected->writeHttpclustplFromTemplate(nullptr, &objects, m_out);
}

// ipField is "srvIp" on creation and "newIP" on change; the password field is never traced. The
// port is traced twice, as the tunnel port takes the same value.
void CRun::TraceServerFields(const char *ipField) {
  Trace("CLUSTER CREADO");
  Trace("Name");
  Trace(TraceField("srvName"));
  Trace("user");
  Trace(TraceField("srvUser"));
  Trace("ip");
  Trace(TraceField(ipField));
  Trace("type");
  Trace(TraceField("srvType"));
  Trace("port");
  Trace(TraceField("srvPort"));
  Trace("portsecure");
  Trace(TraceField("srvPort"));
  Trace("object");
  Trace(TraceField("srvobject"));
  Trace("metodo");
  Trace(TraceField("metodo"));
}

}  // namespace

// Returns 255 for too few arguments, 0 when cluster.conf cannot be read, and 1 otherwise,
// including a missing local address.
int RunNodegrid(int argc, char **argv, FILE *out) {
  std::unique_ptr<char[]> localIp(GetLocalIp());
  g_IpMaster = localIp ? localIp.get() : "";
  int args = argc - 1;
  if (args < 2) {
    fprintf(stderr,
            "usage: nodegrid QUERY INSTALL_DIR [CGI_NAME [LOG_DIR/ [PROXY [PROXY_PORT "
            "[ADMIN_PORT [FILE]]]]]]\n");
    return 255;
  }
  g_QueryString = argv[1];
  // A QUERY_STRING in the environment wins over argv[1].
  if (const char *query = getenv("QUERY_STRING")) g_QueryString = query;
  g_InstallDir = argv[2];
  const char *cgiName = args >= 3 ? argv[3] : nullptr;

  CClusterManager manager;
  std::string confPath = g_InstallDir + "/etc/cluster.conf";
  CClusterConfLock confLock(confPath);
  // Taken before the load, so the list the run starts from is the one it later stores over.
  confLock.Lock();
  // A failed load ends the run with no page and no store; confLock's destructor releases the lock.
  if (!manager.LoadClusters(confPath.c_str())) {
    syslog(LOG_ERR, "NODEGRID: Reading cluster.conf");
    return 0;
  }
  // g_DirLog must be set before the LogFile below opens its file.
  if (args >= 4) g_DirLog = argv[4];
  if (args >= 5) g_Proxy = argv[5];
  if (args >= 6) g_ProxyPort = argv[6];
  if (args >= 7) g_LocalPort = argv[7];
  // The source file is taken only when all eight arguments are given.
  if (args == 8) g_FichOrigen = argv[8];
  std::unique_ptr<LogFile> trace;
  if (args >= 4) trace.reset(new LogFile());
  CPageBuffer page;
  CRun run(manager, page.Stream(out), trace && trace->GetFile() ? trace.get() : nullptr);
  run.Trace("INICIANDO NODEGRID");
  if (g_IpMaster.empty()) {
    run.Trace("ERROR: NO PUEDO SACAR LA IP LOCAL");
    // Without a local address the run ends here: nothing is stored and no page is written.
    return 1;
  }
  run.Trace("LA IP LOCAL ES:");
  run.Trace(g_IpMaster);
  run.Trace("argc");
  run.Trace(argc);
  run.Trace("argv[1]");
  run.Trace(QueryWithoutPasswords(g_QueryString));
  run.Trace("argv[2]");
  run.Trace("argv[3]");
  run.Trace(cgiName ? cgiName : "(null)");
  run.Trace("TODOS LOS CLUSTERS LEIDOS");

  ResetCgiQuery();
  bool hasOption = HasField("option");
  std::string option = Field("option");
  // lang is used first, then LANG, then "esp".
  g_Language = HasField("lang") ? Field("lang") : HasField("LANG") ? Field("LANG") : "esp";
  CCluster *selected = HasField("cluster") ? manager.findCluster(Field("cluster")) : nullptr;

  // A cgiName of "(null)" counts as absent; only the sign of the comparison is traced.
  int comparison = cgiName ? strcmp(cgiName, "(null)") : 0;
  run.Trace("result");
  run.Trace(comparison < 0 ? -1 : comparison > 0 ? 1 : 0);
  std::string relayPath, putPath;
  // Example: cgiName "users" and query "a=1" without an option give option 12 with relayPath
  // "/cgi-bin/users?a=1". With option=14, cgiName is the PUT target instead.
  if (cgiName && comparison != 0) {
    if (!hasOption) {
      hasOption = true;
      option = "12";
      relayPath = std::string("/cgi-bin/") + cgiName + "?" + g_QueryString;
      run.Trace("cgiCall final:");
      run.Trace(TracedPath(relayPath));
    } else if (option == "14") {
      putPath = cgiName;
      run.Trace("File PUT final:");
      run.Trace(putPath);
    }
  }
  run.Trace("VOY A PROCESAR OPCION");
  // A run that waits for members does not hold the lock meanwhile: it keeps the list as
  // loaded, and under the lock again stores what its requests changed into the file as
  // it is then, so that no change stored in between is undone.
  std::unique_ptr<CClusterManager> loaded;
  // The copy is loaded while the lock taken before the first load is still held, so it matches the
  // list the run started from. If it cannot be loaded, nothing of the run is stored.
  bool sends = hasOption && SendsRequests(OptionNumber(option), relayPath, putPath);
  if (sends) {
    loaded.reset(new CClusterManager());
    if (!loaded->LoadClusters(confPath.c_str())) loaded.reset();
    confLock.Unlock();
  }
  if (!hasOption) {
    run.Trace("ERROR: LA OPCION NO ES VALIDA (0-13)");
  } else {
    // OptionNumber reads "abc" as 0, so such an option shows the main page.
    run.Dispatch(OptionNumber(option), selected, relayPath, putPath, cgiName ? cgiName : "");
  }
  bool stored = false;
  if (!sends) {
    // Even a run that only showed a page rewrites the file, before the lock is released.
    stored = manager.StoreClusters(confPath.c_str());
  } else if (loaded) {
    confLock.Lock();
    stored = CClusterManager::StoreServerChanges(confPath.c_str(), *loaded, manager);
  }
  // The lock is dropped before CopyTo writes to the connection.
  confLock.Unlock();
  if (!stored) syslog(LOG_ERR, "Error al escribir fichero de configuraci\xF3n\n");
  // A run without an option gets no history address.
  page.CopyTo(out, hasOption ? ResultAddress(OptionNumber(option)) : "");
  fflush(out);
  run.Trace("NODEGRID FINALIZADO");
  return 1;
}

}  // namespace cluster
}  // namespace klv
