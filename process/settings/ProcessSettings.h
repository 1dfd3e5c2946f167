// The daemon's process settings, marks and protocol-server record.
// main sets the settings from its command line before any other thread starts; they
// are only read afterwards. The two marks are read without a lock from any thread, so
// they are atomics. What every program shares (installation folder, bind address,
// thread attributes) is in foundation/system/ProgramSettings.h.
#pragma once

#include <stdint.h>

#include <atomic>

#include "foundation/sync/CriticalSection.h"
#include "foundation/system/ProgramSettings.h"

extern int g_WebPort;            // 10237, option -a
extern int g_nWebServerThreads;  // 50, option -wt
extern bool g_bDownloadContent;  // on
extern bool g_bSendIpUser;       // off
extern bool g_bRemoveDomain;     // on
extern int g_iLogServerPort;     // 10239
extern int g_iLogServerClients;  // 5

// Ready mark: databases and rules are loaded; the decision service filters only while set.
extern std::atomic<bool> g_bFiltroPreparado;
// Stop mark: set by the first Exit; the web servers' accept loops end when they see it.
extern std::atomic<bool> g_bStopKelvane;

// Settings and counters of the protocol server. lock guards serial, active and peak.
struct ServerInfo {
  CCriticalSection lock;
  int workers = 5;
  int port = 1344;
  int serial = 0;
  int active = 0;
  int icap_only = 0;
  int peak = 0;
  int rpc = 0;
  int icap_clients = 1;
  int icap_services = 2;
  // 1 ICAP 0.95, 2 ICAP 1.0, 3 KLV, 4 CF, 5 PIX, 6 BM, 7 UFP, 8 CSP; others serve as ICAP 1.0.
  int protocol = 2;
};
extern ServerInfo cinfo;

// "5.27.15L"
extern char g_szVersion[10];

// SIGALRM handler: installs itself again and does nothing else.
void OnAlarm(int sig);
