// A stand-in for the decision service that every front end asks: every question passes,
// every category is "-", no category has a name, downloads fetch nothing. Fakes of the
// front ends' tests derive from it and answer what they look at.
#pragma once

#include <string>
#include <vector>

#include "foundation/containers/Buf.h"
#include "service/decision/RequestDecisions.h"

namespace klvtest {

class CNeutralDecisions : public klv::service::IRequestDecisions {
 public:
  char *CheckUrl(const klv::service::UrlQuestion &, int &replyLen) override {
    replyLen = 0;
    return nullptr;
  }
  void CheckLists(DataInICAP *, DataOutICAP *, const char *, CBuf *category) override {
    if (category) category->BufConcatChar('-');
  }
  void CheckContent(DataInICAP *, DataOutICAP *, const char *, CBuf *category) override {
    if (category) category->BufConcatChar('-');
  }
  void CategoryOf(DataInICAP *, CBuf *category) override {
    if (category) category->BufConcatChar('-');
  }
  std::vector<std::string> CategoryNames(const std::string &) override { return {}; }
  bool DownloadAndCheck(const tipo_params &, char *&, int &) override { return false; }
  void Download(const tipo_params &, int &size, char *) override { size = 0; }
  bool AllowDownload() override { return true; }
  std::string DefaultLanguage() override { return "eng"; }
  bool AliasActive() override { return false; }
  void Alias(const char *user, char *out, int size) override {
    snprintf(out, static_cast<size_t>(size), "%s", user ? user : "");
  }
};

// Registers decisions for every front end for the scope's life (then none again).
class CDecisionsScope {
 public:
  explicit CDecisionsScope(klv::service::IRequestDecisions *decisions) {
    klv::service::SetRequestDecisions(decisions);
  }
  ~CDecisionsScope() { klv::service::SetRequestDecisions(nullptr); }
  CDecisionsScope(const CDecisionsScope &) = delete;
  CDecisionsScope &operator=(const CDecisionsScope &) = delete;
};

}  // namespace klvtest
