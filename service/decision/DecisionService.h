// The decision service: turns one proxy question into an answer. An empty answer (reply
// null, reply_len 0) lets the request pass; otherwise reply is the complete HTTP text
// (malloc'ed, NUL-terminated; the front end frees it) that the proxy must return instead:
// a redirection to a block page or to the login page.
//
// Each check identifies the user, gathers the groups, records usage, lets the block pages
// themselves pass, categorises the request, asks the access rules (or the BM question's
// category flags), logs, counts denials for repeated-attempt blocking and builds the block
// answer. Filter status MONITOR judges and logs but lets denied requests pass.
//
// CDecisionService keeps nothing between calls but the decision tables it was made with
// (filter/rules/DecisionTables.h), which it does not own. Each check decides with one set
// of them: it holds a view of the tables from its categorisation to its answer, and leaves
// it before anything that may wait on the network (the blocking notice mail, a Skype
// probe); the user and group lookups come before it. Every other object it consults
// guards itself. Its checks may be called from any number of threads at once.
#pragma once

#include <string>
#include <vector>

#include "service/decision/RequestDecisions.h"

namespace klv::filter {
class CDecisionTables;
}

namespace klv::service {

class CDecisionService : public IRequestDecisions {
 public:
  explicit CDecisionService(klv::filter::CDecisionTables &tables) : m_tables(tables) {}
  CDecisionService(const CDecisionService &) = delete;
  CDecisionService &operator=(const CDecisionService &) = delete;

  char *CheckUrl(const UrlQuestion &question, int &replyLen) override;
  void CheckLists(DataInICAP *in, DataOutICAP *out, const char *bmFlags, CBuf *category) override;
  void CheckContent(DataInICAP *in, DataOutICAP *out, const char *bmFlags, CBuf *category) override;
  void CategoryOf(DataInICAP *in, CBuf *category) override;
  std::vector<std::string> CategoryNames(const std::string &lang) override;
  bool DownloadAndCheck(const tipo_params &params, char *&reply, int &length) override;
  void Download(const tipo_params &params, int &size, char *buffer) override;
  bool AllowDownload() override;
  std::string DefaultLanguage() override;
  bool AliasActive() override;
  void Alias(const char *user, char *out, int size) override;

  klv::filter::CDecisionTables &Tables() const { return m_tables; }

 private:
  klv::filter::CDecisionTables &m_tables;
};

// The per-request trace lines on standard output (they name users): off unless enabled.
void SetDecisionTrace(bool on);
bool GetDecisionTrace();

}  // namespace klv::service

// Reads a response head: text is set when "content-type: text" occurs, contentLength is
// the number after "content-length: " (the configuration's average request size when
// absent), and status receives the status of the status line only when it is 400 to 599.
// The head is compared without regard to case.
void CheckFirstPackage(const char *bytes, int length, bool &text, int &status, int &contentLength);
// The same for heads already in lower case (the ICAP front ends), looking at most at
// their first 4,095 bytes.
void CheckFirstPackageLight(const char *bytes, int length, bool &text, int &status,
                            int &contentLength);
