// The Skype detection pages: the detection settings (template "skypeConf") and their
// save into g_Skype and etc/skype.conf, the verdicts of the result cache (template
// "skypeCache") with the pages that clear it, store it and set one verdict by hand, and
// the advanced-settings menu (template "AdvancedConf"), whose Skype button is disabled
// when the daemon runs as an RPC service and whose parent-domain search fields show the
// settings of g_Config.
//
// A save refuses numbers that skype.conf cannot carry (negative, or beyond an int)
// before anything changes; a non-zero time-to-live below the cache's minimum is raised to
// it by the detector. A cache key and verdict set by hand must be printable text (no TAB or
// line break), so they cannot break a line of skype_cache.dat. Anything missing or refused
// answers MANAGER_ERROR in the default language.
//
// Only the settings save is replayed on the cluster members, before its page: it relays
// by itself and returns false so that the page table does not relay again.
// No state of their own; every g_Skype call takes the detector's lock.
#pragma once

void CGISkypeConf(char *query, int socket);
bool CGIStoreSkypeConf(char *query, int socket);
void CGIViewSkypeCache(char *query, int socket);
void CGIClearSkypeCache(char *query, int socket);
void CGISaveSkypeCache(char *query, int socket);
void CGISetSkypeCacheEntrie(char *query, int socket);
void CGIAdvancedConfPage(char *query, int socket);
