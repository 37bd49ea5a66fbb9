// End-to-end sessions through the real headless driver: the commands as the front end sends them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ipc_driver.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace mirovan {
namespace {

using nlohmann::json;
using testing::run_ipc;
using testing::TempDir;

std::string line(const std::string& cmd, const json& args) { return json{{"cmd", cmd}, {"args", args}}.dump() + "\n"; }

json reply_of(const std::string& text) { return json::parse(text); }

// The driver as a live child process, so a test can act between replies.
class LiveDriver {
 public:
  explicit LiveDriver(const std::string& home) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = MIROVAN_IPC_BINARY;
    char* argv[] = {binary.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }

  ~LiveDriver() {
    if (to_child_ >= 0) close(to_child_);
    close(from_child_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  void send(const std::string& text) { ASSERT_EQ(write(to_child_, text.data(), text.size()), (ssize_t)text.size()); }

  // The next line, or "" when none arrives within `limit`.
  std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string text = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return text;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd pfd{from_child_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

TEST(IpcSession, ImportEditRevealAndRescanThroughTheDriver) {
  TempDir home, project;
  project.write(".env", "API_KEY=old-secret\nEMPTY=\n");
  project.write(".env.example", "API_KEY=changeme\nEMPTY=\nEXTRA=1\n");
  const std::string root = project.str();

  std::string input = line(
      "create_workspace_and_import",
      {{"request",
        {{"target", {{"path", root}, {"kind", "folder"}}}, {"passphrase", "pass phrase"}, {"trust_device", false}}}});
  auto first = run_ipc(home.str(), input + line("list_projects", json::object()));
  ASSERT_EQ(first.lines.size(), 2u) << first.stderr_text;
  json imported = reply_of(first.lines[0]);
  ASSERT_TRUE(imported["ok"]) << first.lines[0];
  EXPECT_FALSE(imported["value"]["was_existing"]);
  json detail = imported["value"]["detail"];
  std::string project_id = detail["project"]["id"];
  ASSERT_EQ(detail["env_files"].size(), 2u);
  json env = detail["env_files"][0];
  EXPECT_EQ(env["relative_path"], ".env");
  std::string entry_id = env["entries"][0]["id"];
  EXPECT_EQ(env["entries"][0]["masked_value"], "********");
  EXPECT_TRUE(env["entries"][0]["value_preview"].is_null());
  json listed = reply_of(first.lines[1]);
  ASSERT_EQ(listed["value"].size(), 1u);
  EXPECT_EQ(listed["value"][0]["id"], project_id);
  // No secret ever appears in a reply but through reveal.
  for (const auto& l : first.lines) EXPECT_EQ(l.find("old-secret"), std::string::npos);

  // A second start: locked until unlocked, then edit, reveal and rescan.
  std::string second_input =
      line("reveal_env_value", {{"entryId", entry_id}}) + line("unlock_workspace", {{"passphrase", "pass phrase"}}) +
      line("reveal_env_value", {{"entryId", entry_id}}) +
      line("update_env_value", {{"request", {{"entry_id", entry_id}, {"value", "new # secret"}}}}) +
      line("reveal_env_value", {{"entryId", entry_id}}) + line("rescan_project", {{"projectId", project_id}}) +
      line("search_env_keys", {{"query", "api"}}) + line("delete_project", {{"projectId", project_id}}) +
      line("list_projects", json::object());
  auto second = run_ipc(home.str(), second_input);
  ASSERT_EQ(second.lines.size(), 9u) << second.stderr_text;
  EXPECT_EQ(second.lines[0], R"({"ok":false,"error":"workspace is locked"})");
  EXPECT_TRUE(reply_of(second.lines[1])["ok"]);
  EXPECT_EQ(second.lines[2], R"({"ok":true,"value":"old-secret"})");
  ASSERT_TRUE(reply_of(second.lines[3])["ok"]) << second.lines[3];
  EXPECT_EQ(second.lines[4], R"({"ok":true,"value":"new # secret"})");
  // The value needed quotes to read back; the rescan sees the file the edit wrote as unchanged.
  EXPECT_EQ(project.read(".env"), "API_KEY=\"new # secret\"\nEMPTY=\n");
  json rescan = reply_of(second.lines[5])["value"];
  EXPECT_TRUE(rescan["modified"].empty()) << second.lines[5];
  EXPECT_EQ(rescan["unchanged"].size(), 2u);
  json found = reply_of(second.lines[6])["value"];
  ASSERT_EQ(found.size(), 2u) << second.lines[6];
  EXPECT_EQ(second.lines[7], R"({"ok":true,"value":null})");
  EXPECT_EQ(second.lines[8], R"({"ok":true,"value":[]})");
}

TEST(IpcSession, EveryKeyCommandAnswersLockedWithoutTouchingAnything) {
  TempDir home;
  const json request_free = {{"rootPath", "/nowhere"},
                             {"projectId", "p"},
                             {"entryId", "e"},
                             {"envFileIds", json::array()},
                             {"snapshotIds", json::array()}};
  const std::vector<std::pair<std::string, json>> commands = {
      {"compare_env_files", request_free},
      {"compare_snapshots", request_free},
      {"import_target", {{"request", {{"path", "/nowhere"}, {"kind", "auto"}}}}},
      {"import_project", request_free},
      {"rescan_project", request_free},
      {"delete_project", request_free},
      {"reveal_env_value", request_free},
      {"update_env_value", {{"request", {{"entry_id", "e"}, {"value", "v"}}}}},
      {"add_env_entry", {{"request", {{"env_file_id", "f"}, {"key_name", "K"}, {"value", "v"}}}}},
      {"delete_env_entry", {{"request", {{"entry_id", "e"}}}}},
      {"reorder_env_entries", {{"request", {{"env_file_id", "f"}, {"items", json::array()}}}}},
      {"write_env_file", {{"request", {{"env_file_id", "f"}, {"entry_ids", json::array()}}}}},
      {"add_missing_keys_from_example",
       {{"request", {{"example_env_file_id", "a"}, {"target_env_file_id", "b"}, {"value_mode", "empty"}}}}},
      {"generate_from_example", {{"request", {{"example_env_file_id", "a"}, {"target_env_file_id", "b"}}}}},
      {"create_env_file_from_example",
       {{"request", {{"example_env_file_id", "a"}, {"target_relative_path", ".env.x"}, {"value_mode", "empty"}}}}},
      {"create_env_file_from_existing",
       {{"request", {{"source_env_file_id", "a"}, {"target_relative_path", ".env.x"}}}}},
      {"export_redacted_env_file",
       {{"request", {{"source_env_file_id", "a"}, {"target_relative_path", ".env.x"}, {"value_mode", "empty"}}}}},
      {"export_encrypted_bundle", {{"request", {{"project_id", "p"}, {"export_path", "/tmp/x"}, {"passphrase", "b"}}}}},
      {"import_encrypted_bundle",
       {{"request", {{"bundle_path", "/nowhere"}, {"passphrase", "b"}, {"mode", "preview"}}}}},
  };
  std::string input;
  for (const auto& [name, args] : commands) input += line(name, args);
  auto run = run_ipc(home.str(), input);
  ASSERT_EQ(run.lines.size(), commands.size()) << run.stderr_text;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(run.lines[i], R"({"ok":false,"error":"workspace is locked"})") << commands[i].first;
  }
}

TEST(IpcSession, AnOpenedProjectsEnvFileChangesReachTheDriverAsEvents) {
  TempDir home, project;
  project.write(".env", "A=1\n");
  LiveDriver driver(home.str());
  driver.send(line(
      "create_workspace_and_import",
      {{"request",
        {{"target", {{"path", project.str()}, {"kind", "auto"}}}, {"passphrase", "p"}, {"trust_device", false}}}}));
  json imported = reply_of(driver.next_line());
  ASSERT_TRUE(imported["ok"]);
  std::string project_id = imported["value"]["detail"]["project"]["id"];
  driver.send(line("get_project_detail", {{"projectId", project_id}}));
  ASSERT_TRUE(reply_of(driver.next_line())["ok"]);

  project.write(".env", "A=2\n");
  std::string event = driver.next_line();
  ASSERT_FALSE(event.empty()) << "no event within 5 s";
  EXPECT_EQ(event, R"({"event":"project-changed","payload":{"project_id":")" + project_id + "\"}}");
}

}  // namespace
}  // namespace mirovan
