// Fuzz target: a web server's reply as the HTTP client reads it back, through the reply
// halves of its four requests: the GET that keeps the body (cluster members' answers,
// kelvanecli), the download into a file (update packages), the PUT's answer (cluster
// members) and the raw reply (the reporting product's probe, the content download).
// The first byte shapes the connection: its low seven bits the largest piece one read
// returns (0: all it can), its high bit whether the peer falls silent at the end (a
// time-out) rather than closing; the rest is what the server sends.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>

#include "foundation/net/HttpClient.h"
#include "foundation/net/MemoryStream.h"

using klv::foundation::CMemoryStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int piece = data[0] & 0x7F;
  const CMemoryStream::End end =
      (data[0] & 0x80) ? CMemoryStream::End::kSilence : CMemoryStream::End::kClose;
  const char *reply = reinterpret_cast<const char *>(data + 1);
  const size_t length = size - 1;
  {
    CMemoryStream in(reply, length, piece, end);
    char *body = nullptr;
    klv::foundation::ReadInetResponse(in, 1, body);
    delete[] body;
  }
  {
    CMemoryStream in(reply, length, piece, end);
    klv::foundation::ReadInetFile(in, 1, "/dev/null");
  }
  {
    CMemoryStream in(reply, length, piece, end);
    klv::foundation::ReadPutReply(in, 1);
  }
  {
    // The reporting product's probe keeps 4,096 bytes; the buffer is exactly that.
    CMemoryStream in(reply, length, piece, end);
    std::unique_ptr<char[]> buffer(new char[4096]);
    if (klv::foundation::ReadInetFullResponse(in, 1, 4096, buffer.get()) > 4096) abort();
  }
  return 0;
}
