// kelvanecli's commands: each command line is checked and turned into the request that
// its administration page needs, sent with the account of cli.conf, and its outcome is
// judged from the page's answer (the daemon answers every refusal with an error page
// of status 200, which counts as a failure here). A few commands first read a settings
// page to fill the fields that the command line does not give. Stateless.
#pragma once

#include <string>
#include <vector>

#include "cli/commands/AdminPages.h"

namespace klv {
namespace cli {

// Results of a command line.
constexpr int kSentAndAccepted = 1;
constexpr int kSentAndFailed = 0;
constexpr int kNothingSent = 2;

// The longest request path sent; longer ones are refused before anything is sent.
constexpr size_t kMaxPath = 999;

// Runs one command line against daemon: 1 sent and accepted, 0 sent and failed (or a
// settings page it needed could not be read), 2 nothing sent (no command word: the
// general help; wrong parameters: the command's help or error).
int RunCommand(const std::string &line, const CDaemon &daemon);
// The command words, in the order the command line compares them.
const std::vector<std::string> &CommandWords();

}  // namespace cli
}  // namespace klv
