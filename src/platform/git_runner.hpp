// Runs the `git` executable found on the search path, with an argument vector (never a shell).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace mirovan {

struct GitRun {
  enum class Outcome { NotStarted, Exited, Signaled, TimedOut };
  Outcome outcome = Outcome::NotStarted;
  int exit_status = -1;  // only for Exited
};

inline constexpr std::chrono::milliseconds kGitTimeLimit{10'000};

// Starts git with `args` in `working_dir`, stdin/stdout/stderr on /dev/null, the application's
// environment plus GIT_TERMINAL_PROMPT=0. Kills it when it runs longer than `limit`.
GitRun run_git(const std::string& working_dir, const std::vector<std::string>& args,
               std::chrono::milliseconds limit = kGitTimeLimit);

// True when git in `root` reports `relative_path` as tracked: pathspecs taken literally, the
// repository's fsmonitor hook disabled. Any failure (no git, not a repository, a timeout) is false.
bool git_tracks_path(const std::string& root, const std::string& relative_path,
                     std::chrono::milliseconds limit = kGitTimeLimit);

// git_tracks_path for many paths at once, with the same answers, in far fewer git runs.
std::vector<bool> git_tracked_paths(const std::string& root, const std::vector<std::string>& relative_paths,
                                    std::chrono::milliseconds limit = kGitTimeLimit);

// git_tracked_paths in two halves: the first git run starts with the query, so the caller's own
// work goes on while git reads its index, and collect() waits for it (the time limit counts from
// there) and runs any further batches. A query that is never collected ends its git run.
class GitTrackedQuery {
 public:
  GitTrackedQuery(std::string root, std::vector<std::string> relative_paths,
                  std::chrono::milliseconds limit = kGitTimeLimit);
  ~GitTrackedQuery();
  GitTrackedQuery(const GitTrackedQuery&) = delete;
  GitTrackedQuery& operator=(const GitTrackedQuery&) = delete;

  // One answer per path, in the order given. Call once.
  std::vector<bool> collect();

 private:
  struct Batch;
  std::unique_ptr<Batch> start(std::size_t begin);

  std::string root_;
  std::vector<std::string> paths_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<Batch> first_;
};

}  // namespace mirovan
