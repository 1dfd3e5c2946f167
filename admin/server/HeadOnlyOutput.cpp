#include "admin/server/HeadOnlyOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "foundation/text/TextHelpers.h"
#include "web/http/AnswerHead.h"

namespace klv::admin {

CHeadOnlyOutput::CHeadOnlyOutput() {
  int fd = memfd_create("kelvane-head", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // The file is given its full size and sealed at it, so that writes past kHeadRoom fail
  // instead of growing it.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kHeadRoom)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    syslog(LOG_ERR, "ServeRequest: no memory file for a HEAD answer: %s", strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  m_fd = fd;
}

CHeadOnlyOutput::~CHeadOnlyOutput() {
  if (m_fd >= 0) close(m_fd);
}

bool CHeadOnlyOutput::SendHead(int socket) {
  if (m_fd < 0) return false;
  // The page wrote from the start of the file, so its offset is the length written.
  off_t written = lseek(m_fd, 0, SEEK_CUR);
  if (written < 0) return false;
  std::string head;
  klv::web::CAnswerHead end;
  char piece[4096];
  off_t at = 0;
  while (at < written && !end.Complete()) {
    size_t want = static_cast<size_t>(written - at) < sizeof piece
                      ? static_cast<size_t>(written - at)
                      : sizeof piece;
    ssize_t n = pread(m_fd, piece, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head.append(piece, end.Take(piece, static_cast<size_t>(n)));
    at += n;
  }
  if (head.empty()) return true;
  return mywrite(socket, head.data(), static_cast<int>(head.size())) ==
         static_cast<int>(head.size());
}

}  // namespace klv::admin
