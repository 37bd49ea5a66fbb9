#include "platform/git_runner.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace mirovan {
namespace {

using Clock = std::chrono::steady_clock;

// The application's environment, with git told never to ask for credentials on a terminal.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "GIT_TERMINAL_PROMPT=", 20) == 0) continue;
    env.emplace_back(*entry);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

GitRun decode_status(int status) {
  if (WIFEXITED(status)) return {GitRun::Outcome::Exited, WEXITSTATUS(status)};
  return {GitRun::Outcome::Signaled, -1};
}

// Waits for the child until the deadline; true with its status when it ended in time.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  UniqueFd owner(pidfd >= 0 ? static_cast<int>(pidfd) : -1);
  std::chrono::milliseconds nap{1};
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      status = -1;  // reaped elsewhere: its status is unknown, so it counts as a failure
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (owner.valid()) {
      pollfd p{owner.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1'000'000)));
    } else {
      // Kernels without pidfd: poll the child with a growing nap.
      const auto step = std::min(nap, left);
      timespec ts{static_cast<time_t>(step.count() / 1000), static_cast<long>(step.count() % 1000) * 1'000'000};
      ::nanosleep(&ts, nullptr);
      nap = std::min(nap * 2, std::chrono::milliseconds{50});
    }
  }
}


// Starts git with stdin and stderr on /dev/null and stdout on `stdout_fd` (or /dev/null when -1).
pid_t spawn_git(const std::string& working_dir, const std::vector<std::string>& args, int stdout_fd) {
  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.emplace_back("git");
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argv_text);
  std::vector<std::string> env_text = child_environment();
  std::vector<char*> envp = pointers(env_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Our own descriptors are close-on-exec; this also covers any a library left inheritable.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so a timeout also ends anything git started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

GitRun kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {GitRun::Outcome::TimedOut, -1};
}

GitRun finish(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  if (wait_until(pid, deadline, status)) return decode_status(status);
  return kill_and_reap(pid);
}

// More output than this means something other than a list of env files; the run counts as failed.
constexpr std::size_t kCaptureLimit = 16 * 1024 * 1024;

// Like run_git, with stdout collected into `out`.
GitRun run_git_capture(const std::string& working_dir, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit, std::string& out) {
  const Clock::time_point deadline = Clock::now() + limit;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t pid = spawn_git(working_dir, args, write_end.get());
  write_end.reset();
  if (pid < 0) return {};

  char buffer[16 * 1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return kill_and_reap(pid);
    pollfd p{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1'000'000)));
    if (ready < 0 && errno != EINTR) return kill_and_reap(pid);
    if (ready <= 0) continue;
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kCaptureLimit) {
      kill_and_reap(pid);
      return {GitRun::Outcome::Signaled, -1};
    }
  }
  return finish(pid, deadline);
}

std::vector<std::string> ls_files_args(bool error_unmatch) {
  std::vector<std::string> args = {"--literal-pathspecs", "-c", "core.fsmonitor=false", "ls-files"};
  args.emplace_back(error_unmatch ? "--error-unmatch" : "-z");
  args.emplace_back("--");
  return args;
}

// A literal pathspec matches an index entry equal to it or lying below it as a folder.
bool any_entry_matches(const std::vector<std::string_view>& sorted_entries, const std::string& pathspec) {
  if (std::binary_search(sorted_entries.begin(), sorted_entries.end(), std::string_view(pathspec))) return true;
  const std::string folder = pathspec + "/";
  const auto below = std::lower_bound(sorted_entries.begin(), sorted_entries.end(), std::string_view(folder));
  return below != sorted_entries.end() && below->starts_with(folder);
}

// Keeps each argument list well under the system's limit.
constexpr std::size_t kBatchBytes = 64 * 1024;

}  // namespace

GitRun run_git(const std::string& working_dir, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  const pid_t pid = spawn_git(working_dir, args, -1);
  if (pid < 0) return {};
  return finish(pid, deadline);
}

bool git_tracks_path(const std::string& root, const std::string& relative_path, std::chrono::milliseconds limit) {
  std::vector<std::string> args = ls_files_args(true);
  args.push_back(relative_path);
  const GitRun run = run_git(root, args, limit);
  return run.outcome == GitRun::Outcome::Exited && run.exit_status == 0;
}

std::vector<bool> git_tracked_paths(const std::string& root, const std::vector<std::string>& relative_paths,
                                    std::chrono::milliseconds limit) {
  std::vector<bool> tracked(relative_paths.size(), false);
  std::size_t begin = 0;
  while (begin < relative_paths.size()) {
    std::size_t end = begin;
    std::size_t bytes = 0;
    while (end < relative_paths.size() && (end == begin || bytes + relative_paths[end].size() < kBatchBytes)) {
      bytes += relative_paths[end].size() + 1;
      ++end;
    }
    std::vector<std::string> args = ls_files_args(false);
    args.insert(args.end(), relative_paths.begin() + static_cast<std::ptrdiff_t>(begin),
                relative_paths.begin() + static_cast<std::ptrdiff_t>(end));
    std::string out;
    const GitRun run = run_git_capture(root, args, limit, out);
    if (run.outcome == GitRun::Outcome::Exited && run.exit_status == 0) {
      std::vector<std::string_view> entries;
      for (std::size_t pos = 0; pos < out.size();) {
        std::size_t nul = out.find('\0', pos);
        if (nul == std::string::npos) nul = out.size();
        entries.emplace_back(std::string_view(out).substr(pos, nul - pos));
        pos = nul + 1;
      }
      std::sort(entries.begin(), entries.end());
      for (std::size_t i = begin; i < end; ++i) tracked[i] = any_entry_matches(entries, relative_paths[i]);
    } else if (run.outcome != GitRun::Outcome::NotStarted) {
      // A failure of the whole list (one path inside a submodule, say) must not hide the others.
      for (std::size_t i = begin; i < end; ++i) tracked[i] = git_tracks_path(root, relative_paths[i], limit);
    }
    begin = end;
  }
  return tracked;
}

}  // namespace mirovan
