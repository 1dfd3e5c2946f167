/*
 * Dispatches requests for /cgi-bin/ pages through kPages. Each entry of that table holds a page
 * name, a handler adapter, the action name under which the request is relayed to the cluster
 * members, and flags for pages that only close and pages that act without relaying.
 * SelectRequestedCGI finds the entry by name prefix and runs the handler while a history entry for
 * the page's result address is alive. It then relays the request as it arrived, when the entry has
 * a relay name and the handler returned true. PageChangesSomething answers from the same table,
 * plus two acting pages outside it.
 */
#include "admin/server/PageTable.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "admin/blocking/BlockingPages.h"
#include "admin/config/ConfigPages.h"
#include "admin/identity/AgentPages.h"
#include "admin/identity/AuthenPages.h"
#include "admin/identity/DirectoryPages.h"
#include "admin/pages/MenuPages.h"
#include "admin/profiles/ProfilePages.h"
#include "admin/relay/ClusterRelay.h"
#include "admin/rules/ConditionPages.h"
#include "admin/rules/RulePages.h"
#include "admin/server/ResultPages.h"
#include "admin/server/ServeRequest.h"
#include "admin/skype/SkypePages.h"
#include "admin/system/ReporterPages.h"
#include "admin/system/SystemPages.h"
#include "admin/updates/UpdatePages.h"
#include "admin/urls/UrlPages.h"
#include "admin/usercat/UserCatPages.h"
#include "foundation/text/TextHelpers.h"
#include "web/http/Request.h"
#include "web/pages/HistoryEntry.h"
#include "web/pages/PageOutput.h"

