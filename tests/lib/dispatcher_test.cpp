/*
 * Checks how a command is found by name and how its arguments are decoded, down to the exact error
 * texts. CommandArgs is tested directly on small payloads, while the Dispatcher tests go through
 * invoke_handler with a registry that is empty or holds an AppState over a temporary database.
 * Those tests use a raw bytes payload as a probe: the error that comes back tells whether a
 * command stopped at the state or at an argument, and at which key. Their loops run over
 * command_names() and the names found in the page's sources, so a new command joins them by
 * itself.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "lib/command_args.hpp"
#include "modules/workspace/app_state.hpp"
#include "modules/workspace/database.hpp"
#include "support/page_sources.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

// The parse result is unwrapped without a check, so the text has to be well-formed JSON.
InvokePayload payload(const char* json) { return InvokePayload(JsonDocument::parse(json, JsonMode::Value).value()); }

TEST(CommandArgs, LookupAndDecodingFailuresNameTheKeyAndCommand) {
  struct Case {
    InvokePayload payload;
    std::string expected;
  };
  // A payload of null counts as an object without the key, but a null under the key is a type
  // error and reads "unit value". The key is matched by case, so ProjectId leaves projectId
  // missing.
  const Case cases[] = {
      {payload("{}"),
       "invalid args `projectId` for command `rescan_project`: command rescan_project missing required key projectId"},
      {payload("null"),
       "invalid args `projectId` for command `rescan_project`: command rescan_project missing required key projectId"},
      {InvokePayload::raw_bytes(),
       "invalid args `projectId` for command `rescan_project`: command rescan_project expected a value for key "
       "projectId but the IPC call used a bytes payload"},
      {payload(R"({"projectId": 5})"),
       "invalid args `projectId` for command `rescan_project`: invalid type: integer `5`, expected a string"},
      {payload(R"({"projectId": null})"),
       "invalid args `projectId` for command `rescan_project`: invalid type: unit value, expected a string"},
      {payload(R"({"ProjectId": "p"})"),
       "invalid args `projectId` for command `rescan_project`: command rescan_project missing required key projectId"},
  };
  for (const auto& c : cases) {
    CommandArgs args("rescan_project", c.payload);
    auto value = args.text("projectId");
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(app_error_to_string(value.error()), c.expected);
  }
}

// Text is not trimmed, an empty list is a value and not a missing key, and a lone string is
// refused instead of being taken as a list of one.
TEST(CommandArgs, TextsAndListsComeAsSent) {
  InvokePayload p = payload(R"({"query": "  Key ", "envFileIds": [], "snapshotIds": "one"})");
  CommandArgs args("x", p);
  EXPECT_EQ(args.text("query").value(), "  Key ");
  EXPECT_TRUE(args.text_list("envFileIds").value().empty());
  EXPECT_EQ(app_error_to_string(args.text_list("snapshotIds").error()),
            "invalid args `snapshotIds` for command `x`: invalid type: string \"one\", expected a sequence");
}

TEST(Dispatcher, NamesMatchExactlyAndCaseSensitively) {
  StateRegistry registry;
  DispatchContext context{&registry, {}};
  for (const char* name : {"Analytics_enabled", "analytics_enabled ", " analytics_enabled", "analytics", ""}) {
    // No value means that no command has this name; a command that ran and failed gives a reply
    // with ok false instead.
    EXPECT_FALSE(invoke_handler(context, name, payload("{}")).has_value()) << name;
  }
  // This command needs neither state nor arguments, so the empty registry and the bytes payload do
  // not stop it.
  auto reply = invoke_handler(context, "analytics_enabled", InvokePayload::raw_bytes());
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->json, "false");
  EXPECT_EQ(command_not_found_text("Workspace_status"), "Command Workspace_status not found");
}

// The names the page invokes, read from its sources: a command renamed or dropped in the core
// would answer the page "Command ... not found".
std::set<std::string> commands_the_page_invokes() {
  // Finds names written as a double-quoted literal right after the parenthesis, with or without a
  // type argument: call<Foo>("list_projects") gives list_projects. A name held in a variable is
  // not seen.
  return testing::page_source_matches(std::regex("(?:call|invoke)(?:<[^>]*>)?\\(\"([a-z_]+)\""));
}

TEST(Dispatcher, AnswersEveryCommandThePageInvokesAndNamesEachCommandOnce) {
  StateRegistry registry;
  DispatchContext context{&registry, {}};
  const std::set<std::string> page = commands_the_page_invokes();
  // With an empty set the loop below would check nothing and pass, so two known names must be
  // there first.
  ASSERT_TRUE(page.contains("update_env_value") && page.contains("analytics_enabled"))
      << "the page's sources were not read";
  for (const std::string& name : page) {
    auto reply = invoke_handler(context, name, InvokePayload::raw_bytes());
    EXPECT_TRUE(reply.has_value()) << name << " is not answered";
  }
  const auto names = command_names();
  // The set drops repeats, so it is smaller than the list when a name occurs twice.
  std::set<std::string> core(names.begin(), names.end());
  EXPECT_EQ(core.size(), names.size()) << "a command is named twice";
  // The two finding queries are for the driver's callers: the page reads findings from the detail.
  std::set<std::string> only_the_core;
  // Both ranges must be sorted alike for this, which std::set provides. The loop above covers the
  // other direction, names of the page that the core lacks.
  std::set_difference(core.begin(), core.end(), page.begin(), page.end(),
                      std::inserter(only_the_core, only_the_core.end()));
  EXPECT_EQ(only_the_core, (std::set<std::string>{"run_git_safety_check", "run_health_check"}));
}

TEST(Dispatcher, StateLookupComesBeforeArgumentsAndOnlyTwoCommandsRunWithoutState) {
  StateRegistry registry;
  DispatchContext context{&registry, {}};
  // A bytes payload fails any argument lookup, so an answer other than the state text shows the
  // command reached its arguments without AppState.
  for (std::string_view name : command_names()) {
    auto reply = invoke_handler(context, name, InvokePayload::raw_bytes());
    ASSERT_TRUE(reply.has_value()) << name;
    const std::string command(name);
    if (name == "analytics_enabled") {
      EXPECT_TRUE(reply->ok);
    } else if (name == "prepare_import_target") {
      EXPECT_EQ(reply->error,
                "invalid args `request` for command `prepare_import_target`: command "
                "prepare_import_target expected a value for key request but the IPC call used a "
                "bytes payload");
    } else {
      // Had the command read its arguments first, the text would be about the bytes payload.
      EXPECT_EQ(reply->error, "state not managed for field `state` on command `" + command +
                                  "`. You must call `.manage()` before using this command");
    }
  }
}

TEST(Dispatcher, EachCommandLooksUpItsOwnFirstArgumentKey) {
  testing::TempDir dir;
  StateRegistry registry;
  // The registry owns the state and with it the open database; dir is declared earlier, so it is
  // destroyed after them.
  registry.manage(std::make_unique<AppState>(open_database(dir.str() + "/mirovan.sqlite3").value()));
  DispatchContext context{&registry, {}};
  // The trusted-device commands are left out: they would read or delete the real stored item.
  const std::set<std::string_view> skipped = {"unlock_with_trusted_device", "forget_trusted_device"};
  // Only commands whose first key is not "request" are listed. A new command with another first
  // key needs an entry here, or the loop expects "request" of it.
  const std::map<std::string_view, std::string_view> first_key = {
      {"unlock_workspace", "passphrase"},    {"compare_env_files", "envFileIds"}, {"compare_snapshots", "snapshotIds"},
      {"import_project", "rootPath"},        {"rescan_project", "projectId"},     {"delete_project", "projectId"},
      {"get_project_detail", "projectId"},   {"search_env_keys", "query"},        {"run_health_check", "projectId"},
      {"run_git_safety_check", "projectId"}, {"reveal_env_value", "entryId"},
  };
  // These never look at the payload, so they must succeed even with bytes.
  const std::set<std::string_view> without_arguments = {"workspace_status", "lock_workspace", "list_projects",
                                                        "analytics_enabled"};
  for (std::string_view name : command_names()) {
    if (skipped.count(name) != 0) continue;
    auto reply = invoke_handler(context, name, InvokePayload::raw_bytes());
    ASSERT_TRUE(reply.has_value()) << name;
    if (without_arguments.count(name) != 0) {
      EXPECT_TRUE(reply->ok) << name << ": " << reply->error;
      continue;
    }
    auto found = first_key.find(name);
    // For example, search_env_keys is in the map and must ask for query, while update_env_value is
    // not and must ask for request.
    const std::string key(found == first_key.end() ? "request" : found->second);
    const std::string command(name);
    EXPECT_EQ(reply->error, "invalid args `" + key + "` for command `" + command + "`: command " + command +
                                " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
}

}  // namespace
}  // namespace mirovan
