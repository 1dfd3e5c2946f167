// Fuzz target: the bytes the reporting product sends on one log-server connection,
// served by the log server's own connection loop (ServeReporterStream) from memory:
// frames read by the server's reader, plain or enciphered, requests parsed, the login
// checked against a reports account ("reports", "pw"), and the log, monitor and file
// commands answered from a small installation. The first byte shapes the connection:
// bit 0 the server's crypt flag, bits 1 to 6 the largest piece one read returns (0: all
// it can), bit 7 whether the peer falls silent at the end (a time-out) rather than
// closing. The rest is also parsed as a response message, as the reporting product
// reads the server's answers.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "foundation/net/MemoryStream.h"
#include "fuzz/foundation/FuzzInstall.h"
#include "process/settings/Config.h"
#include "updates/logserver/LogManager.h"
#include "updates/logserver/ReporterProtocol.h"
#include "web/accounts/ProfileManager.h"
#include "web/server/SocketThreadPool.h"

namespace {

void MakeInstallation() {
  const CFuzzInstall &install = CFuzzInstall::Get();
  std::string days = std::string(3000, 'a') + "\n";
  install.Put("logs/request20260101.log", days.data(), days.size());
  install.Put("logs/request20260102.log", "second day\n", 11);
  install.Put("etc/catpriority.txt", "prio\n", 5);
  install.Put("etc/admin.cfg", "secret\n", 7);
  g_LogManager.SetDir(install.Path("logs").c_str());
  g_LogManager.SetChunkSize(1024);
  g_ProfileManager.Clear();
  g_ProfileManager.AddProfile("Reports_operator");
  g_ProfileManager.AddProfileUser("Reports_operator", "reports");
  g_ProfileManager.SetProfileUser("Reports_operator", "reports", "reports", "pw");
  g_ProfileManager.SetProfileUserStatus("Reports_operator", "reports", true);
  klv::updates::SetBadUserDelayMs(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (MakeInstallation(), true);
  (void)ready;
  if (size == 0) return 0;
  g_Config.SetCryptReporterProtocol(data[0] & 1);
  const char *bytes = reinterpret_cast<const char *>(data + 1);
  {
    klv::foundation::CMemoryStream in(bytes, size - 1, (data[0] >> 1) & 0x3F,
                                      (data[0] & 0x80)
                                          ? klv::foundation::CMemoryStream::End::kSilence
                                          : klv::foundation::CMemoryStream::End::kClose);
    ThreadCon con;
    ServeReporterStream(in, &con);
  }
  CReporterProtocol protocol;
  protocol.ParseResponse(bytes, size - 1);
  return 0;
}
