// What the deciding fakes of the service's fuzz targets do with a question before they
// answer it: read every text and every byte it claims to hold, as the real decision
// service would, so that a front end that hands over a length past its buffer is caught
// by the address sanitizer.
#pragma once

#include <string.h>

#include "service/decision/ContentDownload.h"
#include "service/decision/DataICAP.h"

namespace klvfuzz {

inline volatile unsigned g_readSink = 0;

inline void ReadWhole(const DataInICAP *in) {
  unsigned sum = 0;
  for (const char *text : {in->url, in->client_ip, in->user, in->groups})
    if (text) sum += static_cast<unsigned>(strlen(text));
  for (int i = 0; i < in->data_len; ++i) sum += static_cast<unsigned char>(in->data[i]);
  for (int i = 0; i < in->body_len; ++i) sum += static_cast<unsigned char>(in->body[i]);
  g_readSink = sum;
}

inline void ReadWhole(const tipo_params &params) {
  unsigned sum = 0;
  for (const char *text : {params.url, params.path, params.host, params.client_ip, params.user})
    if (text) sum += static_cast<unsigned>(strlen(text));
  g_readSink = sum;
}

}  // namespace klvfuzz
