// The identity and account pages on a full etc/ (a small tmpfs in a mount namespace of
// the test's own): identification settings, proxy accounts, directory servers and their
// bind password, domain-controller agents and administrator accounts. Each save whose
// file cannot be written answers that nothing was saved, leaves the file's bytes as they
// were, logs the file and the reason, and the daemon shows and does what it did before;
// the same save with room on etc/ goes through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/admin/PagesTestKit.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/WaitUntil.h"

using namespace klvtest;

namespace {

std::string Unquoted(const std::string &value) {
  return value.size() >= 2 && value.front() == '\'' ? value.substr(1, value.size() - 2) : value;
}

// The settings of GuardarLDAP for a server on host.
std::string LdapSettings(const std::string &host) {
  return "&server=" + host +
         "&port=389&base=dc%3Dtest&type=3&admin=cn%3Dadmin%2Cdc%3Dtest&user_query=%28objectClass"
         "%3DinetOrgPerson%29&user_name=uid&user_membership_query=seeAlso&group_query=%28"
         "objectClass%3DgroupOfNames%29&group_name=cn&group_membership_query=member&"
         "group_nested_membership_level=0&user_filter_criterio=&user_filter_pos=0";
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Case {
  std::string what;
  std::function<std::string()> save;  // the page's answer to the save
  const char *file;                   // the file it stores, under the installation
  // What the daemon has in force for it: the page that shows it, or what it answers.
  std::function<std::string()> inForce;
};

}  // namespace

TEST(SaveFailures, AFullEtcChangesNoIdentityOrAccountSetting) {
  const std::string notSaved = CatalogueText("eng", "NO_GUARDA_NADA");
  ASSERT_NE(notSaved, "NO_GUARDA_NADA");
  CTestInstallOptions options;
  options.files["etc/auth.conf"] = "bob:pw\nann:pw2\n";
  std::string refused = RunWithPrivateMounts([&] {
    CPagesDaemon d(options);
    ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
    CFullableFolder etc(d.Inst().File("etc"));
    ASSERT_EQ(etc.Error(), "");
    ASSERT_TRUE(d.Start()) << d.Daemon().Log();

    // Two directory servers, the first with a bind password, and two agents.
    std::string ldap[2];
    for (std::string &id : ldap) {
      id = Unquoted(ScriptVar(d.Page("/cgi-bin/NewLDAPServer?LANG=eng"), "szName"));
      ASSERT_FALSE(id.empty());
      d.Page("/cgi-bin/GuardarLDAP?LANG=eng&OldLDAPServer=" + id + "&LDAPServer=" + id +
             LdapSettings("127.0.0.1"));
    }
    d.Post("/cgi-bin/SaveLDAPPassword",
           "LANG=eng&LDAPServer=" + ldap[0] + "&ldap_passwd0=&ldap_passwd1=old");
    for (const char *agent : {"DC1", "DC2"})
      d.Page(std::string("/cgi-bin/saveDCServer?LANG=eng&OldDCServer=") + agent +
             "&DCServer=" + agent + "&server=127.0.0.1&port=10240");
    ASSERT_NE(d.Read("etc/dcserver.conf").find("DC2"), std::string::npos);

    auto page = [&d](const std::string &target) {
      return [&d, target] { return d.Page("/cgi-bin/" + target); };
    };
    // Whether "new" is the bind password in force: its page answers nError=1 when the
    // old password given is right, 2 when it is not.
    auto passwordCheck = [&] {
      return ScriptVar(
          d.Post("/cgi-bin/SaveLDAPPassword",
                 "LANG=eng&LDAPServer=" + ldap[0] + "&ldap_passwd0=new&ldap_passwd1=new"),
          "nError");
    };
    const Case cases[] = {
        {"identification settings",
         page("GuardarAutenticacion?LANG=eng&Autenticacion=0&TipoAutenticacion=3&UserAlias=1&"
              "server=auth.example.test&port=8443&time=900&UserAliasTimeout=7200&ClientCerts=0&"
              "ClientCertsHashField=certHash&UserSearch=0"),
         "etc/authen.conf", page("Autenticacion?LANG=eng")},
        {"proxy account added", page("proxyauth?LANG=eng&accion=1&user=carol&password=pw3"),
         "etc/auth.conf", page("proxyauth?LANG=eng&accion=0")},
        {"proxy account removed", page("proxyauth?LANG=eng&accion=2&user=bob"), "etc/auth.conf",
         page("proxyauth?LANG=eng&accion=0")},
        {"directory server saved",
         page("GuardarLDAP?LANG=eng&OldLDAPServer=" + ldap[0] + "&LDAPServer=" + ldap[0] +
              LdapSettings("127.0.0.9")),
         "etc/ldap.conf", page("ModifyLDAPServer?LANG=eng&LDAPServer=" + ldap[0])},
        {"bind password",
         [&] {
           return d.Post("/cgi-bin/SaveLDAPPassword",
                         "LANG=eng&LDAPServer=" + ldap[0] + "&ldap_passwd0=old&ldap_passwd1=new");
         },
         "etc/ldap.conf", passwordCheck},
        {"directory server moved",
         page("SortLDAPServer?LANG=eng&Ordenar=Subir&LDAPServer=" + ldap[1]), "etc/ldap.conf",
         page("LDAPServers?LANG=eng")},
        {"directory server deleted", page("DelLDAPServer?LANG=eng&LDAPServer=" + ldap[1]),
         "etc/ldap.conf", page("LDAPServers?LANG=eng")},
        {"agent saved",
         page("saveDCServer?LANG=eng&OldDCServer=DC1&DCServer=DC1&server=127.0.0.9&port=7001"),
         "etc/dcserver.conf", page("ModifyDCServer?LANG=eng&DCServer=DC1")},
        {"agent moved", page("SortDCServer?LANG=eng&Ordenar=Subir&DCServer=DC2"),
         "etc/dcserver.conf", page("DCServers?LANG=eng")},
        {"agent deleted", page("DelDCServer?LANG=eng&DCServer=DC2"), "etc/dcserver.conf",
         page("DCServers?LANG=eng")},
        {"administrator account added",
         page("AddProfileUser?LANG=eng&profile=Administrator&enabled=1&newuser=ops&passwd=pw"),
         "etc/admin.cfg", page("EditProfile?LANG=eng")},
        {"administrator account changed",
         page("SetProfileUser?LANG=eng&profile=Administrator&enabled=0&user=ops&newuser=ops2&"
              "passwd="),
         "etc/admin.cfg", page("EditProfile?LANG=eng")},
        {"administrator account deleted",
         page("DeleteProfileUser?LANG=eng&profile=Administrator&user=ops2"), "etc/admin.cfg",
         page("EditProfile?LANG=eng")},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::string file = d.Read(c.file);
      std::string before = c.inForce();
      const std::string logLine =
          "Unable to write " + d.Inst().File(c.file) + ": No space left on device";
      size_t logged = Count(d.Daemon().Log(), logLine);
      ASSERT_TRUE(etc.Fill());
      std::string answer = c.save();
      EXPECT_NE(answer.find(notSaved), std::string::npos) << answer;
      EXPECT_EQ(d.Read(c.file), file);
      EXPECT_EQ(c.inForce(), before);
      EXPECT_TRUE(WaitUntil([&] { return Count(d.Daemon().Log(), logLine) > logged; }))
          << d.Daemon().Log();
      ASSERT_TRUE(etc.Free());
      answer = c.save();
      EXPECT_EQ(answer.find(notSaved), std::string::npos) << answer;
      EXPECT_NE(d.Read(c.file), file);
      EXPECT_NE(c.inForce(), before);
    }
    d.Daemon().Stop();
  });
  KLV_NEED(refused);
}
