/*
 * Runs the driver binary once to its end with files as its standard streams, then gathers its
 * output, exit code and peak memory. The text form writes its input to a temporary file and hands
 * over to the file form, which spawns, waits and reads. As files and not pipes carry the streams,
 * the parent can wait first and read afterwards without a full pipe blocking the child.
 */
#include "support/ipc_driver.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

extern char** environ;

namespace mirovan::testing {

IpcRun run_ipc(const std::string& home, const std::string& input) {
  TempDir io;
  return run_ipc_file(home, io.write("stdin", input).string());
}

IpcRun run_ipc_file(const std::string& home, const std::string& input_path) {
  TempDir io;
  const std::string& in_path = input_path;
  std::string out_path = io.str() + "/stdout";
  std::string err_path = io.str() + "/stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // An inherited XDG_DATA_HOME could lead outside the test home, so it is dropped and not set
    // again.
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    env_storage.push_back(entry);
  }
  env_storage.push_back("HOME=" + home);
  std::vector<char*> envp;
  // The pointers lead into env_storage, so they are taken after its last push_back.
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string binary = MIROVAN_IPC_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  IpcRun run;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // Linux counts ru_maxrss in KiB: 2048 becomes 2097152 bytes.
  run.peak_rss_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  // A child ended by SIGKILL (9) gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  std::ifstream out(out_path);
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  std::ifstream err(err_path);
  std::ostringstream err_text;
  err_text << err.rdbuf();
  run.stderr_text = err_text.str();
  return run;
}

}  // namespace mirovan::testing
