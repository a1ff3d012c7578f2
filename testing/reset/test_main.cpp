// The main of every test binary: each test starts from the state of a fresh
// process, whatever the tests before it in the same process left behind.
#include <gtest/gtest.h>

#include "testing/reset/reset_state.h"

namespace {

class CleanStart : public ::testing::EmptyTestEventListener {
  // Before the test's fixture is made, so that its SetUp sees the clean state.
  void OnTestStart(const ::testing::TestInfo&) override { testkit::reset_all_state(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CleanStart);
  return RUN_ALL_TESTS();
}
