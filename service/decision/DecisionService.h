// The decision service: the entry points that turn one proxy question into an answer.
// An empty answer (reply null, reply_len 0) lets the request pass; otherwise reply is
// the complete HTTP text (malloc'ed, NUL-terminated; the front end frees it) that the
// proxy must return instead: a redirection to a block page or to the login page.
//
// Each entry point identifies the user, gathers the groups, records usage, lets the
// block pages themselves pass, categorises the request, asks the access rules (or the
// caller's veto mask), logs, counts denials for repeated-attempt blocking and builds the
// block answer. Filter status MONITOR judges and logs but lets denied requests pass.
//
// Stateless: the entry points keep nothing between calls. Each decides with one set of
// decision tables: it holds the read side of klv::filter::g_DecisionTables
// (filter/rules/DecisionTables.h) from its categorisation to its answer, and leaves it
// before anything that may wait on the network (the blocking notice mail, a Skype probe);
// the user and group lookups come before it. Every object they consult guards itself as
// well. They may be called from any number of threads at once.
#pragma once

#include "filter/categories/Mask.h"
#include "service/decision/DataICAP.h"

class CBuf;

// URL check (the KLV front end): data may hold the response head and the start of its
// body; the last byte of data is overwritten with a NUL.
void check_1_svc(DataInICAP *in, DataOutICAP *out);
// List check (ICAP REQMOD, CF, PIX, BM, UFP, CSP). A non-empty veto decides in place of
// the rules: denied exactly when the request's categories meet it. When category is not
// null it receives the name of the request's most prior category, or "-".
void check_1_svc_listas(DataInICAP *in, DataOutICAP *out, CMask veto, CBuf *category);
// Content check of a response (ICAP RESPMOD, content downloads): data holds the response
// head (and the start of the body), NUL-terminated one byte past data_len; body and
// body_len give the body when data holds no whole head.
void check_1_svc_contenido(DataInICAP *in, DataOutICAP *out, CMask veto, CBuf *category);
// Category query: the name of the request's most prior category, or "-", into category.
void GetCategoryFromRequest(DataInICAP *in, CBuf *category);

// Reads a response head: text is set when "content-type: text" occurs, contentLength is
// the number after "content-length: " (the configuration's average request size when
// absent), and status receives the status of the status line only when it is 400 to 599.
// The head is compared without regard to case.
void CheckFirstPackage(const char *bytes, int length, bool &text, int &status, int &contentLength);
// The same for heads already in lower case (the ICAP front ends), looking at most at
// their first 4,095 bytes.
void CheckFirstPackageLight(const char *bytes, int length, bool &text, int &status,
                            int &contentLength);

namespace klv::service {

// One URL check, shared by check_1_svc and the RPC check: the question's texts (data and
// dataLen as check_1_svc takes them; data may be changed in its last byte).
struct UrlQuestion {
  const char *url = nullptr;
  const char *client_ip = nullptr;
  const char *user = nullptr;
  char *data = nullptr;
  int data_len = 0;
  // The RPC form: the login is asked only when the question names no user.
  bool rpc = false;
};
// Decides a URL check; the answer text (malloc'ed) and its length, or null and 0.
char *CheckUrl(const UrlQuestion &question, int &replyLen);

// The per-request trace lines on standard output (they name users): off unless enabled.
void SetDecisionTrace(bool on);
bool GetDecisionTrace();

}  // namespace klv::service
