// The help of kelvanecli: the general help (every command with one line of description)
// and the usage of one command, printed on standard output in ISO-8859-1 (the
// apostrophe of "user´s" is the byte 0xB4). Help sends nothing to the daemon.
#pragma once

// With no command (null or empty) the general help, else that command's usage; a word
// that is no command prints only the two empty lines that frame every help text.
void Usage(const char *command);
// The predefined category words, one a line.
void PrintKelvaneCategories();

namespace klv {
namespace cli {

// The 26 category words in the order of the help.
extern const char *const kCategoryWords[26];

}  // namespace cli
}  // namespace klv
