/*
 * Turns one typed command line into one request path for the daemon's administration pages, sends
 * it and judges the answer. RunCommand splits the text into words, looks the first word up in
 * kCommands and calls that entry's builder. The builder checks the parameters, printing usage or
 * an error and returning kNothing when they fail; otherwise it fills a CRequest with a path built
 * through CPath and with the rules Judge applies to the answer. Some builders first read a
 * settings page from the daemon so that fields the command does not set are sent back as they are.
 * saveldap, when it creates a server, sends its save request itself and returns the password
 * request. A path longer than kMaxPath is refused before sending.
 */
#include "cli/commands/Commands.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "cli/commands/CommandChecks.h"
#include "cli/help/Usage.h"

namespace klv {
namespace cli {
namespace {

// The words of one command line: words[0] is the command, words[1..] its parameters.
struct CLine {
  // Filled by Split in typed order; empty only for a blank line, which RunCommand turns away
  // before any builder runs.
  std::vector<std::string> words;
  // The number of parameters, without the command word; it would be -1 for an empty line, but no
  // builder ever sees one.
  int Count() const { return static_cast<int>(words.size()) - 1; }
  // No bounds check: each builder checks Count() before it reads P(i), so i stays within
  // 1..Count().
  const std::string &P(int i) const { return words[static_cast<size_t>(i)]; }
  const std::string &Command() const { return words[0]; }
};

// A request path: "/cgi-bin/<page>?LANG=eng" (or the cluster manager's own start),
// then fields. Values are escaped as a browser form sends them unless added raw.
class CPath {
 public:
  // LANG=eng is always the first field, so every field added later can start with '&';
  // CPath("resetconf").Text() is "/cgi-bin/resetconf?LANG=eng".
  explicit CPath(const char *page) : m_text(std::string("/cgi-bin/") + page + "?LANG=eng") {}
  // The cluster manager's save pages get a lower-case "lang" start. The page constructor runs
  // first and its text is then replaced whole.
  static CPath Nodegrid() {
    CPath path("nodegrid");
    path.m_text = "/cgi-bin/nodegrid?lang=eng";
    return path;
  }
  // Only the value is escaped; the name goes in as given, which matters where a name is built from
  // a typed word (saveurlclas, savecat). Add("cluster", "a b") appends "&cluster=a%20b".
  CPath &Add(const char *name, const std::string &value) {
    m_text += std::string("&") + name + "=" + FormEscape(value);
    return *this;
  }
  // For the fields a page reads without decoding: unblockall sends the two quote characters
  // literally and delhours sends "hh:mm-hh:mm" with its colons unescaped.
  CPath &AddRaw(const char *name, const std::string &value) {
    m_text += std::string("&") + name + "=" + value;
    return *this;
  }
  const std::string &Text() const { return m_text; }

