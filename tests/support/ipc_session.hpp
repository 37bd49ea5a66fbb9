// A live build/mirovan-ipc child with pipes on stdin and stdout: one command at a time, and a
// SIGKILL whenever the test wants one.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

namespace mirovan::testing {

class IpcSession {
 public:
  explicit IpcSession(const std::string& home);
  ~IpcSession();
  IpcSession(const IpcSession&) = delete;
  IpcSession& operator=(const IpcSession&) = delete;

  // Sends one command line without waiting for its reply.
  void send(const std::string& command, const nlohmann::json& args);
  // The next reply line ({"ok":..}), event lines skipped; a null value when the child is gone.
  nlohmann::json reply();
  // send + reply; the reply's "value", or fails the test with its "error".
  nlohmann::json call(const std::string& command, const nlohmann::json& args);
  // SIGKILL and reap.
  void kill();
  // Ends the input, waits for the driver to exit and gives its peak resident set in KiB.
  long finish();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

}  // namespace mirovan::testing
