/*
 * Runs child processes with a controlled environment and a deadline, and reports what they wrote
 * and how they ended. Both runners build their environment and argument arrays with the same
 * helpers, spawn the child on pipes, read until the pipes close or the deadline kills it, and then
 * reap it. run_process keeps standard error alone, while run_captured also feeds input and gathers
 * both outputs, so its loop has to serve three pipes at once. A child that cannot be started
 * throws; one that fails later is described in the result.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace mirovan::testing {
namespace {

// The listed names match in either case, so HTTP_PROXY goes as well as http_proxy, but the SENTRY_
// prefix matches in capitals alone.
bool is_dropped(const std::string& name) {
  static const char* const dropped[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  if (name.rfind("SENTRY_", 0) == 0) return true;
  for (const char* d : dropped) {
    if (strcasecmp(name.c_str(), d) == 0) return true;
  }
  return false;
}

// `set` has the last word: a value replaces the inherited one, an empty optional removes the name,
// and even a dropped name can be given this way. With HOME=/a, LANG=C and PATH=/bin inherited,
// setting HOME to /t and LANG to none gives PATH=/bin and HOME=/t.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!is_dropped(name) && set.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : set) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn is done; the
// closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& set,
                          std::chrono::milliseconds deadline) {
  std::vector<std::string> env = child_environment(set);
  std::vector<char*> env_ptrs = pointers(env);
  std::vector<std::string> args = argv;
  std::vector<char*> argv_ptrs = pointers(args);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end open, the read loop would never see end of file.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  ProcessResult result;
  const auto end = start + deadline;
  for (;;) {
    // Rounding down to whole milliseconds makes a rest below 1 ms count as expired, so poll never
    // gets a negative timeout, which would mean waiting without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.killed_by_deadline = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    // A timeout and an interrupted poll both go back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child has ended and closed its standard error
    result.standard_error.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.elapsed = std::chrono::steady_clock::now() - start;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by the deadline arrives here too, with SIGKILL as its signal.
    result.signal = WTERMSIG(status);
  }
  return result;
}

CapturedRun run_captured(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& set, const std::string& working_dir,
                         const std::string& input, std::chrono::milliseconds deadline) {
  std::vector<std::string> env = child_environment(set);
  std::vector<char*> env_ptrs = pointers(env);
  std::vector<std::string> args = argv;
  std::vector<char*> argv_ptrs = pointers(args);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The change of folder happens in the child, so this process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  pid_t pid = 0;
  // Unlike the posix_spawn of run_process, this looks up a program name without a slash in PATH.
  const int rc = posix_spawnp(&pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the child's ends here lets the reads report end of file and lets a write fail once the
  // child no longer reads.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  // A child that stops reading early must not end this process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  CapturedRun result;
  int writer = in[1];
  // With nothing to send, closing at once shows the child the end of its input.
  if (input.empty()) {
    close(writer);
    writer = -1;
  } else {
    // A blocking write could hold this loop while the child itself waits for someone to empty its
    // full output pipe, and neither would move again.
    fcntl(writer, F_SETFL, O_NONBLOCK);
  }
  std::size_t written = 0;
  int open_outputs = 2;
  const int outputs[2] = {out[0], err[0]};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  bool output_open[2] = {true, true};
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The loop runs until both outputs have closed, not until all input is written; input the child
  // never took is dropped.
  while (open_outputs > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.killed_by_deadline = true;
      break;
    }
    // The list is built anew each round from the pipes still open, since a finished one would make
    // poll return at once every time.
    pollfd fds[3];
    int n = 0;
    for (int i = 0; i < 2; ++i) {
      if (output_open[i]) fds[n++] = {outputs[i], POLLIN, 0};
    }
    if (writer >= 0) fds[n++] = {writer, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) <= 0) continue;
    for (int k = 0; k < n; ++k) {
      // Any event counts, hang-up and error included, so that the read or write below can find out
      // that the pipe has ended.
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == writer) {
        const ssize_t w = write(writer, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // SIGPIPE is ignored, so a broken pipe shows up as EPIPE; counting everything as written
        // makes the next test close the pipe.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // the child stopped reading
        // If a pipe takes 65536 bytes of a 100000-byte input, the other 34464 wait for later
        // rounds, and the close after the last byte gives the child its end of input.
        if (written == input.size()) {
          close(writer);
          writer = -1;
        }
        continue;
      }
      const int i = fds[k].fd == outputs[0] ? 0 : 1;
      char buffer[4096];
      const ssize_t r = read(outputs[i], buffer, sizeof buffer);
      if (r > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        output_open[i] = false;
        --open_outputs;
      }
    }
  }
  // Still open when the deadline struck or the child closed its outputs before taking all its
  // input.
  if (writer >= 0) close(writer);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace mirovan::testing
