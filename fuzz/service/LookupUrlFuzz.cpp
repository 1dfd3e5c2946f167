// The URL the categorisation looks up, made from the request's own split of any text,
// reads in every accessor as the key text parsed again (the long way); a difference aborts.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "filter/rules/Request.h"
#include "filter/urldb/URLCoci.h"
#include "service/decision/Categorisation.h"
#include "tests/filter/urldb/URLCociDifference.h"
#include "tests/service/decision/ReferenceLookupUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string url(reinterpret_cast<const char *>(data), size);
  CRequest request(url.c_str(), "u", "10.0.0.1", nullptr, 0);
  CRequest reference(url.c_str(), "u", "10.0.0.1", nullptr, 0);
  std::unique_ptr<CURLCoci> got(new CURLCoci), want(new CURLCoci);
  bool made = klv::service::LookupUrl(request, *got);
  if (made != klvtest::ReferenceLookupUrl(reference, *want)) {
    fprintf(stderr, "LookupUrl %s a value for \"%s\"\n", made ? "made" : "made no", url.c_str());
    abort();
  }
  std::string difference = made ? klvtest::DifferenceOf(*got, *want) : "";
  if (!difference.empty()) {
    fprintf(stderr, "LookupUrl differs in %s for \"%s\"\n", difference.c_str(), url.c_str());
    abort();
  }
  return 0;
}
