// The ICAP side of a proxy connection: the answer templates read from
// etc/options.conf, the readers of ICAP 1.0 and 0.95 requests (ICAP headers,
// encapsulated request and response headers, preview, chunked body) and the two
// exchanges that read one message, ask the handlers (IcapHandlers.h) and write the
// answer. Every reader caps what it collects: 256 KiB per header block (squid sends
// heads of up to 64 KB), 16,384 bytes per preview; a request past a cap closes the
// connection with one log line, after a 400 answer when it is an ICAP 1.0 head. Of a
// body after its preview the exchange keeps only what a decision reads: the rest is
// dropped or passed back into the answer as it arrives (IcapChunkedBody.h).
//
// The templates are written once at registration, before any worker runs, and only
// read afterwards. Readers work on the one connection record of their worker.
#pragma once

#include <string>

#include "service/server/ProtocolServer.h"

constexpr int kIcapHeaderCap = 262144;
constexpr int kIcapPreviewCap = 16384;
constexpr int kIcapLineSize = 4096;

// The OPTIONS header lines per service, the status and ISTag lines ("ICAP/1.0 200
// OK\r\nISTAG: ...\r\n") and the ISTag line alone.
extern std::string options_str_REQMOD_NetCache;
extern std::string options_str_REQMOD_BlueCoat;
extern std::string options_str_RESPMOD;
extern std::string options_str_CATEGORY_header;
extern std::string options_str_icap;
extern std::string options_str_istag;

// Builds the four OPTIONS templates from "<dir>/etc/options.conf"; false when the
// file cannot be opened.
bool ReadOptionsFile(const char *installDir, std::string &netcache, std::string &bluecoat,
                     std::string &respmod, std::string &category);

// Result of loading the templates into the globals above.
enum class IcapTemplateStatus { kOk, kNoFile, kNoStatusLine, kNoIstag };
// Loads the templates and the status and ISTag lines; on kOk, maxConnections receives
// the number of the "Max-Connections: " line (0 when absent or not a number).
IcapTemplateStatus LoadIcapTemplates(const char *installDir, int &maxConnections);

// Readers: 1 or -1 (closing set); the header readers kIcapHeadTooLarge (closing set)
// when their block passes kIcapHeaderCap.
constexpr int kIcapHeadTooLarge = -2;
int header_read_icap(iserver_conn *conn);
int header_read_client(iserver_conn *conn);
int header_read_origin(iserver_conn *conn);
int header_read_icap095(iserver_conn *conn);
int header_read_origin095(iserver_conn *conn);
// Preview bytes read (0 or more) or -1.
int read_preview_chunked(iserver_conn *conn);
// ICAP 0.95 body by Content-Length: bytes read or -1.
int iserver_parse_body_content_lenght(iserver_conn *conn);

// One message of each protocol on a connection whose first bytes are in its read buffer.
void IcapExchange10(iserver_conn *conn);
void IcapExchange095(iserver_conn *conn);

// Parses a decimal number at text (blanks skipped, sign allowed) into out, clamped to
// the int range; false when no digit follows.
bool IcapParseDecimal(const char *text, int &out);