namespace {

using klv::filter::CDecisionTables;

// Runs the nodegrid page with an empty third argument and a null last one; returning false keeps
// SelectRequestedCGI from relaying it.
bool RunNodegridPage(char *query, int socket, CDecisionTables &) {
  CGINodegrid(query, socket, "", nullptr);
  return false;
}

// Adapters from the pages' own signatures to the table's: display pages (with the empty
// message, or 0 as their outcome code) relay nothing; a change page taking a message
// returns whether the members get the request too. The pages of the decision tables
// take them (the ...T forms).
template <void (*Page)(char *, int)>
bool Show(char *query, int socket, CDecisionTables &) {
  Page(query, socket);
  return false;
}
template <void (*Page)(char *, int, CDecisionTables &)>
bool ShowT(char *query, int socket, CDecisionTables &tables) {
  Page(query, socket, tables);
  return false;
}
template <void (*Page)(char *, int, const char *)>
bool ShowWithMessage(char *query, int socket, CDecisionTables &) {
  Page(query, socket, "");
  return false;
}
template <void (*Page)(char *, int, const char *, CDecisionTables &)>
bool ShowWithMessageT(char *query, int socket, CDecisionTables &tables) {
  Page(query, socket, "", tables);
  return false;
}
template <void (*Page)(char *, int, int)>
bool ShowWithOutcome(char *query, int socket, CDecisionTables &) {
  Page(query, socket, 0);
  return false;
}
template <bool (*Page)(char *, int, const char *)>
bool Change(char *query, int socket, CDecisionTables &) {
  return Page(query, socket, "");
}
// Pages that do not take the tables ignore the third argument; their own result still decides the
// relaying.
template <bool (*Page)(char *, int)>
bool Plain(char *query, int socket, CDecisionTables &) {
  return Page(query, socket);
}
template <bool (*Page)(char *, int, CDecisionTables &)>
bool ChangeT(char *query, int socket, CDecisionTables &tables) {
  return Page(query, socket, tables);
}
bool WriteConfigPage(char *query, int socket, CDecisionTables &) {
  return WriteConfig(query, socket);
}

// sizeof kCgiBin is 10 with the terminator, so sizeof kCgiBin - 1 is the 9 characters of the
// prefix; that length is used both to compare the prefix and to skip it.
const char kCgiBin[] = "/cgi-bin/";

// Handlers left null belong to pages that a later part of the interface adds.
const CPageEntry kPages[] = {
    {"config", ShowWithMessage<Config>, nullptr, false},
    {"EditCatPriority", ShowT<EditCatPriority>, nullptr, false},
    {"lists", nullptr, nullptr, true},
    {"writeconfig", WriteConfigPage, "WriteConfig", false},
    {"servers", nullptr, nullptr, true},
    {"admservers", nullptr, nullptr, true},
    {"reglas", ShowT<Reglas>, nullptr, false},
    {"OrdenarReglas", ChangeT<OrdenarReglas>, "OrdenarReglas", false},
    {"OrdenarCats", ChangeT<OrdenarCats>, "OrdenarCats", false},
    {"BorrarRegla", ChangeT<BorrarRegla>, "BorrarRegla", false},
    {"ModificarRegla", ShowT<ModificarRegla>, nullptr, false},
    {"NuevaRegla", ChangeT<NuevaRegla>, "NuevaRegla", false},
    {"MostrarRenombrarRegla", ShowWithMessage<MostrarRenombrarRegla>, nullptr, false},
    {"RenombrarRegla", ChangeT<RenombrarRegla>, "RenombrarRegla", false},
    {"EditarIPs", ShowWithMessageT<EditarIPs>, nullptr, false},
    {"AgregarIPs", ChangeT<AgregarIPs>, "AgregarIPs", false},
    {"QuitarIPs", ChangeT<QuitarIPs>, "QuitarIPs", false},
    {"EditarCategorias", ShowT<EditarCategorias>, nullptr, false},
    {"ClasificacionURLs", ShowWithMessageT<ClasificacionURLs>, nullptr, false},
    {"GuardarClasificacionURL", ChangeT<GuardarClasificacionURL>, "GuardarClasificacionURL", false},
    {"update", Change<UpdateMan>, "update", false},
    {"Actualizaciones", ShowWithMessage<Actualizaciones>, nullptr, false},
    {"GuardarActualizaciones", Plain<GuardarActualizaciones>, "GuardarActualizaciones", false},
    {"GuardarCategoria", ChangeT<GuardarCategoria>, "GuardarCategoria", false},
    {"EditarDiasHoras", ShowT<EditarDiasHoras>, nullptr, false},
    {"GuardarDia", ChangeT<GuardarDia>, "GuardarDia", false},
    {"AgregarIntervaloHoras", ChangeT<AgregarIntervaloHoras>, "AgregarIntervaloHoras", false},
    {"QuitarIntervaloHoras", ChangeT<QuitarIntervaloHoras>, "QuitarIntervaloHoras", false},
    {"EditarUsuarios", ShowT<EditarUsuarios>, nullptr, false},
    {"AgregarUsuario", ChangeT<AgregarUsuario>, "AgregarUsuario", false},
    {"QuitarUsuario", ChangeT<QuitarUsuario>, "QuitarUsuario", false},
    {"EditarFicheros", ShowT<EditarFicheros>, nullptr, false},
    {"GuardarFichero", ChangeT<GuardarFichero>, "GuardarFichero", false},
    {"EditarHoraMaxima", ShowWithMessageT<EditarHoraMaxima>, nullptr, false},
    {"GuardarHoraMaxima", ChangeT<GuardarHoraMaxima>, "GuardarHoraMaxima", false},
    {"EliminarHoraMaxima", ChangeT<EliminarHoraMaxima>, "EliminarHoraMaxima", false},
    {"block_page", Show<CGIBlockings>, nullptr, false},
    {"unblock_page", Show<CGIUnblockings>, nullptr, false},
    {"blockingwrite", Plain<CGIBlockingsWrite>, "blockingwrite", false},
    {"unblockingwrite", Plain<CGIUnblockingsWrite>, "unblockingwrite", false},
    {"EditarURLsYes", ShowWithMessageT<EditarURLsYes>, nullptr, false},
    {"AgregarURLYes", ChangeT<AgregarURLYes>, "AgregarURLYes", false},
    {"QuitarURLYes", ChangeT<QuitarURLYes>, "QuitarURLYes", false},
    {"EditarURLsNot", ShowWithMessageT<EditarURLsNot>, nullptr, false},
    {"AgregarURLNot", ChangeT<AgregarURLNot>, "AgregarURLNot", false},
    {"QuitarURLNot", ChangeT<QuitarURLNot>, "QuitarURLNot", false},
    {"EditarURLsUsuario", ShowWithMessageT<EditarURLsUsuario>, nullptr, false},
    {"AgregarURLUsuario", ChangeT<AgregarURLUsuario>, "AgregarURLUsuario", false},
    {"QuitarURLUsuario", ChangeT<QuitarURLUsuario>, "QuitarURLUsuario", false},
    {"QuitarAllURLsUsuario", ChangeT<QuitarAllURLsUsuario>, "QuitarAllURLsUsuario", false},
    {"menusup", Show<Menusup>, nullptr, false},
    {"Menu", Show<Menu>, nullptr, false},
    {"EditarGrupos", ShowT<EditarGrupos>, nullptr, false},
    {"AgregarGrupo", ChangeT<AgregarGrupo>, "AgregarGrupo", false},
    {"QuitarGrupo", ChangeT<QuitarGrupo>, "QuitarGrupo", false},
    {"RefrescarGrupos", ShowT<RefrescarGrupos>, nullptr, false, true},
    {"RefrescarUsuarios", ShowT<RefrescarUsuarios>, nullptr, false, true},
    {"RuleAction", ChangeT<RuleAction>, "ruleaction", false},
    {"GuardarLDAP", Plain<GuardarLDAP>, "guardarLDAP", false},
    {"Autenticacion", ShowWithMessage<Autenticacion>, nullptr, false},
    {"GuardarAutenticacion", Plain<GuardarAutenticacion>, "GuardarAutenticacion", false},
    {"BorrarAuthenCache", Plain<BorrarAuthenCache>, "BorrarAuthenCache", false},
    {"LDAPServers", ShowWithMessage<LDAPServers>, nullptr, false},
    {"SortLDAPServer", Plain<SortLDAPServer>, "SortLDAPServer", false},
    {"DelLDAPServer", Plain<DelLDAPServer>, "DelLDAPServer", false},
    {"EditLDAPPassword", Show<EditLDAPPassword>, nullptr, false},
    {"NewLDAPPassword", Show<NewLDAPPassword>, nullptr, false},
    {"SaveLDAPPassword", Plain<SaveLDAPPassword>, "SaveLDAPPassword", false},
    {"ModifyLDAPServer", ShowWithOutcome<ModifyLDAPServer>, nullptr, false},
    {"NewLDAPServer", Show<NewLDAPServer>, nullptr, false, true},
    {"EditProfileUser", ShowWithMessage<EditProfileUser>, nullptr, false},
    {"EditProfileAdmin", ShowWithMessage<EditProfileUser>, nullptr, false},
    {"EditProfile", ShowWithMessage<EditProfile>, nullptr, false},
    {"DeleteProfileUser", Change<DeleteProfileUser>, "DeleteProfileUser", false},
    {"DeleteProfileAdmin", Change<DeleteProfileUser>, "DeleteProfileUser", false},
    {"NewProfileUser", ShowWithMessage<NewProfileUser>, nullptr, false},
    {"NewProfileAdmin", ShowWithMessage<NewProfileUser>, nullptr, false},
    {"SetProfileUser", Change<SetProfileUser>, "SetProfileUser", false},
    {"AddProfileUser", Change<AddProfileUser>, "AddProfileUser", false},
    {"AddUserCat", ChangeT<AddUserCat>, "AddUserCat", false},
    {"DelUserCat", ChangeT<DelUserCat>, "DelUserCat", false},
    {"EditUserCat", ShowWithMessageT<EditUserCat>, nullptr, false},
    {"GetKelvaneTotal", Show<GetKelvaneTotal>, nullptr, false},
    {"nodegrid", RunNodegridPage, nullptr, false, true},
    {"DCServers", ShowWithMessage<DCServers>, nullptr, false},
    {"LaunchReporter", Show<CGILaunchReporter>, nullptr, false},
    {"StoreReporter", Plain<CGIStoreReporter>, "StoreReporter", false},
    {"SortDCServer", Plain<SortDCServer>, "SortDCServer", false},
    {"DelDCServer", Plain<DelDCServer>, "DelDCServer", false},
    {"ModifyDCServer", ShowWithOutcome<ModifyDCServer>, nullptr, false},
    {"NewDCServer", Show<NewDCServer>, nullptr, false, true},
    {"saveDCServer", Plain<SaveDCServer>, "saveDCServer", false},
    {"proxyauth", Plain<CGIProxyAuth>, "proxyauth", false},
    {"sysinfotxt", Show<CGISysInfoTxt>, nullptr, false},
    {"sysinfo", Show<CGISysInfo>, nullptr, false},
    {"resetconf", Show<CGIResetConf>, nullptr, false, true},
    {"RulePreview", ShowT<CGIRulePreview>, nullptr, false},
    {"AdvancedConfiguration", ShowT<CGIAdvancedConfiguration>, nullptr, false, true},
    {"StoreSkypeConf", Plain<CGIStoreSkypeConf>, "StoreSkypeConf", false},
    {"SkypeConf", Show<CGISkypeConf>, nullptr, false},
    {"ViewSkypeCache", Show<CGIViewSkypeCache>, nullptr, false},
    {"SaveSkypeCache", Show<CGISaveSkypeCache>, nullptr, false, true},
    {"ClearSkypeCache", Show<CGIClearSkypeCache>, nullptr, false, true},
    {"SetSkypeCacheEntrie", Show<CGISetSkypeCacheEntrie>, nullptr, false, true},
    {"AdvancedConf", Show<CGIAdvancedConfPage>, nullptr, false},
};

// The entry count is taken from the array itself; the assert below stops the build whenever
// entries are added or removed without changing 105 there.
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];
static_assert(kPageCount == 105, "the page table holds 105 entries");

