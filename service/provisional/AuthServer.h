// Provisional authentication server thread: listens on the port of authen.conf,
// closing every connection unanswered. The authentication web server replaces this
// file pair whole.
#pragma once

// Thread entry; ends the daemon when the port stays busy for 300 s.
void *StartAuthServer(void *argument);
