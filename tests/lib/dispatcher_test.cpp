#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>

#include "lib/command_args.hpp"
#include "modules/workspace/database.hpp"
#include "modules/workspace/setup.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

InvokePayload payload(const char* json) { return {false, Json::parse(json)}; }

TEST(CommandArgs, LookupAndDecodingFailuresNameTheKeyAndCommand) {
  struct Case { InvokePayload payload; std::string expected; };
  const Case cases[] = {
      {payload("{}"),
       "invalid args `projectId` for command `rescan_project`: command rescan_project missing required key projectId"},
      {payload("null"),
       "invalid args `projectId` for command `rescan_project`: command rescan_project missing required key projectId"},
      {{true, {}},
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
    EXPECT_FALSE(invoke_handler(context, name, payload("{}")).has_value()) << name;
  }
  auto reply = invoke_handler(context, "analytics_enabled", {true, {}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->json, "false");
  EXPECT_EQ(command_not_found_text("Workspace_status"), "Command Workspace_status not found");
}

TEST(Dispatcher, TableHoldsTheThirtyTwoCommandsOnce) {
  auto names = command_names();
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 32u);
  for (std::string_view name : names) {
    EXPECT_GE(name.size(), 13u) << name;
    EXPECT_LE(name.size(), 29u) << name;
  }
}

}  // namespace
}  // namespace mirovan
