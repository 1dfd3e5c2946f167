// CAnswerHead finds where the head of an HTTP answer ends (its first blank line,
// "\r\n\r\n") across the pieces the answer is written in, so that a server answers HEAD
// with exactly the status line and headers that GET sends and none of the body, whatever
// the page or fixed answer that writes it. It holds the state of one answer; no lock.
#pragma once

#include <stddef.h>

#include <string>

namespace klv::web {

class CAnswerHead {
 public:
  // How many bytes at the start of the next piece of the answer still belong to the
  // head: all of them until the blank line, up to and including it, then none.
  size_t Take(const char *data, size_t length);
  // The blank line that ends the head has been taken.
  bool Complete() const { return m_complete; }

  // The head of a whole answer (all of it when it has no blank line).
  static std::string Of(const std::string &answer);

 private:
  int m_matched = 0;  // bytes of "\r\n\r\n" that end what was taken so far
  bool m_complete = false;
};

}  // namespace klv::web
