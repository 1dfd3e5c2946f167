// Block answers: the HTTP answer (or, under UFP, the bare address) that sends a denied
// browser to the block page with a query carrying the categories, rule, time, file type,
// an encoded installation code, the language and the URL; the answer for users or
// clients under repeated-attempt blocking; and the tests that recognise requests for the
// block pages themselves. Under BM each block answer is also queued in g_urlqueuetimeout.
//
// Query values are escaped where they hold control bytes, DEL, '"', '<', '>', '\'' or a
// backquote (%XX), so a URL cannot split the answer's header or break out of its page;
// blanks become '+'. The readers of the query take URL as the whole rest of it.
//
// The CODE field is the update request id of the moment (DistFile::RequestId: the same
// text the update client sends), UriCode-scrambled under the package key.
//
// The block-page address of config.conf and the repeated-attempts address of the blocking
// settings name the daemon's own pages ("/cgi-bin/stop", "/cgi-bin/stop2") when they are
// "local" or empty; any other text is the address.
//
// Stateless: state lives on the stack and in the returned texts (malloc'ed; the caller
// frees them).
#pragma once

class CRequest;

// Writes the block answer into out (2,048 bytes; at most 2,046 characters). Leaves out
// unchanged when the distribution settings are not loaded.
void StopWithURL(CRequest *request, const char *rule, char *out, int status);
// The block answer as a malloc'ed text; null when the distribution settings are not
// loaded.
char *StopWithURL(CRequest *request, const char *rule, int status);
// The repeated-attempts answer into out (2,048 bytes), or malloc'ed.
void StopPorIntentosRepetidosPage(char *out, int status);
char *StopPorIntentosRepetidosPage(int status);
// Whether the request is for the block page (with "local" or an empty address: any URL
// on this host's address).
bool IsBlockingPage(CRequest *request);
// Whether the request is for the host of the repeated-attempts page.
bool IsIntentosRepetidosPage(CRequest *request);
