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

bool RunNodegridPage(char *query, int socket) {
  CGINodegrid(query, socket, "", nullptr);
  return false;
}

// Adapters from the pages' own signatures to the table's: display pages (with the empty
// message, or 0 as their outcome code) relay nothing; a change page taking a message
// returns whether the members get the request too.
template <void (*Page)(char *, int)>
bool Show(char *query, int socket) {
  Page(query, socket);
  return false;
}
template <void (*Page)(char *, int, const char *)>
bool ShowWithMessage(char *query, int socket) {
  Page(query, socket, "");
  return false;
}
template <void (*Page)(char *, int, int)>
bool ShowWithOutcome(char *query, int socket) {
  Page(query, socket, 0);
  return false;
}
template <bool (*Page)(char *, int, const char *)>
bool Change(char *query, int socket) {
  return Page(query, socket, "");
}
bool WriteConfigPage(char *query, int socket) {
  return WriteConfig(query, socket);
}

const char kCgiBin[] = "/cgi-bin/";

// Handlers left null belong to pages that a later part of the interface adds.
const CPageEntry kPages[] = {
    {"config", ShowWithMessage<Config>, nullptr, false},
    {"EditCatPriority", Show<EditCatPriority>, nullptr, false},
    {"lists", nullptr, nullptr, true},
    {"writeconfig", WriteConfigPage, "WriteConfig", false},
    {"servers", nullptr, nullptr, true},
    {"admservers", nullptr, nullptr, true},
    {"reglas", Show<Reglas>, nullptr, false},
    {"OrdenarReglas", OrdenarReglas, "OrdenarReglas", false},
    {"OrdenarCats", OrdenarCats, "OrdenarCats", false},
    {"BorrarRegla", BorrarRegla, "BorrarRegla", false},
    {"ModificarRegla", Show<ModificarRegla>, nullptr, false},
    {"NuevaRegla", NuevaRegla, "NuevaRegla", false},
    {"MostrarRenombrarRegla", ShowWithMessage<MostrarRenombrarRegla>, nullptr, false},
    {"RenombrarRegla", RenombrarRegla, "RenombrarRegla", false},
    {"EditarIPs", ShowWithMessage<EditarIPs>, nullptr, false},
    {"AgregarIPs", AgregarIPs, "AgregarIPs", false},
    {"QuitarIPs", QuitarIPs, "QuitarIPs", false},
    {"EditarCategorias", Show<EditarCategorias>, nullptr, false},
    {"ClasificacionURLs", ShowWithMessage<ClasificacionURLs>, nullptr, false},
    {"GuardarClasificacionURL", GuardarClasificacionURL, "GuardarClasificacionURL", false},
    {"update", Change<UpdateMan>, "update", false},
    {"Actualizaciones", ShowWithMessage<Actualizaciones>, nullptr, false},
    {"GuardarActualizaciones", GuardarActualizaciones, "GuardarActualizaciones", false},
    {"GuardarCategoria", GuardarCategoria, "GuardarCategoria", false},
    {"EditarDiasHoras", Show<EditarDiasHoras>, nullptr, false},
    {"GuardarDia", GuardarDia, "GuardarDia", false},
    {"AgregarIntervaloHoras", AgregarIntervaloHoras, "AgregarIntervaloHoras", false},
    {"QuitarIntervaloHoras", QuitarIntervaloHoras, "QuitarIntervaloHoras", false},
    {"EditarUsuarios", Show<EditarUsuarios>, nullptr, false},
    {"AgregarUsuario", AgregarUsuario, "AgregarUsuario", false},
    {"QuitarUsuario", QuitarUsuario, "QuitarUsuario", false},
    {"EditarFicheros", Show<EditarFicheros>, nullptr, false},
    {"GuardarFichero", GuardarFichero, "GuardarFichero", false},
    {"EditarHoraMaxima", ShowWithMessage<EditarHoraMaxima>, nullptr, false},
    {"GuardarHoraMaxima", GuardarHoraMaxima, "GuardarHoraMaxima", false},
    {"EliminarHoraMaxima", EliminarHoraMaxima, "EliminarHoraMaxima", false},
    {"block_page", Show<CGIBlockings>, nullptr, false},
    {"unblock_page", Show<CGIUnblockings>, nullptr, false},
    {"blockingwrite", CGIBlockingsWrite, "blockingwrite", false},
    {"unblockingwrite", CGIUnblockingsWrite, "unblockingwrite", false},
    {"EditarURLsYes", ShowWithMessage<EditarURLsYes>, nullptr, false},
    {"AgregarURLYes", AgregarURLYes, "AgregarURLYes", false},
    {"QuitarURLYes", QuitarURLYes, "QuitarURLYes", false},
    {"EditarURLsNot", ShowWithMessage<EditarURLsNot>, nullptr, false},
    {"AgregarURLNot", AgregarURLNot, "AgregarURLNot", false},
    {"QuitarURLNot", QuitarURLNot, "QuitarURLNot", false},
    {"EditarURLsUsuario", ShowWithMessage<EditarURLsUsuario>, nullptr, false},
    {"AgregarURLUsuario", AgregarURLUsuario, "AgregarURLUsuario", false},
    {"QuitarURLUsuario", QuitarURLUsuario, "QuitarURLUsuario", false},
    {"QuitarAllURLsUsuario", QuitarAllURLsUsuario, "QuitarAllURLsUsuario", false},
    {"menusup", Show<Menusup>, nullptr, false},
    {"Menu", Show<Menu>, nullptr, false},
    {"EditarGrupos", Show<EditarGrupos>, nullptr, false},
    {"AgregarGrupo", AgregarGrupo, "AgregarGrupo", false},
    {"QuitarGrupo", QuitarGrupo, "QuitarGrupo", false},
    {"RefrescarGrupos", Show<RefrescarGrupos>, nullptr, false},
    {"RefrescarUsuarios", Show<RefrescarUsuarios>, nullptr, false},
    {"RuleAction", RuleAction, "ruleaction", false},
    {"GuardarLDAP", GuardarLDAP, "guardarLDAP", false},
    {"Autenticacion", ShowWithMessage<Autenticacion>, nullptr, false},
    {"GuardarAutenticacion", GuardarAutenticacion, "GuardarAutenticacion", false},
    {"BorrarAuthenCache", BorrarAuthenCache, "BorrarAuthenCache", false},
    {"LDAPServers", ShowWithMessage<LDAPServers>, nullptr, false},
    {"SortLDAPServer", SortLDAPServer, "SortLDAPServer", false},
    {"DelLDAPServer", DelLDAPServer, "DelLDAPServer", false},
    {"EditLDAPPassword", Show<EditLDAPPassword>, nullptr, false},
    {"NewLDAPPassword", Show<NewLDAPPassword>, nullptr, false},
    {"SaveLDAPPassword", SaveLDAPPassword, "SaveLDAPPassword", false},
    {"ModifyLDAPServer", ShowWithOutcome<ModifyLDAPServer>, nullptr, false},
    {"NewLDAPServer", Show<NewLDAPServer>, nullptr, false},
    {"EditProfileUser", ShowWithMessage<EditProfileUser>, nullptr, false},
    {"EditProfileAdmin", ShowWithMessage<EditProfileUser>, nullptr, false},
    {"EditProfile", ShowWithMessage<EditProfile>, nullptr, false},
    {"DeleteProfileUser", Change<DeleteProfileUser>, "DeleteProfileUser", false},
    {"DeleteProfileAdmin", Change<DeleteProfileUser>, "DeleteProfileUser", false},
    {"NewProfileUser", ShowWithMessage<NewProfileUser>, nullptr, false},
    {"NewProfileAdmin", ShowWithMessage<NewProfileUser>, nullptr, false},
    {"SetProfileUser", Change<SetProfileUser>, "SetProfileUser", false},
    {"AddProfileUser", Change<AddProfileUser>, "AddProfileUser", false},
    {"AddUserCat", AddUserCat, "AddUserCat", false},
    {"DelUserCat", DelUserCat, "DelUserCat", false},
    {"EditUserCat", ShowWithMessage<EditUserCat>, nullptr, false},
    {"GetKelvaneTotal", Show<GetKelvaneTotal>, nullptr, false},
    {"nodegrid", RunNodegridPage, nullptr, false},
    {"DCServers", ShowWithMessage<DCServers>, nullptr, false},
    {"LaunchReporter", Show<CGILaunchReporter>, nullptr, false},
    {"StoreReporter", CGIStoreReporter, "StoreReporter", false},
    {"SortDCServer", SortDCServer, "SortDCServer", false},
    {"DelDCServer", DelDCServer, "DelDCServer", false},
    {"ModifyDCServer", ShowWithOutcome<ModifyDCServer>, nullptr, false},
    {"NewDCServer", Show<NewDCServer>, nullptr, false},
    {"saveDCServer", SaveDCServer, "saveDCServer", false},
    {"proxyauth", CGIProxyAuth, "proxyauth", false},
    {"sysinfotxt", Show<CGISysInfoTxt>, nullptr, false},
    {"sysinfo", Show<CGISysInfo>, nullptr, false},
    {"resetconf", Show<CGIResetConf>, nullptr, false},
    {"RulePreview", Show<CGIRulePreview>, nullptr, false},
    {"AdvancedConfiguration", Show<CGIAdvancedConfiguration>, nullptr, false},
    {"StoreSkypeConf", CGIStoreSkypeConf, "StoreSkypeConf", false},
    {"SkypeConf", Show<CGISkypeConf>, nullptr, false},
    {"ViewSkypeCache", Show<CGIViewSkypeCache>, nullptr, false},
    {"SaveSkypeCache", Show<CGISaveSkypeCache>, nullptr, false},
    {"ClearSkypeCache", Show<CGIClearSkypeCache>, nullptr, false},
    {"SetSkypeCacheEntrie", Show<CGISetSkypeCacheEntrie>, nullptr, false},
    {"AdvancedConf", Show<CGIAdvancedConfPage>, nullptr, false},
};

