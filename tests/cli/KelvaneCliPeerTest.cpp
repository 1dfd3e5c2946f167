// kelvanecli as an administrator runs it: a current folder with cli.conf, commands on
// standard input, and a recording HTTP server standing in for the daemon's
// administration interface (replies chosen per page where a command reads a page first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

// An error page served with status 200; the tests that use it expect a failure, so kelvanecli
// judges a reply by its body and not by its HTTP status.
const char kErrorPage[] =
    "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: text/html\r\n"
    "Accept-Ranges: bytes\r\nContent-Length: "
    "40\r\n\r\n<html><body>NO_NOMBRE_REGLA</body></html>\r\n";
// The exact lines kelvanecli prints after an accepted or a refused command. The byte \xB4 stays a
// single raw byte, since HelpTexts checks that the output holds no UTF-8 form of it.
const char kSuccess[] = "Configuration added successfully\n\n";
const char kFailure[] = "Error: Configuration couldn\xB4t be added\n\n";

// compare clamps the length to the text, so a text shorter than the prefix gives a shorter
// substring, a nonzero result and false, never an out-of-range read.
bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The reply carries no Content-Length, so under HTTP/1.0 the body runs until the connection ends
// and any body length works.
std::string Page(const std::string &body) {
  return "HTTP/1.0 200 OK\r\nServer: KELVANE server manager\r\nContent-Type: text/html\r\n\r\n" +
         body;
}

// Each test gets a fresh recording server on loopback and a fresh temporary folder, so request
// counts and paths start empty in every test.
class KelvaneCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to be started first, because cli.conf holds the port as its fourth line
    // (user, password, host, port). ConfigurationFileMustHoldFourLines shows that three lines are
    // refused.
    ASSERT_TRUE(m_daemon.Start("127.0.0.1"));
    m_dir.Write("cli.conf", "admin\nsecret\n127.0.0.1\n" + std::to_string(m_daemon.Port()) + "\n");
  }
  ProgramResult Run(const std::string &input) {
    // Inputs usually end with an empty line, which ends kelvanecli's loop; in
    // LoopBannersResultsAndExitStatus a lone empty line gives status 0.
    return RunProgram({BuiltProgram("kelvanecli")}, {}, m_dir.Path(), 60, input);
  }
  // The request path of every request received, in order.
  std::vector<std::string> Paths() {
    // Only the request line is parsed, so headers and bodies do not affect the result.
    std::vector<std::string> paths;
    for (const std::string &request : m_daemon.Requests()) {
      size_t space = request.find(' ');
      // The path is the text between the first and second spaces. For "GET /cgi-bin/x?a=1
      // HTTP/1.0", space is 3, the next space is 18, and the substring at 4 of length 14 is
      // "/cgi-bin/x?a=1".
      paths.push_back(request.substr(space + 1, request.find(' ', space + 1) - space - 1));
    }
    return paths;
  }
  // The output after the welcome banner.
  static std::string AfterWelcome(const std::string &output) {
    // Every run prints this banner line last, followed by a blank line, so cutting after it leaves
    // only what the commands printed.
    const std::string banner = "Be careful with lower or upper case characters\n\n";
    size_t at = output.find(banner);
    // When the banner is missing, for example when cli.conf cannot be loaded, the whole output is
    // returned so that the assertions still see it.
    return at == std::string::npos ? output : output.substr(at + banner.size());
  }

  // Records each request and answers with the reply set by SetReply, or with the reply set by
  // SetReplyFor for a path prefix.
  CRecordingHttpServer m_daemon;
  CTempDir m_dir;
};

}  // namespace

