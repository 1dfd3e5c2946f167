// RunProgram runs one of the project's programs for a test, as a child process, and
// collects its standard output and exit status. The child gets the given arguments
// (argv[0] is the program path), the test's environment plus extra variables, an
// optional working folder and an empty standard input. A run that takes longer than the
// time limit is killed and reported with status -1.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;     // exit status; -1 when the program did not end normally in time
  std::string output;  // everything written to standard output
};

ProgramResult RunProgram(const std::vector<std::string> &argv,
                         const std::vector<std::string> &environment = {},
                         const std::string &workingFolder = "", int timeoutSeconds = 120,
                         const std::string &input = "");

// "<build>/bin/<name>": a program built by this build.
std::string BuiltProgram(const std::string &name);

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long ProcessStatusKb(pid_t pid, const std::string &field);
