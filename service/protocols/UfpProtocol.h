// UFP, the OPSEC URL Filtering Protocol with which a Check Point firewall asks about
// URLs: an opening request (answered with the opening answer and the server's
// description), a request for the verdict dictionary, URL questions (each acknowledged
// and answered with a verdict frame), and announcements, confirmations and resets of
// URLs under analysis.
//
// Every frame, both ways, starts with a 12-byte header of 32-bit big-endian fields:
// frame length (header included), operation code, argument. One message holds one or
// more whole frames back to back. A URL question (01 01 09 01, argument = identifier)
// carries the URL's length at 20 and the URL from 24, then the attribute text's length
// and the attribute text (":source (:ip (..) :port (..)) :destination (..) :user_name
// (..) ..."). Its questions wait in the request queue (ListUFP.h) until the same
// connection answers them: the list check with no veto categories, then, for a passing
// text page, the content step.
//
// The counter of URLs announced and not yet confirmed is process-wide and guarded by
// g_MutexNumURL; the per-message flags live in the connection's CBinaryMessage.
#pragma once

#include <stdint.h>

#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ThreadSafety.h"
#include "service/protocols/BinaryFrame.h"

extern CCriticalSection g_MutexNumURL;
extern int g_iNumURLAnalizarParalelo KLV_GUARDED_BY(g_MutexNumURL);

// The values InfProtocolUFP_In finds in an attribute text, each cut to its field.
struct UfpAttributes {
  char srcIp[32] = "";
  int srcPort = 0;
  char dstIp[32] = "";
  int dstPort = 0;
  char user[129] = "-";
  char mask[128] = "";
  int maskLen = 0;
  char type[256] = "";
};

// The verdict dictionary: up to 64 entries of at most 255 characters.
struct Diccionario {
  int count = 0;
  char entries[64][256] = {};
  uint32_t lengths[64] = {};  // each entry's length with its NUL
  uint32_t total = 0;         // the sum of length + 4 over the entries
};

// Reads a message of frames, queues its URL questions and sets its request kinds: 1
// when a recognised frame was read, else -1 with closing set and one log line.
int header_read_UFP(iserver_conn *conn);
void InfProtocolUFP_In(const char *text, UfpAttributes &values);
// Copies into out (size bytes) the text between the first open and the next close after
// it; "" for a null text; out unchanged when a mark is missing.
void ParseaUFP(const char *text, const char *open, const char *close, char *out, size_t size);
// Copies into out (size bytes) the part of text after as many characters as prefix has.
void ParseaUFP(const char *text, const char *prefix, char *out, size_t size);

// The acknowledgement of the next question this connection is to be answered: 1, or 0
// when none waits.
int iserver_response_package_confirm_UFP(iserver_conn *conn, caUFP *reply);
// The verdicts of every question this connection queued; 0.
int iserver_responseUFP(iserver_conn *conn, caUFP *reply);
// flag 0: the answer to the opening request; 1 (any other flag builds nothing).
int iserver_responseUFP_Resp(iserver_conn *conn, caUFP *reply, int flag);
int iserver_responseUFP_Desc(iserver_conn *conn, caUFP *reply);
// false: the verdict dictionary; true: the 12-byte opening answer. 1.
int iserver_responseUFP_DIC(iserver_conn *conn, caUFP *reply, bool shortForm);
// kind 1: "Blocked" and "Allowed"; any other kind: the names of the category set.
void crearDiccionario(Diccionario *dic, int kind);
int iserver_responseUFPOK(iserver_conn *conn, caUFP *reply, uint32_t id);
int iserver_responseUFPFIN(iserver_conn *conn, caUFP *reply);
int iserver_writereplyUFP(iserver_conn *conn, caUFP *reply);

namespace klv::service {

// g_iNumURLAnalizarParalelo, read under its lock.
int NumURLAnalizarParalelo();

class CUfpFrontEnd : public CBinaryFrontEnd {
 public:
  void ServeMessage(iserver_conn *conn) override;
  void ReleaseConnection(iserver_conn *conn) override;
};

}  // namespace klv::service