// Each command line maps to one request. Words are translated into the page's own values: Deny is
// 1 and Allow is 0, Up is Subir and Down is Bajar, Monday is DIA1, society is rosa, profile 1 is
// Administrator and 5 is Information_operator. Values are URL-escaped, and saveadmin escapes the
// password twice for profile 5, so p:w becomes p%253Aw. saveurlclas escapes its URL three times,
// so %20 ends as %252520.
TEST_F(KelvaneCli, CommandsSendTheRequestTheirPageNeeds) {
  // Each line is given the path that its single request must have, query string included.
  struct Case {
    const char *line, *path;
  } cases[] = {
      {"addrulact r1 Deny", "/cgi-bin/ruleaction?LANG=eng&NombreRegla=r1&action=1"},
      {"addrulact r1 Allow", "/cgi-bin/ruleaction?LANG=eng&NombreRegla=r1&action=0"},
      {"addrule", "/cgi-bin/NuevaRegla?LANG=eng"},
      {"addurlyes r1 http://a.b/x",
       "/cgi-bin/"
       "AgregarURLYes?LANG=eng&NombreRegla=r1&URLYes=&AgregarURLYes0=http%3A%2F%2Fa.b%2Fx"},
      {"delurlnot r1 a.b",
       "/cgi-bin/QuitarURLNot?LANG=eng&NombreRegla=r1&URLNot=&QuitarURLNot0=a.b"},
      {"delhours r1 08:30-19:37",
       "/cgi-bin/QuitarIntervaloHoras?LANG=eng&NombreRegla=r1&Horas=08:30-19:37"},
      {"addhours r1 08:30-19:37",
       "/cgi-bin/AgregarIntervaloHoras?LANG=eng&NombreRegla=r1&HoraInicio=08&HoraFin=19&"
       "MinutoInicio=30&MinutoFin=37"},
      {"saveday r1 Monday Sunday", "/cgi-bin/GuardarDia?LANG=eng&NombreRegla=r1&DIA1=on&DIA7=on"},
      {"savecat r1 nazism mine",
       "/cgi-bin/GuardarCategoria?LANG=eng&NombreRegla=r1&nazismo=on&mine=on"},
      {"savefile r1 exe zip", "/cgi-bin/GuardarFichero?LANG=eng&NombreRegla=r1&FicherosSi=exe,zip"},
      {"savefile r1", "/cgi-bin/GuardarFichero?LANG=eng&NombreRegla=r1&FicherosSi="},
      {"adduser r1 a&b=c%d+e/f:g",
       "/cgi-bin/AgregarUsuario?LANG=eng&NombreRegla=r1&UsuarioNo=a%26b%3Dc%25d%2Be%2Ff%3Ag"},
      {"deluser r1 bob", "/cgi-bin/QuitarUsuario?LANG=eng&NombreRegla=r1&UsuariosSi=bob"},
      {"addips r1 10.0.0.1 10.0.0.9",
       "/cgi-bin/AgregarIPs?LANG=eng&NombreRegla=r1&DesdeIP=10.0.0.1&HastaIP=10.0.0.9"},
      {"delips r1 10.0.0.1 10.0.0.9",
       "/cgi-bin/QuitarIPs?LANG=eng&NombreRegla=r1&IPs=10.0.0.1-10.0.0.9"},
      {"addlimit r1 2", "/cgi-bin/GuardarHoraMaxima?LANG=eng&NombreRegla=r1&HoraMaxima=2"},
      {"dellimit r1", "/cgi-bin/EliminarHoraMaxima?LANG=eng&NombreRegla=r1"},
      {"sortrules Up r1", "/cgi-bin/OrdenarReglas?LANG=eng&Ordenar=Subir&NombreRegla=r1"},
      {"delrule r1", "/cgi-bin/BorrarRegla?LANG=eng&NombreRegla=r1"},
      {"renrule r1 r2", "/cgi-bin/RenombrarRegla?LANG=eng&NombreRegla=r1&NuevoNombreRegla=r2"},
      {"block 2 60 3 600 1 http://127.0.0.1/stop 0 mail a@b",
       "/cgi-bin/blockingwrite?LANG=eng&blocking_type=2&control_time=60&max_blockings=3&"
       "blocking_time=600&stop_requests=1&stop_url=http%3A%2F%2F127.0.0.1%2Fstop&send_mail=0&"
       "mail_server=mail&mail_address=a@b"},
      {"unblock bob", "/cgi-bin/unblockingwrite?LANG=eng&unblocking_type=1&user=bob"},
      {"unblockall", "/cgi-bin/unblockingwrite?LANG=eng&unblocking_type=0&user=\"\""},
      {"saveurlclas http://a.b/x%20y games Yes",
       "/cgi-bin/"
       "GuardarClasificacionURL?LANG=eng&URL=ClasURL0%3Dhttp%253A%252F%252Fa.b%252Fx%252520y&"
       "juegos_Pertenece=games"},
      {"adduserurl society Not a.b/c",
       "/cgi-bin/"
       "AgregarURLUsuario?LANG=eng&Categoria=rosa&LISTA=Not&URL=&AgregarURLUsuario0=a.b%2Fc"},
      {"deluserurl mine Yes a.b",
       "/cgi-bin/QuitarURLUsuario?LANG=eng&Categoria=mine&LISTA=Yes&URL=&QuitarURLUsuario0=a.b"},
      {"addusercat mine WB", "/cgi-bin/AddUserCat?LANG=eng&cat=mine&types=WB"},
      {"delusercat mine", "/cgi-bin/DelUserCat?LANG=eng&cat=mine"},
      {"delauthencache", "/cgi-bin/BorrarAuthenCache?LANG=eng"},
      {"resetconf", "/cgi-bin/resetconf?LANG=eng"},
      {"sortldap Down ldap1", "/cgi-bin/SortLDAPServer?LANG=eng&Ordenar=Bajar&LDAPServer=ldap1"},
      {"delldap ldap1", "/cgi-bin/DelLDAPServer?LANG=eng&LDAPServer=ldap1"},
      {"sortdc Up dc1", "/cgi-bin/SortDCServer?LANG=eng&Ordenar=Subir&DCServer=dc1"},
      {"deldc dc1", "/cgi-bin/DelDCServer?LANG=eng&DCServer=dc1"},
      {"savedc 10.0.0.5 8080 dc1",
       "/cgi-bin/saveDCServer?LANG=eng&server=10.0.0.5&port=8080&DCServer=dc1&OldDCServer=dc1"},
      {"savedc h 8080 dc2 dc1",
       "/cgi-bin/saveDCServer?LANG=eng&server=h&port=8080&DCServer=dc2&OldDCServer=dc1"},
      {"storereporter 127.0.0.1 10240",
       "/cgi-bin/StoreReporter?LANG=eng&ReporterIp=127.0.0.1&ReporterPort=10240"},
      {"addadmin ann p%4+1:x 1 1",
       "/cgi-bin/"
       "AddProfileUser?LANG=eng&newuser=ann&passwd=p%254%2B1%3Ax&enabled=1&profile=Administrator"},
      {"addadmin a+b a&b 0 3",
       "/cgi-bin/"
       "AddProfileUser?LANG=eng&newuser=a%2Bb&passwd=a%26b&enabled=0&profile=Urls_Operator"},
      {"addadmin ann p%4+1 1 5",
       "/cgi-bin/"
       "AddProfileUser?LANG=eng&newuser=ann&passwd=p%254%2B1&enabled=1&profile=Information_"
       "operator"},
      {"saveadmin ann bea p:w 0 2",
       "/cgi-bin/"
       "SetProfileUser?LANG=eng&user=ann&newuser=bea&passwd=p%3Aw&enabled=0&profile=Local_"
       "Administrator"},
      {"saveadmin ann bea p:w 1 5",
       "/cgi-bin/"
       "SetProfileUser?LANG=eng&user=ann&newuser=bea&passwd=p%253Aw&enabled=1&profile=Information_"
       "operator"},
      {"deladmin ann 4", "/cgi-bin/DeleteProfileUser?LANG=eng&profile=Reports_operator&user=ann"},
      {"delserver b c1", "/cgi-bin/nodegrid?lang=eng&option=7&cluster=c1&srvName=b"},
      {"delcluster c1", "/cgi-bin/nodegrid?lang=eng&option=4&cluster=c1"},
  };
  // Each case runs as its own kelvanecli process; the recording server keeps every request, so the
  // count is compared with the count before the run.
  for (const Case &c : cases) {
    size_t before = m_daemon.Requests().size();
    ProgramResult r = Run(std::string(c.line) + "\n\n");
    // Exactly one new request per command: no page is read first and there are no retries.
    ASSERT_EQ(m_daemon.Requests().size(), before + 1) << c.line << "\n" << r.output;
    EXPECT_EQ(Paths().back(), c.path) << c.line;
    // The comparison with npos is false only when the request holds this exact Basic Authorization
    // header, built from cli.conf.
    EXPECT_EQ(m_daemon.Requests().back().find("Authorization: Basic YWRtaW46c2VjcmV0\r\n") ==
                  std::string::npos,
              false);
  }
}

