/*
 * Maps a change's entry name to the address of its display page, built from LANG and the listed
 * fields of the change's query. The table is searched in order with an exact, case-sensitive
 * comparison, unlike the page table's case-ignoring prefixes. The entry name must therefore be
 * passed exactly as the table spells it.
 */
#include "admin/server/ResultPages.h"

#include <string.h>

#include "web/http/Request.h"

namespace klv::admin {

namespace {

// A change and the page that shows its result. A field of the list is copied from the
// change's query; "name=value" stands for itself. A change whose result names a thing
// the query does not hold (the name of a new rule, of a new directory server) shows the
// list the thing joined.
struct CResultPage {
  // Entry name of the change page, compared exactly.
  const char *change;
  const char *display;
  // At most three fields; unused slots are null and skipped.
  const char *fields[3];
};

// For example, AgregarURLUsuario copies Categoria and LISTA, and proxyauth adds the fixed
// "accion=0" rather than a copied field.
const CResultPage kResults[] = {
    {"writeconfig", "config", {}},
    {"OrdenarCats", "EditCatPriority", {"NombreCat"}},
    {"OrdenarReglas", "reglas", {"NombreRegla"}},
    {"BorrarRegla", "reglas", {}},
    {"NuevaRegla", "reglas", {}},
    {"RenombrarRegla", "reglas", {}},
    {"RuleAction", "ModificarRegla", {"NombreRegla"}},
    {"AgregarIPs", "EditarIPs", {"NombreRegla"}},
    {"QuitarIPs", "EditarIPs", {"NombreRegla"}},
    {"GuardarCategoria", "EditarCategorias", {"NombreRegla"}},
    {"GuardarDia", "EditarDiasHoras", {"NombreRegla"}},
    {"AgregarIntervaloHoras", "EditarDiasHoras", {"NombreRegla"}},
    {"QuitarIntervaloHoras", "EditarDiasHoras", {"NombreRegla"}},
    {"AgregarUsuario", "EditarUsuarios", {"NombreRegla"}},
    {"QuitarUsuario", "EditarUsuarios", {"NombreRegla"}},
    {"GuardarFichero", "EditarFicheros", {"NombreRegla"}},
    {"GuardarHoraMaxima", "EditarHoraMaxima", {"NombreRegla"}},
    {"EliminarHoraMaxima", "EditarHoraMaxima", {"NombreRegla"}},
    {"AgregarGrupo", "EditarGrupos", {"NombreRegla"}},
    {"QuitarGrupo", "EditarGrupos", {"NombreRegla"}},
    {"GuardarClasificacionURL", "ClasificacionURLs", {}},
    {"AgregarURLYes", "EditarURLsYes", {"NombreRegla"}},
    {"QuitarURLYes", "EditarURLsYes", {"NombreRegla"}},
    {"AgregarURLNot", "EditarURLsNot", {"NombreRegla"}},
    {"QuitarURLNot", "EditarURLsNot", {"NombreRegla"}},
    {"AgregarURLUsuario", "EditarURLsUsuario", {"Categoria", "LISTA"}},
    {"QuitarURLUsuario", "EditarURLsUsuario", {"Categoria", "LISTA"}},
    {"QuitarAllURLsUsuario", "EditarURLsUsuario", {"Categoria", "LISTA"}},
    {"update", "Actualizaciones", {}},
    {"GuardarActualizaciones", "Actualizaciones", {}},
    {"blockingwrite", "block_page", {}},
    {"unblockingwrite", "unblock_page", {}},
    {"GuardarAutenticacion", "Autenticacion", {}},
    {"BorrarAuthenCache", "Autenticacion", {}},
    {"proxyauth", "proxyauth", {"accion=0"}},
    {"GuardarLDAP", "LDAPServers", {"LDAPServer"}},
    {"SortLDAPServer", "LDAPServers", {"LDAPServer"}},
    {"DelLDAPServer", "LDAPServers", {}},
    {"NewLDAPServer", "LDAPServers", {}},
    {"SaveLDAPPassword", "LDAPServers", {"LDAPServer"}},
    {"saveDCServer", "DCServers", {"DCServer"}},
    {"SortDCServer", "DCServers", {"DCServer"}},
    {"DelDCServer", "DCServers", {}},
    {"NewDCServer", "DCServers", {}},
    {"SetProfileUser", "EditProfile", {}},
    {"AddProfileUser", "EditProfile", {}},
    {"DeleteProfileUser", "EditProfile", {}},
    {"DeleteProfileAdmin", "EditProfile", {}},
    {"AddUserCat", "EditUserCat", {}},
    {"DelUserCat", "EditUserCat", {}},
    {"StoreReporter", "LaunchReporter", {}},
    {"StoreSkypeConf", "SkypeConf", {}},
    {"SetSkypeCacheEntrie", "ViewSkypeCache", {}},
    {"ClearSkypeCache", "ViewSkypeCache", {}},
    {"SaveSkypeCache", "ViewSkypeCache", {}},
};

// "name=value" as the query holds it (empty when it lacks the field), or the fixed text.
std::string CopiedField(const char *query, const char *field) {
  // A field spelled with '=' is written as given and never looked up, so "accion=0" stays
  // "accion=0".
  if (strchr(field, '=')) return field;
  char value[1024];
  // Values stay escaped exactly as the query holds them, and at most 1,023 characters long,
  // because GetInput limits them.
  if (!GetInput(query, field, value)) return "";
  return std::string(field) + "=" + value;
}

}  // namespace

// Entry "AgregarIPs" with query "NombreRegla=r1&LANG=es&ip=1" gives
// "/cgi-bin/EditarIPs?LANG=es&NombreRegla=r1". LANG comes first whenever present, and a missing
// field adds nothing. A change with no listed fields and no LANG yields an address ending in "?".
std::string ResultAddress(const char *entryName, const char *query) {
  if (!entryName || !query) return "";
  for (const CResultPage &r : kResults) {
    if (strcmp(r.change, entryName) != 0) continue;
    std::string fields = CopiedField(query, "LANG");
    for (const char *field : r.fields) {
      std::string copied = field ? CopiedField(query, field) : "";
      // '&' goes only between two copied pieces, so an absent LANG leaves no leading '&'.
      if (!copied.empty()) fields += (fields.empty() ? "" : "&") + copied;
    }
    return std::string("/cgi-bin/") + r.display + "?" + fields;
  }
  return "";
}

}  // namespace klv::admin
