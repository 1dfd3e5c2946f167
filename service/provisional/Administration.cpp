/*
 * Defines the global CURLQueueTimeout, constructed with 10 and 2.
 */
#include "service/provisional/Administration.h"

URLQueue::CURLQueueTimeout g_urlqueuetimeout(10, 2);
