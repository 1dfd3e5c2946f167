/*
 * Holds kelvanecli's help texts as static tables and prints them with printf. The general help
 * walks kHelp in its stored order, printing section titles indented and commands with their
 * descriptions in one aligned column. The usage of a single command is found by an exact search of
 * kUsages by command word. Entries that set their category flag finish with the list of
 * kCategoryWords printed by PrintKelvaneCategories. The tables are only read: the order of kHelp
 * decides what the general help shows, while the order of kUsages has no effect on the output.
 */
#include "cli/help/Usage.h"

#include <stdio.h>
#include <string.h>

namespace klv {
namespace cli {

// The words are kept in alphabetical order and printed in this order. The bound of 26 must agree
// with the extern declaration in Usage.h, and the range-for in PrintKelvaneCategories walks every
// slot, so adding a word means raising both the bound and the declaration.
const char *const kCategoryWords[26] = {
    "banners",    "bombs",    "chat",        "computing", "drugs",   "economy", "education",
    "employment", "gambling", "games",       "hackers",   "leisure", "models",  "music",
    "nazism",     "popups",   "pornography", "press",     "racism",  "sects",   "shopping",
    "society",    "sports",   "travels",     "violence",  "webmail"};

}  // namespace cli
}  // namespace klv

namespace {

// One line of the general help: a section title (no description) or a command.
struct HelpLine {
  // Printed as given: for a section title the whole dashed heading, and for a command the word the
  // user types.
  const char *word;
  // Null is the only mark of a section title, which Usage prints indented with no description. Any
  // other value makes the line a command row.
  const char *description;
};

// This is the display order of the general help, with each section title followed by its commands.
// A row here only lists a command; its detailed usage comes from the kUsages entry with the same
// word, and a word with no such entry prints nothing but blank lines.
const HelpLine kHelp[] = {
    {"----Configuration----", nullptr},
    {"saveconfig", "Save new KELVANE Server configuration"},
    {"----Authentication----", nullptr},
    {"saveauthen", "Save new user\xB4s authentication"},
    {"delauthencache", "Delete user authentication cache"},
    {"sortldap", "Increase/Decrease an LDAP server\xB4s priority"},
    {"delldap", "Delete an LDAP server"},
    {"saveldap", "Save a new LDAP server or Edit an existing one"},
    {"sortdc", "Increase/Decrease a DC server\xB4s priority"},
    {"deldc", "Delete a DC server"},
    {"savedc", "Save a new DC server or Edit an existing one"},
    {"----User Categories----", nullptr},
    {"addusercat", "Create a new user category"},
    {"delusercat", "Delete a user category"},
    {"----URLs Classification----", nullptr},
    {"saveurlclas", "Set a category for a url"},
    {"adduserurl", "Add a url from a category"},
    {"deluserurl", "Delete a url from a category"},
    {"----Filtering rules----", nullptr},
    {"addrule", "Create a new rule"},
    {"sortrules", "Increase/Decrease a rule\xB4s priority"},
    {"delrule", "Delete a rule"},
    {"renrule", "Rename a rule"},
    {"addrulact", "Set an action (Allow, Deny) to a rule"},
    {"addips", "Set IPs to which a rule will be applied to"},
    {"delips", "Delete IPs from a rule"},
    {"addlimit", "Add the surfing time limit to a rule"},
    {"dellimit", "Delete the surfing time limit from a rule"},
    {"savecat", "Set a category that will be blocked by a rule"},
    {"addurlyes", "Add a url to the rule yes list"},
    {"delurlyes", "Delete a url from the rule yes list"},
    {"adduser", "Add a user to which a rule will be applied to"},
    {"deluser", "Delete a user from a rule"},
    {"addhours", "Add a time period to a rule"},
    {"delhours", "Delete a time period from a rule"},
    {"saveday", "Add/Delete days from a rule"},
    {"addurlnot", "Add a url to the rule not list"},
    {"delurlnot", "Delete a url from a rule not list"},
    {"savefile", "Add/Delete file types blocked by a rule"},
    {"----Updatings----", nullptr},
    {"saveact", "Save an updating configuration"},
    {"----Block----", nullptr},
    {"block", "Save a block configuration"},
    {"unblockall", "Unblock all blocked users"},
    {"unblock", "Unblock a given blocked user"},
    {"----Reporter----", nullptr},
    {"storereporter", "Store a configuration for KELVANE Reporter"},
    {"----Administrator----", nullptr},
    {"addadmin", "Add a new Administrator"},
    {"saveadmin", "Edit an existing administrator"},
    {"deladmin", "Delete an administrator"},
    {"----Working with clusters----", nullptr},
    {"cluster", "Enables or Disables 'Working with Clusters'"},
    {"addcluster", "Add a cluster to the list of clusters"},
    {"savecluster", "Edit a cluster"},
    {"delcluster", "Delete a cluster from the list"},
    {"addserver", "Add a server into a cluster"},
    {"saveserver", "Edit a server"},
    {"delserver", "Delete a server from a cluster"},
    {"----Others----", nullptr},
    {"resetconf", "Reload KELVANE database and configuration files"},
    {"exit", "Exit command line interface"},
};

// The usage of one command: the text after "USAGE: ", the description lines, and
// whether the category words follow.
struct CommandUsage {
  // Compared with strcmp against the word passed to Usage, so matching is exact and
  // case-sensitive.
  const char *command;
  // Printed as one line after "USAGE: ", with the command word first.
  const char *usage;
  // Each line already ends in a newline, and continuation lines carry their own indent. The text
  // is written with fputs, so a '%' in it is printed as is and not read as a format. An empty
  // string, used for commands without parameters, prints nothing.
  const char *lines;
  // When true, the 26 category words are printed after the description lines, so the user sees
  // which words a category parameter accepts.
  bool categories;
};

// Usage searches this table linearly, so its rows need not follow the order of kHelp. A new
// command needs one row here with its word, usage line, description lines and category flag.
const CommandUsage kUsages[] = {
    {"cluster", "cluster FLAG",
     "FLAG: \"1\" (Enable 'Working with Clusters')\n      \"0\" (Disable 'Working with "
     "Clusters')\n",
     false},
    {"addcluster", "addcluster CLUSTER_NAME", "CLUSTER_NAME: Name of new cluster\n", false},
    {"savecluster", "savecluster CLUSTER_NAME NEW_NAME",
     "CLUSTER_NAME: Name of cluster\nNEW_NAME: New Name for cluster\n", false},
    {"storereporter", "storereporter REPORTER_IP REPORTER_PORT",
     "REPORTER_IP: Ip address where KELVANE Reporter is current running\nREPORTER_PORT: Port "
     "number where KELVANE Reporter is current listening\n",
     false},
    {"delcluster", "delcluster CLUSTER_NAME", "CLUSTER_NAME: Name of cluster\n", false},
    {"addserver",
     "addserver SERVER_NAME SERVER_IP SERVER_PORT HTTP_FLAG USERNAME PASSWORD CLUSTER_NAME",
     "SERVER_NAME: Name of new server\nSERVER_IP: Ip address of new server\nSERVER_PORT: Port "
     "where server listens\nHTTP_FLAG: \"1\" (Http), \"0\" (Https)\nUSERNAME: Username to log on "
     "to the server\nPASSWORD: Password to log on to the server\nCLUSTER_NAME: Server's cluster "
     "name\n",
     false},
    {"saveserver",
     "saveserver SERVER_NAME SERVER_OLD_NAME SERVER_IP SERVER_PORT HTTP_FLAG USERNAME PASSWORD "
     "CLUSTER_NAME",
     "SERVER_NAME: New name for server\nSERVER_OLD_NAME: Server old name\nSERVER_IP: Ip address of "
     "server\nSERVER_PORT: Port where the server listens\nHTTP_FLAG: \"1\" (Http), \"0\" "
     "(Https)\nUSERNAME: Username to log on to the server\nPASSWORD: Password to log on to the "
     "server\nCLUSTER_NAME: Server's cluster name\n",
     false},
    {"delserver", "delserver SERVER_NAME CLUSTER_NAME",
     "SERVER_NAME: Name of server\nCLUSTER_NAME: Server's cluster name\n", false},
    {"saveconfig",
     "saveconfig FILTER_STATE URL_BLOCK LOGS_DIR FLAG1 BLOCKING_LOGS FLAG2 QUERY_LOGS CRYPT_STATUS",
     "FILTER_STATE: \"Active\", \"Inactive\"\nURL_BLOCK: Url indicating the blocking "
     "page\nLOGS_DIR: Directory for logs output (local path)\nFLAG1: \"0\", \"1\" (Disable/Enable "
     "Blocking_Logs)\nBLOCKING_LOGS: IP USER DAY RULE CATEGORY FILETYPE URL\n               Each "
     "Value is:\"0\",\"1\" Example: 0100110\nFLAG2: \"0\", \"1\" (Disable/Enable "
     "Query_Logs)\nQUERY_LOGS: IP CLIENT USER GROUP DAY URL TRAFFIC TIME ACCESSES RULE CATEGORY "
     "FILETYPE\n               Each Value is:\"0\",\"1\" Example: 010011010011\nCRYPT_STATUS: "
     "\"0\", \"1\" (Disable/Enable encryption of personal information in logs files)\n",
     false},
    {"saveauthen", "saveauthen AUTENTICATION TYPE SERVER TIME PORT",
     "AUTENTICATION: \"1\"(Active), \"0\"(Inactive)\nTYPE: \"LDAP\", \"Windows\"\nSERVER: Server "
     "Ip or name\nTIME: Expiration time\nPORT: Server port\n",
     false},
    {"delauthencache", "delauthencache", "", false},
    {"resetconf", "resetconf", "", false},
    {"sortldap", "sortldap SORT LDAP_SERVER",
     "SORT: \"Up\", \"Down\"\nLDAP_SERVER: LDAP Server name\n", false},
    {"delldap", "delldap LDAP_SERVER", "LDAP_SERVER: LDAP Server name\n", false},
    {"saveldap",
     "saveldap SERVER PORT BASE TYPE ADMIN PASSWORD USER_QUERY USER_NAME USER_MEMBERSHIP_QUERY "
     "GROUP_QUERY GROUP_NAME GROUP_MEMBERSHIP_QUERY LDAP_SERVER (OLD_LDAP_SERVER)",
     "SERVER: Server Ip or name\nPORT: Server port\nBASE_TYPE: Base to search for users and "
     "groups\nTYPE: \"0\"(Windows 2000) \"1\" (Lotus Domino) \"2\"(iPlanet) \"3\"(other)\nADMIN: "
     "Username to log on to server\n       Type \"\" if not administrator\nPASSWORD: Password for "
     "username\n          Type \"\" if not administrator\nUSER_QUERY: Filter to get user "
     "objects\nUSER_NAME: Attribute with the user name\nUSER_MEMBERSHIP_QUERY: User filter to get "
     "groups\nGROUP_QUERY: Filter to get group objects\nGROUP_NAME: Attribute with the group "
     "name\nGROUP_MEMBERSHIP_QUERY: Group filter to get groups\nLDAP_SERVER: Server "
     "name\nOLD_LDAP_SERVER: Old server name or ip\nUse OLD_LDAP_SERVER when modifying server, not "
     "when creating\n",
     false},
    {"sortdc", "sortdc SORT DC_SERVER", "SORT: \"Up\", \"Down\"\nDC_SERVER: DC Server name\n",
     false},
    {"deldc", "deldc DC_SERVER", "DC_SERVER: DC Server name\n", false},
    {"savedc", "savedc SERVER PORT DC_SERVER (OLD_DC_SERVER)",
     "SERVER: Server Ip or name\nPORT: Server port\nDC_SERVER: Server name\nOLD_DC_SERVER: Old "
     "server name or ip\nUse OLD_DC_SERVER when modifying server, not when creating\n",
     false},
    {"addusercat", "addusercat CATEGORY TYPES",
     "CATEGORY: New category name\nTYPES: \"C\" (content) \"W\" (white) \"B\" (black) \"S\" "
     "(search) \"R\" (redirect)\nIt is posible to give more than one category, for example: WSR\n",
     false},
    {"delusercat", "delusercat CATEGORY", "CATEGORY: User category name\n", false},
    {"saveurlclas", "saveurlclas URL CATEGORY YES_NOT",
     "URL: Url to be categorized\nCATEGORY: An Kelvane Server category\nYES_NOT: \"Yes\" \"Not\"\n",
     true},
    {"adduserurl", "adduserurl CATEGORY LIST URL",
     "CATEGORY: One of KELVANE Server categories\nLIST: \"Yes\", \"Not\"\nURL: The Url\n", true},
    {"deluserurl", "deluserurl CATEGORY LIST URL",
     "CATEGORY: One of KELVANE Server categories\nLIST: \"Yes\", \"Not\"\nURL: The Url\n", true},
    {"addrule", "addrule", "", false},
    {"sortrules", "sortrules SORT RULE_NAME",
     "SORT: \"Up\", \"Down\"\nRULE_NAME: Name of the rule to be sorted\n", false},
    {"block",
     "block BLOCKING_TYPE CONTROL_TIME MAX_BLOCKINGS BLOCKING_TIME STOP STOP_URL MAIL MAIL_SERVER "
     "MAIL_ADDRESS",
     "BLOCKING_TYPE: \"0\" (no), \"1\" (by username), \"2\" (by ip)\nCONTROL_TIME: Control "
     "time\nMAX_BLOCKINGS: Number of blockings allowed\nBLOCKING_TIME: Time a user is "
     "blocked\nSTOP: Show stop page if blocked. \"0\" (no), \"1\" (yes)\nSTOP_URL: Url of the stop "
     "page\nMAIL: Send mail if blocked. \"0\" (no), \"1\" (yes)\nMAIL_SERVER: Mail server "
     "address\nMAIL_ADDRESS: Mail address to send mails to\n",
     false},
    {"unblock", "unblock USER_NAME", "USER_NAME: Name of the user to get unblocked\n", false},
    {"unblockall", "unblockall", "", false},
    {"delrule", "delrule RULE_NAME", "RULE_NAME: Name of the rule to be deleted\n", false},
    {"renrule", "renrule OLD_RULE_NAME NEW_RULE_NAME",
     "OLD_RULE_NAME: Old name of the rule\nNEW_RULE_NAME: New name of the rule\n", false},
    {"addrulact", "addrulact RULE_NAME ACTION",
     "RULE_NAME: Name of the rule\nACTION: \"Allow\", \"Deny\"\n", false},
    {"addips", "addips RULE_NAME FROM_IP TO_IP",
     "RULE_NAME: Name of the rule\nFROM_IP: First ip of ip range\nTO_IP: Last ip of ip range\n",
     false},
    {"delips", "delips RULE_NAME FROM_IP TO_IP",
     "RULE_NAME: Name of the rule\nFROM_IP: First ip of ip range\nTO_IP: Last ip of ip range\n",
     false},
    {"addlimit", "addlimit RULE_NAME TIME_LIMIT",
     "RULE_NAME: Name of the rule\nTIME_LIMIT: Surfing time limit (hours)\n", false},
    {"dellimit", "dellimit RULE_NAME", "RULE_NAME: Name of the rule\n", false},
    {"savecat", "savecat RULE_NAME CAT1 CAT2 ... CATN",
     "RULE_NAME: Name of the rule\nCAT1,...CATN: An Kelvane Server category\nCategories not "
     "written will be disabled\n",
     true},
    {"addurlyes", "addurlyes RULE_NAME URL_YES",
     "RULE_NAME: Name of the rule\nURL_YES: The url to be added\n", false},
    {"delurlyes", "delurlyes  RULE_NAME URL_YES",
     "RULE_NAME: Name of the rule\nURL_YES: The url to be deleted\n", false},
    {"adduser", "adduser RULE_NAME USER",
     "RULE_NAME: Name of the rule\nUSER: User affected by the rule\n", false},
    {"deluser", "deluser RULE_NAME USER",
     "RULE_NAME: Name of the rule\nUSER: User affected by the rule\n", false},
    {"addhours", "addhours RULE_NAME HOUR_INTERVAL",
     "RULE_NAME: Name of the rule\nHOUR_INTERVAL: Hour range. Type XX:XX-XX:XX. Example: "
     "08:30-19:37\n               Hours should be in range 0-23\n               Minutes should be "
     "in range 0-59\n",
     false},
    {"delhours", "delhours RULE_NAME HOUR_INTERVAL",
     "RULE_NAME: Name of the rule\nHOUR_INTERVAL: Hour range. Type XX:XX-XX:XX. Example: "
     "08:30-19:37\n               You should always type 2 digits 07:00-08:05\n               "
     "Hours should be in range 0-23\n               Minutes should be in range 0-59\n",
     false},
    {"addurlnot", "addurlnot RULE_NAME URL_NOT",
     "RULE_NAME: Name of the rule\nURL_NOT: Url affected by the rule\n", false},
    {"delurlnot", "delurlnot RULE_NAME URL_NOT",
     "RULE_NAME: Name of the rule\nURL_NOT: Url affected by the rule\n", false},
    {"savefile", "savefile RULE_NAME FILE_TYPE1 FILE_TYPE2 ... FILE_TYPE7",
     "RULE_NAME: Name of the rule\nFILE_TYPE*: A valid file type (mp3, avi,...)\n", false},
    {"saveday", "saveday RULE_NAME DAY1 DAY2 ... DAY7",
     "RULE_NAME: Name of the rule\nDAY*: A valid week day\n     \"Sunday\", \"Monday\", "
     "\"Tuesday\", \"Wednesday\", \"Thursday\", \"Friday\", \"Saturday\"\n",
     false},
    {"saveact",
     "saveact FRECUENCY DAY_OF_WEEK DAY_OF_MONTH START_HOUR END_HOUR TRY_INTERVAL PROXY_ADDR PORT "
     "PROXY",
     "FRECUENCY: \"Daily\", \"Weekly\", \"Monthly\"\nDAY_OF_WEEK: \"Sunday\", \"Monday\", "
     "\"Tuesday\", \"Wednesday\", \"Thursday\", \"Friday\", \"Saturday\"\nDAY_OF_MONTH: \"1\", "
     "\"2\", \"...\", \"28\"\nSTART_HOUR: \"0\", \"1\", \"...\", \"23\"\nEND_HOUR: \"1\", \"2\", "
     "\"...\", \"24\"\nTIME_INTERVAL: Time between tries\nPROXY_ADDR: Proxy address\nPORT: Proxy "
     "port\nPROXY: \"0\", \"1\"\n",
     false},
    {"addadmin", "addadmin NEW_USER_NAME NEW_PASSWORD ENABLED PROFILE",
     "NEW_USER_NAME: New user name\nNEW_PASSWORD: New password for new user name\nENABLED: Profile "
     "enabled (\"1\") or disabled (\"0\")\nPROFILE: \"1\" (Ordinary administrator)\n         \"2\" "
     "(Local administrator)\n         \"3\" (Urls administrator)\n         \"4\" (Reports "
     "administrator)\n         \"5\" (Sensitive information administrator)\n",
     false},
    {"saveadmin", "saveadmin OLD_USER_NAME NEW_USER_NAME NEW_PASSWORD ENABLED PROFILE",
     "OLD_USER_NAME: Old user name\nNEW_USER_NAME: New user name\nNEW_PASSWORD: New password for "
     "new user name\nENABLED: Profile enabled (\"1\") or disabled (\"0\")\nPROFILE: \"1\" "
     "(Ordinary administrator)\n         \"2\" (Local administrator)\n         \"3\" (Urls "
     "administrator)\n         \"4\" (Reports administrator)\n         \"5\" (Sensitive "
     "information administrator)\n",
     false},
    {"deladmin", "deladmin USER_NAME PROFILE",
     "USER_NAME: Administrator user name\nPROFILE: \"1\" (Ordinary administrator)\n         \"2\" "
     "(Local administrator)\n         \"3\" (Urls administrator)\n         \"4\" (Reports "
     "administrator)\n         \"5\" (Sensitive information administrator)\n",
     false},
};

}  // namespace

