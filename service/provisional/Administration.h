// Provisional administration service: the one ring of recent block answers that the
// administration web server hands out under the BM protocol (capacity 10, two seconds).
// The administration web server's unit replaces this file pair when it lands.
#pragma once

#include "service/decision/URLQueue.h"

extern URLQueue::CURLQueueTimeout g_urlqueuetimeout;
