// The system's HTTP/1.0 client: four functions, each making one request on its own
// connection, directly to the server or through an HTTP proxy, with optional Basic
// credentials towards the server (user) and the proxy (proxyUser), and closing the
// connection afterwards. They share no state; any thread may call them.
//
// Request: the request line ("GET path HTTP/1.0", or "GET http://host:port/path
// HTTP/1.0" through a proxy), "Host: host", the caller's extra headers (GetInetFile),
// "Authorization: Basic ...", "Content-Length: n" (PutInetFile), then the empty line;
// "Proxy-Authorization: Basic ..." always comes last, just before the empty line.
//
// A request is refused before anything is sent when the host or path holds a control
// character (CR and LF included), when extra headers would end the header early, or
// when the request would not fit its size limit; a request is never sent cut short.
// Basic credentials travel in clear, as HTTP/1.0 has them. Nothing is logged.
//
// Time-outs in seconds (connect/write/read): GetInetResponse and PutInetFile 15/15/15,
// GetInetFile 15/120/120, GetInetFullResponse 5/5/5.
#pragma once

// GET; on success body is a new array (array new) with the reply body, NUL-terminated.
// A body held on entry is freed first. Success needs status 200 and a non-empty body
// within the first 4,096 bytes of the reply (a longer body is cut there).
bool GetInetResponse(const char *host, int port, const char *user, const char *password,
                     const char *proxyHost, int proxyPort, const char *proxyUser,
                     const char *proxyPassword, const char *path, char *&body);

// GET whose body is written to localFile ("wb"). extraHeaders, when not null, is sent
// as given after the Host line (complete lines, each ending in CR LF). True on status
// 200 and, when the reply announced a Content-Length, exactly that many body bytes.
// Records the announced and received sizes in g_Stat. A failed transfer leaves the
// partly written file. The last argument is not used.
bool GetInetFile(const char *host, int port, const char *user, const char *password,
                 const char *proxyHost, int proxyPort, const char *proxyUser,
                 const char *proxyPassword, const char *path, const char *localFile,
                 const char *extraHeaders = nullptr, int = 0);

// PUT of the whole localFile; true only on status 201.
bool PutInetFile(const char *host, int port, const char *user, const char *password,
                 const char *proxyHost, int proxyPort, const char *proxyUser,
                 const char *proxyPassword, const char *path, const char *localFile);

// GET; the raw reply (status line, headers, body; not terminated) goes into buffer.
// On entry size is the room in buffer; on return the bytes stored, 0 on any failure.
void GetInetFullResponse(const char *host, int port, const char *user, const char *password,
                         const char *proxyHost, int proxyPort, const char *proxyUser,
                         const char *proxyPassword, const char *path, int &size, char *buffer);

// Caps every time-out of these functions at seconds (0, the default, removes the cap),
// so that tests of silent peers do not wait the full time.
namespace klv::foundation {
void SetInetTimeoutLimit(int seconds);

class IByteStream;

// The reply halves of the four functions above: each reads the server's reply from the
// connection its request went out on, waiting at most seconds per read, and gives the
// same result its function does. The functions call them on their socket; the fuzz
// targets and tests on bytes in memory.
bool ReadInetResponse(IByteStream &in, int seconds, char *&body);
bool ReadInetFile(IByteStream &in, int seconds, const char *localFile);
bool ReadPutReply(IByteStream &in, int seconds);
// The bytes stored into buffer (at most room), 0 on any failure.
int ReadInetFullResponse(IByteStream &in, int seconds, int room, char *buffer);
}  // namespace klv::foundation
