// The three pages of the authentication web server, each built whole (HTTP header and
// page) into a CBuf from its template under manager/plantillas/: the page after a login
// (logConsole.htm, in the default language, leading the browser back to the URL it
// first asked for), the session page (authsession.htm) and the logout page
// (authlogout.htm), both in the query's LANG. A missing template or LANG field gives
// the error page. Values from the query or the session are HTML-escaped where they go
// into the page.
// No state of their own; the catalogue (g_clIdioma) guards itself.
#pragma once

class CBuf;

// url: the URL the login's session returned (may be empty).
void CGILoggedConsole(const char *url, CBuf &out);
// query: the text after the '?'.
void CGIAuthSession(const char *query, CBuf &out);
void CGIAuthLogOut(const char *query, CBuf &out);
