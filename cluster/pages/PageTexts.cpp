/*
 * Maps a run's language code to one of seven language sets and holds, for each cluster page, a
 * constant table of marker names with one text per set. A page writer picks the set once with
 * PageLanguageSet and uses it to index every row's text array. The position of each text inside a
 * row, not any label, decides which language it serves.
 */
#include "cluster/pages/PageTexts.h"

namespace klv {
namespace cluster {

// Linear search over the seven codes: the index of the first exact match is cast to the enum,
// which works only because kCodes lists the codes in the order of LanguageSet. For example "ita"
// matches at index 2 and gives kIta, while "ITA", "en" or an empty code match nothing and fall
// through to kEng.
LanguageSet PageLanguageSet(const std::string &code) {
  // The array is sized by kLanguageSetCount, so a set added to the enum needs its code added here
  // at the same position.
  static const char *const kCodes[kLanguageSetCount] = {"esp", "por", "ita", "fra",
                                                        "deu", "eus", "eng"};
  for (int set = 0; set < kLanguageSetCount; ++set)
    if (code == kCodes[set]) return static_cast<LanguageSet>(set);
  return kEng;
}

// Rows of the main page: each name is looked up by the template engine as the exact text between
// two '$' signs, and each row gives its seven texts in LanguageSet order. The LANG row repeats the
// codes of kCodes, so a page filled with the set of "fra" writes "fra" back, while any unknown
// code writes "eng". Some literals are split, as in "\xC9" "diter": a hex escape takes every
// following hex digit, so "\xC9diter" would read \xC9d as one escape, out of range for a char;
// ending the literal after the escape stops it.
const MarkerTexts kIndexTexts[] = {
    {"TR_TITULO_INDEX",
     {"Gesti\xF3n En Cluster", "Gest\xE3o em cluster", "Gestione in cluster", "Gestion en cluster",
      "Clustermanagement", "Cluster-kudeaketa", "Working with Clusters"}},
    {"TR_CLUSTERS",
     {"Clusters", "Cluster", "Cluster", "Clusters", "Cluster", "Cluster-a", "Clusters"}},
    {"TR_SERVIDORES",
     {"Servidores", "Servidor", "Server", "Serveurs", "Server", "Zerbitzaria", "Servers"}},
    {"LANG", {"esp", "por", "ita", "fra", "deu", "eus", "eng"}},
    {"HLP_INSERTAR_CLUSTER",
     {"Insertar", "Inserir", "Inserire", "Ins\xE9rer", "Eintragen", "Sartu cluster berria",
      "Insert"}},
    {"HLP_EDITAR_CLUSTER",
     {"Modificar", "Modificar", "Modificare",
      "\xC9"
      "diter",
      "Bearbeiten", "Editatu hautatutako cluster-a", "Edit"}},
    {"HLP_ELIMINAR_CLUSTER",
     {"Eliminar", "Apagar", "Eliminare", "Supprimer", "L\xF6schen", "Ezabatu hautatutako cluster-a",
      "Delete"}},
    {"HLP_INFORME_CLUSTER",
     {"Informe", "Relat\xF3rio", "Rapporto", "Rapport", "Bericht",
      "Ikusi hautatutako cluster-aren txostena", "Report"}},
    {"HLP_CONECTAR_CLUSTER",
     {"Conectar", "Conectar", "Connettere", "Connecter", "Verbinden",
      "Konektatu cluster-aren zerbitzari guztiekin", "Connect"}},
    {"HLP_INSERTAR_SERVIDOR",
     {"Ayuda_insertar", "Criar", "",
      "Cr\xE9"
      "er un serveur pour le cluster s\xE9lectionn\xE9"
      "e",
      "Server im markierten Cluster erstellen", "Sortu zerbitzaria hautatutako cluster-ean",
      "Create server in selected cluster"}},
    {"HLP_EDITAR_SERVIDOR",
     {"Ayuda_editar", "Editar", "",
      "\xC9"
      "diter les donn\xE9"
      "es du serveur s\xE9lectionn\xE9",
      "Daten des markierten Server bearbeiten", "Editatu hautatutako zerbitzariaren datuak",
      "Edit selected server"}},
    {"HLP_ELIMINAR_SERVIDOR",
     {"Eliminar el servidor seleccionado", "Apagar", "Eliminare",
      "Supprimer le serveur s\xE9lectionn\xE9", "Markierten Server l\xF6schen",
      "Ezabatu hautatutako zerbitzaria", "Delete selected server"}},
    {"TR_VOLVER",
     {"Volver", "Eliminar", "Retour", "Retour",
      "Zur\xFC"
      "ck",
      "Ezabatu hautatutako zerbitzaria", "Back"}},
    {"HLP_INFORME_SERVIDOR",
     {"Ver informe de conexiones al servidor seleccionado", "Informe", "Vedi rapporto",
      "Afficher le rapport des connexions au serveur s\xE9lectionn\xE9",
      "Siehe Report der Anschl\xFCsse des markierten Server ",
      "Ikusi hautatutako zerbitzarirako konexioen txostena", "View report of selected server"}},
    {"HLP_CONECTAR_SERVIDOR",
     {"Conectar con el servidor seleccionado", "Conectar", "Collega",
      "Se connecter au serveur s\xE9lectionn\xE9", "Verbindung zum markierten Server herstellen",
      "Konektatu hautatutako zerbitzariarekin", "Connect to selected server"}},
    {"TR_INFO_CLUSTERS",
     {"Desde aqu\xED puede generar la informaci\xF3n relativa a todos los filtros que quiera "
      "manejar. Los filtros est\xE1n agrupados en clusters. Cada cluster es un conjunto de "
      "filtros.",
      "A partir daqui pode gerar a informa\xE7\xE3o relativa a todos os filtros que queira "
      "utilizar. Os filtros est\xE3o agrupados em clusters. Cada cluster \xE9 um conjunto de "
      "filtros.",
      "Da qui \xE8 possibile generare le informazioni relative a tutti filtri che si desidera "
      "gestire. I filtri sono raggruppati in cluster. Ogni cluster \xE8 un insieme di filtri.",
      "Vous pouvez d'ici g\xE9n\xE9rer les informations relatives \xE0 tous les filtres que vous "
      "souhaitez manipuler. Les filtres sont group\xE9s en clusters. Chaque cluster est un "
      "ensemble de filtres.",
      "Von hier aus k\xF6nnen die Daten f\xFCr alle einzusetzenden Filter generiert werden. Die "
      "Filter sind in Cluster gruppiert. Jeder Cluster ist eine Filtergruppe",
      "Maneiatu nahi dituzun iragazki guztiei buruzko informazioa sor dezakezu hemendik. "
      "Iragazkiak cluster-etan taldekatuta daude. Cluster bakoitza iragazki-multzo bat da.",
      "This allows you to edit information about many filters you will be able to configure. "
      "Filters are gathered in clusters. Each cluster is a group of filters."}},
};
// The count comes from the array size, so adding or removing a row needs no other change; it can
// only be computed here, where the array's bound is known, and the header shares it as a variable.
// A namespace-scope const int would have internal linkage, but the extern declaration from
// PageTexts.h, seen earlier, gives it external linkage.
const int kIndexTextsCount = sizeof(kIndexTexts) / sizeof(kIndexTexts[0]);

// Rows of the cluster name form; the LANG row and the ordering rule of kIndexTexts apply here too.
const MarkerTexts kNameClusterTexts[] = {
    {"TR_TITULO_NAME_CLUSTER",
     {"Par\xE1metros del cluster", "Par\xE2metros do cluster", "Parametri del cluster",
      "Param\xE8tres du cluster", "Clusterparameter", "Cluster-aren parametroak",
      "Cluster Parameters"}},
    {"TR_NAME", {"Nombre", "Nome", "Nome", "Nom", "Name", "Izena", "Name"}},
    {"LANG", {"esp", "por", "ita", "fra", "deu", "eus", "eng"}},
    {"HLP_ACEPTAR_NAME",
     {"Aceptar", "Editar", "Accettare", "Accepter", "Clusternamen bearbeiten",
      "Editatu cluster-aren izena", "Accept"}},
    {"HLP_CANCELAR_NAME",
     {"Cancelar", "Cancelar", "Cancellare", "Annuler", "Bearbeitung abbrechen", "Utzi edizioa",
      "Cancel"}},
};
// Counted the same way as kIndexTextsCount.
const int kNameClusterTextsCount = sizeof(kNameClusterTexts) / sizeof(kNameClusterTexts[0]);

// Rows of the server data form. TR_TIPO and TR_PUERTO also appear in kInformTexts; each table
// fills only its own page's marker table, so a name repeated across tables does not clash.
const MarkerTexts kDataServerTexts[] = {
    {"TR_TITULO_DATA_SERVER",
     {"Par\xE1metros del Servidor", "Par\xE2metros do servidor", "Parametri del server",
      "Param\xE8tres du serveur", "Parameter des Server", "Zerbitzariaren parametroak",
      "Server Parameters"}},
    {"TR_ELEMENTO",
     {"Elemento", "Elemento", "Elemento", "\xC9l\xE9ment", "Element", "Elementua", "Element"}},
    {"TR_NOMBRE", {"Nombre", "Nome", "Nome", "Nom", "Name", "Izena", "Name"}},
    {"TR_TIPO", {"Tipo", "Tipo", "Tipo", "Type", "Typ", "Mota", "Type"}},
    {"TR_USUARIO",
     {"Usuario", "Usu\xE1rio", "Utente", "Utilisateur", "User", "Erabiltzailea", "User"}},
    {"TR_PASSWORD",
     {"Password", "Password", "Password", "Mot de passe", "Passwort", "Pasahitza", "Password"}},
    {"TR_PUERTO", {"Puerto", "Porto", "Porta", "Port", "Port", "Ataka", "Port"}},
    {"TR_IP_DIR",
     {"Dir. IP", "Endere\xE7o IP", "Indirizzo IP", "Adresse IP", "IP-Adresse", "IP helbidea",
      "IP Address"}},
    {"HLP_ACEPTAR", {"Aceptar", "Aceitar", "Accettare", "Accepter", "Ok", "Onartu", "Ok"}},
    {"HLP_CANCELAR",
     {"Cancelar", "Cancelar", "Cancellare", "Annuler", "Abbrechen", "Utzi", "Cancel"}},
    {"LANG", {"esp", "por", "ita", "fra", "deu", "eus", "eng"}},
    {"TR_TIPO_CONEXION",
     {"Conexi\xF3n", "Conex\xE3o", "Collegare", "Connexion", "Anschluss", "Konexioa",
      "Connection"}},
    {"TR_PUERTO_SEGURO",
     {"Puerto Https", "Porto Https", "Porta Https", "Port Https", "Https Port", "Https ataka",
      "Https Port"}},
};
// Counted the same way as kIndexTextsCount.
const int kDataServerTextsCount = sizeof(kDataServerTexts) / sizeof(kDataServerTexts[0]);

// Rows of the request report. The splits "\xF5" "es" and "\xFC" "ber" end the escapes before the
// letters e and b, which are hex digits.
const MarkerTexts kInformTexts[] = {
    {"TR_TITULO_INFORM",
     {"Informe", "Informe", "Rapporto", "Rapport", "Report", "Txostena", "Results"}},
    {"TR_INFORME",
     {"INFORME DE PETICIONES HTTP",
      "Informe de peti\xE7\xF5"
      "es http",
      "Rapporto di richieste http", "Rapport des demandes http",
      "Report \xFC"
      "ber http-Anforderungen",
      "Http eskaera-txostena", "HTTP requests report"}},
    {"TR_SERVIDOR",
     {"Servidor", "Servidor", "Server", "Serveur", "Server", "Zerbitzaria", "Server"}},
    {"TR_TIPO", {"Tipo", "Tipo", "Tipo", "Type", "Typ", "Mota", "Type"}},
    {"TR_PUERTO", {"Puerto", "Porto", "Porta", "Port", "Port", "Ataka", "Port"}},
    {"TR_OBJETO", {"Objeto", "Objecto", "Oggetto", "Objet", "Zweck", "Objektua", "Object"}},
    {"TR_ESTADO", {"Estado", "Estado", "Stato", "\xC9tat", "Status", "Egoera", "State"}},
    {"LANG", {"esp", "por", "ita", "fra", "deu", "eus", "eng"}},
};
// Counted the same way as kIndexTextsCount.
const int kInformTextsCount = sizeof(kInformTexts) / sizeof(kInformTexts[0]);

// Rows of the page shown when cluster management is turned off; each long text is a run of
// adjacent literals that the compiler joins into one string per set.
const MarkerTexts kClusterDisabledTexts[] = {
    {"TR_CLUSTER_DISABLED",
     {"Gesti\xF3n en cluster deshabilitada", "Gest\xE3o em cluster desabilitada",
      "Gestione in cluster disabilitata",
      "Gestion en cluster d\xE9sactiv\xE9"
      "e",
      "Clustermanagement deaktiviert", "Cluster-kudeaketa desgaituta",
      "'Working with clusters' disabled"}},
    {"TR_TEXTO_CLUSTER_DISABLED",
     {"La gesti\xF3n en cluster ha sido deshabilitada. Los cambios que introduzca en el filtro "
      "s\xF3lo se aplicar\xE1n a este filtro. Para volver a manejar varios filtros, pulse el icono "
      "'Activar'.",
      "A gesti\xF3n em cluster foi desabilitada. As mudan\xE7"
      "as que introduzir no filtro apenas ser\xE3o aplicadas a este filtro. Para voltar a utilizar "
      "v\xE1rios filtros, pressione o \xED"
      "cone 'Activar'.",
      "La gestione in cluster \xE8 stata disabitata. I cambiamenti che vengono inseriti nel filtro "
      "verranno applicati solo a questo filtro. Per gestire nuovamente vari filtri, fare clic "
      "sull'icona 'Attiva'.",
      "La gestion en cluster a \xE9t\xE9 d\xE9sactiv\xE9"
      "e. Les changements apport\xE9s au filtre ne s'appliqueront qu'\xE0 ce filtre. Pour "
      "manipuler de nouveau plusieurs filtres, cliquez sur l'ic\xF4ne 'Activer'.",
      "Die Clustermanagement wurde deaktiviert. Die in den Filter eingebenenen \xC4nderungen "
      "finden nur auf diesen Filter Anwendung. Um wieder mehrere Filter zu steuern, klicken Sie "
      "auf das Symbol 'Aktivieren'.",
      "Cluster-kudeaketa desgaitu egin da. Iragazkian egiten dituzun aldaketak iragazki honetan "
      "bakarrik aplikatuko dira. Berriro hainbat iragazki maneiatzeko, egin klik 'Aktibatu' "
      "ikonoan.",
      "'Working with clusters' is disabled. All the changes will be applied to current filter. "
      "Click 'Enable' icon to work with several filters."}},
    {"LANG", {"esp", "por", "ita", "fra", "deu", "eus", "eng"}},
};
// Counted the same way as kIndexTextsCount.
const int kClusterDisabledTextsCount =
    sizeof(kClusterDisabledTexts) / sizeof(kClusterDisabledTexts[0]);

}  // namespace cluster
}  // namespace klv
