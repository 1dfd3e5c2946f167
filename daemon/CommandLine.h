// The command line of kelvane_server: the installation folder, then options in any
// order (a later occurrence overrides an earlier one), read into the process settings
// (ProcessSettings.h, ProgramSettings.h) and cinfo. Option and protocol words are
// compared exactly, with case. Numbers are read as a leading decimal integer; one that
// does not start with a digit leaves the setting unchanged.
//
// Refused as usage errors: a word that is not an option, an unknown protocol word, an
// option standing last without its value, an unparsable -bind_ip_local, a port outside
// 1..65535, a number of administration workers below 1 and a negative RPC instance (the
// program number is unsigned).
#pragma once

#include <stdio.h>

namespace klv::daemon {

enum class CommandLineStatus {
  kOk,
  kUsage,       // usage text, then the orderly stop with -1 (status 255)
  kUsageQuiet,  // no argument, "-v" or "-h": usage text and status 255, nothing else
};

// Reads argv into the settings. Sets g_szInstallDir (a heap copy) on every path that
// gets that far.
CommandLineStatus ParseCommandLine(int argc, char **argv);
// The usage text.
void PrintUsage(FILE *out);
// The number of the protocol word, or 0 when the word is none.
int ProtocolNumber(const char *word);

}  // namespace klv::daemon

// Instance number added to the RPC program number; 0 unless -rpc_instance is given.
extern int g_iRpcInstance;
