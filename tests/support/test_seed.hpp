// The seed of a generated table of cases: MIROVAN_TEST_SEED when it is set, else the table's own.
// The seed is printed and recorded with the test, so a failing run can be replayed:
//   MIROVAN_TEST_SEED=<seed> build/mirovan_tests --gtest_filter=<test>
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace mirovan::testing {

inline unsigned test_seed(unsigned table_seed) {
  unsigned seed = table_seed;
  if (const char* given = std::getenv("MIROVAN_TEST_SEED"); given != nullptr && *given != '\0') {
    seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  }
  std::cout << "[   SEED   ] MIROVAN_TEST_SEED=" << seed << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

}  // namespace mirovan::testing
