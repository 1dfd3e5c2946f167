// kelvanecli's command loop: it reads the account and the daemon's address from
// cli.conf in the current folder, then commands from standard input, one a line, and
// prints one result line per command. A line naming a script file ("name.txt") runs the
// commands of that file, stopping at the first that fails. The program is
// single-threaded; its state is the globals below, set once from cli.conf.
//
// cli.conf holds the password in clear: keep it readable by its owner only (mode 0600).
#pragma once

#include <stdio.h>

extern const char *gszConfigFileName;  // "cli.conf"
extern const char *gszPath;            // folder prefix of cli.conf and scripts: ""
extern char gszUser[100];
extern char gszPassword[100];
extern char gszIp[100];
extern char gszPuerto[100];
extern int gnNumParam;  // parameters of the current line: its words minus one

// Reads the four lines of cli.conf; false after printing what was missing.
bool LoadConfigFile();
// Words of the line (separated by blanks only) minus one.
int StdInNumberParameters(const char *line);
// True when the text after the line's first '.' is exactly "txt".
bool IsScriptFile(const char *line);
// Runs the script the line names: 1 when it was run, 0 when the line names none or the
// file cannot be opened.
int ProcesateScriptFile(const char *line);
// Runs the lines of an open script: 1 after all of them, 0 at the first failed one.
int ReadQueries(FILE *file);
// One command line against the daemon of cli.conf: 1 accepted, 0 failed, 2 nothing sent.
int ProcesateQuery(const char *line);

namespace klv {
namespace cli {

// The whole program; returns its exit status.
int RunKelvaneCli();

}  // namespace cli
}  // namespace klv