// The cluster manager always answers 200, so kelvanecli decides success from the page body. An
// alert naming a created or updated item counts as accepted. A bare body, or the Cluster_not_found
// alert, counts as refused. For "cluster 0" the disabled-clusters paragraph counts as accepted.
TEST_F(KelvaneCli, ClusterCommandsReachTheClusterManagerAndJudgeItsPages) {
  struct Case {
    // A null path means the request is not checked, and only the printed verdict matters.
    const char *line, *path, *answer;
    bool accepted;
  } cases[] = {
      {"addcluster c1", "/cgi-bin/nodegrid?lang=eng&option=3&cluster=c1",
       "<body onload=window.alert(\"Cluster_created\")>", true},
      {"addcluster c1", "/cgi-bin/nodegrid?lang=eng&option=3&cluster=c1", "<body >", false},
      {"savecluster c1 c2", "/cgi-bin/nodegrid?lang=eng&option=3&cluster=c1&newName=c2",
       "<body onload=window.alert(\"Cluster_updated\")>", true},
      {"addserver b 10.0.0.2 10237 1 admin s%3 c1",
       "/cgi-bin/nodegrid?lang=eng&option=5&srvName=b&srvType=Linux&srvUser=admin&srvPass=s%253&"
       "srvPort=10237&conexion=1&srvobject=%2Fcgi-bin%2Findex?lang%3Deng&metodo=GET&cluster=c1&"
       "srvIp=10.0.0.2",
       "<body onload=window.alert(\"Server_created\")>", true},
      {"addserver b 10.0.0.2 10237 1 admin s c9", nullptr,
       "<body onload=window.alert(\"Cluster_not_found\")>", false},
      {"saveserver b2 b 10.0.0.3 8080 0 root pw c1",
       "/cgi-bin/nodegrid?lang=eng&option=6&srvName=b2&srvType=Linux&srvPass=pw&srvPort=8080&"
       "conexion=0&srvUser=root&srvobject=%2Fcgi-bin%2Findex?lang%3Deng&metodo=GET&cluster=c1&"
       "newIP=10.0.0.3&srvOldName=b",
       "<body onload=window.alert(\"Server_updated\")>", true},
      {"cluster 0", "/cgi-bin/nodegrid?LANG=eng&option=13&activar=0",
       "<p>'Working with clusters' is disabled. All the changes</p>", true},
  };
  for (const Case &c : cases) {
    // The same reply goes to every request of the run, so each case sets it again before running.
    m_daemon.SetReply(Page(c.answer));
    ProgramResult r = Run(std::string(c.line) + "\n\n");
    if (c.path) {
      EXPECT_EQ(Paths().back(), c.path) << c.line;
    }
    EXPECT_NE(r.output.find(c.accepted ? kSuccess : kFailure), std::string::npos)
        << c.line << r.output;
  }
  // For "cluster 1" the test only looks at the request that kelvanecli prints after "peticion: ",
  // with activar=1 in it.
  ProgramResult r = Run("cluster 1\n\n");
  EXPECT_NE(r.output.find("peticion: /cgi-bin/nodegrid?LANG=eng&option=13&activar=1\n"),
            std::string::npos);
}

