/*
 * Both starters report success without starting any thread.
 */
#include "service/provisional/UpdateThreads.h"

bool StartUpdates() {
  return true;
}
bool StartUpdatesEvent() {
  return true;
}
