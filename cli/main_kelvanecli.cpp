// kelvanecli: the command-line client of a daemon's administration interface.
#include "cli/client/CommandLoop.h"
#include "foundation/system/SysLog.h"

int main() {
  KlvOpenLog("kelvanecli");
  return klv::cli::RunKelvaneCli();
}
