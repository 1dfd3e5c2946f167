// kelvanecli's side of the administration interface: one GET with the account of
// cli.conf, whether an answer is one of the daemon's error pages, and reading the
// current values of a settings page (its form controls and its script variables), for
// the commands that must send fields the command line does not give.
#pragma once

#include <string>

namespace klv {
namespace cli {

// Where the daemon is and with which account it is called.
struct CDaemon {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;

  // GET of path (an administration page and its query); true with the body on status 200
  // and a non-empty body.
  bool Get(const std::string &path, std::string &body) const;
  // As Get, and false as well when the answer is one of the daemon's error pages.
  bool GetPage(const std::string &path, std::string &body) const;
  // A whole settings page (not cut at 4,096 bytes like the answers of Get): true with
  // the body on status 200 when it is no error page.
  bool ReadPage(const std::string &path, std::string &body) const;
};

// True for the body of the daemon's error page: the message alone between
// "<html><body>" and "</body></html>" and a CR LF.
bool IsErrorPage(const std::string &body);

// The value a browser would send for the form control named name: the value attribute of
// an input (a checkbox gives "1" when checked and "0" when not, a radio group the value of
// the checked button), the selected option of a select (else its first), the text of a
// textarea; character references decoded. False when the page has no such control.
bool FormValue(const std::string &html, const std::string &name, std::string &value);
// The value last assigned to a script variable ("name = value" or "name=value", a value
// between single or double quotes with backslash escapes undone, or a bare word): a
// template's declared default is followed by the daemon's own assignment. False when the
// page assigns no such variable.
bool ScriptValue(const std::string &html, const std::string &name, std::string &value);

}  // namespace cli
}  // namespace klv
