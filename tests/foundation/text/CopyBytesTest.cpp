#include "foundation/text/CopyBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every length through the inline sizes and past them into the library's copy, at every
// alignment of the source and the destination: the bytes copied, nothing around them
// touched.
TEST(CopyBytes, CopiesExactlyTheBytesAskedForAtEveryLengthAndAlignment) {
  std::string source(128, '\0');
  for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<char>('a' + i % 26);
  for (size_t n = 0; n <= 70; n++)
    for (size_t from = 0; from < 8; from++)
      for (size_t to = 0; to < 8; to++) {
        std::string out(96, '#');
        klv::CopyBytes(&out[8 + to], source.data() + from, n);
        std::string expected(96, '#');
        expected.replace(8 + to, n, source, from, n);
        ASSERT_EQ(out, expected) << "length " << n << " from " << from << " to " << to;
      }
}

}  // namespace
