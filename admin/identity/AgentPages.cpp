#include "admin/identity/AgentPages.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/pages/PageForms.h"
#include "auth/agents/DCServer.h"
#include "auth/agents/DCServerFiles.h"
#include "auth/agents/ListDCServer.h"
#include "auth/sessions/Authen.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "web/http/Request.h"
#include "web/pages/PageOutput.h"

using namespace klv::admin;
using klv::foundation::ScriptEscape;
using namespace klv::web;

namespace {

// The port a new agent gets.
constexpr int kDefaultAgentPort = 10240;

// dcserver.conf is read by the settings parser: '#' would start a comment in a value,
// and a line holds at most 1,024 characters.
bool StorableAgentText(const char *text) {
  return IsStorableValue(text, "#", 1000);
}

std::string Text(const CDCServer &s, int (CDCServer::*get)(char *) const) {
  int n = (s.*get)(nullptr);
  if (n <= 0) return "";
  std::vector<char> buf(n + 1);
  (s.*get)(buf.data());
  return buf.data();
}

std::string AgentScript(int nError, const std::string &host, int port, const std::string &id) {
  return "nError=" + std::to_string(nError) + ";\nszServer = '" + ScriptEscape(host) +
         "';\nnPort = " + std::to_string(port) + ";\nszName = '" + ScriptEscape(id) +
         "';\nszOldName = '" + ScriptEscape(id) + "';\n";
}

void WriteAgentForm(FILE *file, int socket, const char *lang, const std::string &script) {
  MarkerList markers = {{"$INSERT$", script}};
  ServeTemplate(
      file, socket, lang, [&](std::string &line) { ReplaceMarkers(line, markers); }, false);
}

// The agent form of the agent that the field idField names (decoded).
void AgentForm(char *query, int socket, const char *idField, int nError) {
  char lang[kFieldSize], id[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "DCserver", lang, false);
  if (!file) return;
  if (!ReadDecodedField(query, idField, id)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_DCSERVER");
    return;
  }
  std::unique_ptr<CDCServer> agent(g_DCServers.GetDC(id));
  if (!agent) {
    RefuseTemplate(file, socket, lang, "NO_DCSERVER");
    return;
  }
  WriteAgentForm(file, socket, lang,
                 AgentScript(nError, Text(*agent, &CDCServer::GetServer), agent->GetPort(), id));
}

bool ReadAgentId(const char *query, int socket, char *lang, char *id) {
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadDecodedField(query, "DCServer", id)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_DCSERVER");
    return false;
  }
  return true;
}

// Stores the list and empties the group cache; the list's message when the file could
// not be written.
std::string StoreAgents(const char *lang) {
  bool stored = StoreDC(KlvInstallPath("etc/dcserver.conf").c_str(), g_DCServers);
  ResetGroupCache();
  return stored ? "" : AlertMensaje(lang, "DC_INCORRECTA");
}

}  // namespace

void DCServers(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "DCservers", lang);
  if (!file) return;
  char selected[kFieldSize];
  bool haveSelected = ReadField(query, "DCServer", selected);
  auto rows = [&]() {
    std::string out;
    for (int i = 0;; ++i) {
      std::unique_ptr<CDCServer> agent(g_DCServers.GetAt(i));
      if (!agent) break;
      std::string id = Text(*agent, &CDCServer::GetName);
      out += OptionRow(id, haveSelected && id == selected);
    }
    return out;
  };
  MarkerList markers = {{"$MENSAJE$", message ? message : ""}};
  RunPageLoop(file, socket, lang, [&](std::string &line) {
    ReplaceMarkers(line, markers);
    ExpandListMarker(line, {{"$SERVIDORES_DC$", rows}});
  });
}

bool SortDCServer(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize], order[kFieldSize];
  if (!ReadAgentId(query, socket, lang, id)) return false;
  if (!ReadField(query, "Ordenar", order)) {
    WriteCatalogueError(socket, lang, "NO_ACCION_DCSERVER");
    return false;
  }
  g_DCServers.MoveDC(id, strcmp(order, "Subir") == 0);
  std::string message = StoreAgents(lang);
  DCServers(query, socket, message.c_str());
  return true;
}

bool DelDCServer(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize];
  if (!ReadAgentId(query, socket, lang, id)) return false;
  g_DCServers.DelDC(id);
  std::string message = StoreAgents(lang);
  g_Authen.Clear();
  g_DCServers.ResetTimers();
  DCServers(query, socket, message.c_str());
  return true;
}

void ModifyDCServer(char *query, int socket, int nError) {
  AgentForm(query, socket, "DCServer", nError);
}

void NewDCServer(char *query, int socket) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "DCserver", lang, false);
  if (!file) return;
  std::unique_ptr<char[]> id(g_DCServers.GetNewDCName());
  WriteAgentForm(file, socket, lang, AgentScript(0, "", kDefaultAgentPort, id.get()));
  CDCServer agent;
  agent.SetName(id.get());
  agent.SetPort(kDefaultAgentPort);
  g_DCServers.AddDC(agent);
  ResetGroupCache();
}

bool SaveDCServer(char *query, int socket) {
  char lang[kFieldSize], oldId[kFieldSize], id[kFieldSize], host[kFieldSize], port[kFieldSize];
  if (!ReadActionLang(query, socket, lang)) return false;
  if (!ReadDecodedField(query, "OldDCServer", oldId) || !ReadDecodedField(query, "DCServer", id)) {
    WriteCatalogueError(socket, lang, "NO_NOMBRE_DCSERVER");
    return false;
  }
  if (!StorableAgentText(id)) {
    WriteCatalogueRefusal(socket, lang, "NO_NOMBRE_DCSERVER");
    return false;
  }
  if (strcmp(oldId, id) != 0) {
    std::unique_ptr<CDCServer> taken(g_DCServers.GetDC(id));
    if (taken) {
      AgentForm(query, socket, "OldDCServer", 5);
      return true;
    }
  }
  if (!ReadDecodedField(query, "server", host)) {
    WriteCatalogueError(socket, lang, "NO_SERVER_DC");
    return false;
  }
  if (!StorableAgentText(host)) {
    WriteCatalogueRefusal(socket, lang, "NO_SERVER_DC");
    return false;
  }
  if (!ReadField(query, "port", port)) {
    WriteCatalogueError(socket, lang, "NO_PORT_DC");
    return false;
  }
  CDCServer record;
  record.SetName(id);
  record.SetServer(host);
  record.SetPort(static_cast<int>(ReadNumber(port)));
  g_DCServers.ModifyDC(oldId, record);
  bool stored = StoreDC(KlvInstallPath("etc/dcserver.conf").c_str(), g_DCServers);
  AgentForm(query, socket, "DCServer", stored ? 1 : 4);
  ResetGroupCache();
  g_Authen.Clear();
  g_DCServers.ResetTimers();
  return true;
}
