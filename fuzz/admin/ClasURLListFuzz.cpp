// Fuzz target: the URL field of the classification page as it arrives in a query, a
// percent-encoded query of numbered URL fields, each decoded again and normalised for
// the URL lists, in both forms (with and without parameters and query).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "admin/pages/PageForms.h"
#include "admin/urls/UrlForms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The field holds at most what the query reader hands over.
  if (size >= static_cast<size_t>(klv::admin::kFieldSize)) return 0;
  std::string value(reinterpret_cast<const char *>(data), size);
  if (value.find('\0') != std::string::npos) return 0;
  for (const std::string &url : klv::admin::ReadClasURLList(value.c_str())) {
    char text[klv::admin::kFieldSize];
    char out[klv::admin::kFieldSize];
    snprintf(text, sizeof text, "%s", url.c_str());
    if (PrepararURL(text, out, true) && strlen(out) > 1023) __builtin_trap();
    klv::admin::IsListableURL(out);
    snprintf(text, sizeof text, "%s", url.c_str());
    if (PrepararURL(text, text, false) && strlen(text) > 1023) __builtin_trap();
  }
  return 0;
}
