// The harness of the binary protocols' fuzz targets: the input is what one proxy sends
// on a connection, after which it stops sending; the connection is served by the
// protocol server's own job and the protocol's front end on one end of a socket pair,
// with a decision service of its own that denies every URL holding an 'x' and answers
// with a text as long as the URL repeated (so long answers and cuts are reached).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "service/protocols/BinaryProtocols.h"
#include "service/protocols/ListUFP.h"
#include "service/protocols/ProtocolDecisions.h"
#include "service/server/ProtocolServer.h"
#include "service/settings/ProcessSettings.h"

namespace klvfuzz {

class CFuzzDecisions : public klv::service::IProtocolDecisions {
 public:
  void CheckUrl(DataInICAP *in, DataOutICAP *out) override { Decide(in, out); }
  void CheckLists(DataInICAP *in, DataOutICAP *out, CMask) override { Decide(in, out); }
  bool DownloadAndCheck(const tipo_params &, char *&, int &) override { return false; }
  void Download(const tipo_params &, int &size, char *) override { size = 0; }
  bool AllowDownload() override { return false; }

 private:
  static void Decide(DataInICAP *in, DataOutICAP *out) {
    if (!in->url || !strchr(in->url, 'x')) return;
    std::string text = std::string(in->url) + in->url + in->url;
    out->reply = static_cast<char *>(malloc(text.size() + 1));
    memcpy(out->reply, text.c_str(), text.size() + 1);
    out->reply_len = static_cast<int>(text.size());
  }
};

inline int ServeFuzzInput(int protocol, const uint8_t *data, size_t size) {
  static CFuzzDecisions decisions;
  static bool ready = [] {
    klv::service::RegisterBinaryFrontEnds();
    EnsureListUFP();
    klv::service::SetProtocolDecisions(&decisions);
    g_bDownloadContent = false;
    iserver_set_wait_ms(50);
    return true;
  }();
  (void)ready;
  cinfo.protocol = protocol;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  iserver_conn *conn = iserver_alloc_conn();
  if (!conn) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  conn->fd = sv[0];
  std::thread proxy([&] {
    size_t done = 0;
    while (done < size) {
      ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    char sink[65536];
    while (recv(sv[1], sink, sizeof(sink), 0) > 0) {
    }
  });
  iserver_connected(conn);  // closes sv[0] and frees the record
  proxy.join();
  close(sv[1]);
  return 0;
}

}  // namespace klvfuzz
