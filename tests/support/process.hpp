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
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool killed_by_deadline = false;
  std::string standard_error;
  std::chrono::steady_clock::duration elapsed{};
};

// The child's environment is this process's own, without SENTRY_* and proxy variables, plus
// `set` (a value of nullopt leaves the variable unset). Past `deadline` the child is killed.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& set,
                          std::chrono::milliseconds deadline);

struct CapturedRun {
  bool exited = false;
  int exit_code = -1;
  bool killed_by_deadline = false;
  std::string standard_output;
  std::string standard_error;
};

// Runs `argv` (its program looked up on the search path) in `working_dir`, with the environment
// run_process gives and `input` on its standard input, and collects both of its outputs.
CapturedRun run_captured(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& set, const std::string& working_dir,
                         const std::string& input, std::chrono::milliseconds deadline);

}  // namespace mirovan::testing
