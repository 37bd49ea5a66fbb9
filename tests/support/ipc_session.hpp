// A live build/mirovan-ipc child with pipes on stdin and stdout: one command at a time, and a
// SIGKILL whenever the test wants one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirovan::testing {

// The arguments of create_workspace_and_import for the folder `root`, without trusting the device.
nlohmann::json import_folder_args(const std::string& root, const std::string& passphrase);

class IpcSession {
 public:
  // `environment`: more NAME=value entries for the driver's environment.
  explicit IpcSession(const std::string& home, const std::vector<std::string>& environment = {});
  ~IpcSession();
  IpcSession(const IpcSession&) = delete;
  IpcSession& operator=(const IpcSession&) = delete;

  // Sends one command line without waiting for its reply.
  void send(const std::string& command, const nlohmann::json& args);
  // The next reply line ({"ok":..}), event lines skipped; a null value when the child is gone.
  nlohmann::json reply();
  // Sends one line as it is (a request too large to build as a JSON value here).
  void send_line(const std::string& line);
  // send + reply; the reply's "value", or fails the test with its "error".
  nlohmann::json call(const std::string& command, const nlohmann::json& args);
  // SIGKILL and reap.
  void kill();
  // The driver's peak resident memory so far (VmHWM: the high-water mark that getrusage reports,
  // of its own address space alone; ru_maxrss would count this process's peak too, which a
  // child started through vfork inherits).
  std::size_t peak_rss_bytes() const;
  // The driver's address space now (VmSize), and a soft limit on it (RLIMIT_AS) that its next
  // allocations meet; none lifts the limit again.
  std::size_t address_space_bytes() const;
  void limit_address_space(std::optional<std::size_t> bytes);
  // Ends the input, waits for the driver to exit and gives its peak resident set in KiB.
  long finish();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

}  // namespace mirovan::testing