// The pages outside the table that act: the log flush and the hand-over of a queued block
// answer, which takes it out of the queue.
const char *const kActingOutsideTable[] = {"/cgi-bin/flushlogs", "/cgi-bin/get_queued_stop_page"};

}  // namespace

// The count used with PageEntryAt to walk the table.
int PageEntryCount() {
  return kPageCount;
}

// No bounds check: index must lie from 0 to PageEntryCount() - 1.
const CPageEntry &PageEntryAt(int index) {
  return kPages[index];
}

const CPageEntry *FindPageEntry(const char *path) {
  // A null path, or one not starting with /cgi-bin/ in any case, matches no entry.
  if (!path || strncasecmp(path, kCgiBin, sizeof kCgiBin - 1) != 0) return nullptr;
  const char *name = path + sizeof kCgiBin - 1;
  for (const CPageEntry &e : kPages)
    if (strncasecmp(name, e.name, strlen(e.name)) == 0) return &e;
  return nullptr;
}

bool PageChangesSomething(const char *path) {
  // The two acting pages outside the table are checked first, by case-insensitive prefix, since
  // FindPageEntry would not find them.
  for (const char *p : kActingOutsideTable)
    if (klv::web::StartsWithNoCase(path, p)) return true;
  const CPageEntry *entry = FindPageEntry(path);
  if (!entry) return false;
  // A page counts as changing something when its entry names a relay action or is marked as
  // acting.
  return entry->relay || entry->acts;
}

