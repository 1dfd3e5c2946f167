// The update settings pages: the schedule on which incremental updates are consolidated,
// the proxy towards the update servers and the sleeps of the update event loop
// (g_Updates, stored in etc/updates.conf). "Actualizaciones" shows them (template
// "actualizaciones"); "GuardarActualizaciones" changes them all at once.
//
// A save checks every value against what the settings' loader accepts (week day, the
// ranges of frequency, days and hours, the proxy texts) before anything changes, so the
// stored file always loads at the next start; a refused value answers with its key's
// error page. The stored proxy password never reaches the page; an empty password field
// keeps it.
//
// No state; g_Updates serialises its readers and writers.
#pragma once

// message is script for the page (alert('...')), or empty.
void Actualizaciones(char *query, int socket, const char *message);
// True when the request is to be replayed on the cluster members.
bool GuardarActualizaciones(char *query, int socket);
