/*
 * Runs the interactive client: the account and address are read once from cli.conf into the
 * globals, then each line of standard input is checked for a script name and is otherwise sent as
 * one command. Script lines and typed lines take the same path. gnNumParam is set from the line,
 * then ProcesateQuery builds a CDaemon from the globals and hands the line to RunCommand. An empty
 * line, a blank line or one whose first word is exit ends the loop, and an unreadable cli.conf or
 * the end of input end it at once.
 */
#include "cli/client/CommandLoop.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "cli/commands/Commands.h"
#include "cli/help/Usage.h"
#include "foundation/files/CheckedFile.h"

const char *gszConfigFileName = "cli.conf";
const char *gszPath = "";
// The four buffers are filled in order by LoadConfigFile, each with at most 99 characters; the
// port stays text here and ProcesateQuery turns it into a number for each command.
char gszUser[100];
char gszPassword[100];
char gszIp[100];
char gszPuerto[100];
int gnNumParam = 0;

namespace {

// Longest command line read from standard input.
constexpr size_t kMaxLine = 1000;

// One line of cli.conf (room for 99 characters, as fgets reads it) up to its first CR or
// LF; false at the end of the file.
bool ReadConfLine(FILE *file, char *value) {
  // fgets stops after 99 characters, so a longer line of cli.conf leaves its rest to be read as
  // the next value.
  if (!fgets(value, 100, file)) return false;
  // strcspn gives the length up to the first CR or LF, so both Unix and Windows line ends are cut;
  // a line without either is kept whole.
  value[strcspn(value, "\r\n")] = '\0';
  return true;
}

void Welcome() {
  puts("");
  puts("Welcome to kelvanecli");
  puts("Command line KELVANE Server administrator");
  puts("Type ? for help");
  puts("You are not allowed to use space characters in names, as");
  puts("    that will be interpreted as several parameters");
  puts("Be careful with lower or upper case characters");
  puts("");
}

void Farewell() {
  puts("");
  puts("Thanks for using kelvanecli");
  puts("Have a nice day");
  puts("");
}

// A line from standard input without its line end; false at the end of the input.
// A line longer than the limit is read whole and reported as too long.
bool ReadInputLine(std::string &line, bool &tooLong) {
  line.clear();
  tooLong = false;
  // Reading the first character on its own tells the end of input from an empty line: only a read
  // that starts at EOF returns false.
  int c = getchar();
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    // Characters past kMaxLine are still consumed, so the rest of an overlong line is not taken as
    // the next command.
    if (line.size() < kMaxLine)
      line += static_cast<char>(c);
    else
      tooLong = true;
    c = getchar();
  }
  // Cuts at the first CR, which removes the CR of a Windows line end and anything after a CR
  // inside the line.
  line.resize(strcspn(line.c_str(), "\r"));
  return true;
}

}  // namespace

bool LoadConfigFile() {
  std::string name = std::string(gszPath) + gszConfigFileName;
  CCheckedFile file(name.c_str(), "r");
  if (!file) {
    printf("Error: Unable to open conf file: %s\n", name.c_str());
    return false;
  }
  struct {
    char *value;
    const char *what;
  } lines[] = {{gszUser, "user"}, {gszPassword, "password"}, {gszIp, "ip"}, {gszPuerto, "port"}};
  // The lines are read in the table's order, so cli.conf must give user, password, ip and port on
  // its first four lines; the first missing one stops the load.
  for (const auto &line : lines) {
    if (!ReadConfLine(file.Get(), line.value)) {
      printf("Error: Unable to read %s from conf file: %s\n", line.what, name.c_str());
      return false;
    }
  }
  return true;
}

