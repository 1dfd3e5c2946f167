// The repeated-attempt blocking pages: the settings (template "blockings") and their
// save into g_BlockingConfig and etc/blocking.conf, the keys (user names or client
// addresses) blocked now (template "unblockings") and the release of one key or all.
//
// A save checks every value against what the settings' loader and setters accept
// (blocking type 0 to 2, positive control and blocking times, texts blocking.conf can
// carry) before anything changes; anything missing or refused answers MANAGER_ERROR in
// the default language. Saving unblocks everybody (the counts start again).
// The blocked keys are copied under the blocker's lock in one step; the key to release
// is decoded once from the query.
//
// The changing pages return whether the request is replayed on the cluster members.
// No state of their own.
#pragma once

void CGIBlockings(char *query, int socket);
bool CGIBlockingsWrite(char *query, int socket);
void CGIUnblockings(char *query, int socket);
bool CGIUnblockingsWrite(char *query, int socket);
