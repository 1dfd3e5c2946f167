// What every program of the system shares about its process: the installation folder
// that every path is relative to, the address listening sockets bind to, and the one
// set of thread attributes every thread is created with.
// main sets these from its command line before any other thread starts; afterwards
// they are only read. The daemon's own settings and marks live in service/.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

extern char *g_szInstallDir;      // heap copy of the daemon's first argument; null until set
extern uint32_t g_ulBindIpLocal;  // IPv4 address in host byte order, 0 = any

// The full path of a file of the installation: "<g_szInstallDir>/<relative>", or
// "./<relative>" while no installation folder is set.
std::string KlvInstallPath(const char *relative);

// The one attribute set every thread is created with, and a pointer to it that stays
// null until SetLimits has prepared it.
extern pthread_attr_t tattr;
extern pthread_attr_t *ptattr;

// Stack sizes are held between these bounds. Sanitizer builds need deeper stacks.
constexpr size_t MIN_KLV_STACK_SIZE = 262144;
#ifdef KLV_SANITIZED
constexpr size_t MAX_KLV_STACK_SIZE = 8 * 1048576;
#else
constexpr size_t MAX_KLV_STACK_SIZE = 1048576;
#endif

// Clamps a default stack size into [MIN_KLV_STACK_SIZE, MAX_KLV_STACK_SIZE].
namespace klv::foundation {
size_t ClampStackSize(size_t size);
}  // namespace klv::foundation

// Prepares tattr and points ptattr at it; failures are logged and leave the
// attributes as they are (or ptattr null when the set could not be created).
void SetLimits();
// Destroys tattr when ptattr is set.
void FreeLimitsMemory();