// saveconfig, saveauthen and saveact each read their settings page first, then send a write
// request. The fields the command lacks are taken from that page: LogDays 7 and the block-page
// language esp come from the config script. ClientCerts is 0 because its checkbox has no
// "checked". a&amp;b is unescaped to a&b and sent as a%26b. "proxy user" is sent as proxy%20user,
// and an absent ProxyPass is sent empty.
TEST_F(KelvaneCli, SettingsPagesFillTheFieldsTheCommandDoesNotGive) {
  // The config page's values sit in a script as JavaScript assignments.
  m_daemon.SetReplyFor("/cgi-bin/config?", Page("<script>\nRequestFormat='010011010011';\n"
                                                "nRequestLog=1;\nLogDays=7;\nszBlockPageLang='esp';"
                                                "\nEstadoFiltro='OFF';\n</script>"));
  // The authentication page uses form inputs, with quoted and unquoted attributes mixed.
  m_daemon.SetReplyFor(
      "/cgi-bin/Autenticacion?",
      Page("<form><input type=\"checkbox\" name=\"UserAlias\" value=\"1\" checked>"
           "<input type=\"text\" name=\"UserAliasTimeout\" value=\"3600\">"
           "<input type=checkbox name=ClientCerts value=1 >"
           "<input type=\"text\" name=\"ClientCertsHashField\" value=\"a&amp;b\">"
           "<input type=\"checkbox\" name=\"UserSearch\" value=\"1\" checked></form>"));
  // The updates page takes the proxy authentication flag from a script variable, and the sleeps
  // and proxy user from inputs with single or double quotes.
  m_daemon.SetReplyFor("/cgi-bin/Actualizaciones?",
                       Page("<script>var iHayProxy=0; var iHayProxyAuth=1;</script>"
                            "<input name='lSleepBetweenActions' value='30'>"
                            "<input name=\"lSleepNoActions\" value=\"600\">"
                            "<input name=\"ProxyUser\" value=\"proxy user\">"));
  // Three commands in one run: each gives one success line and two requests, six in all.
  ProgramResult r =
      Run("saveconfig Active local /var/log/k 1 0100110 1 010011010011 0\n"
          "saveauthen 1 LDAP 127.0.0.1 3600 389\n"
          "saveact Weekly Friday 0 2 6 300 127.0.0.1 3128 1\n\n");
  EXPECT_EQ(AfterWelcome(r.output), std::string(kSuccess) + kSuccess + kSuccess +
                                        "\nThanks for using kelvanecli\nHave a nice day\n\n");
  std::vector<std::string> paths = Paths();
  // One read request and one write request for each of the three commands.
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[0], "/cgi-bin/config?LANG=eng");
  EXPECT_EQ(paths[1],
            "/cgi-bin/WriteConfig?LANG=eng&EstadoFiltro=ON&Administracion=Propia&PaginaBloqueo=URL&"
            "URLBloqueo=local&FicheroBloqueo=Desconocido&DirectorioLogs=%2Fvar%2Flog%2Fk&StopLog=1&"
            "RequestLog=1&StopFormat=0100110&RequestFormat=010011010011&CryptStatus=0&"
            "BloqueoLang=esp&LogDays=7");
  EXPECT_EQ(paths[2], "/cgi-bin/Autenticacion?LANG=eng");
  EXPECT_EQ(paths[3],
            "/cgi-bin/GuardarAutenticacion?LANG=eng&Autenticacion=1&TipoAutenticacion=1&"
            "UserAlias=1&server=127.0.0.1&port=389&time=3600&UserAliasTimeout=3600&ClientCerts=0&"
            "ClientCertsHashField=a%26b&UserSearch=1");
  EXPECT_EQ(paths[4], "/cgi-bin/Actualizaciones?LANG=eng");
  // Weekly becomes Frecuencia=2 and Friday becomes fri; HayProxy=1 comes from the command, not
  // from the page's iHayProxy=0.
  EXPECT_EQ(paths[5],
            "/cgi-bin/GuardarActualizaciones?LANG=eng&Frecuencia=2&DiaSemana=fri&DiaMes=0&"
            "HoraInicio=2&HoraFin=6&IntervaloIntentos=300&Proxy=127.0.0.1&Puerto=3128&HayProxy=1&"
            "lSleepBetweenActions=30&lSleepNoActions=600&HayProxyAuth=1&ProxyUser=proxy%20user&"
            "ProxyPass=");

  // "Inactive" is sent as the word the page takes for off.
  Run("saveconfig Inactive local /l 0 0000000 0 000000000000 1\n\n");
  // The trailing & makes sure the value is exactly OFF and not a longer word.
  EXPECT_NE(Paths().back().find("EstadoFiltro=OFF&"), std::string::npos);

  // A settings page that cannot be read: nothing is saved and the command failed.
  m_daemon.SetReplyFor("/cgi-bin/config?", kErrorPage);
  // With the config page unreadable, only its read request may go out; no WriteConfig follows.
  size_t before = m_daemon.Requests().size();
  r = Run("saveconfig Active local /l 0 0000000 0 000000000000 1\n\n");
  EXPECT_EQ(m_daemon.Requests().size(), before + 1);
  EXPECT_NE(r.output.find(kFailure), std::string::npos);
}

