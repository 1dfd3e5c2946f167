// In-process ICAP fixtures: a fake decision service that records its questions and
// answers as a test tells it, and a connection served by the real protocol-server job
// on one end of a socket pair.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/containers/Buf.h"
#include "service/icap/IcapMessages.h"
#include "service/server/ProtocolServer.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/NeutralDecisions.h"

struct RecordedQuestion {
  std::string url, clientIp, user, groups, data, body;
  int proxyKind = 0;
};

class CFakeIcapServices : public klvtest::CNeutralDecisions {
 public:
  void CheckLists(DataInICAP *in, DataOutICAP *out, const char *bmFlags, CBuf *category) override;
  void CheckContent(DataInICAP *in, DataOutICAP *out, const char *bmFlags, CBuf *category) override;
  void CategoryOf(DataInICAP *in, CBuf *category) override;
  std::vector<std::string> CategoryNames(const std::string &lang) override;
  std::string DefaultLanguage() override { return language; }
  bool AliasActive() override { return aliasActive; }
  void Alias(const char *user, char *out, int size) override;

  // The categories OPTIONS lists: each name, and its text in language "eng" (empty: none).
  std::vector<std::pair<std::string, std::string>> categories;
  std::string category = "adult";
  std::string reply;  // non-empty: the decision blocks with this text
  std::string language = "eng";
  bool aliasActive = false;
  std::vector<RecordedQuestion> questions;
  std::vector<std::string> calls;  // "lists", "content", "category"
};

// One connection served by iserver_connected on its own thread; the test speaks on fd.
class CServedConnection {
 public:
  CServedConnection();
  ~CServedConnection();  // closes the test's end and waits for the job to end
  int fd = -1;

 private:
  klvtest::CJoiningThread m_job;
};

// Writes etc/options.conf into dir and loads the templates; the sample file when text is empty.
inline bool LoadTestTemplates(const std::string &dir, const std::string &text = "");

inline const char kTestOptionsConf[] =
    "ICAP/1.0 200 OK\n"
    "Methods: (replaced per service)\n"
    "Service: Kelvane web filter\n"
    "ISTAG: (replaced)\n"
    "Max-Connections: 20\n"
    "Options-TTL: 3600\n"
    "Allow: 204\n"
    "Preview: (replaced per service)\n"
    "Transfer-Preview: *\n"
    "Encapsulated: opt-body=0\n"
    "\n";

namespace icap_test {

inline RecordedQuestion Record(const DataInICAP *in) {
  RecordedQuestion q;
  q.url = in->url ? in->url : "";
  q.clientIp = in->client_ip ? in->client_ip : "";
  q.user = in->user ? in->user : "";
  q.groups = in->groups ? in->groups : "";
  if (in->data) q.data.assign(in->data, static_cast<size_t>(in->data_len));
  if (in->body) q.body.assign(in->body, static_cast<size_t>(in->body_len));
  q.proxyKind = in->proxy_kind;
  return q;
}

inline void Answer(const std::string &reply, DataOutICAP *out) {
  if (reply.empty()) return;
  out->reply = static_cast<char *>(malloc(reply.size() + 1));
  memcpy(out->reply, reply.c_str(), reply.size() + 1);
  out->reply_len = static_cast<int>(reply.size());
}

}  // namespace icap_test

inline void CFakeIcapServices::CheckLists(DataInICAP *in, DataOutICAP *out, const char *,
                                          CBuf *buf) {
  calls.push_back("lists");
  questions.push_back(icap_test::Record(in));
  if (buf) buf->BufConcat(category.data(), category.size());
  icap_test::Answer(reply, out);
}

inline void CFakeIcapServices::CheckContent(DataInICAP *in, DataOutICAP *out, const char *,
                                            CBuf *) {
  calls.push_back("content");
  questions.push_back(icap_test::Record(in));
  icap_test::Answer(reply, out);
}

inline void CFakeIcapServices::CategoryOf(DataInICAP *in, CBuf *buf) {
  calls.push_back("category");
  questions.push_back(icap_test::Record(in));
  buf->BufConcat(category.data(), category.size());
}

inline std::vector<std::string> CFakeIcapServices::CategoryNames(const std::string &lang) {
  std::vector<std::string> out;
  for (const auto &c : categories)
    out.push_back(lang == "eng" && !c.second.empty() ? c.second : c.first);
  return out;
}

inline void CFakeIcapServices::Alias(const char *user, char *out, int size) {
  snprintf(out, static_cast<size_t>(size), "alias-of-%s", user);
}

inline CServedConnection::CServedConnection() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  iserver_conn *conn = iserver_alloc_conn();
  conn->fd = sv[0];
  fd = sv[1];
  m_job = klvtest::CJoiningThread(iserver_connected, conn);
}

inline CServedConnection::~CServedConnection() {
  if (fd >= 0) close(fd);
  if (m_job.Joinable()) m_job.Join();
}

inline bool LoadTestTemplates(const std::string &dir, const std::string &text) {
  system(("mkdir -p '" + dir + "/etc'").c_str());
  std::ofstream(dir + "/etc/options.conf") << (text.empty() ? kTestOptionsConf : text);
  int max = 0;
  return LoadIcapTemplates(dir.c_str(), max) == IcapTemplateStatus::kOk;
}
