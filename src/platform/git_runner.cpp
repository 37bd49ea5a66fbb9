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
#include <memory>
#include <utility>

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
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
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

// A git run whose stdout goes to a pipe read when the run is collected.
struct CaptureRun {
  pid_t pid = -1;
  UniqueFd read_end{-1};
};

CaptureRun start_capture(const std::string& working_dir, const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return CaptureRun{};
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t pid = spawn_git(working_dir, args, write_end.get());
  write_end.reset();
  if (pid < 0) return CaptureRun{};
  return {pid, std::move(read_end)};
}

// Reads the run's stdout into `out` and waits for it, for at most `limit` from now.
GitRun collect_capture(CaptureRun& run, std::chrono::milliseconds limit, std::string& out) {
  if (run.pid < 0) return {};
  const pid_t pid = std::exchange(run.pid, -1);
  const Clock::time_point deadline = Clock::now() + limit;
  char buffer[16 * 1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return kill_and_reap(pid);
    pollfd p{run.read_end.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1'000'000)));
    if (ready < 0 && errno != EINTR) return kill_and_reap(pid);
    if (ready <= 0) continue;
    const ssize_t n = ::read(run.read_end.get(), buffer, sizeof buffer);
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

namespace {

// The paths of one batch: from `begin`, as many as keep the argument list small.
std::size_t batch_end(const std::vector<std::string>& paths, std::size_t begin) {
  std::size_t end = begin;
  std::size_t bytes = 0;
  while (end < paths.size() && (end == begin || bytes + paths[end].size() < kBatchBytes)) {
    bytes += paths[end].size() + 1;
    ++end;
  }
  return end;
}

}  // namespace

struct GitTrackedQuery::Batch {
  std::size_t begin = 0;
  std::size_t end = 0;
  CaptureRun run;
};

GitTrackedQuery::GitTrackedQuery(std::string root, std::vector<std::string> relative_paths,
                                 std::chrono::milliseconds limit)
    : root_(std::move(root)), paths_(std::move(relative_paths)), limit_(limit), first_(start(0)) {}

GitTrackedQuery::~GitTrackedQuery() {
  if (first_ && first_->run.pid > 0) kill_and_reap(first_->run.pid);
}

std::unique_ptr<GitTrackedQuery::Batch> GitTrackedQuery::start(std::size_t begin) {
  if (begin >= paths_.size()) return nullptr;
  auto batch = std::make_unique<Batch>();
  batch->begin = begin;
  batch->end = batch_end(paths_, begin);
  std::vector<std::string> args = ls_files_args(false);
  args.insert(args.end(), paths_.begin() + static_cast<std::ptrdiff_t>(begin),
              paths_.begin() + static_cast<std::ptrdiff_t>(batch->end));
  batch->run = start_capture(root_, args);
  return batch;
}

std::vector<bool> GitTrackedQuery::collect() {
  std::vector<bool> tracked(paths_.size(), false);
  for (std::unique_ptr<Batch> batch = std::move(first_); batch != nullptr; batch = start(batch->end)) {
    std::string out;
    const GitRun run = collect_capture(batch->run, limit_, out);
    if (run.outcome == GitRun::Outcome::Exited && run.exit_status == 0) {
      std::vector<std::string_view> entries;
      for (std::size_t pos = 0; pos < out.size();) {
        std::size_t nul = out.find('\0', pos);
        if (nul == std::string::npos) nul = out.size();
        entries.emplace_back(std::string_view(out).substr(pos, nul - pos));
        pos = nul + 1;
      }
      std::sort(entries.begin(), entries.end());
      for (std::size_t i = batch->begin; i < batch->end; ++i) tracked[i] = any_entry_matches(entries, paths_[i]);
    } else if (run.outcome == GitRun::Outcome::Exited || run.outcome == GitRun::Outcome::Signaled) {
      // A failure of the whole list (one path inside a submodule, say) must not hide the others.
      // A git that hung is not asked again per path: that would hold the scan one limit per file.
      for (std::size_t i = batch->begin; i < batch->end; ++i) tracked[i] = git_tracks_path(root_, paths_[i], limit_);
    }
  }
  return tracked;
}

std::vector<bool> git_tracked_paths(const std::string& root, const std::vector<std::string>& relative_paths,
                                    std::chrono::milliseconds limit) {
  return GitTrackedQuery(root, relative_paths, limit).collect();
}

}  // namespace mirovan
