// The TCP socket layer of the system: IPv4 stream sockets whose connect, send and
// receive wait at most a given number of seconds. Every failure is thrown as a
// pointer to a new CBlockingSocketException carrying one fixed message; the catcher
// deletes it.
//
// CBlockingSocket owns its descriptor and closes it when destroyed. A socket is used
// by one thread at a time; the socket thread pool (web/server/) hands a descriptor from
// its accept thread to a worker (CSocketThread is a friend for that). Waits use poll, so any
// descriptor number works, and sends never raise SIGPIPE.
// Name resolution is serialised by g_GetHostByNameMutex. Its reads and writes are those
// of the byte stream the protocol readers take (ByteStream.h).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/net/ByteStream.h"
#include "foundation/sync/CriticalSection.h"

// An IPv4 address laid out exactly as the system's sockaddr_in (port and address in
// network byte order), usable wherever the system wants a sockaddr*.
class CSockAddr : public sockaddr_in {
 public:
  CSockAddr();
  explicit CSockAddr(const sockaddr_in &address);
  // address and port in host byte order.
  CSockAddr(unsigned long address, unsigned short port);

  operator sockaddr *() { return reinterpret_cast<sockaddr *>(static_cast<sockaddr_in *>(this)); }
};

// One failure of a socket operation; holds a private copy of its message.
class CBlockingSocketException {
 public:
  explicit CBlockingSocketException(const char *message);
  ~CBlockingSocketException();
  CBlockingSocketException(const CBlockingSocketException &) = delete;
  CBlockingSocketException &operator=(const CBlockingSocketException &) = delete;

  // The message text; never null.
  const char *GetMessage() const { return m_szMessage; }

 private:
  char *m_szMessage;
};

extern CCriticalSection g_GetHostByNameMutex;

class CBlockingSocket : public klv::foundation::IByteStream {
 public:
  CBlockingSocket() = default;
  // Closes a held descriptor; never throws.
  ~CBlockingSocket() override;
  CBlockingSocket(const CBlockingSocket &) = delete;
  CBlockingSocket &operator=(const CBlockingSocket &) = delete;

  // New socket; SO_REUSEADDR takes the value reuse, TCP_NODELAY is set. Option
  // failures are only logged.
  void Create(int reuse = 0);
  void Bind(const sockaddr *address);
  // Backlog 5.
  void Listen();
  // Blocks without time-out; the new descriptor goes into connection, the peer's
  // address into peer (may be null).
  void Accept(CBlockingSocket &connection, sockaddr *peer);
  // Closes a held descriptor. The socket holds none afterwards even when the system
  // reports a failure (which is still thrown).
  void Close();
  // Connects within seconds; the socket stays non-blocking. A refused or failed
  // connection throws "Unable to connect socket.".
  void Connect(CSockAddr &address, int seconds);
  // Waits for writability, then one send; returns the bytes sent (may be 0).
  int Send(const char *data, int length, int seconds);
  // Sends until every byte is out; stops after the sixth send that sent nothing and
  // returns the bytes written so far.
  int Write(const char *data, int length, int seconds) override;
  // Waits for data, then one receive; returns its bytes, 0 when the peer closed.
  int Read(char *buffer, int length, int seconds) override;

  operator int() const { return m_hSocket; }
  int getSocket() const { return m_hSocket; }
  bool IsOpen() const { return m_hSocket != -1; }

  // The first IPv4 address of name, with port, under g_GetHostByNameMutex.
  static CSockAddr GetHostByName(const char *name, unsigned short port);

 private:
  friend class CSocketThread;
  int m_hSocket = -1;
};