 private:
  std::string m_text;
};

// What a builder hands back besides its outcome.
struct CRequest {
  // Set only by Send; RunCommand checks its length against kMaxPath and passes it to daemon.Get.
  std::string path;
  std::string mustContain;   // the answer must hold this text to count as accepted
  bool ldapOutcome = false;  // an nError of 2, 4 or 5 in the answer is a refusal
  bool printPath = false;    // "peticion: %s" before sending
};

// kNothing: a usage or error message is already printed and nothing goes out. kRequest:
// request.path is ready. kFailed: reading a settings page failed, or saveldap's own first request
// did not succeed; it counts as sent and failed.
enum class Built { kNothing, kRequest, kFailed };

// Every command has this shape: it reads the words, may read pages through the daemon, and fills
// the request only when it returns kRequest.
typedef Built (*Builder)(const CLine &, const CDaemon &, CRequest &);

// Copies the finished text into the request, so each builder can end with a single return
// Send(...).
Built Send(CRequest &request, const CPath &path) {
  request.path = path.Text();
  return Built::kRequest;
}

// The parameter count (and, where allowed, a first parameter "?" asking for help).
bool CountIs(const CLine &line, int count, bool helpWord = false) {
  // The count must match exactly. With helpWord, a first parameter of "?" also prints usage, but
  // only when the command takes parameters: "delrule ?" has Count() 1 and still ends here.
  if (line.Count() != count || (helpWord && count > 0 && line.P(1) == "?")) {
    Usage(line.Command().c_str());
    return false;
  }
  return true;
}

// Same as CountIs for a range of counts; the "?" test needs at least one typed parameter.
bool CountBetween(const CLine &line, int low, int high, bool helpWord = false) {
  if (line.Count() < low || line.Count() > high ||
      (helpWord && line.Count() > 0 && line.P(1) == "?")) {
    Usage(line.Command().c_str());
    return false;
  }
  return true;
}

// Compares exactly and case-sensitively against each allowed word; on no match prints Error(n) for
// the parameter position n.
bool OneOf(const std::string &value, std::initializer_list<const char *> allowed, int n) {
  for (const char *a : allowed)
    if (value == a) return true;
  Error(n);
  return false;
}

// Only the first character is looked at, so "1abc" passes and goes out whole; an empty value
// fails.
bool StartsWith01(const std::string &value, int n) {
  if (!value.empty() && (value[0] == '0' || value[0] == '1')) return true;
  Error(n);
  return false;
}

// The message is printed verbatim, so callers put the newline in it.
bool Number(const std::string &value, const char *message) {
  if (IsNumber(value.c_str())) return true;
  printf("%s", message);
  return false;
}

// IsIpAddress prints its own line on failure, so a bad address shows two messages.
bool Address(const std::string &value) {
  if (IsIpAddress(value.c_str())) return true;
  printf("Error: Typed ip is not a valid one\n");
  return false;
}

// "0" is a number and passes the first check, then fails the second with the notPositive message.
bool NumberAtLeastOne(const std::string &value, const char *notNumber, const char *notPositive) {
  if (!Number(value, notNumber)) return false;
  if (atol(value.c_str()) >= 1) return true;
  printf("%s", notPositive);
  return false;
}

// Settings read from a page for a command that must send them.
bool Unreadable(const char *what) {
  // Always returns false; callers ignore it and return Built::kFailed themselves.
  printf("Error: Unable to read the current %s from the server\n", what);
  return false;
}

// Only a single character 1 to 5 names a profile: "3" gives "Urls_Operator", while "03", "6" and
// "x" give nullptr, which callers report as a parameter error.
const char *ProfileName(const std::string &number) {
  static const char *const kProfiles[] = {"Administrator", "Local_Administrator", "Urls_Operator",
                                          "Reports_operator", "Information_operator"};
  int n = atoi(number.c_str());
  return n >= 1 && n <= 5 && number.size() == 1 ? kProfiles[n - 1] : nullptr;
}

// The time range "hh:mm-hh:mm" as four numbers; prints the range's error.
bool HourInterval(const std::string &text, std::string parts[4]) {
  // Splits at the first ':', the next '-' and the next ':'. For "08:30-17:45" colon1 is 2, dash 5
  // and colon2 8, giving "08", "30", "17" and "45". A missing separator leaves the later parts
  // empty, and then they fail as not numbers.
  size_t colon1 = text.find(':');
  size_t dash = colon1 == std::string::npos ? std::string::npos : text.find('-', colon1 + 1);
  size_t colon2 = dash == std::string::npos ? std::string::npos : text.find(':', dash + 1);
  parts[0] = text.substr(0, colon1);
  parts[1] = colon1 == std::string::npos ? "" : text.substr(colon1 + 1, dash - colon1 - 1);
  parts[2] = dash == std::string::npos ? "" : text.substr(dash + 1, colon2 - dash - 1);
  parts[3] = colon2 == std::string::npos ? "" : text.substr(colon2 + 1);
  static const char *const kMessages[] = {
      "Error: Start hour is not a number\n", "Error: Start minutes is not a number\n",
      "Error: End hour is not a number\n", "Error: End minutes is not a number\n"};
  // Stops at the first part that is not digits and prints that part's own message.
  for (int i = 0; i < 4; ++i)
    if (!Number(parts[i], kMessages[i])) return false;
  int startHour = atoi(parts[0].c_str()), startMinutes = atoi(parts[1].c_str());
  int endHour = atoi(parts[2].c_str()), endMinutes = atoi(parts[3].c_str());
  // Each part has at most two digits. Hours may be 24 and minutes at most 59, reported as Error(2)
  // to Error(5), one per part.
  if (parts[0].size() > 2 || startHour > 24) {
    Error(2);
    return false;
  }
  if (parts[1].size() > 2 || startMinutes > 59) {
    Error(3);
    return false;
  }
  if (parts[2].size() > 2 || endHour > 24) {
    Error(4);
    return false;
  }
  if (parts[3].size() > 2 || endMinutes > 59) {
    Error(5);
    return false;
  }
  // Compares minutes since midnight; 17:45-08:30 gives 510 < 1065 and is refused, while an equal
  // start and end passes.
  if (endHour * 60 + endMinutes < startHour * 60 + startMinutes) {
    printf("Error: 'Start time' must be earlier than 'End time'\n");
    return false;
  }
  return true;
}

// ----- Working with clusters (the cluster manager, through the daemon) -----

Built Cluster(const CLine &l, const CDaemon &, CRequest &r) {
  // Takes only "0" or "1". The path starts with the page constructor's "LANG=eng" rather than
  // Nodegrid()'s start.
  if (!CountIs(l, 1, true) || !OneOf(l.P(1), {"0", "1"}, 1)) return Built::kNothing;
  // This is the only command whose path is printed before sending.
  r.printPath = true;
  // Switched off, the cluster manager answers with the page that says so.
  if (l.P(1) == "0") r.mustContain = "'Working with clusters' is disabled";
  // With "1" no answer text is required, so any answer that Judge does not see as an error page
  // counts as accepted.
  return Send(r, CPath("nodegrid").Add("option", "13").Add("activar", l.P(1)));
}

// Option 3 with only a cluster name creates one. savecluster sends the same option with newName
// added.
Built AddCluster(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  // The answer must carry this alert; any other page, for example a duplicate name answered with a
  // different alert, counts as failed.
  r.mustContain = "window.alert(\"Cluster_created\")";
  return Send(r, CPath::Nodegrid().Add("option", "3").Add("cluster", l.P(1)));
}

Built SaveCluster(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 2)) return Built::kNothing;
  r.mustContain = "window.alert(\"Cluster_updated\")";
  return Send(r,
              CPath::Nodegrid().Add("option", "3").Add("cluster", l.P(1)).Add("newName", l.P(2)));
}

Built DelCluster(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  r.mustContain = "window.alert(\"Cluster_deleted\")";
  return Send(r, CPath::Nodegrid().Add("option", "4").Add("cluster", l.P(1)));
}

// Parameters: name, address, port, connection flag 0/1, user, password, cluster. Only the address,
// port and flag are checked.
Built AddServer(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 7) || !Address(l.P(2)) ||
      !Number(l.P(3), "Error: Server port is not a number\n") || !OneOf(l.P(4), {"0", "1"}, 4))
    return Built::kNothing;
  r.mustContain = "window.alert(\"Server_created\")";
  return Send(r, CPath::Nodegrid()
                     .Add("option", "5")
                     .Add("srvName", l.P(1))
                     .Add("srvType", "Linux")
                     .Add("srvUser", l.P(5))
                     .Add("srvPass", l.P(6))
                     .Add("srvPort", l.P(3))
                     .Add("conexion", l.P(4))
                     .Add("srvobject", "/cgi-bin/index?lang=eng")
                     .Add("metodo", "GET")
                     .Add("cluster", l.P(7))
                     .Add("srvIp", l.P(2)));
}

