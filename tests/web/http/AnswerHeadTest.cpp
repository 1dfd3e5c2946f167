#include "web/http/AnswerHead.h"

#include <gtest/gtest.h>

#include <string>

using klv::web::CAnswerHead;

// The head ends at the first blank line wherever the pieces of the answer are cut, and a
// line end that only looks like one ("\r\n\r", "\r\r\n\n") does not end it.
TEST(AnswerHead, EndsAtTheFirstBlankLineWhereverThePiecesAreCut) {
  struct Case {
    std::string answer, head;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore", "HTTP/1.0 200 OK\r\nA: b\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
      {"X\r\n\r\r\n\r\nbody", "X\r\n\r\r\n\r\n"},
      {"X\r\r\n\n\r\n\r\nbody", "X\r\r\n\n\r\n\r\n"},
      {"X\n\n\r\n\r\nbody", "X\n\n\r\n\r\n"},
      {"no blank line\r\n", "no blank line\r\n"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CAnswerHead::Of(c.answer), c.head) << c.answer;
    for (size_t cut = 0; cut <= c.answer.size(); ++cut) {
      CAnswerHead head;
      std::string taken = c.answer.substr(0, head.Take(c.answer.data(), cut));
      taken += c.answer.substr(cut, head.Take(c.answer.data() + cut, c.answer.size() - cut));
      EXPECT_EQ(taken, c.head) << c.answer << " cut at " << cut;
      EXPECT_EQ(head.Complete(),
                c.head.size() >= 4 && c.head.compare(c.head.size() - 4, 4, "\r\n\r\n") == 0);
      EXPECT_EQ(head.Take("more", 4), head.Complete() ? 0u : 4u);
    }
  }
}
