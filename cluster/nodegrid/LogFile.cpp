/*
 * Opens, writes and closes the run's trace file.
 */
#include "cluster/nodegrid/LogFile.h"

#include <syslog.h>

#include "cluster/nodegrid/NodegridSettings.h"

LogFile::LogFile() {
  std::string path = g_DirLog + "cluster.log";
  m_file = fopen(path.c_str(), "w");
  if (!m_file) syslog(LOG_ERR, "ERROR: Opening log file (cluster.log)");
}

LogFile::~LogFile() {
  if (m_file && fclose(m_file) != 0) syslog(LOG_ERR, "ERROR: Closing cluster.log");
}

// Returns 1 even when the trace is closed or the write fails, so a caller cannot tell that a line
// was skipped.
int LogFile::WriteLogFile(const char *text) {
  if (m_file) fprintf(m_file, "%s\n", text ? text : "(null)");
  return 1;
}

int LogFile::WriteLogFile(int number) {
  if (m_file) fprintf(m_file, "%d\n", number);
  return 1;
}