// saveldap first asks ModifyLDAPServer for the named server. If the page loads, the server is
// edited: the nesting level, the filter criterion and its position come from the page's script.
// The \' inside the quoted script string is read as a plain apostrophe, and "" stands for an empty
// admin value. Only two requests go out in this case.
TEST_F(KelvaneCli, DirectoryServersAreEditedOrCreatedThroughTheirPages) {
  const std::string form =
      "<script>\nnError=0;\nszServer='h';\nnPort=389;\nszBase='';\nnType=3;\n"
      "nGroupNestedMembershipLevel=2;\nszName='corp';\nszOldName='corp';\n"
      "szUserFilterCriterio='(o=it\\'s)';\nnPos=4;\n</script>";
  // The form is kept in a variable because the refusal case at the end reuses it.
  m_daemon.SetReplyFor("/cgi-bin/ModifyLDAPServer?", Page(form));
  ProgramResult r = Run("saveldap 10.0.0.7 389 dc=x 3 \"\" pw (uid=%s) uid q gq cn m corp\n\n");
  EXPECT_NE(r.output.find(kSuccess), std::string::npos) << r.output;
  std::vector<std::string> paths = Paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/cgi-bin/ModifyLDAPServer?LANG=eng&LDAPServer=corp");
  // The trailing name repeats the old one, since the command gives no separate old name here.
  EXPECT_EQ(paths[1],
            "/cgi-bin/guardarLDAP?LANG=eng&OldLDAPServer=corp&LDAPServer=corp&server=10.0.0.7&"
            "port=389&base=dc%3Dx&type=3&admin=&user_query=(uid%3D%25s)&user_name=uid&"
            "user_membership_query=q&group_query=gq&group_name=cn&group_membership_query=m&"
            "group_nested_membership_level=2&user_filter_criterio=(o%3Dit's)&user_filter_pos=4");

  // A server that does not exist yet: made by the new-server page, saved, then its
  // password set.
  m_daemon.SetReplyFor("/cgi-bin/ModifyLDAPServer?", kErrorPage);
  // When the modify page fails, the new-server page is used. Its szName, ldap000000001 here,
  // becomes OldLDAPServer in the save request, and the password follows in its own request.
  m_daemon.SetReplyFor(
      "/cgi-bin/NewLDAPServer?",
      Page("<script>\nnError=0;\nnGroupNestedMembershipLevel=0;\n"
           "szName='ldap000000001';\nszUserFilterCriterio='';\nnPos=0;\n</script>"));
  m_daemon.SetReplyFor("/cgi-bin/guardarLDAP?",
                       Page("<script>nError = 0;\nszServer = 'new';</script>"));
  // The password page reports nError=1, yet the command is expected to succeed, so its reply does
  // not decide the verdict.
  m_daemon.SetReplyFor("/cgi-bin/SaveLDAPPassword?", Page("<script>nError=1;\n</script>"));
  r = Run("saveldap h 389 b 0 cn=a s%cret q n mq gq gn gm new\n\n");
  EXPECT_NE(r.output.find(kSuccess), std::string::npos) << r.output;
  paths = Paths();
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[2], "/cgi-bin/ModifyLDAPServer?LANG=eng&LDAPServer=new");
  EXPECT_EQ(paths[3], "/cgi-bin/NewLDAPServer?LANG=eng");
  // Only the start is checked; the remaining fields follow the same form as the edit case.
  EXPECT_TRUE(StartsWith(
      paths[4], "/cgi-bin/guardarLDAP?LANG=eng&OldLDAPServer=ldap000000001&LDAPServer=new&"));
  EXPECT_EQ(
      paths[5],
      "/cgi-bin/SaveLDAPPassword?LANG=eng&LDAPServer=new&ldap_passwd0=&ldap_passwd1=s%25cret");

  // The page's refusal in its script (another server has that name) is a failure.
  m_daemon.SetReplyFor("/cgi-bin/ModifyLDAPServer?", Page(form));
  // A nonzero nError in the save page's script makes the command fail, even though the page is
  // served with status 200.
  m_daemon.SetReplyFor("/cgi-bin/guardarLDAP?", Page("<script>\nnError=5;\n</script>"));
  // With fourteen words the last two are the new name and the existing server's name.
  r = Run("saveldap h 389 b 0 a p q n mq gq gn gm other corp\n\n");
  EXPECT_NE(r.output.find(kFailure), std::string::npos) << r.output;
}

