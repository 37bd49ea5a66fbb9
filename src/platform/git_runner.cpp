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

}  // namespace

GitRun run_git(const std::string& working_dir, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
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
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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
  if (spawned != 0) return {};

  int status = 0;
  if (wait_until(pid, Clock::now() + limit, status)) return decode_status(status);
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {GitRun::Outcome::TimedOut, -1};
}

bool git_tracks_path(const std::string& root, const std::string& relative_path, std::chrono::milliseconds limit) {
  const GitRun run = run_git(root,
                             {"--literal-pathspecs", "-c", "core.fsmonitor=false", "ls-files", "--error-unmatch", "--",
                              relative_path},
                             limit);
  return run.outcome == GitRun::Outcome::Exited && run.exit_status == 0;
}

}  // namespace mirovan
