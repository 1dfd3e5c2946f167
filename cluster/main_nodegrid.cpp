// nodegrid: the cluster manager that the daemon's administration server starts for one
// request, with the administrator's connection as standard output.
#include <stdio.h>

#include "cluster/nodegrid/NodegridProgram.h"
#include "foundation/system/SysLog.h"

int main(int argc, char **argv) {
  KlvOpenLog("nodegrid");
  return klv::cluster::RunNodegrid(argc, argv, stdout);
}