// Each line is refused by kelvanecli itself: bad IP octet, bad URL, hour out of range, end hour 0,
// lowercase weekday or action, a start time not before the end time, a non-numeric limit, profile
// 6, cluster 2, or an authentication type other than LDAP. None prints a Configuration line, and
// no request is made.
TEST_F(KelvaneCli, RefusalsAndWrongParametersSendNothing) {
  struct Case {
    const char *line, *output;
  } cases[] = {
      {"addserver b 10.0.0.256 10237 1 a p c",
       "Type a correct ip address\nError: Typed ip is not a valid one\n"},
      {"block 1 60 3 600 1 http://:80/x 0 m a",
       "\nError: Parameter 6 is not correct\n\n"
       "Typed url is not a valid one\n"},
      {"saveact Daily Monday 1 25 24 60 p 1 0", "\nError: Parameter 4 is not correct\n\n"},
      {"saveact Daily Monday 1 2 0 60 p 1 0", "\nError: Parameter 5 is not correct\n\n"},
      {"saveday r1 monday", "Error: At least a parameter is not a valid weed day\n"},
      {"addhours r1 10:00-09:59", "Error: 'Start time' must be earlier than 'End time'\n"},
      {"addhours r1 1x:00-12:00", "Error: Start hour is not a number\n"},
      {"addhours r1 25:00-26:00", "\nError: Parameter 2 is not correct\n\n"},
      {"addrulact r1 deny", "\nError: Parameter 2 is not correct\n\n"},
      {"addlimit r1 two", "Error: Time limit is not a number\n"},
      {"addadmin ann pw 1 6", "\nError: Parameter 4 is not correct\n\n"},
      {"cluster 2", "\nError: Parameter 1 is not correct\n\n"},
      {"saveauthen 1 NTLM h 1 2", "\nError: Parameter 2 is not correct\n\n"},
  };
  for (const Case &c : cases) {
    ProgramResult r = Run(std::string(c.line) + "\n\n");
    EXPECT_NE(AfterWelcome(r.output).find(c.output), std::string::npos) << c.line << r.output;
    EXPECT_EQ(r.output.find("Configuration"), std::string::npos) << c.line;
  }
  // A request longer than the client's limit is refused before anything is sent.
  ProgramResult r = Run("adduser r1 " + std::string(400, '&') + "\n\n");
  EXPECT_NE(r.output.find("Error: The request would be longer than 999 characters"),
            std::string::npos);
  // 1001 characters on one line is one more than the allowed 1000.
  r = Run(std::string(1001, 'x') + "\n\n");
  EXPECT_NE(r.output.find("Error: A command line holds at most 1000 characters"),
            std::string::npos);
  // None of the refusals above reached the server.
  EXPECT_TRUE(m_daemon.Requests().empty());
}