// Parameters: name, old name, address, port, connection flag, user, password, cluster. The name
// goes as srvName and the old one as srvOldName.
Built SaveServer(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 8) || !Address(l.P(3)) ||
      !Number(l.P(4), "Error: Server port is not a number\n") || !OneOf(l.P(5), {"0", "1"}, 5))
    return Built::kNothing;
  r.mustContain = "window.alert(\"Server_updated\")";
  // The cluster manager takes the new address of an existing server as newIP.
  return Send(r, CPath::Nodegrid()
                     .Add("option", "6")
                     .Add("srvName", l.P(1))
                     .Add("srvType", "Linux")
                     .Add("srvPass", l.P(7))
                     .Add("srvPort", l.P(4))
                     .Add("conexion", l.P(5))
                     .Add("srvUser", l.P(6))
                     .Add("srvobject", "/cgi-bin/index?lang=eng")
                     .Add("metodo", "GET")
                     .Add("cluster", l.P(8))
                     .Add("newIP", l.P(3))
                     .Add("srvOldName", l.P(2)));
}

// The first parameter is the server, the second its cluster.
Built DelServer(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 2)) return Built::kNothing;
  r.mustContain = "window.alert(\"Server_deleted\")";
  return Send(r,
              CPath::Nodegrid().Add("option", "7").Add("cluster", l.P(2)).Add("srvName", l.P(1)));
}

// ----- Configuration, authentication, directory and agent servers -----

Built StoreReporter(const CLine &l, const CDaemon &, CRequest &r) {
  // Address first, then port; a failed address check keeps the port from being checked or
  // reported.
  if (!CountIs(l, 2) || !Address(l.P(1)) || !Number(l.P(2), "Error: Server port is not a number\n"))
    return Built::kNothing;
  return Send(r, CPath("StoreReporter").Add("ReporterIp", l.P(1)).Add("ReporterPort", l.P(2)));
}

// True only for exactly length characters, each '0' or '1': "0101010" passes for the seven flags
// of parameter 5, "010101" does not.
bool FlagsText(const std::string &text, size_t length, int n) {
  if (text.size() == length && text.find_first_not_of("01") == std::string::npos) return true;
  Error(n);
  return false;
}

Built SaveConfig(const CLine &l, const CDaemon &daemon, CRequest &r) {
  // The log directory, parameter 3, is the one parameter not checked.
  if (!CountIs(l, 8) || !OneOf(l.P(1), {"Active", "Inactive"}, 1) || !IsUrl(l.P(2), 2) ||
      !OneOf(l.P(4), {"0", "1"}, 4) || !FlagsText(l.P(5), 7, 5) || !OneOf(l.P(6), {"0", "1"}, 6) ||
      !FlagsText(l.P(7), 12, 7) || !OneOf(l.P(8), {"0", "1"}, 8))
    return Built::kNothing;
  // The page also needs the block-page language and the days of logs kept, which the
  // command does not set: they stay as the daemon has them.
  std::string page, language, days;
  // LogDays must read back as digits, otherwise the whole command is dropped as unreadable rather
  // than sending a bad value.
  if (!daemon.ReadPage("/cgi-bin/config?LANG=eng", page) ||
      !ScriptValue(page, "szBlockPageLang", language) || !ScriptValue(page, "LogDays", days) ||
      !IsNumber(days.c_str())) {
    Unreadable("configuration");
    return Built::kFailed;
  }
  // "Active" maps to ON and any other accepted word, which can only be "Inactive", to OFF.
  return Send(r, CPath("WriteConfig")
                     .Add("EstadoFiltro", l.P(1) == "Active" ? "ON" : "OFF")
                     .Add("Administracion", "Propia")
                     .Add("PaginaBloqueo", "URL")
                     .Add("URLBloqueo", l.P(2))
                     .Add("FicheroBloqueo", "Desconocido")
                     .Add("DirectorioLogs", l.P(3))
                     .Add("StopLog", l.P(4))
                     .Add("RequestLog", l.P(6))
                     .Add("StopFormat", l.P(5))
                     .Add("RequestFormat", l.P(7))
                     .Add("CryptStatus", l.P(8))
                     .Add("BloqueoLang", language)
                     .Add("LogDays", days));
}

Built SaveDay(const CLine &l, const CDaemon &, CRequest &r) {
  // A rule name and up to seven day names. Days left out are simply not sent, and naming a day
  // twice adds its field twice.
  if (!CountBetween(l, 1, 8)) return Built::kNothing;
  // Monday is DIA1 and Sunday DIA7.
  static const std::map<std::string, const char *> kFields = {
      {"Monday", "DIA1"}, {"Tuesday", "DIA2"},  {"Wednesday", "DIA3"}, {"Thursday", "DIA4"},
      {"Friday", "DIA5"}, {"Saturday", "DIA6"}, {"Sunday", "DIA7"}};
  CPath path("GuardarDia");
  path.Add("NombreRegla", l.P(1));
  for (int i = 2; i <= l.Count(); ++i) {
    if (!IsDiaSemana(l.P(i).c_str())) {
      printf("Error: At least a parameter is not a valid weed day\n");
      return Built::kNothing;
    }
    // at() relies on IsDiaSemana accepting only the seven keys of kFields; a day it accepted but
    // the map lacked would throw.
    path.Add(kFields.at(l.P(i)), "on");
  }
  return Send(r, path);
}

