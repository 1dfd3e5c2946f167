#include "admin/server/PageTable.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "admin/blocking/BlockingPages.h"
#include "admin/pages/PageOutput.h"
#include "admin/profiles/ProfilePages.h"
#include "admin/relay/ClusterRelay.h"
#include "admin/server/Request.h"
#include "admin/skype/SkypePages.h"
#include "admin/system/ReporterPages.h"
#include "admin/system/SystemPages.h"
#include "admin/updates/UpdatePages.h"
#include "admin/usercat/UserCatPages.h"
#include "foundation/text/TextHelpers.h"

namespace {

bool RunNodegridPage(char *query, int socket) {
  CGINodegrid(query, socket, "", nullptr);
  return false;
}

// Adapters from the page operations to the table's handler: a page that only shows
// (Page; Show when it takes a message, given the empty one), and a change page taking a
// message whose result decides the relay (Change).
template <void (*F)(char *, int)>
bool Page(char *query, int socket) {
  F(query, socket);
  return false;
}
template <void (*F)(char *, int, const char *)>
bool Show(char *query, int socket) {
  F(query, socket, "");
  return false;
}
template <bool (*F)(char *, int, const char *)>
bool Change(char *query, int socket) {
  return F(query, socket, "");
}

const char kCgiBin[] = "/cgi-bin/";

// Handlers left null belong to pages that later parts of the interface add.
const CPageEntry kPages[] = {
    {"config", nullptr, nullptr, false},
    {"EditCatPriority", nullptr, nullptr, false},
    {"lists", nullptr, nullptr, true},
    {"writeconfig", nullptr, "WriteConfig", false},
    {"servers", nullptr, nullptr, true},
    {"admservers", nullptr, nullptr, true},
    {"reglas", nullptr, nullptr, false},
    {"OrdenarReglas", nullptr, "OrdenarReglas", false},
    {"OrdenarCats", nullptr, "OrdenarCats", false},
    {"BorrarRegla", nullptr, "BorrarRegla", false},
    {"ModificarRegla", nullptr, nullptr, false},
    {"NuevaRegla", nullptr, "NuevaRegla", false},
    {"MostrarRenombrarRegla", nullptr, nullptr, false},
    {"RenombrarRegla", nullptr, "RenombrarRegla", false},
    {"EditarIPs", nullptr, nullptr, false},
    {"AgregarIPs", nullptr, "AgregarIPs", false},
    {"QuitarIPs", nullptr, "QuitarIPs", false},
    {"EditarCategorias", nullptr, nullptr, false},
    {"ClasificacionURLs", nullptr, nullptr, false},
    {"GuardarClasificacionURL", nullptr, "GuardarClasificacionURL", false},
    {"update", Change<UpdateMan>, "update", false},
    {"Actualizaciones", Show<Actualizaciones>, nullptr, false},
    {"GuardarActualizaciones", GuardarActualizaciones, "GuardarActualizaciones", false},
    {"GuardarCategoria", nullptr, "GuardarCategoria", false},
    {"EditarDiasHoras", nullptr, nullptr, false},
    {"GuardarDia", nullptr, "GuardarDia", false},
    {"AgregarIntervaloHoras", nullptr, "AgregarIntervaloHoras", false},
    {"QuitarIntervaloHoras", nullptr, "QuitarIntervaloHoras", false},
    {"EditarUsuarios", nullptr, nullptr, false},
    {"AgregarUsuario", nullptr, "AgregarUsuario", false},
    {"QuitarUsuario", nullptr, "QuitarUsuario", false},
    {"EditarFicheros", nullptr, nullptr, false},
    {"GuardarFichero", nullptr, "GuardarFichero", false},
    {"EditarHoraMaxima", nullptr, nullptr, false},
    {"GuardarHoraMaxima", nullptr, "GuardarHoraMaxima", false},
    {"EliminarHoraMaxima", nullptr, "EliminarHoraMaxima", false},
    {"block_page", Page<CGIBlockings>, nullptr, false},
    {"unblock_page", Page<CGIUnblockings>, nullptr, false},
    {"blockingwrite", CGIBlockingsWrite, "blockingwrite", false},
    {"unblockingwrite", CGIUnblockingsWrite, "unblockingwrite", false},
    {"EditarURLsYes", nullptr, nullptr, false},
    {"AgregarURLYes", nullptr, "AgregarURLYes", false},
    {"QuitarURLYes", nullptr, "QuitarURLYes", false},
    {"EditarURLsNot", nullptr, nullptr, false},
    {"AgregarURLNot", nullptr, "AgregarURLNot", false},
    {"QuitarURLNot", nullptr, "QuitarURLNot", false},
    {"EditarURLsUsuario", nullptr, nullptr, false},
    {"AgregarURLUsuario", nullptr, "AgregarURLUsuario", false},
    {"QuitarURLUsuario", nullptr, "QuitarURLUsuario", false},
    {"QuitarAllURLsUsuario", nullptr, "QuitarAllURLsUsuario", false},
    {"menusup", Page<Menusup>, nullptr, false},
    {"Menu", Page<Menu>, nullptr, false},
    {"EditarGrupos", nullptr, nullptr, false},
    {"AgregarGrupo", nullptr, "AgregarGrupo", false},
    {"QuitarGrupo", nullptr, "QuitarGrupo", false},
    {"RefrescarGrupos", nullptr, nullptr, false},
    {"RefrescarUsuarios", nullptr, nullptr, false},
    {"RuleAction", nullptr, "ruleaction", false},
    {"GuardarLDAP", nullptr, "guardarLDAP", false},
    {"Autenticacion", nullptr, nullptr, false},
    {"GuardarAutenticacion", nullptr, "GuardarAutenticacion", false},
    {"BorrarAuthenCache", nullptr, "BorrarAuthenCache", false},
    {"LDAPServers", nullptr, nullptr, false},
    {"SortLDAPServer", nullptr, "SortLDAPServer", false},
    {"DelLDAPServer", nullptr, "DelLDAPServer", false},
    {"EditLDAPPassword", nullptr, nullptr, false},
    {"NewLDAPPassword", nullptr, nullptr, false},
    {"SaveLDAPPassword", nullptr, "SaveLDAPPassword", false},
    {"ModifyLDAPServer", nullptr, nullptr, false},
    {"NewLDAPServer", nullptr, nullptr, false},
    {"EditProfileUser", Show<EditProfileUser>, nullptr, false},
    {"EditProfileAdmin", Show<EditProfileUser>, nullptr, false},
    {"EditProfile", Show<EditProfile>, nullptr, false},
    {"DeleteProfileUser", Change<DeleteProfileUser>, "DeleteProfileUser", false},
    {"DeleteProfileAdmin", Change<DeleteProfileUser>, "DeleteProfileUser", false},
    {"NewProfileUser", Show<NewProfileUser>, nullptr, false},
    {"NewProfileAdmin", Show<NewProfileUser>, nullptr, false},
    {"SetProfileUser", Change<SetProfileUser>, "SetProfileUser", false},
    {"AddProfileUser", Change<AddProfileUser>, "AddProfileUser", false},
    {"AddUserCat", AddUserCat, "AddUserCat", false},
    {"DelUserCat", DelUserCat, "DelUserCat", false},
    {"EditUserCat", Show<EditUserCat>, nullptr, false},
    {"GetKelvaneTotal", Page<GetKelvaneTotal>, nullptr, false},
    {"nodegrid", RunNodegridPage, nullptr, false},
    {"DCServers", nullptr, nullptr, false},
    {"LaunchReporter", Page<CGILaunchReporter>, nullptr, false},
    {"StoreReporter", CGIStoreReporter, "StoreReporter", false},
    {"SortDCServer", nullptr, "SortDCServer", false},
    {"DelDCServer", nullptr, "DelDCServer", false},
    {"ModifyDCServer", nullptr, nullptr, false},
    {"NewDCServer", nullptr, nullptr, false},
    {"saveDCServer", nullptr, "saveDCServer", false},
    {"proxyauth", nullptr, "proxyauth", false},
    {"sysinfotxt", Page<CGISysInfoTxt>, nullptr, false},
    {"sysinfo", Page<CGISysInfo>, nullptr, false},
    {"resetconf", Page<CGIResetConf>, nullptr, false},
    {"RulePreview", Page<CGIRulePreview>, nullptr, false},
    {"AdvancedConfiguration", nullptr, nullptr, false},
    {"StoreSkypeConf", CGIStoreSkypeConf, "StoreSkypeConf", false},
    {"SkypeConf", Page<CGISkypeConf>, nullptr, false},
    {"ViewSkypeCache", Page<CGIViewSkypeCache>, nullptr, false},
    {"SaveSkypeCache", Page<CGISaveSkypeCache>, nullptr, false},
    {"ClearSkypeCache", Page<CGIClearSkypeCache>, nullptr, false},
    {"SetSkypeCacheEntrie", Page<CGISetSkypeCacheEntrie>, nullptr, false},
    {"AdvancedConf", Page<CGIAdvancedConfPage>, nullptr, false},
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
    klv::admin::WriteText(socket, kAnswer404);
    return 0;
  }
  if (entry->closeOnly) return 1;
  if (!entry->handler) {
    klv::admin::WriteText(socket, kAnswer404);
    return 0;
  }
  // The members get the request as it arrived, whatever the page did with its text.
  std::string received = query ? query : "";
  entry->handler(query, socket);
  if (entry->relay) CGINodegrid(&received[0], socket, entry->relay, nullptr);
  return 1;
}
