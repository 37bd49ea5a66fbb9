// Runs a program with its own environment and collects how it ended and its standard error.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirovan::testing {

struct ProcessResult {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;           // the signal that ended it, 0 when it exited
  bool killed_by_deadline = false;
  std::string standard_error;
  std::chrono::steady_clock::duration elapsed{};
};

// The child's environment is this process's own, without SENTRY_* and proxy variables, plus
// `set` (a value of nullopt leaves the variable unset). Past `deadline` the child is killed.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& set,
                          std::chrono::milliseconds deadline);

}  // namespace mirovan::testing