Built SaveAuthen(const CLine &l, const CDaemon &daemon, CRequest &r) {
  // Parameters: switch (first character 0 or 1), type LDAP or Windows, server (unchecked),
  // expiration time, port.
  if (!CountIs(l, 5) || !StartsWith01(l.P(1), 1) || !OneOf(l.P(2), {"LDAP", "Windows"}, 2) ||
      !Number(l.P(4), "Error: Expiration time is not a number\n") ||
      !Number(l.P(5), "Error: Server port is not a number\n"))
    return Built::kNothing;
  // The page sets every identification setting at once: those the command does not give
  // are sent as the daemon has them.
  std::string page;
  std::string alias, aliasTimeout, certs, hashField, userSearch;
  // Any one of the five fields missing from the page stops the command, since the save page takes
  // them all together.
  if (!daemon.ReadPage("/cgi-bin/Autenticacion?LANG=eng", page) ||
      !FormValue(page, "UserAlias", alias) || !FormValue(page, "UserAliasTimeout", aliasTimeout) ||
      !FormValue(page, "ClientCerts", certs) ||
      !FormValue(page, "ClientCertsHashField", hashField) ||
      !FormValue(page, "UserSearch", userSearch)) {
    Unreadable("authentication settings");
    return Built::kFailed;
  }
  return Send(r, CPath("GuardarAutenticacion")
                     .Add("Autenticacion", l.P(1))
                     .Add("TipoAutenticacion", l.P(2) == "LDAP" ? "1" : "2")
                     .Add("UserAlias", alias)
                     .Add("server", l.P(3))
                     .Add("port", l.P(5))
                     .Add("time", l.P(4))
                     .Add("UserAliasTimeout", aliasTimeout)
                     .Add("ClientCerts", certs)
                     .Add("ClientCertsHashField", hashField)
                     .Add("UserSearch", userSearch));
}

// For the commands that take no parameters and send only the page's LANG field.
Built NoFields(const char *page, const CLine &l, CRequest &r) {
  if (!CountIs(l, 0)) return Built::kNothing;
  return Send(r, CPath(page));
}

Built DelAuthenCache(const CLine &l, const CDaemon &, CRequest &r) {
  return NoFields("BorrarAuthenCache", l, r);
}

Built ResetConf(const CLine &l, const CDaemon &, CRequest &r) {
  return NoFields("resetconf", l, r);
}

// The error for a wrong word is reported as parameter 1, which is where all three sort commands
// take it.
bool SortWord(const std::string &word, std::string &sent) {
  if (!OneOf(word, {"Up", "Down"}, 1)) return false;
  sent = word == "Up" ? "Subir" : "Bajar";
  return true;
}

Built SortLdap(const CLine &l, const CDaemon &, CRequest &r) {
  std::string order;
  if (!CountIs(l, 2) || !SortWord(l.P(1), order)) return Built::kNothing;
  return Send(r, CPath("SortLDAPServer").Add("Ordenar", order).Add("LDAPServer", l.P(2)));
}

Built DelLdap(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  return Send(r, CPath("DelLDAPServer").Add("LDAPServer", l.P(1)));
}

// A saveldap parameter: a pair of double quotes stands for an empty value.
std::string LdapValue(const std::string &word) {
  // Lets a typed "\"\"" clear a field, since a word from Split can never be empty.
  return word == "\"\"" ? std::string() : word;
}

// Parameters 1 to 12 are the server's settings, 13 its name, and 14 an optional old name when
// renaming.
Built SaveLdap(const CLine &l, const CDaemon &daemon, CRequest &r) {
  if (!CountBetween(l, 13, 14) || !Number(l.P(2), "Error: Server port is not a number\n"))
    return Built::kNothing;
  // Only the first character of the type is checked to be 0..3; the whole word is sent.
  if (l.P(4).empty() || l.P(4)[0] < '0' || l.P(4)[0] > '3') {
    Error(4);
    return Built::kNothing;
  }
  std::string name = l.P(13);
  bool oldGiven = l.Count() == 14;
  // Without a fourteenth parameter the server is looked up under its own name.
  std::string oldName = oldGiven ? l.P(14) : name;
  // The server form gives the settings the command does not set. A server that does not
  // exist yet (and is not named as the old one) is created through the page that makes a
  // new one; its password is then set through the password page.
  std::string form;
  bool creating = false;
  // A server that reads back through its modify form is changed in place. If that read fails, the
  // server is taken to be new, but only when no old name was typed; the new-server form then
  // supplies szName, which is sent as the old name.
  if (!daemon.ReadPage(CPath("ModifyLDAPServer").Add("LDAPServer", oldName).Text(), form)) {
    if (oldGiven || !daemon.ReadPage(CPath("NewLDAPServer").Text(), form) ||
        !ScriptValue(form, "szName", oldName)) {
      Unreadable("directory server");
      return Built::kFailed;
    }
    creating = true;
  }
  std::string nested, filter, position;
  // These three settings come from whichever form was read and are sent back unchanged.
  if (!ScriptValue(form, "nGroupNestedMembershipLevel", nested) ||
      !ScriptValue(form, "szUserFilterCriterio", filter) || !ScriptValue(form, "nPos", position)) {
    Unreadable("directory server");
    return Built::kFailed;
  }
  CPath save("guardarLDAP");
  save.Add("OldLDAPServer", oldName)
      .Add("LDAPServer", name)
      .Add("server", LdapValue(l.P(1)))
      .Add("port", l.P(2))
      .Add("base", LdapValue(l.P(3)))
      .Add("type", l.P(4))
      .Add("admin", LdapValue(l.P(5)))
      .Add("user_query", LdapValue(l.P(7)))
      .Add("user_name", LdapValue(l.P(8)))
      .Add("user_membership_query", LdapValue(l.P(9)))
      .Add("group_query", LdapValue(l.P(10)))
      .Add("group_name", LdapValue(l.P(11)))
      .Add("group_membership_query", LdapValue(l.P(12)))
      .Add("group_nested_membership_level", nested)
      .Add("user_filter_criterio", filter)
      .Add("user_filter_pos", position);
  // Set before both returns, so Judge checks nError for a plain save and for the password request
  // alike.
  r.ldapOutcome = true;
  // An existing server needs only the one save request, which RunCommand sends and judges.
  if (!creating) return Send(r, save);
  std::string answer, outcome;
  // When creating, the save is sent here, with RunCommand's length limit applied by hand. Without
  // an nError in the answer it counts as done; an nError other than 0 or 1 returns kFailed with no
  // message.
  if (save.Text().size() > kMaxPath || !daemon.GetPage(save.Text(), answer) ||
      (ScriptValue(answer, "nError", outcome) && outcome != "0" && outcome != "1"))
    return Built::kFailed;
  // A new server has no bind password yet: the empty one is the old one.
  return Send(r, CPath("SaveLDAPPassword")
                     .Add("LDAPServer", name)
                     .Add("ldap_passwd0", "")
                     .Add("ldap_passwd1", LdapValue(l.P(6))));
}

