// What every front end of the daemon asks of the decision service: ICAP (REQMOD, RESPMOD,
// the category service and OPTIONS), the binary protocols KLV, CF, PIX, BM, UFP and CSP, and
// RPC. The daemon's start-up makes the one decision service (CDecisionService,
// DecisionService.h) with its decision tables and registers it here before the first
// connection is accepted or the first RPC call taken; tests register fakes.
//
// There is one way for every front end, and no default: while none is registered a front
// end never lets a request pass, it answers an error (ICAP 500, a closed binary
// connection, an RPC system error) and logs why. Registered once, then only read.
#pragma once

#include <string>
#include <vector>

#include "service/decision/ContentDownload.h"
#include "service/decision/DataICAP.h"

class CBuf;

namespace klv::service {

// One URL check (KLV and RPC): the question's texts. data may hold the response head and
// the start of its body (data_len bytes); its last byte is overwritten with a NUL.
struct UrlQuestion {
  const char *url = nullptr;
  const char *client_ip = nullptr;
  const char *user = nullptr;
  char *data = nullptr;
  int data_len = 0;
  // The RPC form: the login is asked only when the question names no user.
  bool rpc = false;
};

class IRequestDecisions {
 public:
  virtual ~IRequestDecisions() = default;

  // The URL check: the answer text (malloc'ed) and its length, or null and 0 to pass.
  virtual char *CheckUrl(const UrlQuestion &question, int &replyLen) = 0;
  // The list check (ICAP REQMOD, CF, PIX, BM, UFP, CSP). bmFlags: null, or the category
  // flags of a BM question (64 '0'/'1' characters), whose categories then decide in place
  // of the rules (denied exactly when the request's categories meet them). When category
  // is not null it receives the name of the request's most prior category, or "-".
  virtual void CheckLists(DataInICAP *in, DataOutICAP *out, const char *bmFlags,
                          CBuf *category) = 0;
  // The content check of a response (ICAP RESPMOD, the checking download): data holds the
  // response head (and the start of the body), NUL-terminated one byte past data_len;
  // body and body_len give the body when data holds no whole head.
  virtual void CheckContent(DataInICAP *in, DataOutICAP *out, const char *bmFlags,
                            CBuf *category) = 0;
  // The category query: the name of the request's most prior category, or "-".
  virtual void CategoryOf(DataInICAP *in, CBuf *category) = 0;
  // The names of the categories in force, in their order (an empty text for a category
  // without a name), each in the language lang when it has a text there (lang empty: the
  // names).
  virtual std::vector<std::string> CategoryNames(const std::string &lang) = 0;

  // The checking download: true with the block text (new[], the caller deletes it).
  virtual bool DownloadAndCheck(const tipo_params &params, char *&reply, int &length) = 0;
  // The plain download of KLV and RPC: size in, the buffer's room; out, the bytes read.
  virtual void Download(const tipo_params &params, int &size, char *buffer) = 0;
  // Whether the PIX front end may spend a download now (g_AllowUnloading).
  virtual bool AllowDownload() = 0;

  // The installation's default language code.
  virtual std::string DefaultLanguage() = 0;
  // Whether user names go through the alias cache, and the alias of a user (the user
  // itself when none is known), at most size - 1 characters.
  virtual bool AliasActive() = 0;
  virtual void Alias(const char *user, char *out, int size) = 0;
};

// Registers the decision service of every front end (null: none, the front ends refuse).
// Not owned.
void SetRequestDecisions(IRequestDecisions *decisions);
// The registered one, or null.
IRequestDecisions *RequestDecisions();
// The registered one, for a front end serving a question: the protocol server hands no
// message to a front end, and RPC answers no call, while none is registered.
IRequestDecisions &RegisteredDecisions();

}  // namespace klv::service
