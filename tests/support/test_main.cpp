// The test program's main: GoogleTest's own, and one more line when every
// case the run chose was skipped, by which CTest (suite_tests.cmake) reports
// such a test as skipped rather than passed.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.test_to_run_count() > 0 &&
      run.skipped_test_count() == run.test_to_run_count()) {
    std::printf("vantorel-tests: every case skipped\n");
  }
  return result;
}