Built SortDc(const CLine &l, const CDaemon &, CRequest &r) {
  std::string order;
  if (!CountIs(l, 2) || !SortWord(l.P(1), order)) return Built::kNothing;
  return Send(r, CPath("SortDCServer").Add("Ordenar", order).Add("DCServer", l.P(2)));
}

Built DelDc(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  return Send(r, CPath("DelDCServer").Add("DCServer", l.P(1)));
}

Built SaveDc(const CLine &l, const CDaemon &, CRequest &r) {
  // Parameters: server, port, name and an optional old name, which defaults to the name.
  if (!CountBetween(l, 3, 4) || !Number(l.P(2), "Error: Server port is not a number\n"))
    return Built::kNothing;
  return Send(r, CPath("saveDCServer")
                     .Add("server", l.P(1))
                     .Add("port", l.P(2))
                     .Add("DCServer", l.P(3))
                     .Add("OldDCServer", l.Count() == 4 ? l.P(4) : l.P(3)));
}

// ----- User categories and URL classification -----

Built AddUserCat(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 2)) return Built::kNothing;
  // Both values are sent as typed, escaped only by Add.
  return Send(r, CPath("AddUserCat").Add("cat", l.P(1)).Add("types", l.P(2)));
}

Built DelUserCat(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  return Send(r, CPath("DelUserCat").Add("cat", l.P(1)));
}

Built SaveUrlClas(const CLine &l, const CDaemon &, CRequest &r) {
  // Parameters: URL, category word, and "Yes" or "Not" for whether the URL belongs to that
  // category.
  if (!CountIs(l, 3) || !IsUrl(l.P(1), 1) || !OneOf(l.P(3), {"Yes", "Not"}, 3))
    return Built::kNothing;
  // The page decodes its URL field into a query of numbered ClasURL fields, each
  // decoded again: the URL goes escaped twice.
  std::string urls = "ClasURL0=" + FormEscape(l.P(1));
  std::string category = TranslateCategory(l.P(2));
  CPath path("GuardarClasificacionURL");
  path.Add("URL", urls);
  // The field name is the translated category with _Pertenece or _NoPertenece, and it goes
  // unescaped; the value is the category word as typed.
  path.Add((category + (l.P(3) == "Yes" ? "_Pertenece" : "_NoPertenece")).c_str(), l.P(2));
  return Send(r, path);
}

// Shared by adduserurl and deluserurl: category word, Yes or Not, URL. The list field is sent
// empty and the URL goes in the page's first numbered field.
Built UserUrl(const char *page, const char *numbered, const CLine &l, CRequest &r) {
  if (!CountIs(l, 3) || !OneOf(l.P(2), {"Yes", "Not"}, 2) || !IsUrl(l.P(3), 3))
    return Built::kNothing;
  return Send(r, CPath(page)
                     .Add("Categoria", TranslateCategory(l.P(1)))
                     .Add("LISTA", l.P(2))
                     .Add("URL", "")
                     .Add(numbered, l.P(3)));
}

Built AddUserUrl(const CLine &l, const CDaemon &, CRequest &r) {
  return UserUrl("AgregarURLUsuario", "AgregarURLUsuario0", l, r);
}

Built DelUserUrl(const CLine &l, const CDaemon &, CRequest &r) {
  return UserUrl("QuitarURLUsuario", "QuitarURLUsuario0", l, r);
}

// ----- Filtering rules -----

Built AddRule(const CLine &l, const CDaemon &, CRequest &r) {
  return NoFields("NuevaRegla", l, r);
}

Built SortRules(const CLine &l, const CDaemon &, CRequest &r) {
  std::string order;
  if (!CountIs(l, 2) || !SortWord(l.P(1), order)) return Built::kNothing;
  return Send(r, CPath("OrdenarReglas").Add("Ordenar", order).Add("NombreRegla", l.P(2)));
}

Built DelRule(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  return Send(r, CPath("BorrarRegla").Add("NombreRegla", l.P(1)));
}

Built RenRule(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 2)) return Built::kNothing;
  return Send(r,
              CPath("RenombrarRegla").Add("NombreRegla", l.P(1)).Add("NuevoNombreRegla", l.P(2)));
}

Built AddRulAct(const CLine &l, const CDaemon &, CRequest &r) {
  // Allow is sent as action 0, Deny as 1.
  if (!CountIs(l, 2) || !OneOf(l.P(2), {"Allow", "Deny"}, 2)) return Built::kNothing;
  return Send(
      r,
      CPath("ruleaction").Add("NombreRegla", l.P(1)).Add("action", l.P(2) == "Allow" ? "0" : "1"));
}