int StdInNumberParameters(const char *line) {
  int words = 0;
  bool inWord = false;
  for (const char *p = line; p && *p; ++p) {
    if (*p == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  // Counts runs of non-blanks: "set a b" has three words and gives 2, and an empty or null line
  // gives -1. Only spaces separate words, so a tab stays inside a word.
  return words - 1;
}

bool IsScriptFile(const char *line) {
  const char *dot = line ? strchr(line, '.') : nullptr;
  // Only the text after the first dot is compared: "run.txt" is a script, but "run.v2.txt" and
  // "run.txt " are not.
  return dot && strcmp(dot + 1, "txt") == 0;
}

int ReadQueries(FILE *file) {
  char buffer[1000];
  int number = 0;
  bool any = false;
  while (fgets(buffer, sizeof buffer, file)) {
    any = true;
    // The count is taken before blank lines are skipped, so the number printed is the line's place
    // in the file.
    ++number;
    buffer[strcspn(buffer, "\r\n")] = '\0';
    // An empty line, or one of blanks only, is no command.
    if (buffer[strspn(buffer, " ")] == '\0') continue;
    gnNumParam = StdInNumberParameters(buffer);
    // A result that is neither accepted nor failed prints nothing, and the script goes on.
    int result = ProcesateQuery(buffer);
    if (result == klv::cli::kSentAndAccepted) {
      printf("Line %d of script file added successfully\n\n", number);
    } else if (result == klv::cli::kSentAndFailed) {
      printf("Error: Line %d of script\n\n", number);
      return 0;
    }
  }
  if (!any) printf("\nScript file is empty\n");
  return 1;
}

int ProcesateScriptFile(const char *line) {
  if (!IsScriptFile(line)) return 0;
  std::string name = std::string(gszPath) + line;
  CCheckedFile file(name.c_str(), "r");
  if (!file) {
    printf("ERROR: Unable to open scriptFile: %s\n", name.c_str());
    return 0;
  }
  // The result of the lines is not passed on. Once the file is open this returns 1, which keeps
  // the command loop from also sending the line as a command.
  ReadQueries(file.Get());
  return 1;
}

int ProcesateQuery(const char *line) {
  klv::cli::CDaemon daemon;
  daemon.host = gszIp;
  // A port that is not a number gives 0 from strtol.
  daemon.port = static_cast<int>(strtol(gszPuerto, nullptr, 10));
  daemon.user = gszUser;
  daemon.password = gszPassword;
  int result = klv::cli::RunCommand(line ? line : "", daemon);
  // Flushed after every command, so its output appears before the next line is read, also when
  // standard output is a pipe.
  fflush(stdout);
  return result;
}

namespace klv {
namespace cli {

int RunKelvaneCli() {
  if (!LoadConfigFile()) {
    printf("Error: Loading cli.conf\n");
    fflush(stdout);
    return 0;
  }
  Welcome();
  for (;;) {
    fflush(stdout);
    std::string line;
    bool tooLong = false;
    if (!ReadInputLine(line, tooLong)) {
      puts("Error: Reading from stdin");
      fflush(stdout);
      return 0;
    }
    if (tooLong) {
      printf("Error: A command line holds at most %u characters\n",
             static_cast<unsigned>(kMaxLine));
      continue;
    }
    if (line.empty()) {
      Farewell();
      fflush(stdout);
      return 0;
    }
    size_t first = line.find_first_not_of(' ');
    // Compares the first word only: "exit now" ends the session with 1, "exits" does not.
    if (first == std::string::npos || line.substr(first, line.find(' ', first) - first) == "exit") {
      Farewell();
      fflush(stdout);
      return 1;
    }
    gnNumParam = StdInNumberParameters(line.c_str());
    // When the line names no script, or the script's file cannot be opened, the line goes to the
    // daemon as a command.
    if (ProcesateScriptFile(line.c_str())) continue;
    int result = ProcesateQuery(line.c_str());
    if (result == kSentAndAccepted) puts("Configuration added successfully\n");
    if (result == kSentAndFailed) puts("Error: Configuration couldn\xB4t be added\n");
  }
}

}  // namespace cli
}  // namespace klv