// Exit status as shown: "exit" after a command gives 1, an empty first line gives 0, a blank line
// of spaces or "exit now" gives 1, and end of input after a command prints a read error and gives
// 0.
TEST_F(KelvaneCli, LoopBannersResultsAndExitStatus) {
  ProgramResult r = Run("addrule\nexit\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "\nWelcome to kelvanecli\nCommand line KELVANE Server administrator\nType ? for help\n"
            "You are not allowed to use space characters in names, as\n"
            "    that will be interpreted as several parameters\n"
            "Be careful with lower or upper case characters\n\n" +
                std::string(kSuccess) + "\nThanks for using kelvanecli\nHave a nice day\n\n");
  // An empty line straight away leaves with status 0 and no request.
  EXPECT_EQ(Run("\n").status, 0);
  EXPECT_EQ(Run("   \n").status, 1);
  EXPECT_EQ(Run("exit now\n").status, 1);
  r = Run("addrule\n");
  EXPECT_EQ(r.status, 0);
  // With no empty line after the command, end of input is reported as a read error once the
  // command has run.
  EXPECT_EQ(AfterWelcome(r.output), std::string(kSuccess) + "Error: Reading from stdin\n");

  // The page's error page is a failure.
  m_daemon.SetReply(kErrorPage);
  r = Run("delrule r1\n\n");
  EXPECT_TRUE(StartsWith(AfterWelcome(r.output), kFailure));
  // So is a daemon that does not answer.
  m_daemon.Stop();
  r = Run("delrule r1\n\n");
  EXPECT_NE(r.output.find(kFailure), std::string::npos);
}

TEST_F(KelvaneCli, ScriptFilesStopAtTheFirstFailedLine) {
  m_daemon.SetReplyFor("/cgi-bin/BorrarRegla?", kErrorPage);
  m_dir.Write("rules.txt", "addrule\naddrulact r1 Deny\r\ndelrule r1\naddrule\n");
  m_dir.Write("empty.txt", "");
  m_dir.Write("nested.txt", "addrule ?\nrules.txt\n\naddrule\n");
  ProgramResult r = Run("rules.txt\nempty.txt\nnested.txt\nmy.rules.txt\nmissing.txt\n\n");
  std::string out = AfterWelcome(r.output);
  EXPECT_TRUE(StartsWith(out,
                         "Line 1 of script file added successfully\n\nLine 2 of script file added "
                         "successfully\n\nError: Line 3 of script\n\n"));
  EXPECT_NE(out.find("\nScript file is empty\n"), std::string::npos);
  // Help lines and nested script names print help and do not stop a script.
  EXPECT_NE(out.find("USAGE: addrule\n"), std::string::npos);
  EXPECT_NE(out.find("Line 4 of script file added successfully"), std::string::npos);
  EXPECT_NE(out.find("ERROR: Unable to open scriptFile: missing.txt\n"), std::string::npos);
  // Three lines of rules.txt (the fourth is not run) and the last line of nested.txt.
  EXPECT_EQ(Paths().size(), 4u);
}

