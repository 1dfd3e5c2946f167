// LogFile is the cluster manager's trace file "<log folder>cluster.log": one item a
// line, truncated at the start of every run so that it holds the last run only. It owns
// the open stream; when the file cannot be opened the trace is simply skipped. Callers
// never write a password into it. Single-threaded.
#pragma once

#include <stdio.h>

#include <string>

class LogFile {
 public:
  // Opens g_DirLog + "cluster.log" for writing (truncating it); on failure the trace
  // stays closed and the system log gets one line.
  LogFile();
  // Closes the file; a failed close is logged.
  ~LogFile();
  LogFile(const LogFile &) = delete;
  LogFile &operator=(const LogFile &) = delete;

  FILE *GetFile() const { return m_file; }
  // The text (or the number in decimal) and a line end; both return 1.
  int WriteLogFile(const char *text);
  int WriteLogFile(const std::string &text) { return WriteLogFile(text.c_str()); }
  int WriteLogFile(int number);

 private:
  FILE *m_file = nullptr;
};
