/*
 * Lists, orders, creates, edits and deletes the agents kept in g_DCServers and etc/dcserver.conf.
 * The forms fill the "DCserver" template with a script block of the agent's host, port and id, and
 * the list page builds option rows from g_DCServers. Every saved change goes through ChangeAgents.
 * It rebuilds a staged list from copies of the agents in force, applies the change, writes
 * dcserver.conf and only then applies the same change to g_DCServers. Deleting or saving an agent
 * then also clears g_Authen and resets the agents' timers.
 */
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
  // The 1,000-character cap leaves room for the key on a line of at most 1,024 characters; '#' is
  // refused.
  return IsStorableValue(text, "#", 1000);
}

// The getter is called twice: first with null for the length, then into a buffer one larger for
// the terminator; a length of 0 or less gives the empty string.
std::string Text(const CDCServer &s, int (CDCServer::*get)(char *) const) {
  int n = (s.*get)(nullptr);
  if (n <= 0) return "";
  std::vector<char> buf(n + 1);
  (s.*get)(buf.data());
  return buf.data();
}

// The id is sent as both szName and szOldName, so that a save can tell a rename (DCServer differs
// from OldDCServer) from an edit of the same agent.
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
  // Opened before the id is read, so that a refusal can be answered through the same template with
  // RefuseTemplate.
  FILE *file = GetLangAndOpenFile(query, socket, "DCserver", lang, false);
  if (!file) return;
  if (!ReadDecodedField(query, idField, id)) {
    RefuseTemplate(file, socket, lang, "NO_NOMBRE_DCSERVER");
    return;
  }
  // GetDC gives an owned object, or null for an unknown id, which answers NO_DCSERVER.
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

// Makes change (void change(CListDCServer &)) to a staged copy of the agents (a list
// without checkers), writes dcserver.conf from the copy and, only once it is written,
// makes the same change to the agents in force and empties the group cache: a restart
// then reads what the pages show. False when the file could not be written (logged;
// nothing changed).
template <typename Change>
bool ChangeAgents(Change change) {
  // The staged list is filled from GetAt copies until the first null; it has no checkers of its
  // own.
  CListDCServer staged;
  for (int i = 0;; ++i) {
    std::unique_ptr<CDCServer> agent(g_DCServers.GetAt(i));
    if (!agent) break;
    staged.AddDC(*agent);
  }
  change(staged);
  if (!StoreDC(KlvInstallPath("etc/dcserver.conf").c_str(), staged)) return false;
  // change runs twice, so it must do the same to both lists and leave its inputs usable; a false
  // return above leaves g_DCServers untouched.
  change(g_DCServers);
  ResetGroupCache();
  return true;
}

}  // namespace

void DCServers(char *query, int socket, const char *message) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "DCservers", lang);
  if (!file) return;
  char selected[kFieldSize];
  // The selected row is the one whose name equals DCServer exactly.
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
  // Only "Subir" moves the agent up; any other Ordenar moves it down.
  bool up = strcmp(order, "Subir") == 0;
  if (!ChangeAgents([&](CListDCServer &agents) { agents.MoveDC(id, up); }))
    return WriteNotSavedPage(socket, lang);
  DCServers(query, socket, "");
  return true;
}

bool DelDCServer(char *query, int socket) {
  char lang[kFieldSize], id[kFieldSize];
  if (!ReadAgentId(query, socket, lang, id)) return false;
  if (!ChangeAgents([&](CListDCServer &agents) { agents.DelDC(id); }))
    return WriteNotSavedPage(socket, lang);
  // These two run only after dcserver.conf holds the deletion: cached authentications are cleared
  // first, then the agents' timers are reset.
  g_Authen.Clear();
  g_DCServers.ResetTimers();
  DCServers(query, socket, "");
  return true;
}

void ModifyDCServer(char *query, int socket, int nError) {
  AgentForm(query, socket, "DCServer", nError);
}

void NewDCServer(char *query, int socket) {
  char lang[kFieldSize];
  FILE *file = GetLangAndOpenFile(query, socket, "DCserver", lang, false);
  if (!file) return;
  // A fresh name from GetNewDCName, owned here as an array; the form is written before the agent
  // is added.
  std::unique_ptr<char[]> id(g_DCServers.GetNewDCName());
  WriteAgentForm(file, socket, lang, AgentScript(0, "", kDefaultAgentPort, id.get()));
  CDCServer agent;
  agent.SetName(id.get());
  agent.SetPort(kDefaultAgentPort);
  // The new agent enters g_DCServers only, with port 10240 and no host; dcserver.conf gets it with
  // the next ChangeAgents, which copies every agent in force.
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
  // A rename to a name another agent holds shows the form of the old id with nError 5, stores
  // nothing and still returns true.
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
  // ReadNumber's result is narrowed to int.
  record.SetPort(static_cast<int>(ReadNumber(port)));
  // Each list takes a copy of its own: the list in force gives its copy a checker.
  if (!ChangeAgents([&](CListDCServer &agents) {
        CDCServer copy(record);
        agents.ModifyDC(oldId, copy);
      }))
    return WriteNotSavedPage(socket, lang);
  // The form is shown for the new id with nError 1 before the sessions are cleared and the timers
  // reset.
  AgentForm(query, socket, "DCServer", 1);
  g_Authen.Clear();
  g_DCServers.ResetTimers();
  return true;
}