Built Block(const CLine &l, const CDaemon &, CRequest &r) {
  // Parameter 1 is checked as a number and then as one of 0, 1, 2, so "3" reports Error(1) while
  // "x" prints the number message. The mail server and address, parameters 8 and 9, are not
  // checked.
  if (!CountIs(l, 9) || !Number(l.P(1), "Error: Blocking type is not a number\n") ||
      !OneOf(l.P(1), {"0", "1", "2"}, 1) ||
      !NumberAtLeastOne(l.P(2), "Error: Control time is not a number\n",
                        "Error: Control time should be greater than 0\n") ||
      !NumberAtLeastOne(l.P(3), "Error: Max Blockings is not a number\n",
                        "Error: Max blockings should be greater than 0\n") ||
      !NumberAtLeastOne(l.P(4), "Error: Blocking time is not a number\n",
                        "Error: Blocking time should be greater than 0\n") ||
      !StartsWith01(l.P(5), 5) || !IsUrl(l.P(6), 6) || !StartsWith01(l.P(7), 7))
    return Built::kNothing;
  return Send(r, CPath("blockingwrite")
                     .Add("blocking_type", l.P(1))
                     .Add("control_time", l.P(2))
                     .Add("max_blockings", l.P(3))
                     .Add("blocking_time", l.P(4))
                     .Add("stop_requests", l.P(5))
                     .Add("stop_url", l.P(6))
                     .Add("send_mail", l.P(7))
                     .Add("mail_server", l.P(8))
                     .Add("mail_address", l.P(9)));
}

Built Unblock(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  // Unblocking type 1 frees the one user named.
  return Send(r, CPath("unblockingwrite").Add("unblocking_type", "1").Add("user", l.P(1)));
}

Built UnblockAll(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 0)) return Built::kNothing;
  // Type 0 with a user field holding two literal quote characters, sent raw so the quotes reach
  // the page unescaped.
  return Send(r, CPath("unblockingwrite").Add("unblocking_type", "0").AddRaw("user", "\"\""));
}

Built AddIps(const CLine &l, const CDaemon &, CRequest &r) {
  // Parameters: rule name, first address, last address; both addresses must pass the same check.
  if (!CountIs(l, 3) || !Address(l.P(2)) || !Address(l.P(3))) return Built::kNothing;
  return Send(
      r,
      CPath("AgregarIPs").Add("NombreRegla", l.P(1)).Add("DesdeIP", l.P(2)).Add("HastaIP", l.P(3)));
}

Built DelIps(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 3) || !Address(l.P(2)) || !Address(l.P(3))) return Built::kNothing;
  // Removal sends the range as one "from-to" value in the IPs field.
  return Send(r, CPath("QuitarIPs").Add("NombreRegla", l.P(1)).Add("IPs", l.P(2) + "-" + l.P(3)));
}

Built AddLimit(const CLine &l, const CDaemon &, CRequest &r) {
  // "?" as the time limit's first parameter, the rule name, prints usage.
  if (!CountIs(l, 2, true) || !Number(l.P(2), "Error: Time limit is not a number\n"))
    return Built::kNothing;
  return Send(r, CPath("GuardarHoraMaxima").Add("NombreRegla", l.P(1)).Add("HoraMaxima", l.P(2)));
}

Built DelLimit(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 1, true)) return Built::kNothing;
  return Send(r, CPath("EliminarHoraMaxima").Add("NombreRegla", l.P(1)));
}

Built SaveCat(const CLine &l, const CDaemon &, CRequest &r) {
  // Takes any number of categories after the rule name; a rule name alone sends no category
  // fields.
  if (l.Count() < 1 || l.P(1) == "?") {
    Usage(l.Command().c_str());
    return Built::kNothing;
  }
  CPath path("GuardarCategoria");
  path.Add("NombreRegla", l.P(1));
  // Each category becomes a field name through TranslateCategory, with "on" as its value and no
  // escaping of the name.
  for (int i = 2; i <= l.Count(); ++i) path.Add(TranslateCategory(l.P(i)).c_str(), "on");
  return Send(r, path);
}

// Shared by the four rule URL commands: rule name and URL. The list field goes empty and the URL
// goes in the numbered field.
Built RuleUrl(const char *page, const char *listField, const char *numbered, const CLine &l,
              CRequest &r) {
  if (!CountIs(l, 2) || !IsUrl(l.P(2), 2)) return Built::kNothing;
  return Send(r, CPath(page).Add("NombreRegla", l.P(1)).Add(listField, "").Add(numbered, l.P(2)));
}

Built AddUrlYes(const CLine &l, const CDaemon &, CRequest &r) {
  return RuleUrl("AgregarURLYes", "URLYes", "AgregarURLYes0", l, r);
}
Built DelUrlYes(const CLine &l, const CDaemon &, CRequest &r) {
  return RuleUrl("QuitarURLYes", "URLYes", "QuitarURLYes0", l, r);
}
Built AddUrlNot(const CLine &l, const CDaemon &, CRequest &r) {
  return RuleUrl("AgregarURLNot", "URLNot", "AgregarURLNot0", l, r);
}
Built DelUrlNot(const CLine &l, const CDaemon &, CRequest &r) {
  return RuleUrl("QuitarURLNot", "URLNot", "QuitarURLNot0", l, r);
}

Built AddUser(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 2)) return Built::kNothing;
  return Send(r, CPath("AgregarUsuario").Add("NombreRegla", l.P(1)).Add("UsuarioNo", l.P(2)));
}

Built DelUser(const CLine &l, const CDaemon &, CRequest &r) {
  if (!CountIs(l, 2)) return Built::kNothing;
  return Send(r, CPath("QuitarUsuario").Add("NombreRegla", l.P(1)).Add("UsuariosSi", l.P(2)));
}

Built AddHours(const CLine &l, const CDaemon &, CRequest &r) {
  std::string parts[4];
  // The range is checked and split by HourInterval; a bad range has already printed its message.
  if (!CountIs(l, 2) || !HourInterval(l.P(2), parts)) return Built::kNothing;
  // The parts go out as typed, so "8:05-17:45" sends HoraInicio "8" and MinutoInicio "05".
  return Send(r, CPath("AgregarIntervaloHoras")
                     .Add("NombreRegla", l.P(1))
                     .Add("HoraInicio", parts[0])
                     .Add("HoraFin", parts[2])
                     .Add("MinutoInicio", parts[1])
                     .Add("MinutoFin", parts[3]));
}

