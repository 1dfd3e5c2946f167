/*
 * Picks fixed texts by language and writes two small pages. GetMessageByLang chooses one of seven
 * message tables by a code the caller passes, while jscriptNavigate chooses its heading table from
 * g_Language. messagePage takes any text. The message tables hold their entries in the same index
 * order, so one index means the same message in each language.
 */
#include "cluster/nodegrid/Messages.h"

#include <string.h>

#include "cluster/nodegrid/NodegridSettings.h"

namespace {

// Index order shared by the message tables: 0 to 3 cluster created, updated, deleted and not
// found; 4 to 7 the same for servers; 8 and 9 the not-found sentences; 10 the multiple request.
// The size is kMessageCount, so a table given fewer entries would hold null pointers at its end.
const char *const mensajes_esp[kMessageCount] = {
    "onload=window.alert(\"Cluster_creado\")",
    "onload=window.alert(\"Cluster_actualizado\")",
    "onload=window.alert(\"Cluster_eliminado\")",
    "onload=window.alert(\"Cluster_no_encontrado\")",
    "onload=window.alert(\"Servidor_creado\")",
    "onload=window.alert(\"Servidor_actualizado\")",
    "onload=window.alert(\"Servidor_eliminado\")",
    "onload=window.alert(\"Servidor_no_encontrado\")",
    "Cluster no encontrado",
    "Servidor no encontrado",
    "Envio multiple realizado",
};
// The table that any unknown code, or a null one, falls back to.
const char *const mensajes_eng[kMessageCount] = {
    "onload=window.alert(\"Cluster_created\")",
    "onload=window.alert(\"Cluster_updated\")",
    "onload=window.alert(\"Cluster_deleted\")",
    "onload=window.alert(\"Cluster_not_found\")",
    "onload=window.alert(\"Server_created\")",
    "onload=window.alert(\"Server_updated\")",
    "onload=window.alert(\"Server_deleted\")",
    "onload=window.alert(\"Server_not_found\")",
    "Cluster not found",
    "Server not found",
    "Multiple requesting done",
};
const char *const mensajes_por[kMessageCount] = {
    "onload=window.alert(\"Cluster_criado\")",
    "onload=window.alert(\"Cluster_actualizado\")",
    "onload=window.alert(\"Cluster_eliminado\")",
    "onload=window.alert(\"Cluster_n\xE3o_encontrado\")",
    "onload=window.alert(\"Servidor_criado\")",
    "onload=window.alert(\"Servidor_actualizado\")",
    "onload=window.alert(\"Servidor_eliminado\")",
    "onload=window.alert(\"Servidor_n\xE3o_encontrado\")",
    "Cluster n\xE3o encontrado",
    "Servidor n\xE3o encontrado",
    "Envio m\xFAltiplo realizado",
};
const char *const mensajes_ita[kMessageCount] = {
    "onload=window.alert(\"Cluster_creato\")",
    "onload=window.alert(\"Cluster_aggiornato\")",
    "onload=window.alert(\"Cluster_eliminato\")",
    "onload=window.alert(\"Cluster_non_trovato\")",
    "onload=window.alert(\"Server_creato\")",
    "onload=window.alert(\"Server_aggiornato\")",
    "onload=window.alert(\"Server_eliminato\")",
    "onload=window.alert(\"Server_non_trovato\")",
    "Cluster non trovato",
    "Server non trovato",
    "Spedizione multipla realizzata",
};
// The literals are split after a hexadecimal escape so that the following "e", itself a
// hexadecimal digit, is not taken into the escape.
const char *const mensajes_fra[kMessageCount] = {
    "onload=window.alert(\"Cluster_cr\xE9\xE9"
    "e\")",
    "onload=window.alert(\"Cluster_actualis\xE9"
    "e\")",
    "onload=window.alert(\"Cluster_supprim\xE9"
    "e\")",
    "onload=window.alert(\"Cluster_introuvable\")",
    "onload=window.alert(\"Cluster_cr\xE9\xE9\")",
    "onload=window.alert(\"Cluster_actualis\xE9\")",
    "onload=window.alert(\"Cluster_supprim\xE9\")",
    "onload=window.alert(\"Cluster_introuvable\")",
    "Cluster introuvable",
    "Serveur introuvable",
    "Envoi multiple effectu\xE9",
};
const char *const mensajes_ger[kMessageCount] = {
    "onload=window.alert(\"Cluster_erstellt\")",
    "onload=window.alert(\"Cluster_aktualisiert\")",
    "onload=window.alert(\"Cluster_gel\xF6scht\")",
    "onload=window.alert(\"Cluster_nicht gefunden\")",
    "onload=window.alert(\"Server_erstellt\")",
    "onload=window.alert(\"Server_aktualisiert\")",
    "onload=window.alert(\"Server_gel\xF6scht\")",
    "onload=window.alert(\"Server_nicht gefunden\")",
    "Cluster nicht gefunden",
    "Server nicht gefunden",
    "Mehrfachsendung ist erfolgt",
};
const char *const mensajes_eus[kMessageCount] = {
    "onload=window.alert(\"Cluster-a_sortua\")",
    "onload=window.alert(\"Cluster-a_eguneratua\")",
    "onload=window.alert(\"Cluster-a_ezabatua\")",
    "onload=window.alert(\"Cluster-a_ez_da aurkitu\")",
    "onload=window.alert(\"Zerbitzaria_sortua\")",
    "onload=window.alert(\"Zerbitzaria_eguneratua\")",
    "onload=window.alert(\"Zerbitzaria_ezabatua\")",
    "onload=window.alert(\"Zerbitzaria_ez_da aurkitu\")",
    "Cluster-a ez da aurkitu",
    "Zerbitzaria ez da aurkitu",
    "Bidalketa anizkoitza egin da",
};

// Headings of the connection test page: accepted (1), no connection (0), other (-7).
const char *const kNavigate_esp[3] = {
    "<h1>Conexi\xF3n Aceptada</h1>",
    "<h1>Error:Conexi\xF3n no realizada</h1>",
    "<h1>Error:Desconocido</h1>",
};
const char *const kNavigate_eng[3] = {
    "<h1>Connection Accepted</h1>",
    "<h1>Error:No Connection</h1>",
    "<h1>Error:Unknown</h1>",
};
const char *const kNavigate_fra[3] = {
    "<h1>Connexion accept\xE9"
    "e</h1>",
    "<h1>Erreur: \xC9"
    "chec de la connexion</h1>",
    "<h1>Erreur:Inconnu</h1>",
};
const char *const kNavigate_ita[3] = {
    "<h1>Connessione accettata</h1>",
    "<h1>Errore: Connessione non realizzata</h1>",
    "<h1>Errore: Sconosciuto</h1>",
};
const char *const kNavigate_por[3] = {
    "<h1>Conex\xE3o aceite</h1>",
    "<h1>Erro: Conex\xE3o n\xE3o realizada</h1>",
    "<h1>Erro: Desconhecido</h1>",
};
const char *const kNavigate_ger[3] = {
    "<h1>Anschluss freigegeben</h1>",
    "<h1>Fehler: Anschluss nicht hergestellt</h1>",
    "<h1>Fehler: Unbekannt</h1>",
};
const char *const kNavigate_eus[3] = {
    "<h1>Konexioa onartuta</h1>",
    "<h1>Errorea: Konexioa ez da egin</h1>",
    "<h1>Errorea: Ezezaguna</h1>",
};
}  // namespace

