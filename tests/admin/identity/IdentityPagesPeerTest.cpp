// The identity pages of a running kelvane_server: directory servers (ldap.conf) and
// their bind password, the group pickers of a rule against a real slapd, the
// identification settings (authen.conf), the proxy accounts (auth.conf) and the
// domain-controller agents (dcserver.conf); the group cache emptied by every change of
// who belongs where; values refused before anything changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/admin/PagesTestKit.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/Slapd.h"

using namespace klvtest;

namespace {

// A group cache with one user in it, so that a reset shows in the file.
const char kGroupCache[] = "GROUPS+\nsales+1\nUSERS+\njdoe+4000000000+1\n";
const char kEmptyGroupCache[] = "GROUPS+\nUSERS+\n";

// Strips the first and last character only when the value starts with an apostrophe and has at
// least two characters; the end character is not checked. For example "'ldap000000001'" gives
// ldap000000001 and "''" gives the empty string, while a lone "'" is returned unchanged.
std::string Unquoted(const std::string &value) {
  return value.size() >= 2 && value.front() == '\'' ? value.substr(1, value.size() - 2) : value;
}

// The settings of GuardarLDAP for a server at server:port.
std::string LdapSettings(const std::string &server, int port, const std::string &base) {
  // The caller must pass the base already percent-encoded, because it is pasted into the query as
  // given; only the port is formatted here. All other fields are fixed and already encoded.
  return "&server=" + server + "&port=" + std::to_string(port) + "&base=" + base +
         "&type=3&admin=cn%3Dadmin%2Cdc%3Dexample%2Cdc%3Dtest&user_query=%28objectClass%3D"
         "inetOrgPerson%29&user_name=uid&user_membership_query=seeAlso&group_query=%28"
         "objectClass%3DgroupOfNames%29&group_name=cn&group_membership_query=member&"
         "group_nested_membership_level=0&user_filter_criterio=&user_filter_pos=0";
}

// Keeps only the permission bits. A stat failure gives 0, so a file that was never written fails a
// comparison with 0600 instead of passing by chance.
mode_t Mode(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST(IdentityPages, DirectoryServersAndTheirPassword) {
  CTestInstallOptions o;
  // The cache is seeded before the daemon starts, so the check after the new-server form shows it
  // was emptied rather than never written.
  o.files["etc/mapping_groups.dat"] = kGroupCache;
  CPagesDaemon d(o);
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string form = d.Page("/cgi-bin/NewLDAPServer?LANG=eng");
  // The default port is matched as a whole script line, so a port such as 3890 would not pass.
  EXPECT_NE(form.find("\nnPort = 389;\n"), std::string::npos) << form;
  EXPECT_EQ(ScriptVar(form, "nType"), "3");
  std::string id = Unquoted(ScriptVar(form, "szName"));
  // The name must start with "ldap" and have at least 13 characters; ldap000000001, used further
  // down, is exactly that length.
  ASSERT_GE(id.size(), 13u) << form;
  ASSERT_EQ(id.compare(0, 4, "ldap"), 0);
  // A new server's form sends the same value as its old and new name, which is why each save below
  // passes id twice.
  EXPECT_EQ(Unquoted(ScriptVar(form, "szOldName")), id);
  EXPECT_EQ(d.Read("etc/mapping_groups.dat"), kEmptyGroupCache);

  // The first save leads to the page of a new password, a later one to the other page.
  std::string save = "/cgi-bin/GuardarLDAP?LANG=eng&OldLDAPServer=" + id + "&LDAPServer=" + id +
                     LdapSettings("127.0.0.1", 3890, "o%3DO%27Brien%2Cdc%3Dtest");
  // The base decodes to o=O'Brien,dc=test, so the apostrophe has to survive both the write to
  // ldap.conf and the edit form further down.
  std::string first = d.Page(save);
  EXPECT_NE(first.find("szServer = '" + id + "';"), std::string::npos) << first;
  // A server saved for the first time is expected to have no password yet, so the old-password
  // field comes back empty.
  EXPECT_NE(first.find("name=\"ldap_passwd0\" value=\"\""), std::string::npos);
  std::string conf = d.Read("etc/ldap.conf");
  EXPECT_NE(conf.find("server \"127.0.0.1\"\nport 3890\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("name \"" + id + "\"\n"), std::string::npos);
  EXPECT_EQ(Mode(d.Inst().File("etc/ldap.conf")), 0600u);
  std::string second = d.Page(save);
  // A second save of the same server gives nError 0 and no szServer, meaning it no longer leads to
  // the password page.
  EXPECT_NE(second.find("\nnError = 0;"), std::string::npos) << second;
  EXPECT_EQ(second.find("szServer = "), std::string::npos);
  // The form shows the base with its apostrophe escaped inside the script string.
  std::string edit = d.Page("/cgi-bin/ModifyLDAPServer?LANG=eng&LDAPServer=" + id);
  EXPECT_EQ(ScriptVar(edit, "szBase"), "'o=O\\'Brien,dc=test'") << edit;
  // The stored password is never sent back to the form; szPassword is always the empty script
  // string.
  EXPECT_EQ(ScriptVar(edit, "szPassword"), "''");

  // The password: POST (as the page sends it), then a wrong old one, then a GET.
  std::string set = d.Post("/cgi-bin/SaveLDAPPassword",
                           "LANG=eng&LDAPServer=" + id + "&ldap_passwd0=&ldap_passwd1=s%23cr%22t");
  EXPECT_NE(set.find("\nnError=1;\n"), std::string::npos) << set;
  conf = d.Read("etc/ldap.conf");
  EXPECT_EQ(conf.find("s#cr\"t"), std::string::npos);
  std::string wrong = d.Post("/cgi-bin/SaveLDAPPassword",
                             "LANG=eng&LDAPServer=" + id + "&ldap_passwd0=nope&ldap_passwd1=x");
  // The test treats nError 2 as a refused old password and nError 1 as an accepted one; the file
  // has to stay byte for byte the same.
  EXPECT_NE(wrong.find("\nnError=2;\n"), std::string::npos) << wrong;
  EXPECT_EQ(d.Read("etc/ldap.conf"), conf);
  // Sent as a GET, with the password set by the POST above as the old one.
  std::string get = d.Page("/cgi-bin/SaveLDAPPassword?LANG=eng&LDAPServer=" + id +
                           "&ldap_passwd0=s%23cr%22t&ldap_passwd1=next");
  EXPECT_NE(get.find("\nnError=1;\n"), std::string::npos);
  // A later save of the server keeps the password.
  conf = d.Read("etc/ldap.conf");
  // The whole file is compared, so a save that dropped or rewrote the stored password line would
  // fail here.
  d.Page(save);
  EXPECT_EQ(d.Read("etc/ldap.conf"), conf);

  // Every missing setting, and every value ldap.conf could not carry, changes nothing; a
  // value that is there but refused also takes the browser back to the form.
  struct Case {
    // Each case turns the good save into a bad one by replacing from with to. An empty to removes
    // the setting and expects the error page; a non-empty to sends a refused value and expects the
    // refusal page.
    std::string from, to, key;
  } cases[] = {
      {"&server=127.0.0.1", "", "NO_SERVER_LDAP"},
      {"&port=3890", "", "NO_PORT_LDAP"},
      {"&base=o%3DO%27Brien%2Cdc%3Dtest", "", "NO_BASE_LDAP"},
      {"&base=o%3DO%27Brien%2Cdc%3Dtest", "&base=a%22b", "NO_BASE_LDAP"},
      {"&base=o%3DO%27Brien%2Cdc%3Dtest", "&base=a%23b", "NO_BASE_LDAP"},
      {"&type=3", "", "NO_TYPE_LDAP"},
      {"&admin=cn%3Dadmin%2Cdc%3Dexample%2Cdc%3Dtest", "", "NO_ADMIN_LDAP"},
      {"&user_name=uid", "&user_name=u%0Aid", "NO_USER_NAME_LDAP"},
      {"&group_nested_membership_level=0", "", "NO_GROUP_NESTED_MEMBERSHIP_LEVEL_LDAP"},
      {"&user_filter_criterio=", "&user_filter_criterio=abc", "NO_USER_FILTER_LDAP"},
      {"&user_filter_pos=0", "", "NO_USER_ORDER"},
  };
  for (const Case &c : cases) {
    // The save query is copied for each case, so no two replacements ever pile up in one request.
    std::string query = save;
    // Each from has to occur in save, because a failed find gives npos and replace then throws.
    query.replace(query.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(d.Page(query), c.to.empty() ? ErrorBody("eng", c.key) : RefusalBody("eng", c.key))
        << c.from;
  }
  // Carries only the new name, with no old name and no settings.
  EXPECT_EQ(d.Page("/cgi-bin/GuardarLDAP?LANG=eng&LDAPServer=" + id),
            ErrorBody("eng", "NO_NOMBRE_LDAPSERVER"));
  // The old name here matches no stored server, so even settings that would otherwise pass are
  // answered with NO_LDAPSERVER.
  EXPECT_EQ(d.Page("/cgi-bin/GuardarLDAP?LANG=eng&OldLDAPServer=ldap000000001&LDAPServer="
                   "ldap000000001" +
                   LdapSettings("h", 1, "b")),
            ErrorBody("eng", "NO_LDAPSERVER"));
  // conf was read after the good save above, so this proves that none of the refused saves touched
  // ldap.conf.
  EXPECT_EQ(d.Read("etc/ldap.conf"), conf);

  // A second server; renaming the first onto it answers nError 5 and changes nothing.
  std::string other = Unquoted(ScriptVar(d.Page("/cgi-bin/NewLDAPServer?LANG=eng"), "szName"));
  d.Page("/cgi-bin/GuardarLDAP?LANG=eng&OldLDAPServer=" + other + "&LDAPServer=" + other +
         LdapSettings("127.0.0.2", 389, "dc%3Dtest"));
  conf = d.Read("etc/ldap.conf");
  std::string clash = d.Page("/cgi-bin/GuardarLDAP?LANG=eng&OldLDAPServer=" + id +
                             "&LDAPServer=" + other + LdapSettings("x", 1, "y"));
  EXPECT_NE(clash.find("\nnError = 5;\n"), std::string::npos) << clash;
  // The clash page comes back under the server's current name, not the name it was asked to take.
  EXPECT_EQ(Unquoted(ScriptVar(clash, "szName")), id);
  EXPECT_EQ(d.Read("etc/ldap.conf"), conf);

  // Order and delete, the list keeping the named server selected.
  d.Write("etc/mapping_groups.dat", kGroupCache);
  // Subir moves other, saved second, above id; the find comparison below proves the new order.
  std::string list =
      d.Page("/cgi-bin/SortLDAPServer?LANG=eng&LDAPServer=" + other + "&Ordenar=Subir");
  EXPECT_LT(d.Read("etc/ldap.conf").find("name \"" + other),
            d.Read("etc/ldap.conf").find("name \"" + id));
  EXPECT_NE(list.find("<option value=\"" + other + "\" selected>"), std::string::npos) << list;
  // The cache was seeded again just before this, so emptying it is the work of the sort.
  EXPECT_EQ(d.Read("etc/mapping_groups.dat"), kEmptyGroupCache);
  d.Page("/cgi-bin/DelLDAPServer?LANG=eng&LDAPServer=" + other);
  // Not a single mention of the deleted name may remain anywhere in ldap.conf.
  EXPECT_EQ(d.Read("etc/ldap.conf").find(other), std::string::npos);
  // A sort without an Ordenar direction is an error.
  EXPECT_EQ(d.Page("/cgi-bin/SortLDAPServer?LANG=eng&LDAPServer=" + id),
            ErrorBody("eng", "NO_ACCION_LDAPSERVER"));
  EXPECT_EQ(d.Page("/cgi-bin/ModifyLDAPServer?LANG=eng&LDAPServer=ldap999999999"),
            ErrorBody("eng", "NO_LDAPSERVER"));
  // The record is compared whole and in order, so any extra or missing entry fails.
  EXPECT_EQ(d.Relayed(),
            "guardarLDAP\nguardarLDAP\nSaveLDAPPassword\nSaveLDAPPassword\nSaveLDAPPassword\n"
            "guardarLDAP\nguardarLDAP\nSortLDAPServer\nDelLDAPServer\n");
}

TEST(IdentityPages, GroupPickersReadTheDirectory) {
  // The test depends on a slapd program, checked by CSlapd::Missing through KLV_NEED.
  KLV_NEED(CSlapd::Missing());
  CSlapd slapd;
  std::string why;
  // The directory is loaded from the fixture's base.ldif. why receives the reason if slapd cannot
  // start.
  ASSERT_TRUE(slapd.Start(CSlapd::FixtureDir(KLV_SOURCE_DIR),
                          {CSlapd::FixtureDir(KLV_SOURCE_DIR) + "/base.ldif"}, &why))
      << why;
  CTestInstallOptions o;
  // R1 starts with nothing but an action, so the block can be compared exactly after a group is
  // added and then removed.
  o.files["etc/kelvane.conf"] = "rule R1\n{\n\taction deny\n}\n";
  CPagesDaemon d(o);
  ASSERT_TRUE(d.Start()) << d.Inst().Error();
  // The directory server and identification through the pages themselves.
  std::string id = Unquoted(ScriptVar(d.Page("/cgi-bin/NewLDAPServer?LANG=eng"), "szName"));
  d.Page("/cgi-bin/GuardarLDAP?LANG=eng&OldLDAPServer=" + id + "&LDAPServer=" + id +
         LdapSettings("127.0.0.1", slapd.Port(), "dc%3Dexample%2Cdc%3Dtest"));
  d.Post("/cgi-bin/SaveLDAPPassword",
         "LANG=eng&LDAPServer=" + id + "&ldap_passwd0=&ldap_passwd1=secret");
  // Identification is pointed at the daemon's own authPort with user search on, so the group and
  // user pickers below read the slapd directory.
  std::string authen = d.Page(
      "/cgi-bin/GuardarAutenticacion?LANG=eng&Autenticacion=0&TipoAutenticacion=1&UserAlias=0&"
      "server=&port=" +
      std::to_string(d.Inst().authPort) +
      "&time=600&UserAliasTimeout=3600&ClientCerts=0&ClientCertsHashField=&UserSearch=1");
  ASSERT_NE(authen.find(AlertOf("eng", "CONFIG_OK")), std::string::npos) << authen;

  std::string groups = d.Page("/cgi-bin/RefrescarGrupos?LANG=eng&NombreRegla=R1");
  EXPECT_NE(groups.find("<option value=\"sales\">sales</option>"), std::string::npos) << groups;
  EXPECT_NE(groups.find("<option value=\"staff\">staff</option>"), std::string::npos);
  // Asked for as Sales, the group is stored as sales, as the rule block below shows.
  std::string added = d.Page("/cgi-bin/AgregarGrupo?LANG=eng&NombreRegla=R1&GrupoNo=Sales");
  std::string rule = RuleBlock(d.Read("etc/kelvane.conf"), "R1");
  EXPECT_NE(rule.find("\tgroup\n\t{\n\t\tsales\n\t}\n"), std::string::npos) << rule;
  // A group of the rule is no longer offered on the left.
  size_t right = added.find("<option value=\"sales\">sales</option>");
  ASSERT_NE(right, std::string::npos);
  EXPECT_EQ(added.find("<option value=\"sales\">sales</option>", right + 1), std::string::npos);
  EXPECT_LT(added.find("<option value=\"staff\">staff</option>"), right);
  std::string before = d.Read("etc/kelvane.conf");
  // A group holding a quote is refused, and a missing group is an error; neither may touch
  // kelvane.conf.
  EXPECT_EQ(d.Page("/cgi-bin/AgregarGrupo?LANG=eng&NombreRegla=R1&GrupoNo=a%22b"),
            RefusalBody("eng", "NO_GRUPO_REGLA"));
  EXPECT_EQ(d.Page("/cgi-bin/AgregarGrupo?LANG=eng&NombreRegla=R1"),
            ErrorBody("eng", "NO_GRUPO_REGLA"));
  EXPECT_EQ(d.Read("etc/kelvane.conf"), before);
  d.Page("/cgi-bin/QuitarGrupo?LANG=eng&NombreRegla=R1&GruposSi=sales");
  // Removing the one group brings back the exact block R1 started with, with no empty group
  // section left behind.
  EXPECT_EQ(RuleBlock(d.Read("etc/kelvane.conf"), "R1"), "rule R1\n{\n\taction deny\n}\n");
  // Users come from the same directory.
  std::string users = d.Page("/cgi-bin/RefrescarUsuarios?LANG=eng&NombreRegla=R1");
  EXPECT_NE(users.find("<option value=\"jdoe\">jdoe</option>"), std::string::npos) << users;
}

// A fresh install is expected to start with identification type 4 and server 127.0.0.1.
TEST(IdentityPages, IdentificationSettingsAreAllCheckedBeforeAnyApplies) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string page = d.Page("/cgi-bin/Autenticacion?LANG=eng");
  // Only the marker of the current type (4) is replaced; the others stay as attributes.
  EXPECT_NE(page.find("value=\"4\" checked>"), std::string::npos) << page;
  EXPECT_NE(page.find("value=\"1\" $AUTENTICACION_LDAP$>"), std::string::npos);
  EXPECT_NE(page.find("data-tipo=\"4\""), std::string::npos);
  EXPECT_NE(page.find("name=\"server\" size=\"40\" value=\"127.0.0.1\""), std::string::npos);

  // fields leaves out UserSearch, so each case is a save that falls short in one way.
  std::string fields =
      "Autenticacion=1&TipoAutenticacion=3&UserAlias=1&server=auth.example.test&port=8443&"
      "time=900&UserAliasTimeout=7200&ClientCerts=0&ClientCertsHashField=certHash";
  std::string before = d.Read("etc/authen.conf");
  struct Case {
    std::string query, key;
    // Marks a value that is present but cannot be stored, answered by the refusal page rather than
    // the error page.
    bool unstorable;
  } cases[] = {
      {fields, "NO_CLIENT_CERTS", false},
      {"Autenticacion=1&TipoAutenticacion=9", "NO_TIPO_AUTENTICACION", false},
      {"Autenticacion=1&TipoAutenticacion=0", "NO_TIPO_AUTENTICACION", false},
      {"TipoAutenticacion=1", "NO_AUTENTICACION", false},
      {"Autenticacion=1&TipoAutenticacion=1", "NO_USER_QUERY", false},
      {"Autenticacion=1&TipoAutenticacion=1&UserAlias=0&server=a%22b", "NO_SERVER_AUTENTICACION",
       true},
      {"Autenticacion=1&TipoAutenticacion=1&UserAlias=0&server=a%23b", "NO_SERVER_AUTENTICACION",
       true},
      {"Autenticacion=1&TipoAutenticacion=1&UserAlias=0&server=x", "NO_PORT_AUTENTICACION", false},
      // Sent byte for byte: the field is used as the query holds it.
      {fields + "\"&UserSearch=1", "NO_CLIENT_CERTS_HASH_FIELD", true},
  };
  // authen.conf is checked after every case, so each refusal has to come before any write.
  for (const Case &c : cases) {
    EXPECT_EQ(d.Page("/cgi-bin/GuardarAutenticacion?LANG=eng&" + c.query),
              c.unstorable ? RefusalBody("eng", c.key) : ErrorBody("eng", c.key))
        << c.query;
    EXPECT_EQ(d.Read("etc/authen.conf"), before);
  }
  // Nothing of the refused saves reached the settings in force either.
  EXPECT_EQ(d.Page("/cgi-bin/Autenticacion?LANG=eng"), page);
  EXPECT_EQ(d.Relayed(), "");

  // Adding UserSearch=0 completes the fields, and the save goes through.
  std::string saved = d.Page("/cgi-bin/GuardarAutenticacion?LANG=eng&" + fields + "&UserSearch=0");
  EXPECT_NE(saved.find("onload=\"" + AlertOf("eng", "CONFIG_OK") + "\""), std::string::npos)
      << saved;
  // The file has a fixed key order, and 1 and 0 become TRUE and FALSE: Autenticacion=1 gives
  // active TRUE, UserAlias=1 gives UserAlias TRUE, ClientCerts=0 gives EnabledClientCerts FALSE.
  EXPECT_EQ(d.Read("etc/authen.conf"),
            "active TRUE\ntype 3\nhost \"auth.example.test\"\nport 8443\ntime 900\nUserAlias "
            "TRUE\nUserAliasTimeout 7200\nEnabledClientCerts FALSE\nClientCertsLDAPField "
            "\"certHash\"\nEnabledUserSearch FALSE\n");
  EXPECT_NE(saved.find("value=\"3\" checked>"), std::string::npos);
  // After the save, type 3 is checked and type 4 keeps its placeholder, the reverse of the first
  // page.
  EXPECT_NE(saved.find("value=\"4\" $AUTENTICACION_KLVPROXY$>"), std::string::npos);
  // The alert is looked up for Spanish, so the cache page answers in the language it is asked for.
  std::string cleared = d.Page("/cgi-bin/BorrarAuthenCache?LANG=esp");
  EXPECT_NE(cleared.find(AlertOf("esp", "AUTHEN_CACHE_OK")), std::string::npos);
  // The refused saves left nothing relayed, so only the accepted save and the cache clear appear.
  EXPECT_EQ(d.Relayed(), "GuardarAutenticacion\nBorrarAuthenCache\n");
}

TEST(IdentityPages, ProxyAccounts) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string page = d.Page("/cgi-bin/proxyauth?LANG=eng&accion=1&user=bob&password=pw");
  // Each account is one name:password line, and the file is readable by its owner only.
  EXPECT_EQ(d.Read("etc/auth.conf"), "bob:pw\n");
  EXPECT_EQ(Mode(d.Inst().File("etc/auth.conf")), 0600u);
  EXPECT_NE(page.find("aUsers = new Array();\naUsers[0]='bob';\nnUsers = 1;\n"), std::string::npos)
      << page;
  // The listing page must never show a password.
  EXPECT_EQ(page.find("pw"), std::string::npos);
  // The name decodes to O'Hara, and the password to "a b&c", with '+' read as a space and %26 as
  // '&'.
  d.Page("/cgi-bin/proxyauth?LANG=eng&accion=1&user=O%27Hara&password=a+b%26c");
  std::string two = d.Page("/cgi-bin/proxyauth?LANG=eng&accion=0");
  // The apostrophe is escaped inside the script string, as with the LDAP base.
  EXPECT_NE(two.find("aUsers[1]='O\\'Hara';\nnUsers = 2;"), std::string::npos) << two;
  EXPECT_EQ(d.Read("etc/auth.conf"), "bob:pw\nO'Hara:a b&c\n");
  // Names that would make other accounts, and passwords with line ends, are refused.
  struct Case {
    std::string query, key;
    bool unstorable;
  } cases[] = {
      {"accion=1&user=eve%3Aroot&password=x", "NO_USER", true},
      {"accion=1&user=eve%0Amallory&password=x", "NO_USER", true},
      {"accion=1&user=&password=x", "NO_USER", false},
      {"accion=1&password=x", "NO_USER", false},
      {"accion=1&user=eve&password=x%0D%0Amallory:y", "NO_CLAVE", true},
      {"accion=1&user=eve", "NO_CLAVE", false},
      {"user=eve", "NO_ACCION_LDAPSERVER", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(d.Page("/cgi-bin/proxyauth?LANG=eng&" + c.query),
              c.unstorable ? RefusalBody("eng", c.key) : ErrorBody("eng", c.key))
        << c.query;
  // None of the refused requests changed the file.
  EXPECT_EQ(d.Read("etc/auth.conf"), "bob:pw\nO'Hara:a b&c\n");
  // Asked to delete BOB, the code removes bob, so deletion ignores case.
  d.Page("/cgi-bin/proxyauth?LANG=eng&accion=2&user=BOB");
  EXPECT_EQ(d.Read("etc/auth.conf"), "O'Hara:a b&c\n");
  // The four entries match the four accepted requests: two adds, the listing and the delete.
  EXPECT_EQ(d.Relayed(), "proxyauth\nproxyauth\nproxyauth\nproxyauth\n");
}

TEST(IdentityPages, DomainControllerAgents) {
  CTestInstallOptions o;
  o.files["etc/mapping_groups.dat"] = kGroupCache;
  CPagesDaemon d(o);
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  // Saving an agent gives nError 1 and writes three lines, with the name last; it also empties the
  // group cache.
  std::string saved = d.Page(
      "/cgi-bin/saveDCServer?LANG=eng&OldDCServer=DC1&DCServer=DC1&server=127.0.0.1&port=10240");
  EXPECT_NE(saved.find("\nnError=1;\n"), std::string::npos) << saved;
  EXPECT_EQ(d.Read("etc/dcserver.conf"), "server \"127.0.0.1\"\nport 10240\nname \"DC1\"\n");
  EXPECT_EQ(d.Read("etc/mapping_groups.dat"), kEmptyGroupCache);
  std::string fresh = d.Page("/cgi-bin/NewDCServer?LANG=eng");
  // The fresh form proposes 10240 as its port and a name starting with DC.
  EXPECT_EQ(ScriptVar(fresh, "nPort"), "10240");
  std::string id = Unquoted(ScriptVar(fresh, "szName"));
  ASSERT_EQ(id.substr(0, 2), "DC");
  // Saved under another name than the one it was given.
  d.Page("/cgi-bin/saveDCServer?LANG=eng&OldDCServer=" + id +
         "&DCServer=DC2&server=dc2.test&port=7001");
  // The second agent is appended after DC1 under the name it was saved as, not the one the form
  // offered.
  EXPECT_EQ(d.Read("etc/dcserver.conf"),
            "server \"127.0.0.1\"\nport 10240\nname \"DC1\"\nserver \"dc2.test\"\nport 7001\n"
            "name \"DC2\"\n");
  std::string conf = d.Read("etc/dcserver.conf");
  // Renaming DC1 onto DC2 gives nError 5, returns DC1's own name and leaves the file unchanged.
  std::string clash =
      d.Page("/cgi-bin/saveDCServer?LANG=eng&OldDCServer=DC1&DCServer=DC2&server=x&port=1");
  EXPECT_NE(clash.find("\nnError=5;\n"), std::string::npos) << clash;
  EXPECT_EQ(ScriptVar(clash, "szName"), "'DC1'");
  EXPECT_EQ(d.Read("etc/dcserver.conf"), conf);
  // A quote, a hash and a line end in the server are each refused. The port is present, so the
  // server is the only thing wrong.
  for (const char *bad : {"a%22b", "a%23b", "a%0Ab"})
    EXPECT_EQ(d.Page(std::string("/cgi-bin/saveDCServer?LANG=eng&OldDCServer=DC1&DCServer=DC1&"
                                 "port=1&server=") +
                     bad),
              RefusalBody("eng", "NO_SERVER_DC"))
        << bad;
  EXPECT_EQ(d.Page("/cgi-bin/saveDCServer?LANG=eng&OldDCServer=DC1&DCServer=DC1&server=x"),
            ErrorBody("eng", "NO_PORT_DC"));
  // The name is refused even though server and port are missing.
  EXPECT_EQ(d.Page("/cgi-bin/saveDCServer?LANG=eng&OldDCServer=DC1&DCServer=D%22C"),
            RefusalBody("eng", "NO_NOMBRE_DCSERVER"));
  EXPECT_EQ(d.Read("etc/dcserver.conf"), conf);
  std::string list = d.Page("/cgi-bin/SortDCServer?LANG=eng&DCServer=DC2&Ordenar=Subir");
  // Subir puts DC2 first, and it stays selected.
  EXPECT_NE(list.find("<option value=\"DC2\" selected>DC2</option><option value=\"DC1\">"),
            std::string::npos)
      << list;
  d.Page("/cgi-bin/DelDCServer?LANG=eng&DCServer=DC2");
  // Deleting DC2 leaves DC1's three lines exactly as they were first written.
  EXPECT_EQ(d.Read("etc/dcserver.conf"), "server \"127.0.0.1\"\nport 10240\nname \"DC1\"\n");
  EXPECT_EQ(d.Page("/cgi-bin/ModifyDCServer?LANG=eng&DCServer=DC9"),
            ErrorBody("eng", "NO_DCSERVER"));
  // Without a name the answer is NO_NOMBRE_DCSERVER; with a name that matches no agent, it is
  // NO_DCSERVER.
  EXPECT_EQ(d.Page("/cgi-bin/ModifyDCServer?LANG=eng"), ErrorBody("eng", "NO_NOMBRE_DCSERVER"));
  EXPECT_EQ(d.Relayed(), "saveDCServer\nsaveDCServer\nsaveDCServer\nSortDCServer\nDelDCServer\n");
}

// A server named with characters a form escapes gets its password: the password pages
// carry the name as stored, and the save finds the server by it.
TEST(IdentityPages, ThePasswordOfAServerWhoseNameIsEscaped) {
  CPagesDaemon d;
  ASSERT_TRUE(d.Start(true)) << d.Inst().Error();
  std::string id = Unquoted(ScriptVar(d.Page("/cgi-bin/NewLDAPServer?LANG=eng"), "szName"));
  ASSERT_FALSE(id.empty());
  // Head+office%2B1 decodes to "Head office+1": the '+' becomes a space and %2B becomes '+'.
  std::string renamed =
      d.Page("/cgi-bin/GuardarLDAP?LANG=eng&OldLDAPServer=" + id + "&LDAPServer=Head+office%2B1" +
             LdapSettings("127.0.0.1", 3890, "dc%3Dtest"));
  ASSERT_NE(d.Read("etc/ldap.conf").find("name \"Head office+1\"\n"), std::string::npos) << renamed;
  // Both the rename's answer and the password form must carry the decoded name, so a later save
  // sends the name as stored.
  for (const std::string &page :
       {renamed, d.Page("/cgi-bin/EditLDAPPassword?LANG=eng&LDAPServer=Head+office%2B1")})
    EXPECT_NE(page.find("name=\"LDAPServer\" value=\"Head office+1\""), std::string::npos) << page;
  // The same encoded name is posted again, and nError 1 shows that the save found the server by
  // it.
  std::string set = d.Post("/cgi-bin/SaveLDAPPassword",
                           "LANG=eng&LDAPServer=Head+office%2B1&ldap_passwd0=&ldap_passwd1=s3cret");
  EXPECT_NE(set.find("\nnError=1;\n"), std::string::npos) << set;
}
