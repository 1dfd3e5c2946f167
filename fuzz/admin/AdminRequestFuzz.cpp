// Fuzz target: one request text as the administration web server reads it from a
// connection, through authentication, the action log, the right check, static files,
// the page table, the template pages, the settings pages and the block pages. The
// installation is a small folder made once: a template, a catalogue, an administrator
// account and a cluster flag. What a page changes in memory (accounts, Skype verdicts,
// blocked keys) is put back after each input, and a manual update runs nothing, so
// inputs stay independent and quick.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "admin/server/ServeRequest.h"
#include "admin/system/SystemPages.h"
#include "filter/blocking/Blockings.h"
#include "filter/rules/DecisionTables.h"
#include "filter/skype/Skype.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/TextHelpers.h"
#include "fuzz/foundation/FuzzInstall.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "web/accounts/ProfileManager.h"

namespace {

std::string g_root;

void WriteFile(const std::string &rel, const std::string &text) {
  std::string path = g_root + "/" + rel;
  FILE *f = fopen(path.c_str(), "w");
  if (!f) abort();
  fputs(text.c_str(), f);
  fclose(f);
}

// A manual update that ends at once, on the caller's thread.
class CNoUpdate : public klv::admin::IManualUpdate {
 public:
  bool Start(void *(*fn)(void *), void *arg) override {
    fn(arg);
    return true;
  }
  void Update() override {}
};
CNoUpdate g_noUpdate;

void ResetAccounts() {
  g_ProfileManager.Clear();
  g_ProfileManager.AddProfile("Administrator");
  g_ProfileManager.AddProfileUser("Administrator", "admin");
  g_ProfileManager.SetProfileUser("Administrator", "admin", "admin", "pw");
  g_ProfileManager.SetProfileUserStatus("Administrator", "admin", true);
  g_ProfileManager.AddProfileNoAction("Administrator", "/cgi-bin/EditProfile");
  // Pages that read nothing from the request but the language and would make each input
  // slow: the whole reload, and the probe of the reporting product (whose stored address
  // an input may change).
  g_ProfileManager.AddProfileNoAction("Administrator", "/cgi-bin/resetconf");
  g_ProfileManager.AddProfileNoAction("Administrator", "/cgi-bin/LaunchReporter");
  // Pages that would reach the network (directory servers, domain-controller agents and
  // their checker threads, at addresses an input chooses) or write logs into a folder an
  // input chooses stay out of reach.
  for (const char *page :
       {"/cgi-bin/writeconfig", "/cgi-bin/GuardarAutenticacion", "/cgi-bin/saveDCServer",
        "/cgi-bin/NewDCServer", "/cgi-bin/RefrescarUsuarios", "/cgi-bin/RefrescarGrupos",
        "/cgi-bin/GuardarLDAP", "/cgi-bin/NewLDAPServer", "/cgi-bin/SaveLDAPPassword"})
    g_ProfileManager.AddProfileNoAction("Administrator", page);
}

void MakeInstallation() {
  // The installation folder is in shared memory: the action log and the pages' stores
  // are flushed to disk at once.
  g_root = CFuzzInstall::Get().Root();
  for (const char *sub : {"manager/plantillas", "manager/stop"})
    mkdir((g_root + "/" + sub).c_str(), 0700);
  WriteFile("manager/eng/Mensajes.txt",
            "TR_A text A\nMANAGER_ERROR no language\nNO_PLANTILLA_HTM no %s\n");
  WriteFile("manager/plantillas/menu.htm", "<p>$TR_A$ $LANG$ $IMG_ACTIVAR$</p>\n");
  WriteFile("manager/plantillas/stop.htm", "<script>$INSERT$</script>$TR_A$ $LANG$\n");
  WriteFile("manager/plantillas/stop2.htm", "$TR_A$\n");
  WriteFile("manager/plantillas/estilos.css", "body {}\n");
  WriteFile("manager/index.htm", "<html></html>\n");
  WriteFile("etc/cluster.conf", "0\r\n0\r\n");
  WriteFile(
      "etc/config.conf",
      "active TRUE\nstop_url \"local\"\nlog_dir \"" + g_root +
          "/logs\"\ndef_lang \"eng\"\nrequest_log 1\nrequest_format \"1\"\ncrypt_state FALSE\n"
          "log_days 1\nlog_chunk_size 1\nencrypt_reporter_protocol FALSE\n");
  g_Config.Load();
  g_ActionLog.SetPath((g_root + "/logs/actions.log").c_str());
  ResetAccounts();
  klv::admin::SetManualUpdate(&g_noUpdate);
  klv::foundation::SetMywriteWaitMs(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_root.empty()) MakeInstallation();
  if (size > static_cast<size_t>(klv::admin::kMaxRequest)) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  // Nothing more arrives: a POST that wants more of its body reads the end at once.
  shutdown(sv[1], SHUT_WR);
  int big = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // The pages of the decision tables work on tables of their own, empty at first.
  static klv::filter::CDecisionTables tables;
  klv::admin::ServeRequestText(sv[0], 0x0100007f, reinterpret_cast<const char *>(data),
                               static_cast<int>(size), tables);
  close(sv[0]);
  close(sv[1]);
  g_ActionLog.Flush();
  ResetAccounts();
  g_Skype.ClearCacheByType("");
  g_Blockings.UnblockAll();
  return 0;
}
