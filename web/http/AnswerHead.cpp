/*
 * Counts an answer's head bytes piece by piece, matching "\r\n\r\n" with m_matched carried between
 * calls; Of runs one fresh matcher over a whole answer.
 */
#include "web/http/AnswerHead.h"

namespace klv::web {

size_t CAnswerHead::Take(const char *data, size_t length) {
  static const char kEnd[] = "\r\n\r\n";
  if (m_complete) return 0;
  for (size_t i = 0; i < length; ++i) {
    char c = data[i];
    if (c == kEnd[m_matched])
      ++m_matched;
    else
      // Only a '\r' can begin the blank line again.
      m_matched = c == '\r' ? 1 : 0;
    if (m_matched == 4) {
      m_complete = true;
      return i + 1;
    }
  }
  return length;
}

std::string CAnswerHead::Of(const std::string &answer) {
  CAnswerHead head;
  return answer.substr(0, head.Take(answer.data(), answer.size()));
}

}  // namespace klv::web
