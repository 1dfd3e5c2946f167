// The worker tables of the administration web server and of the authentication server.
// main allocates both before start-up (g_nWebServerThreads and 30 entries); the servers
// fill them with their workers.
#pragma once

#include "admin/server/WebServerThread.h"
#include "auth/server/AuthServer.h"