int SelectRequestedCGI(char *path, char *query, int socket, CDecisionTables &tables) {
  const CPageEntry *entry = FindPageEntry(path);
  // With no entry, a path still under /cgi-bin/ is served as a text page named by the rest of the
  // path and counts as handled (1); any other path gets a 404 and 0.
  if (!entry) {
    if (path && strncasecmp(path, kCgiBin, sizeof kCgiBin - 1) == 0) {
      TextoHtml(query, socket, path + sizeof kCgiBin - 1);
      return 1;
    }
    klv::web::WriteText(socket, kAnswer404);
    return 0;
  }
  // An entry that only closes writes nothing and counts as handled.
  if (entry->closeOnly) return 1;
  // An entry without a handler answers 404, as an unknown path does.
  if (!entry->handler) {
    klv::web::WriteText(socket, kAnswer404);
    return 0;
  }
  // The members get the request as it arrived, whatever the page did with its text.
  std::string received = query ? query : "";
  bool relay;
  {
    klv::web::CHistoryEntry result(klv::admin::ResultAddress(entry->name, received.c_str()));
    // relay is the handler's own verdict; the display adapters always give false.
    relay = entry->handler(query, socket, tables);
  }
  // Relayed only when the entry names a relay action and the handler returned true. The members
  // get that name, which can differ from the page's: DeleteProfileAdmin relays as
  // DeleteProfileUser. &received[0] passes the kept copy as a writable buffer.
  if (entry->relay && relay) CGINodegrid(&received[0], socket, entry->relay, nullptr);
  // Every page found in the table returns 1, whether or not it was relayed.
  return 1;
}
