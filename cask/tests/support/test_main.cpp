// The store tests' main: runs a helper child role when asked, else the tests.
#include <gtest/gtest.h>
#include <signal.h>

#include "child_process.h"

int main(int argc, char** argv) {
  if (const int childStatus = cask::testing::runChildIfRequested(argc, argv); childStatus >= 0) {
    return childStatus;
  }
  // A child that died must fail its test, not end the run on a write to it.
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