Built DelHours(const CLine &l, const CDaemon &, CRequest &r) {
  std::string parts[4];
  // The range is checked, but the typed text is what gets sent, so it has to be written as the
  // rule file holds it.
  if (!CountIs(l, 2) || !HourInterval(l.P(2), parts)) return Built::kNothing;
  // The window as the rule file holds it: its colons go as they are.
  return Send(r, CPath("QuitarIntervaloHoras").Add("NombreRegla", l.P(1)).AddRaw("Horas", l.P(2)));
}

Built SaveFile(const CLine &l, const CDaemon &, CRequest &r) {
  // A rule name is required; "?" here is taken as a rule name, not a request for help.
  if (l.Count() < 1) {
    Usage(l.Command().c_str());
    return Built::kNothing;
  }
  std::string types;
  // Joins the file types with commas: "savefile r exe zip" sends FicherosSi "exe,zip", and a rule
  // name alone sends an empty list.
  for (int i = 2; i <= l.Count(); ++i) types += (i > 2 ? "," : "") + l.P(i);
  return Send(r, CPath("GuardarFichero").Add("NombreRegla", l.P(1)).Add("FicherosSi", types));
}

Built SaveAct(const CLine &l, const CDaemon &daemon, CRequest &r) {
  // Parameters: frequency, week day, month day, start hour, end hour, retry interval, proxy host
  // (unchecked), proxy port, proxy flag starting with 0 or 1.
  if (!CountIs(l, 9) || !OneOf(l.P(1), {"Daily", "Weekly", "Monthly"}, 1)) return Built::kNothing;
  if (!IsDiaSemana(l.P(2).c_str())) {
    printf("Error: At least a parameter is not a valid weed day\n");
    Usage(l.Command().c_str());
    return Built::kNothing;
  }
  if (!Number(l.P(3), "Error: Day is not a number\n")) return Built::kNothing;
  // A month day is at most 28 and two digits; "29" and "007" give Error(3).
  if (atoi(l.P(3).c_str()) > 28 || l.P(3).size() > 2) {
    Error(3);
    return Built::kNothing;
  }
  // The daemon's update settings take start hours 0 to 23 and end hours 1 to 24 only.
  if (!Number(l.P(4), "Error: Start hour is not a number\n")) return Built::kNothing;
  if (atoi(l.P(4).c_str()) > 23 || l.P(4).size() > 2) {
    Error(4);
    return Built::kNothing;
  }
  if (!Number(l.P(5), "Error: End hour is not a number\n")) return Built::kNothing;
  // End hour 0 is refused, as are values above 24 or longer than two digits.
  if (atoi(l.P(5).c_str()) < 1 || atoi(l.P(5).c_str()) > 24 || l.P(5).size() > 2) {
    Error(5);
    return Built::kNothing;
  }
  if (!Number(l.P(6), "Error: Time interval is not a number\n") ||
      !Number(l.P(8), "Error: Port is not a number\n") || !StartsWith01(l.P(9), 9))
    return Built::kNothing;
  // The sleeps of the update loop and the proxy account are not set by the command: they
  // stay as the daemon has them (an empty password keeps the stored one).
  std::string page, between, none, auth, proxyUser;
  // iHayProxyAuth comes from the page's script and the other three from its form fields; any one
  // missing stops the command.
  if (!daemon.ReadPage("/cgi-bin/Actualizaciones?LANG=eng", page) ||
      !FormValue(page, "lSleepBetweenActions", between) ||
      !FormValue(page, "lSleepNoActions", none) || !ScriptValue(page, "iHayProxyAuth", auth) ||
      !FormValue(page, "ProxyUser", proxyUser)) {
    Unreadable("update settings");
    return Built::kFailed;
  }
  // at() cannot throw here: OneOf has already limited the first parameter to these three words.
  static const std::map<std::string, const char *> kFrequency = {
      {"Daily", "1"}, {"Weekly", "2"}, {"Monthly", "3"}};
  return Send(r, CPath("GuardarActualizaciones")
                     .Add("Frecuencia", kFrequency.at(l.P(1)))
                     .Add("DiaSemana", ShortDay(l.P(2)))
                     .Add("DiaMes", l.P(3))
                     .Add("HoraInicio", l.P(4))
                     .Add("HoraFin", l.P(5))
                     .Add("IntervaloIntentos", l.P(6))
                     .Add("Proxy", l.P(7))
                     .Add("Puerto", l.P(8))
                     .Add("HayProxy", l.P(9))
                     .Add("lSleepBetweenActions", between)
                     .Add("lSleepNoActions", none)
                     .Add("HayProxyAuth", auth)
                     .Add("ProxyUser", proxyUser)
                     .Add("ProxyPass", ""));
}

// ----- Administrators -----

Built AddAdmin(const CLine &l, const CDaemon &, CRequest &r) {
  // Parameters: name, password, enabled flag 0/1, profile number 1 to 5.
  if (!CountIs(l, 4) || !OneOf(l.P(3), {"0", "1"}, 3)) return Built::kNothing;
  const char *profile = ProfileName(l.P(4));
  if (!profile) {
    Error(4);
    return Built::kNothing;
  }
  // The page decodes the name and the password once, for every profile.
  return Send(r, CPath("AddProfileUser")
                     .Add("newuser", l.P(1))
                     .Add("passwd", l.P(2))
                     .Add("enabled", l.P(3))
                     .Add("profile", profile));
}