// A missing port line or a missing file stops kelvanecli before the banner, with exit status 0 and
// nothing sent.
TEST_F(KelvaneCli, ConfigurationFileMustHoldFourLines) {
  m_dir.Write("cli.conf", "admin\nsecret\n127.0.0.1\n");
  ProgramResult r = Run("addrule\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Error: Unable to read port from conf file: cli.conf\nError: Loading cli.conf\n");
  remove(m_dir.File("cli.conf").c_str());
  r = Run("\n");
  EXPECT_EQ(r.output, "Error: Unable to open conf file: cli.conf\nError: Loading cli.conf\n");
}

// Help is printed for "?", for an unknown command, for a command without its parameters, and for a
// command followed by "?". None of these sends a request.
TEST_F(KelvaneCli, HelpTexts) {
  ProgramResult r = Run("?\n\n");
  std::string out = AfterWelcome(r.output);
  EXPECT_TRUE(StartsWith(out,
                         "\nUSAGE: QUERY_NAME PARAM1 ... PARAMN\nQUERY_NAME:\n ?                 "
                         "Information on help\n         ----Configuration----\n"));
  EXPECT_NE(out.find(" saveauthen        Save new user\xB4s authentication\n"), std::string::npos);
  EXPECT_NE(out.find(" storereporter           Store a configuration for KELVANE Reporter\n"),
            std::string::npos);
  EXPECT_NE(out.find(" exit              Exit command line interface\n                    Or just "
                     "hit 'Enter' to exit\n\nQUERY_NAME might be a script(*.txt) file\n\n"),
            std::string::npos);
  EXPECT_EQ(out.find("\xC2\xB4"), std::string::npos);  // the byte 0xB4, not UTF-8
  EXPECT_TRUE(StartsWith(AfterWelcome(Run("nosuchcommand\n\n").output),
                         "\nUSAGE: QUERY_NAME PARAM1 ... PARAMN\n"));

  r = Run("savecat\n\n");
  std::string words;
  // The categories are listed in alphabetical order, one per line with a leading space; a blank
  // line follows the list.
  for (const char *w :
       {"banners",    "bombs",    "chat",        "computing", "drugs",   "economy", "education",
        "employment", "gambling", "games",       "hackers",   "leisure", "models",  "music",
        "nazism",     "popups",   "pornography", "press",     "racism",  "sects",   "shopping",
        "society",    "sports",   "travels",     "violence",  "webmail"})
    words += std::string(" ") + w + "\n";
  EXPECT_NE(r.output.find("\nUSAGE: savecat RULE_NAME CAT1 CAT2 ... CATN\nRULE_NAME: Name of the "
                          "rule\nCAT1,...CATN: An Kelvane Server category\nCategories not written "
                          "will be disabled\n\nKELVANE Server predefined categories:\n" +
                          words + "\n\n"),
            std::string::npos)
      << r.output;
  r = Run("addhours r1\n\n");
  EXPECT_NE(r.output.find("\nUSAGE: addhours RULE_NAME HOUR_INTERVAL\nRULE_NAME: Name of the rule\n"
                          "HOUR_INTERVAL: Hour range. Type XX:XX-XX:XX. Example: 08:30-19:37\n"
                          "               Hours should be in range 0-23\n"
                          "               Minutes should be in range 0-59\n\n"),
            std::string::npos);
  EXPECT_NE(Run("storereporter\n\n").output.find("USAGE: storereporter REPORTER_IP REPORTER_PORT"),
            std::string::npos);
  EXPECT_NE(Run("addcluster ?\n\n").output.find("USAGE: addcluster CLUSTER_NAME\n"),
            std::string::npos);
  EXPECT_NE(Run("delurlyes\n\n").output.find("USAGE: delurlyes  RULE_NAME URL_YES\n"),
            std::string::npos);
  EXPECT_NE(Run("block\n\n")
                .output.find("BLOCKING_TYPE: \"0\" (no), \"1\" (by username), \"2\" (by ip)\n"),
            std::string::npos);
  // No help output reached the server.
  EXPECT_TRUE(m_daemon.Requests().empty());
}
