/*
 * Holds the process-wide installation folder, bind address and thread attribute set. SetLimits
 * builds that set from the system's default stack size, clamped into the configured bounds.
 * Threads created before SetLimits runs get system defaults. FreeLimitsMemory destroys the set.
 */
#include "foundation/system/ProgramSettings.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

char *g_szInstallDir = nullptr;
uint32_t g_ulBindIpLocal = 0;

pthread_attr_t tattr;
pthread_attr_t *ptattr = nullptr;

std::string KlvInstallPath(const char *relative) {
  // With folder "/opt/k" and relative "conf/x", the result is "/opt/k/conf/x"; with no folder it
  // is "./conf/x".
  std::string path = g_szInstallDir ? g_szInstallDir : ".";
  path += '/';
  path += relative;
  return path;
}

namespace klv::foundation {
size_t ClampStackSize(size_t size) {
  if (size < MIN_KLV_STACK_SIZE) return MIN_KLV_STACK_SIZE;
  if (size > MAX_KLV_STACK_SIZE) return MAX_KLV_STACK_SIZE;
  return size;
}
}  // namespace klv::foundation

void SetLimits() {
  int rc = pthread_attr_init(&tattr);
  if (rc != 0) {
    syslog(LOG_ERR, "Error pthread_attr_init\n");
    fprintf(stderr, "Error pthread_attr_init: %s\n", strerror(rc));
    return;
  }
  // ptattr is set as soon as init succeeds, so a later failure leaves threads using the
  // initialised set with its unchanged default stack.
  ptattr = &tattr;
  size_t size = 0;
  rc = pthread_attr_getstacksize(&tattr, &size);
  if (rc != 0) {
    syslog(LOG_ERR, "Error pthread_attr_getstacksize\n");
    fprintf(stderr, "Error pthread_attr_getstacksize: %s\n", strerror(rc));
    return;
  }
  size_t wanted = klv::foundation::ClampStackSize(size);
  // A default already inside the bounds is kept. An 8 MiB default becomes 1 MiB in a build without
  // KLV_SANITIZED.
  if (wanted == size) return;
  if (pthread_attr_setstacksize(&tattr, wanted) != 0) {
    // The message names the bound that was requested, chosen by comparing wanted with the minimum.
    syslog(LOG_ERR, wanted == MIN_KLV_STACK_SIZE
                        ? "Error pthread_attr_setstacksize MIN_KLV_STACK_SIZE"
                        : "Error pthread_attr_setstacksize MAX_KLV_STACK_SIZE");
    fprintf(stderr, "Error pthread_attr_setstacksize\n");
  }
}

void FreeLimitsMemory() {
  // Only a set that was initialised is destroyed. Resetting ptattr sends CreateThread back to
  // system defaults and makes a second call do nothing.
  if (ptattr) {
    pthread_attr_destroy(&tattr);
    ptattr = nullptr;
  }
}
