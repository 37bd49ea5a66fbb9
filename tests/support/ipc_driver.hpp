// Runs build/mirovan-ipc as a child process with HOME set to a test folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mirovan::testing {

struct IpcRun {
  int exit_code = -1;              // the exit status, or 128 + signal
  std::vector<std::string> lines;  // stdout, one element per line
  std::string stderr_text;
  std::size_t peak_rss_bytes = 0;  // the driver's own peak resident memory
};

// Feeds `input` (one command per line) to the driver and waits for it to end.
IpcRun run_ipc(const std::string& home, const std::string& input);
// The same with the input read from a file. The child's peak memory counts this process's memory
// at the start too, so a large input is best written to a file in pieces and never held here.
IpcRun run_ipc_file(const std::string& home, const std::string& input_path);

}  // namespace mirovan::testing
