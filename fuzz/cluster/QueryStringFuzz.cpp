// The administration request's query as the cluster manager reads it: any bytes decode
// without reading past the query, and the trace form never keeps a password value.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "cluster/nodegrid/QueryString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string query(reinterpret_cast<const char *>(data), size);
  query = query.substr(0, query.find('\0'));
  klv::cluster::ResetCgiQuery();
  for (const char *name : {"option", "cluster", "srvPass", "lang", "", "a"}) {
    std::unique_ptr<char[]> value(cgigetval(name, query.c_str()));
    if (value && strlen(value.get()) > query.size()) abort();
  }
  klv::cluster::ResetCgiQuery();
  std::string traced = klv::cluster::QueryWithoutPasswords(query);
  if (traced.size() > query.size()) abort();
  size_t start = 0;
  while (start <= traced.size()) {
    size_t end = traced.find('&', start);
    if (end == std::string::npos) end = traced.size();
    std::string field = traced.substr(start, end - start);
    size_t equals = field.find('=');
    std::string name = field.substr(0, equals);
    for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (equals != std::string::npos && name.find("pass") != std::string::npos &&
        equals + 1 != field.size())
      abort();
    start = end + 1;
  }
  return 0;
}
