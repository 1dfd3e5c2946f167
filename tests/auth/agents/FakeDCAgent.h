// CFakeDCAgent plays a domain-controller agent for tests, on 127.0.0.1, speaking the
// agent protocol through the project's own CDCProtocol. It answers the users (type 1),
// groups (2) and a user's groups (5) requests with scripted texts, and the new-logons
// request (6) with the logons added since the marker it is sent: each logon gets the
// next marker number, and a reply carries the newest marker and every logon after the
// requested one. It records the markers it receives, and can hold its answers to one
// type of request (Hold, HoldLogons) so that a test acts while a lookup or a poll is
// under way.
//
// Each connection has a thread of its own, as agents keep the daemon's connections
// open from request to request. Start listens and serves; Stop closes everything and
// joins the threads; Start again serves on the same port. Thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/agents/DCProtocol.h"
#include "foundation/net/BlockingSocket.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/LocalPeer.h"

class CFakeDCAgent {
 public:
  // How the agent answers.
  enum class Mode {
    kAnswer,   // as scripted
    kSilent,   // reads requests and never answers
    kGarbage,  // answers bytes that are no frame
  };

  CFakeDCAgent() = default;
  ~CFakeDCAgent() { Stop(); }
  CFakeDCAgent(const CFakeDCAgent &) = delete;
  CFakeDCAgent &operator=(const CFakeDCAgent &) = delete;

  // Listens on 127.0.0.1:port (a free port when 0, the previous one on a restart).
  bool Start(int port = 0) {
    Stop();
    if (port == 0) port = m_port ? m_port : FreeLoopbackPort();
    if (port == 0) return false;
    auto listener = std::make_unique<CBlockingSocket>();
    try {
      listener->Create(1);
      CSockAddr address(INADDR_LOOPBACK, static_cast<unsigned short>(port));
      listener->Bind(address);
      listener->Listen();
    } catch (CBlockingSocketException *e) {
      delete e;
      return false;
    }
    m_listener = std::move(listener);
    m_port = port;
    m_stop = false;
    m_acceptor = klvtest::CJoiningThread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_release.notify_all();
    if (m_acceptor.Joinable()) m_acceptor.Join();
    std::vector<klvtest::CJoiningThread> threads;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      threads.swap(m_connections);
    }
    for (klvtest::CJoiningThread &t : threads) t.Join();
    m_listener.reset();
  }

  int Port() const { return m_port; }

  void SetMode(Mode mode) { m_mode = mode; }
  void SetUsers(const std::string &text) { Set(m_users, text); }
  void SetGroups(const std::string &text) { Set(m_groups, text); }
  void SetUserGroups(const std::string &user, const std::string &text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userGroups[user] = text;
  }
  // A new logon: name (as the agent reports it, e.g. "DOM\\ann") at a dotted address.
  void AddLogon(const std::string &name, const std::string &address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logons.push_back(Logon{name, inet_addr(address.c_str()), ++m_lastMarker});
  }

  std::vector<uint32_t> Markers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_markers;
  }
  std::vector<char> RequestTypes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_types;
  }
  std::vector<std::string> RequestTexts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
  }
  int Connections() const { return m_accepted; }

  // While a type is held, its requests are recorded and their answers wait for the release.
  void Hold(char type, bool hold) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (hold)
        m_held.insert(type);
      else
        m_held.erase(type);
    }
    m_release.notify_all();
  }
  void HoldLogons(bool hold) { Hold(CDCProtocol::kNewLogons, hold); }

 private:
  struct Logon {
    std::string name;
    uint32_t address;  // network order
    uint32_t marker;
  };

  void Set(std::string &field, const std::string &text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    field = text;
  }

  void AcceptLoop() {
    while (!m_stop) {
      pollfd p = {m_listener->getSocket(), POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      auto connection = std::make_shared<CBlockingSocket>();
      try {
        m_listener->Accept(*connection, nullptr);
      } catch (CBlockingSocketException *e) {
        delete e;
        continue;
      }
      ++m_accepted;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_connections.emplace_back([this, connection] { Serve(*connection); });
    }
  }

  void Serve(CBlockingSocket &socket) {
    CDCProtocol protocol;
    protocol.SetTimeout(5);
    while (!m_stop) {
      pollfd p = {socket.getSocket(), POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char type = 0;
      char *payload = nullptr;
      unsigned long length = 0;
      int got = protocol.Read(socket, type, payload, length);
      if (got <= 0 || type == 0) {
        free(payload);
        break;
      }
      std::string request(payload ? payload : "", payload ? length : 0);
      free(payload);
      Record(type, request);
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_release.wait(lock, [this, type] { return !m_held.count(type) || m_stop; });
      }
      if (m_mode == Mode::kSilent) continue;
      if (m_mode == Mode::kGarbage) {
        try {
          socket.Write("garbage, not a frame", 20, 5);
        } catch (CBlockingSocketException *e) {
          delete e;
          break;
        }
        continue;
      }
      if (!Answer(protocol, socket, type, request)) break;
    }
  }

  void Record(char type, const std::string &request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_types.push_back(type);
    if (type == CDCProtocol::kNewLogons && request.size() >= 4) {
      const unsigned char *b = reinterpret_cast<const unsigned char *>(request.data());
      m_markers.push_back(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    } else if (!CDCProtocol::IsRawType(type)) {
      m_texts.push_back(request);
    }
  }

  bool Answer(CDCProtocol &protocol, CBlockingSocket &socket, char type,
              const std::string &request) {
    std::string reply;
    char replyType = type;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      switch (type) {
        case CDCProtocol::kUsers:
          reply = m_users;
          break;
        case CDCProtocol::kGroups:
          reply = m_groups;
          break;
        case CDCProtocol::kUserGroups: {
          auto found = m_userGroups.find(request);
          reply = found == m_userGroups.end() ? "" : found->second;
          break;
        }
        case CDCProtocol::kNewLogons: {
          uint32_t since = m_markers.empty() ? 0 : m_markers.back();
          uint32_t newest = m_lastMarker;
          reply.push_back(static_cast<char>(newest >> 24));
          reply.push_back(static_cast<char>(newest >> 16));
          reply.push_back(static_cast<char>(newest >> 8));
          reply.push_back(static_cast<char>(newest));
          for (const Logon &l : m_logons) {
            if (l.marker <= since) continue;
            reply += l.name + '+';
            reply.append(reinterpret_cast<const char *>(&l.address), 4);
          }
          break;
        }
        default:
          return false;
      }
    }
    if (CDCProtocol::IsRawType(replyType))
      return protocol.Write(socket, replyType, reply.data(), reply.size()) > 0;
    return protocol.Write(socket, replyType, reply.c_str(), reply.size()) > 0;
  }

  std::unique_ptr<CBlockingSocket> m_listener;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<Mode> m_mode{Mode::kAnswer};
  std::atomic<int> m_accepted{0};
  klvtest::CJoiningThread m_acceptor;
  std::mutex m_mutex;
  std::condition_variable m_release;
  std::set<char> m_held;  // types whose answers wait; under m_mutex
  std::vector<klvtest::CJoiningThread> m_connections;
  std::string m_users, m_groups;
  std::map<std::string, std::string> m_userGroups;
  std::vector<Logon> m_logons;
  uint32_t m_lastMarker = 0;
  std::vector<uint32_t> m_markers;
  std::vector<char> m_types;
  std::vector<std::string> m_texts;
};
