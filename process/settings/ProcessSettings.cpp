/*
 * Defines the daemon's settings with their defaults, its two marks (both cleared), the
 * protocol-server record, the version text and the alarm handler.
 */
#include "process/settings/ProcessSettings.h"

#include <signal.h>

int g_WebPort = 10237;
int g_nWebServerThreads = 50;
bool g_bDownloadContent = true;
bool g_bSendIpUser = false;
bool g_bRemoveDomain = true;
int g_iLogServerPort = 10239;
int g_iLogServerClients = 5;

std::atomic<bool> g_bFiltroPreparado{false};
std::atomic<bool> g_bStopKelvane{false};

ServerInfo cinfo;

// Major "5.27", build "15", edition 'L', joined as "%s.%s%c".
char g_szVersion[10] = "5.27.15L";

void OnAlarm(int) {
  // Reinstalled because signal may reset the handler to its default, which ends the process on
  // SIGALRM.
  signal(SIGALRM, OnAlarm);
}
