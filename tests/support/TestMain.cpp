// The main of every test program: GoogleTest's, with standard output and error
// unbuffered, so that a test process that aborts (a crash, std::terminate) has already
// written every failure line it printed before.
#include <gtest/gtest.h>
#include <stdio.h>

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
