// The question every proxy front end hands to the decision service, and its answer.
// The front end fills and owns every text and byte buffer of DataInICAP; the decision
// service reads them (the URL checks change the last byte of data). An answer's reply
// is allocated with malloc and NUL-terminated; the front end frees it with free.
// reply_len 0 with reply null lets the request pass.
#pragma once

#include <stdint.h>

struct DataInICAP {
  char *url = nullptr;        // the requested URL
  char *client_ip = nullptr;  // the client's IPv4 address, dotted
  char *user = nullptr;       // the proxy's user name; "-" when the protocol carries none
  char *groups = nullptr;     // names the proxy gave, separated by line feeds; "-" when none
  char *data = nullptr;       // request or response bytes, for the checks that look at content
  int data_len = 0;
  char *body = nullptr;  // start of the response body inside data, when data holds no head
  int body_len = 0;
  // 0 not an ICAP client; 1 an ICAP client naming "bluecoat"; 2 any other ICAP client;
  // 3 an ICAP client naming "netcache_nogroups".
  uint8_t proxy_kind = 0;
};

struct DataOutICAP {
  char *reply = nullptr;
  int reply_len = 0;
};
