/*
 * Keeps one driver process alive behind two pipes and exchanges JSON with it, one value per line.
 * Commands are serialised and written to the child's stdin; its output is read in chunks into
 * buffer_, cut at line feeds and parsed, and whatever follows a line stays there for the next
 * reply. finish(), kill() and the destructor reap the child, and pid_ goes back to -1 once it is
 * reaped so that it is not waited for twice. The memory methods look at the running child through
 * pid_, so they belong before finish() or kill().
 */
#include "support/ipc_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace mirovan::testing {

nlohmann::json import_folder_args(const std::string& root, const std::string& passphrase) {
  return {{"request",
           {{"target", {{"path", root}, {"kind", "folder"}}}, {"passphrase", passphrase}, {"trust_device", false}}}};
}

IpcSession::IpcSession(const std::string& home, const std::vector<std::string>& environment) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child, which would otherwise hold its own
  // stdin open and never see the end of input. The dup2 copies on 0 and 1 do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    if (entry.rfind("SENTRY_", 0) == 0) continue;
    env_storage.push_back(entry);
  }
  env_storage.push_back("HOME=" + home);
  // These come after the filter, so a test can still pass a SENTRY_ or XDG_DATA_HOME entry on
  // purpose.
  env_storage.insert(env_storage.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string binary = MIROVAN_IPC_BINARY;
  char* argv[] = {binary.data(), nullptr};
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held the child's end of the output pipe, a read could not report end of file
  // after the child is gone.
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
}

IpcSession::~IpcSession() {
  if (in_fd_ >= 0) close(in_fd_);  // end of input: the driver exits
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  if (out_fd_ >= 0) close(out_fd_);
}

void IpcSession::send(const std::string& command, const nlohmann::json& args) {
  send_line(nlohmann::json{{"cmd", command}, {"args", args}}.dump());
}

void IpcSession::send_line(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  // A pipe may take only part of a long line, so each round goes on from `done` until the line
  // feed is written too.
  while (done < line.size()) {
    const ssize_t n = write(in_fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "driver input closed";
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

nlohmann::json IpcSession::reply() {
  for (;;) {
    // The buffer is searched before any read because one chunk can hold several lines: an event
    // and a reply that arrive together are both handled here without another poll.
    const std::size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      const std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      // With exceptions turned off, a malformed line parses to a discarded value, which is
      // returned and which call() then reports as a failure.
      nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("event")) continue;
      return parsed;
    }
    // A safety net against a hung driver, not a time limit of the behaviour under test.
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 120'000) <= 0) {
      ADD_FAILURE() << "driver gave no reply";
      return nullptr;
    }
    char chunk[65536];
    const ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

nlohmann::json IpcSession::call(const std::string& command, const nlohmann::json& args) {
  send(command, args);
  nlohmann::json r = reply();
  // The is_object() test has to come first, since value() throws on anything but an object, such
  // as the null of a lost child.
  if (!r.is_object() || r.value("ok", false) != true) {
    ADD_FAILURE() << command << " failed: " << r.dump();
    return nullptr;
  }
  return r["value"];
}

long IpcSession::finish() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
  rusage usage{};
  // wait4 reports the usage of this one child; with no child left to wait for, the result is 0.
  if (pid_ > 0 && wait4(pid_, nullptr, 0, &usage) == pid_) pid_ = -1;
  return usage.ru_maxrss;
}

namespace {

std::size_t status_bytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // For "VmHWM:  2048 kB" the number parser skips the blanks and stops at the unit, which gives
    // 2048 * 1024 = 2097152.
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  ADD_FAILURE() << "no " << field << " for the driver";
  return 0;
}

}  // namespace

std::size_t IpcSession::peak_rss_bytes() const { return status_bytes(pid_, "VmHWM"); }

std::size_t IpcSession::address_space_bytes() const { return status_bytes(pid_, "VmSize"); }

void IpcSession::limit_address_space(std::optional<std::size_t> bytes) {
  rlimit current{};
  if (prlimit(pid_, RLIMIT_AS, nullptr, &current) != 0) {
    ADD_FAILURE() << "cannot read the driver's limits";
    return;
  }
  // The hard limit stays as it was read, so the soft one can later be raised back up to it without
  // privileges.
  current.rlim_cur = bytes ? static_cast<rlim_t>(*bytes) : current.rlim_max;
  if (prlimit(pid_, RLIMIT_AS, &current, nullptr) != 0) ADD_FAILURE() << "cannot limit the driver's address space";
}

void IpcSession::kill() {
  // After finish() or an earlier kill() pid_ is -1, and ::kill with -1 would signal every process
  // this user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace mirovan::testing
