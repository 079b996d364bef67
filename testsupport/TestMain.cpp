// Google Test main shared by every test binary: wraps each test case in its
// own isolated environment (see TestEnvironment.h).
#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/TestEnvironment.h"

namespace {
class IsolationListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { vktest::setUpIsolatedEnvironment(); }
  void OnTestEnd(const ::testing::TestInfo&) override { vktest::tearDownIsolatedEnvironment(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::setenv("VK_FORCE_SCHED_OTHER", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new IsolationListener);
  // Static-initialised state may already have read HOME; give the whole
  // process an isolated environment too, before the first test.
  vktest::setUpIsolatedEnvironment();
  const int rc = RUN_ALL_TESTS();
  vktest::tearDownIsolatedEnvironment();
  return rc;
}
