/*
 * Reads and writes the domain-controller agent list as quoted server, port and name triples.
 * LoadDC rebuilds the list from the parser one block at a time. StoreDC builds the whole text from
 * copies taken out of the list, then writes it in one atomic step, so a refused value leaves the
 * file untouched.
 */
#include "auth/agents/DCServerFiles.h"

#include <memory>
#include <string>

#include "auth/agents/ListDCServer.h"
#include "auth/directory/ServerList.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/Parser.h"

using klv::auth::GetterText;

namespace {

// A value holding any of these characters could not be read back from its quoted form.
bool Unwritable(const std::string &value) {
  return value.find_first_of("\"#\r\n") != std::string::npos;
}

}  // namespace

bool LoadDC(const char *path, CListDCServer &list) {
  list.Clear();
  CParser parser;
  if (!path || !parser.Create(path)) return false;
  for (;;) {
    std::string host, name;
    int port = 0;
    // A block can only start with server, so when it is absent the load ends without error and
    // every block read so far stays.
    if (!parser.GetStringParameter("server", host)) return true;
    if (!parser.GetIntParameter("port", port) || !parser.GetStringParameter("name", name))
      return false;
    CDCServer server;
    server.SetServer(host.c_str());
    server.SetPort(port);
    server.SetName(name.c_str());
    list.AddDC(server);
  }
}

bool StoreDC(const char *path, CListDCServer &list) {
  if (!path) return false;
  std::string content;
  for (int i = 0;; ++i) {
    // Each copy from GetAt is owned here, and a null copy marks the end of the list.
    std::unique_ptr<CDCServer> server(list.GetAt(i));
    if (!server) break;
    std::string host = GetterText(*server, &CDCServer::GetServer);
    std::string name = GetterText(*server, &CDCServer::GetName);
    if (Unwritable(host) || Unwritable(name)) return false;
    content += "server \"" + host + "\"\nport " + std::to_string(server->GetPort()) + "\nname \"" +
               name + "\"\n";
  }
  return WriteFileAtomically(path, content.data(), content.size(), 0600);
}
