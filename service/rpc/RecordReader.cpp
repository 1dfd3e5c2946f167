#include "service/rpc/RecordReader.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <utility>

namespace klv::service {
namespace {

constexpr uint32_t kLastFragment = 0x80000000u;

// One read of up to size bytes: the count, 0 when nothing has arrived, -1 at the end of
// the stream or on an error.
ssize_t ReadSome(int fd, void *into, size_t size) {
  for (;;) {
    ssize_t got = read(fd, into, size);
    if (got > 0) return got;
    if (got == 0) return -1;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

CRecordReader::CRecordReader(size_t maxRecord) : m_max(maxRecord) {}

void CRecordReader::Release() {
  if (!m_complete) return;
  m_complete = false;
  m_received = m_size = 0;
}

void CRecordReader::Reserve(size_t size) {
  if (size <= m_room) return;
  // At least twice the room, so that a call in many fragments is copied a few times only.
  size_t room = m_room > m_max / 2 ? m_max : m_room * 2;
  if (room < size) room = size;
  std::unique_ptr<char[]> record(new char[room]);
  if (m_received > 0) memcpy(record.get(), m_record.get(), m_received);
  m_record = std::move(record);
  m_room = room;
}

CRecordReader::Result CRecordReader::Read(int fd) {
  Release();
  for (;;) {
    if (m_markRead < sizeof(m_mark)) {
      ssize_t got = ReadSome(fd, m_mark + m_markRead, sizeof(m_mark) - m_markRead);
      if (got <= 0) return got == 0 ? kPartial : kEnded;
      m_markRead += static_cast<size_t>(got);
      if (m_markRead < sizeof(m_mark)) continue;
      uint32_t mark = static_cast<uint32_t>(m_mark[0]) << 24 |
                      static_cast<uint32_t>(m_mark[1]) << 16 |
                      static_cast<uint32_t>(m_mark[2]) << 8 | m_mark[3];
      size_t length = mark & ~kLastFragment;
      m_last = (mark & kLastFragment) != 0;
      // An empty fragment that is not the last would let a record go on for ever.
      if ((length == 0 && !m_last) || length > m_max - m_size) return kRefused;
      m_size += length;
      Reserve(m_size);
    }
    if (m_received < m_size) {
      ssize_t got = ReadSome(fd, m_record.get() + m_received, m_size - m_received);
      if (got <= 0) return got == 0 ? kPartial : kEnded;
      m_received += static_cast<size_t>(got);
      if (m_received < m_size) continue;
    }
    m_markRead = 0;
    if (m_last) {
      m_complete = true;
      return kComplete;
    }
  }
}

}  // namespace klv::service
