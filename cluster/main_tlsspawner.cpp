// tlsspawner: starts and stops the TLS tunnels towards cluster members.
#include "cluster/tunnels/TlsSpawner.h"
#include "foundation/system/SysLog.h"

int main(int argc, char **argv) {
  KlvOpenLog("tlsspawner");
  return klv::cluster::RunTlsSpawner(argc, argv);
}
