/*
 * Defines the daemon's settings with their defaults, the ready and stop marks, the protocol
 * server's counters and the one thread attribute set. SetLimits must run before threads are
 * created through ptattr, and FreeLimitsMemory releases tattr only when ptattr was set.
 */
#include "foundation/ProcessSettings.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

char *g_szInstallDir = nullptr;
int g_WebPort = 10237;
int g_nWebServerThreads = 50;
uint32_t g_ulBindIpLocal = 0;
bool g_bDownloadContent = true;
bool g_bSendIpUser = false;
bool g_bRemoveDomain = true;
int g_iLogServerPort = 10239;
int g_iLogServerClients = 5;

std::atomic<bool> g_bFiltroPreparado{false};
std::atomic<bool> g_bStopKelvane{false};

ServerInfo cinfo;

pthread_attr_t tattr;
pthread_attr_t *ptattr = nullptr;

// Major "5.27", build "15", edition 'L', joined as "%s.%s%c".
char g_szVersion[10] = "5.27.15L";

size_t ClampStackSize(size_t size) {
  if (size < MIN_KLV_STACK_SIZE) return MIN_KLV_STACK_SIZE;
  if (size > MAX_KLV_STACK_SIZE) return MAX_KLV_STACK_SIZE;
  return size;
}

void SetLimits() {
  int rc = pthread_attr_init(&tattr);
  if (rc != 0) {
    syslog(LOG_ERR, "Error pthread_attr_init\n");
    fprintf(stderr, "Error pthread_attr_init: %s\n", strerror(rc));
    return;
  }
  // ptattr is published once tattr exists, so a later stack-size failure still leaves usable
  // attributes with the default stack size.
  ptattr = &tattr;
  size_t size = 0;
  rc = pthread_attr_getstacksize(&tattr, &size);
  if (rc != 0) {
    syslog(LOG_ERR, "Error pthread_attr_getstacksize\n");
    fprintf(stderr, "Error pthread_attr_getstacksize: %s\n", strerror(rc));
    return;
  }
  // Example: without KLV_SANITIZED, a default of 8388608 becomes 1048576.
  size_t wanted = ClampStackSize(size);
  if (wanted == size) return;
  if (pthread_attr_setstacksize(&tattr, wanted) != 0) {
    syslog(LOG_ERR, wanted == MIN_KLV_STACK_SIZE
                        ? "Error pthread_attr_setstacksize MIN_KLV_STACK_SIZE"
                        : "Error pthread_attr_setstacksize MAX_KLV_STACK_SIZE");
    fprintf(stderr, "Error pthread_attr_setstacksize\n");
  }
}

void FreeLimitsMemory() {
  if (ptattr) {
    pthread_attr_destroy(&tattr);
    ptattr = nullptr;
  }
}

void OnAlarm(int) {
  // Reinstalls itself because signal() may reset the handler to its default after each delivery.
  signal(SIGALRM, OnAlarm);
}