// Prints a blank line and a heading, then each word indented by one space, then a blank line.
// After a usage such as "savecat", this list is followed by Usage's own closing newline, so that
// output ends with two blank lines.
void PrintKelvaneCategories() {
  printf("\nKELVANE Server predefined categories:\n");
  for (const char *word : klv::cli::kCategoryWords) printf(" %s\n", word);
  printf("\n");
}

// Both branches start with the same blank line. A null or empty command selects the general help
// and returns early; any other word is looked up in kUsages.
void Usage(const char *command) {
  printf("\n");
  // Null is tested before the dereference, so Usage(nullptr) and Usage("") both give the general
  // help without reading through a null pointer.
  if (!command || !*command) {
    printf("USAGE: QUERY_NAME PARAM1 ... PARAMN\n");
    printf("QUERY_NAME:\n");
    // The "?" row is printed ahead of the table so that it leads the list. It has no row in kHelp.
    printf(" %-18s%s\n", "?", "Information on help");
    // %-18s pads each word to 18 columns, so after the leading space every description starts at
    // column 20. For example, "exit" gets 14 padding spaces. The longest word, "delauthencache",
    // has 14 characters, so no word runs into the description column.
    for (const HelpLine &line : kHelp) {
      // Only the null description is tested here; the word of a title is printed and never
      // compared.
      if (!line.description)
        printf("         %s\n", line.word);
      else if (strcmp(line.word, "storereporter") == 0)
        printf(" %s           %s\n", line.word, line.description);
      else
        printf(" %-18s%s\n", line.word, line.description);
    }
    printf("                    Or just hit 'Enter' to exit\n\n");
    printf("QUERY_NAME might be a script(*.txt) file\n");
    printf("\n");
    // Returning here skips both the kUsages search and the shared closing newline. The general
    // help ends with the blank line printed just above.
    return;
  }
  // The break stops at the first matching row, so if a word appeared twice only its first entry
  // would ever be shown.
  for (const CommandUsage &usage : kUsages) {
    if (strcmp(usage.command, command) != 0) continue;
    // The usage line comes first, then the description lines, then the category list when the flag
    // is set.
    printf("USAGE: %s\n", usage.usage);
    fputs(usage.lines, stdout);
    if (usage.categories) PrintKelvaneCategories();
    break;
  }
  // This closing blank line is shared by a found usage and by a word that matched no row.
  printf("\n");
}
