// The ICAP handlers turn one ICAP request, as the readers of IcapMessages.h collected
// it, into a question for the decision service (the one every front end asks,
// klv::service::RegisteredDecisions, service/decision/RequestDecisions.h) and its answer
// into ICAP bytes. They take the client address, the user and the groups from the
// headers the proxy adds, the URL from the encapsulated request line, and write the
// OPTIONS answer with the list of category names.
//
// Every answer text is allocated with malloc and freed by the caller with free; an
// answer record's len counts the terminating NUL. The handlers keep no state between
// calls and share only read-only data and objects that lock themselves.
#pragma once

#include <string>

#include "service/decision/DataICAP.h"
#include "service/server/ProtocolServer.h"

// An ICAP answer: text (malloc, NUL-terminated) and len = its length + 1.
struct ca {
  char *text;
  int len;
};

char *api_options_response(iserver_conn *conn);
// How an answer lets a request or response through that the decision passes.
enum class IcapPass {
  kEcho,       // 200 with the message as read: its head, and content as its whole body
  kEchoHead,   // 200 with the head and content as the first chunk of its body: the caller
               // writes the rest of the body after the answer, up to its last chunk
  kUnchanged,  // 204 No Content
};
// What an answer does.
enum class IcapAnswered { kBlocked, kPassed, kForwarding, kUnchanged };

// The REQMOD answer in answer (its storage reused): the reader's loop hands each worker's
// own buffer, so that a usual answer allocates nothing.
IcapAnswered IcapModifyReqmod(const char *icapHdr, const char *clientHdr, const char *content,
                              int contentLength, iserver_conn *conn, IcapPass pass,
                              std::string &answer);
int api_modify_reqmod(const char *icapHdr, const char *clientHdr, const char *content,
                      int contentLength, iserver_conn *conn, ca &answer);
// The RESPMOD answer of ICAP 1.0 in answer: the block answer when the decision on the
// response's head and first bytes (content) blocks, else as pass says.
IcapAnswered IcapModifyRespmod(const char *icapHdr, const char *clientHdr, const char *originHdr,
                               const char *content, int contentLength, IcapPass pass,
                               std::string &answer);
// How many bytes of a response's body the content decision reads after its head.
int IcapResponseBytesWanted(const char *originHdr);
char *api_preview_respmod095(const char *icapHdr, const char *clientHdr, const char *originHdr,
                             const char *content, int contentLength, int preview, int &score);
int api_preview_reqmod(ca &answer);
void api_log_request(const char *icapHdr);

// The characters after the first occurrence of label up to the next CR LF (malloc);
// empty when the label is missing or no CR LF follows it.
char *GetTokenFromHdr(const char *label, const char *text);
// The URL of the encapsulated request headers (malloc).
char *GetURLFromClientHdr(const char *headers);
// The user name of a decoded X-Authenticated-User value (new[]); null for a null value.
char *GetUserFromXAuthenticatedUser(const char *value);
// The UTF-8 text turned into Latin-1 (new[]); null for a null text.
char *IcapUtf8ToLatin1(const char *text);

// Fills a question's user and groups (new[] texts) from the ICAP headers and the
// encapsulated request headers, as ICAP 1.0 reads them.
void IcapTakeUserAndGroups(const char *icapHdr, const char *clientHdr, DataInICAP &in);
// proxy_kind of a request: 1 "bluecoat", else 3 "netcache_nogroups", else 2.
uint8_t IcapProxyKind(const char *icapHdr);
