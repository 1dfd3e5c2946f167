// The lookup URL of a request made the long way, as the categorisation first made it: the
// key text host '/' path ';' params '?' query built from the request's split (within 1,023
// characters), then parsed again by CURLCoci::Create. klv::service::LookupUrl makes it from
// the split's parts directly; the tests and the fuzz target hold the two to be the same
// (klvtest::DifferenceOf).
#pragma once

#include <string.h>

#include "filter/rules/Request.h"
#include "filter/urldb/URLCoci.h"
#include "tests/filter/urldb/URLCociDifference.h"

namespace klvtest {

inline bool ReferenceLookupUrl(CRequest &request, CURLCoci &out) {
  const CRequest::CUrlParts &split = request.UrlParts();
  if (!split.ok) return false;
  const size_t kMax = 1023;
  char key[kMax + 1];
  size_t size = 0;
  auto append = [&](const char *more, size_t len) {
    if (size >= kMax) return false;
    if (len > kMax - size) len = kMax - size;
    memcpy(key + size, more, len);
    size += len;
    return true;
  };
  append(split.host, strlen(split.host));
  size_t hostLen = size;
  auto separatorBefore = [&](char sep) {
    if (size == hostLen) append("/", 1);
    return append(&sep, 1);
  };
  if (split.path[0] && size <= kMax - 1 && append("/", 1)) append(split.path, strlen(split.path));
  if (split.params[0] && size <= kMax - 1 && separatorBefore(';'))
    append(split.params, strlen(split.params));
  if (split.query[0]) {
    if (size <= kMax - 1 && separatorBefore('?')) append(split.query, strlen(split.query));
  } else if (split.hasQuery && size <= kMax - 1) {
    separatorBefore('?');
  }
  key[size] = '\0';
  out.Create(key);
  return true;
}

}  // namespace klvtest
