// CHistoryEntry names the address that the browser's history is to keep for the page
// its thread writes, in place of the address that asked for the page. A request that
// changes something must never stay in the history: Back, a reload of the page, or a
// page that goes back once its alert is closed (the configuration reload, the log
// flush, a refusal) would ask for it again and make the change a second time. So while
// a CHistoryEntry lives, the template pages written on its thread (RunPageLoop) carry a
// script in their head that replaces their own history entry with the address of the
// page that shows the change's result. That asks nothing of the server and keeps the
// answer a 200 page as it was: kelvanecli and nodegrid, which read these answers over
// HTTP/1.0 and follow no script, see one more line in the head and nothing else.
//
// It holds its address in a thread-local slot: a worker serves one request at a time,
// and the page handlers it runs need not pass it along. Not copyable; no lock.
#pragma once

#include <string>

namespace klv::web {

class CHistoryEntry {
 public:
  // address: "/cgi-bin/<page>?<query>", or empty for a request that changes nothing.
  explicit CHistoryEntry(const std::string &address);
  ~CHistoryEntry();
  CHistoryEntry(const CHistoryEntry &) = delete;
  CHistoryEntry &operator=(const CHistoryEntry &) = delete;

  // The script element that makes the page's history entry the address of the living
  // entry on this thread; empty when there is none, or once it has been handed out (a
  // page takes it once).
  static std::string TakeScript();

 private:
  std::string m_previous;
};

}  // namespace klv::web