// An index outside 0 to 10 returns null before any table is read. The codes are distinct, so at
// most one comparison matches; a null lang is treated as an empty code and gets English. Example:
// "deu" gives German, "ger" gives English.
const char *GetMessageByLang(const char *lang, int index) {
  if (index < 0 || index >= kMessageCount) return nullptr;
  const char *code = lang ? lang : "";
  const char *const *table = mensajes_eng;
  if (strcmp(code, "esp") == 0) table = mensajes_esp;
  if (strcmp(code, "por") == 0) table = mensajes_por;
  if (strcmp(code, "ita") == 0) table = mensajes_ita;
  if (strcmp(code, "fra") == 0) table = mensajes_fra;
  if (strcmp(code, "deu") == 0) table = mensajes_ger;
  if (strcmp(code, "eus") == 0) table = mensajes_eus;
  return table[index];
}

// Reads g_Language rather than a parameter, so that must be set first; the codes match those of
// GetMessageByLang.
void jscriptNavigate(int code, FILE *out) {
  const char *const *headings = kNavigate_eng;
  if (g_Language == "esp") headings = kNavigate_esp;
  if (g_Language == "fra") headings = kNavigate_fra;
  if (g_Language == "ita") headings = kNavigate_ita;
  if (g_Language == "por") headings = kNavigate_por;
  if (g_Language == "deu") headings = kNavigate_ger;
  if (g_Language == "eus") headings = kNavigate_eus;
  fputs("<html>\n<head>\n<META HTTP-EQUIV=\"PRAGMA\" Content=\"NO-CACHE\">\n</head>\n<body>\n",
        out);
  if (code == 1) fputs(headings[0], out);
  if (code == 0) fputs(headings[1], out);
  if (code == -7) fputs(headings[2], out);
  fputs("</body>\n</html>\n", out);
  // In nodegrid, out is the run's page buffer until CopyTo, so the flush reaches the buffer, not
  // the connection.
  fflush(out);
}

// A null text gives an empty alert.
void messagePage(const char *text, FILE *out) {
  fputs(
      "<html>\n<META HTTP-EQUIV=\"PRAGMA\" Content=\"NO-CACHE\">\n"
      "<SCRIPT LANGUAGE=\"JavaScript\">\n",
      out);
  fprintf(out, " alert(\"%s\");\n", text ? text : "");
  fputs(" window.close();\n</SCRIPT>\n</html>\n", out);
  fflush(out);
}
