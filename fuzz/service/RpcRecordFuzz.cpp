// The bytes of an RPC stream connection as CRecordReader reads them off a socket: the
// first byte chooses the size of the pieces they arrive in (1 to 256 bytes), the rest is
// the stream. However they arrive, the reader completes the records that the marks frame
// in the whole stream, one at a time and none past the cap, refuses where the whole
// stream runs into a mark it refuses, and otherwise sees the stream end.
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service/rpc/RecordReader.h"

namespace {

using klv::service::CRecordReader;

constexpr size_t kCap = 300;

// The records of the whole stream, read at once.
struct Framed {
  std::vector<std::string> records;
  bool refused = false;
};

Framed Frame(const std::string &stream) {
  Framed framed;
  std::string record;
  for (size_t at = 0; stream.size() - at >= 4;) {
    uint32_t mark = 0;
    for (size_t i = 0; i < 4; i++) mark = mark << 8 | static_cast<uint8_t>(stream[at + i]);
    size_t length = mark & 0x7fffffffu;
    bool last = (mark & 0x80000000u) != 0;
    if ((length == 0 && !last) || length > kCap - record.size()) {
      framed.refused = true;
      break;
    }
    if (stream.size() - at - 4 < length) break;
    record.append(stream, at + 4, length);
    at += 4 + length;
    if (last) {
      framed.records.push_back(record);
      record.clear();
    }
  }
  return framed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  const std::string stream(reinterpret_cast<const char *>(data) + 1, size - 1);
  const Framed framed = Frame(stream);
  int fd[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0) return 0;
  CRecordReader reader(kCap);
  size_t completed = 0;
  CRecordReader::Result result = CRecordReader::kPartial;
  auto readAll = [&] {
    while ((result = reader.Read(fd[0])) == CRecordReader::kComplete) {
      if (completed >= framed.records.size() || reader.Size() > kCap ||
          std::string(reader.Data(), reader.Size()) != framed.records[completed])
        __builtin_trap();
      ++completed;
    }
  };
  for (size_t at = 0; at < stream.size() && result == CRecordReader::kPartial; at += piece) {
    size_t n = stream.size() - at < piece ? stream.size() - at : piece;
    if (write(fd[1], stream.data() + at, n) != static_cast<ssize_t>(n)) __builtin_trap();
    readAll();
  }
  close(fd[1]);
  if (result == CRecordReader::kPartial) readAll();
  close(fd[0]);
  CRecordReader::Result expected = framed.refused ? CRecordReader::kRefused : CRecordReader::kEnded;
  if (completed != framed.records.size() || result != expected) __builtin_trap();
  return 0;
}
