// A small ICAP client for tests: it connects to a daemon (or one end of a socket pair),
// sends raw request bytes and reads answers until they are complete, with a bounded
// wait. It knows just enough ICAP to tell where an answer ends: the header block, then
// the encapsulated bytes that its Encapsulated line announces, chunked bodies to their
// last chunk, and the daemon's OPTIONS body to its closing "0" line.
#pragma once

#include <functional>
#include <string>

#include "tests/support/WaitUntil.h"

// A TCP connection to 127.0.0.1:port, tried again until it is made; -1 when milliseconds
// pass first.
int IcapConnect(int port, int milliseconds = klvtest::kLoadedMachineMs);
// Writes every byte; false on error.
bool IcapSend(int fd, const std::string &bytes);
// Reads until complete(buffer) holds, the peer closes or milliseconds pass. closed
// (when given) tells whether the peer closed the connection.
std::string ReadUntil(int fd, const std::function<bool(const std::string &)> &complete,
                      int milliseconds, bool *closed = nullptr);
// Whether buffer holds one whole ICAP 1.0 answer (or an ICAP 0.95 "HTTP/1.1 204" line).
bool IcapAnswerComplete(const std::string &buffer);
// Sends a request and reads its answer.
std::string IcapRoundTrip(int fd, const std::string &request,
                          int milliseconds = klvtest::kLoadedMachineMs);
// The GET of url as a proxy hands it over ICAP (its request line and Host header).
std::string IcapHttpGet(const std::string &url);
// The daemon's whole answer to a REQMOD of that GET from the client 10.1.1.1, on its own
// connection to 127.0.0.1:port; empty when it cannot be asked.
std::string IcapGetAnswer(int port, const std::string &url);
// That answer as a verdict: "deny" (a redirection), "allow" (204, or the request handed
// back) or "?".
std::string IcapVerdict(int port, const std::string &url);
// Whether the peer closes the connection within milliseconds (bytes it still sends
// are read and dropped).
bool PeerCloses(int fd, int milliseconds = klvtest::kLoadedMachineMs);
// The body of a chunked text (the chunks joined); what cannot be parsed ends it.
std::string Dechunk(const std::string &chunked);
// Base64 of a text.
std::string IcapBase64(const std::string &text);
// A text in the form of one preview chunk list: "<hex>\r\n<data>\r\n" ... ending with
// "0\r\n\r\n" or "0; ieof\r\n\r\n".
std::string Chunked(const std::string &data, bool ieof, size_t chunkSize = 4096);