Built SaveAdmin(const CLine &l, const CDaemon &, CRequest &r) {
  // Parameters: current name, new name, password, enabled flag, profile number.
  if (!CountIs(l, 5) || !OneOf(l.P(4), {"0", "1"}, 4)) return Built::kNothing;
  const char *profile = ProfileName(l.P(5));
  if (!profile) {
    Error(5);
    return Built::kNothing;
  }
  // The page decodes the password once, and twice for the Information_operator profile.
  std::string password = l.P(5) == "5" ? FormEscape(l.P(3)) : l.P(3);
  return Send(r, CPath("SetProfileUser")
                     .Add("user", l.P(1))
                     .Add("newuser", l.P(2))
                     .Add("passwd", password)
                     .Add("enabled", l.P(4))
                     .Add("profile", profile));
}

Built DelAdmin(const CLine &l, const CDaemon &, CRequest &r) {
  // Parameters: user name, then profile number.
  if (!CountIs(l, 2, true)) return Built::kNothing;
  const char *profile = ProfileName(l.P(2));
  if (!profile) {
    Error(2);
    return Built::kNothing;
  }
  return Send(r, CPath("DeleteProfileUser").Add("profile", profile).Add("user", l.P(1)));
}

struct CommandEntry {
  const char *word;
  Builder builder;
};

// Every command word appears once. RunCommand keeps the last match it scans, so the order only
// decides how CommandWords lists the commands.
const CommandEntry kCommands[] = {
    {"cluster", Cluster},         {"addcluster", AddCluster},
    {"savecluster", SaveCluster}, {"delcluster", DelCluster},
    {"addserver", AddServer},     {"saveserver", SaveServer},
    {"delserver", DelServer},     {"storereporter", StoreReporter},
    {"saveconfig", SaveConfig},   {"saveday", SaveDay},
    {"saveauthen", SaveAuthen},   {"delauthencache", DelAuthenCache},
    {"resetconf", ResetConf},     {"sortldap", SortLdap},
    {"delldap", DelLdap},         {"saveldap", SaveLdap},
    {"sortdc", SortDc},           {"deldc", DelDc},
    {"savedc", SaveDc},           {"addusercat", AddUserCat},
    {"delusercat", DelUserCat},   {"saveurlclas", SaveUrlClas},
    {"adduserurl", AddUserUrl},   {"deluserurl", DelUserUrl},
    {"addrule", AddRule},         {"sortrules", SortRules},
    {"delrule", DelRule},         {"renrule", RenRule},
    {"addrulact", AddRulAct},     {"block", Block},
    {"unblock", Unblock},         {"unblockall", UnblockAll},
    {"addips", AddIps},           {"delips", DelIps},
    {"addlimit", AddLimit},       {"dellimit", DelLimit},
    {"savecat", SaveCat},         {"addurlyes", AddUrlYes},
    {"delurlyes", DelUrlYes},     {"adduser", AddUser},
    {"deluser", DelUser},         {"addhours", AddHours},
    {"delhours", DelHours},       {"addurlnot", AddUrlNot},
    {"delurlnot", DelUrlNot},     {"savefile", SaveFile},
    {"saveact", SaveAct},         {"addadmin", AddAdmin},
    {"saveadmin", SaveAdmin},     {"deladmin", DelAdmin},
};

// Only the blank separates words: runs of blanks are skipped, while tabs stay inside a word, and
// there is no quoting, so no parameter can contain a blank. "delrule  r1 " gives {"delrule",
// "r1"}.
CLine Split(const std::string &line) {
  CLine words;
  size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size()) break;
    size_t end = line.find(' ', p);
    if (end == std::string::npos) end = line.size();
    words.words.push_back(line.substr(p, end - p));
    p = end;
  }
  return words;
}

// The outcome of a sent request from the page's answer.
int Judge(const CRequest &request, bool sent, const std::string &answer) {
  // Checked in order: a failed send or an error page, then the required text, then saveldap's
  // nError codes. A request passing all three counts as accepted.
  if (!sent || IsErrorPage(answer)) return kSentAndFailed;
  if (!request.mustContain.empty() && answer.find(request.mustContain) == std::string::npos)
    return kSentAndFailed;
  std::string outcome;
  if (request.ldapOutcome && ScriptValue(answer, "nError", outcome) &&
      (outcome == "2" || outcome == "4" || outcome == "5"))
    return kSentAndFailed;
  return kSentAndAccepted;
}

}  // namespace

const std::vector<std::string> &CommandWords() {
  // Built on the first call from kCommands and kept for the life of the program.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list;
    for (const CommandEntry &entry : kCommands) list.push_back(entry.word);
    return list;
  }();
  return words;
}

// Only the returned code reports the outcome; all messages go to standard output along the way.
int RunCommand(const std::string &text, const CDaemon &daemon) {
  CLine line = Split(text);
  const CommandEntry *command = nullptr;
  if (!line.words.empty())
    for (const CommandEntry &entry : kCommands)
      if (line.Command() == entry.word) command = &entry;
  // An empty line and an unknown word both print the general usage and send nothing.
  if (!command) {
    Usage(nullptr);
    return kNothingSent;
  }
  CRequest request;
  Built built = command->builder(line, daemon, request);
  if (built == Built::kNothing) return kNothingSent;
  if (built == Built::kFailed) return kSentAndFailed;
  // Checked after the builder, so a saveldap that creates a server has already sent its save by
  // the time its password path is measured here.
  if (request.path.size() > kMaxPath) {
    printf("Error: The request would be longer than %u characters\n",
           static_cast<unsigned>(kMaxPath));
    return kNothingSent;
  }
  if (request.printPath) printf("peticion: %s\n", request.path.c_str());
  std::string answer;
  // A false from Get is passed on to Judge, which counts it as sent and failed.
  bool sent = daemon.Get(request.path, answer);
  return Judge(request, sent, answer);
}

}  // namespace cli
}  // namespace klv
