// Process-wide settings, marks and thread attributes of the daemon.
// main sets the settings from its command line before any other thread starts; they
// are only read afterwards. The two marks are read without a lock from any thread,
// so they are atomics. They live in the foundation because the foundation's own
// threads and sockets read them; the other programs simply keep the defaults.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "foundation/CriticalSection.h"

extern char *g_szInstallDir;      // heap copy of the first argument; null until set
extern int g_WebPort;             // 10237, option -a
extern int g_nWebServerThreads;   // 50, option -wt
extern uint32_t g_ulBindIpLocal;  // IPv4 address in host byte order, 0 = any
extern bool g_bDownloadContent;   // on
extern bool g_bSendIpUser;        // off
extern bool g_bRemoveDomain;      // on
extern int g_iLogServerPort;      // 10239
extern int g_iLogServerClients;   // 5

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

// The one attribute set every daemon thread is created with, and a pointer to it that
// stays null until SetLimits has prepared it.
extern pthread_attr_t tattr;
extern pthread_attr_t *ptattr;

// "5.27.15L"
extern char g_szVersion[10];

// Stack sizes are held between these bounds. Sanitizer builds need deeper stacks.
constexpr size_t MIN_KLV_STACK_SIZE = 262144;
#ifdef KLV_SANITIZED
constexpr size_t MAX_KLV_STACK_SIZE = 8 * 1048576;
#else
constexpr size_t MAX_KLV_STACK_SIZE = 1048576;
#endif

// Clamps a default stack size into [MIN_KLV_STACK_SIZE, MAX_KLV_STACK_SIZE].
size_t ClampStackSize(size_t size);

// Prepares tattr and points ptattr at it; failures are logged and leave the
// attributes as they are (or ptattr null when the set could not be created).
void SetLimits();
// Destroys tattr when ptattr is set.
void FreeLimitsMemory();
// SIGALRM handler: installs itself again and does nothing else.
void OnAlarm(int sig);
