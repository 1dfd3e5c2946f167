// Fuzz target: one request as the authentication web server reads it from a plain
// connection (its arrival) and answers it: the request line, the method, the session and
// logout pages with their LANG, the Basic credentials, static paths and the login page's
// id. The installation is
// a small folder made once: the three templates and a catalogue.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "auth/server/AuthArrival.h"
#include "auth/server/AuthRequest.h"
#include "auth/sessions/Authen.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/TextHelpers.h"
#include "fuzz/foundation/FuzzInstall.h"
#include "process/settings/Config.h"

namespace {

std::string g_root;

void WriteFile(const std::string &rel, const std::string &text) {
  std::string path = g_root + "/" + rel;
  FILE *f = fopen(path.c_str(), "w");
  if (!f) abort();
  fputs(text.c_str(), f);
  fclose(f);
}

void MakeInstallation() {
  g_root = CFuzzInstall::Get().Root();
  mkdir((g_root + "/manager/plantillas").c_str(), 0700);
  WriteFile("manager/eng/Mensajes.txt",
            "TR_A text A\nMANAGER_ERROR no language\nNO_PLANTILLA_HTM no %s\n");
  WriteFile("manager/plantillas/logConsole.htm", "<a href=\"$REDIRECTION$\">$TR_A$</a> $LANG$\n");
  WriteFile("manager/plantillas/authsession.htm", "<p>$TR_A$ $LANG$</p>\n");
  WriteFile("manager/plantillas/authlogout.htm", "<p>$TR_A$</p>\n");
  WriteFile("manager/index.htm", "<html></html>\n");
  g_Authen.SetAuthenHost("127.0.0.1");
  g_Authen.SetAuthenType(AUTHEN_LDAP);
  klv::foundation::SetMywriteWaitMs(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_root.empty()) MakeInstallation();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int big = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // The server reads at most 1,023 bytes; the rest would only fill the socket.
  size_t n = std::min<size_t>(size, 4096);
  if (n > 0 && write(sv[1], data, n) != static_cast<ssize_t>(n)) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  // Nothing more arrives: a request without its blank line reads the end at once.
  shutdown(sv[1], SHUT_WR);
  int flags = fcntl(sv[0], F_GETFL);
  fcntl(sv[0], F_SETFL, flags | O_NONBLOCK);
  klv::auth::CAuthArrival arrival(nullptr, sv[0], 1000, 1000);
  if (arrival.Advance(sv[0]) == klv::auth::CAuthArrival::kArrived)
    klv::auth::ServeAuthConnection(sv[0], 0x0100007f, nullptr, arrival.TakeRequest());
  close(sv[0]);
  close(sv[1]);
  return 0;
}