constexpr int kPageCount = sizeof kPages / sizeof kPages[0];
static_assert(kPageCount == 105, "the page table holds 105 entries");

}  // namespace

int PageEntryCount() {
  return kPageCount;
}

const CPageEntry &PageEntryAt(int index) {
  return kPages[index];
}

const CPageEntry *FindPageEntry(const char *path) {
  if (!path || strncasecmp(path, kCgiBin, sizeof kCgiBin - 1) != 0) return nullptr;
  const char *name = path + sizeof kCgiBin - 1;
  for (const CPageEntry &e : kPages)
    if (strncasecmp(name, e.name, strlen(e.name)) == 0) return &e;
  return nullptr;
}

int SelectRequestedCGI(char *path, char *query, int socket) {
  const CPageEntry *entry = FindPageEntry(path);
  if (!entry) {
    if (path && strncasecmp(path, kCgiBin, sizeof kCgiBin - 1) == 0) {
      TextoHtml(query, socket, path + sizeof kCgiBin - 1);
      return 1;
    }
    klv::web::WriteText(socket, kAnswer404);
    return 0;
  }
  if (entry->closeOnly) return 1;
  if (!entry->handler) {
    klv::web::WriteText(socket, kAnswer404);
    return 0;
  }
  // The members get the request as it arrived, whatever the page did with its text.
  std::string received = query ? query : "";
  bool relay;
  {
    klv::web::CHistoryEntry result(klv::admin::ResultAddress(entry->name, received.c_str()));
    relay = entry->handler(query, socket);
  }
  if (entry->relay && relay) CGINodegrid(&received[0], socket, entry->relay, nullptr);
  return 1;
}
