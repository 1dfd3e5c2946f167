// Provisional administration web server thread: loads the administrator profiles of
// etc/admin.cfg and listens on the administration port (g_WebPort), closing every
// connection unanswered, so that start-up's fatal paths and the port hold. The
// administration web server replaces this file pair whole.
#pragma once

// Thread entry; ends the daemon when admin.cfg cannot be loaded or the port stays busy.
void *StartWebServer(void *argument);
