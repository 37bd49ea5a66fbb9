// The page's form of a project detail: what every command that answers with a detail writes when
// the page asks for it, against the full reply cut as the issues panel reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/dispatcher.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/project_fixture.hpp"
#include "shared/json_reader.hpp"

namespace mirovan {
namespace {

using Json = nlohmann::ordered_json;

// The full detail with its health findings cut to the first kPageFindingsPerSeverity of each
// severity, in their order, and their count right after the list; members stay in order.
Json cut(const Json& full) {
  Json out = Json::object();
  for (const auto& [name, value] : full.items()) {
    if (name != "health") {
      out[name] = value;
      continue;
    }
    std::map<std::string, std::size_t> kept;
    Json list = Json::array();
    for (const Json& finding : value) {
      if (kept[finding["severity"]]++ < kPageFindingsPerSeverity) list.push_back(finding);
    }
    out["health"] = list;
    out["health_count"] = value.size();
  }
  return out;
}

class PageForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Twelve keys missing (warnings), twelve extra (infos) and ten duplicated (errors): more of
    // each severity than the page keeps.
    std::string example;
    std::string env;
    std::string local;
    for (int i = 0; i < 12; ++i) {
      example += "K" + std::to_string(i) + "=\n";
      env += "E" + std::to_string(i) + "=x\n";
      local += "K" + std::to_string(i) + "=v\n";
    }
    for (int i = 0; i < 10; ++i) env += "D" + std::to_string(i) + "=1\nD" + std::to_string(i) + "=2\n";
    fx.write("app/.env.example", example);
    fx.write("app/.env", env + "bad line\n");
    fx.write("app/.env.local", local);
    project = fx.import("app");
    ASSERT_TRUE(fx.db()
                    .exec("INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
                          "VALUES ('q', 'Q', '/q', 't', 't', 't')")
                    .ok());
    state = fx.state.get();
    registry.manage(std::move(fx.state));
  }

  Json reply(const std::string& command, const std::string& args, ReplyForm form) {
    DispatchContext context{&registry, {}, form};
    auto answered = invoke_handler(context, command, InvokePayload(JsonDocument::parse(args, JsonMode::Value).value()));
    EXPECT_TRUE(answered.has_value() && answered->ok) << command << ": " << (answered ? answered->error : "");
    return answered && answered->ok ? Json::parse(answered->json) : Json();
  }
  Json detail(ReplyForm form) { return reply("get_project_detail", R"({"projectId":")" + project + R"("})", form); }
  std::string file_id(const std::string& relative_path) {
    const Json full = detail(ReplyForm::Full);
    for (const Json& file : full["env_files"]) {
      if (file["relative_path"] == relative_path) return file["id"];
    }
    ADD_FAILURE() << relative_path;
    return {};
  }

  testing::ProjectFixture fx;
  StateRegistry registry;
  AppState* state = nullptr;
  std::string project;
};

// Whatever the findings' texts: severities the page does not know, the empty text, keys that are
// absent or beyond ASCII, ties, and another project's rows around them.
TEST_F(PageForm, IsTheFullDetailCut) {
  const Json scanned = detail(ReplyForm::Full);
  ASSERT_GT(scanned["health"].size(), 3 * kPageFindingsPerSeverity);
  EXPECT_EQ(detail(ReplyForm::Page), cut(scanned));

  const std::vector<std::string> severities = {"warning", "info", "error", "warn", "", "\xc3\xa9", "Warning"};
  const std::vector<std::string> types = {"missing", "extra", "empty", "Missing"};
  const std::vector<std::optional<std::string>> keys = {std::nullopt, "A", "a", "\xc3\xa9", "z", "A_B", "", "AB"};
  std::mt19937 random(11);
  for (int i = 0; i < 700; ++i) {
    ASSERT_TRUE(execute(state->db, "INSERT INTO health_findings VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, 't')",
                        "r" + std::to_string(i), i % 5 == 0 ? std::string("q") : project, keys[random() % keys.size()],
                        severities[random() % severities.size()], types[random() % types.size()],
                        "m\"" + std::to_string(i) + "\u00e9")
                    .ok());
  }
  const Json full = detail(ReplyForm::Full);
  const Json page = detail(ReplyForm::Page);
  EXPECT_EQ(page, cut(full));
  EXPECT_EQ(page["health"].size(), severities.size() * kPageFindingsPerSeverity);

  ASSERT_TRUE(state->db.exec("DELETE FROM health_findings").ok());
  EXPECT_EQ(detail(ReplyForm::Page), cut(detail(ReplyForm::Full)));
  EXPECT_EQ(detail(ReplyForm::Page)["health_count"], 0);
}

// Each command that answers with the project's detail answers the page's form of it, which is
// what the next open reads; other replies are as in full.
TEST_F(PageForm, EveryCommandThatAnswersWithADetailAnswersItsCut) {
  const std::string env = file_id(".env");
  const std::string example = file_id(".env.example");
  const Json entries = detail(ReplyForm::Full)["env_files"];
  std::string entry;
  for (const Json& file : entries) {
    if (file["id"] == env) entry = file["entries"][0]["id"];
  }
  const std::string root = fx.root("app");
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"update_env_value", R"({"request":{"entry_id":")" + entry + R"(","value":"changed"}})"},
      {"add_env_entry", R"({"request":{"env_file_id":")" + env + R"(","key_name":"NEW","value":"v"}})"},
      {"write_env_file", R"({"request":{"env_file_id":")" + env + R"(","entry_ids":[]}})"},
      {"add_missing_keys_from_example", R"({"request":{"example_env_file_id":")" + example +
                                            R"(","target_env_file_id":")" + file_id(".env.local") +
                                            R"(","value_mode":"empty"}})"},
      {"create_env_file_from_example", R"({"request":{"example_env_file_id":")" + example +
                                           R"(","target_relative_path":".env.staging","value_mode":"empty"}})"},
      {"create_env_file_from_existing",
       R"({"request":{"source_env_file_id":")" + env + R"(","target_relative_path":".env.copy"}})"},
      {"export_redacted_env_file", R"({"request":{"source_env_file_id":")" + env +
                                       R"(","target_relative_path":".env.redacted","value_mode":"empty"}})"},
      {"delete_env_entry", R"({"request":{"entry_id":")" + entry + R"("}})"},
      {"import_project", R"({"rootPath":")" + root + R"("})"},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    const Json page = reply(command, args, ReplyForm::Page);
    const Json next_open = detail(ReplyForm::Page);
    EXPECT_EQ(page, next_open);
    EXPECT_EQ(next_open, cut(detail(ReplyForm::Full)));
  }

  const Json reordered_from = detail(ReplyForm::Full);
  Json items = Json::array();
  for (const Json& file : reordered_from["env_files"]) {
    if (file["id"] != env) continue;
    // The last entry goes to the first line.
    const std::size_t count = file["entries"].size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t from = (i + count - 1) % count;
      items.push_back({{"entry_id", file["entries"][from]["id"]}, {"new_line_number", i + 1}});
    }
  }
  const Json reordered =
      reply("reorder_env_entries", R"({"request":{"env_file_id":")" + env + R"(","items":)" + items.dump() + "}}",
            ReplyForm::Page);
  EXPECT_EQ(reordered, cut(detail(ReplyForm::Full)));

  // An import's result holds the detail; the rest of it is as in full.
  const std::string target = R"({"request":{"path":")" + root + R"(","kind":"folder"}})";
  const Json imported = reply("import_target", target, ReplyForm::Page);
  Json imported_full = reply("import_target", target, ReplyForm::Full);
  EXPECT_EQ(imported["detail"], cut(imported_full["detail"]));
  Json rest = imported;
  rest.erase("detail");
  imported_full.erase("detail");
  EXPECT_EQ(rest, imported_full);

  // Replies without a detail are the same in either form.
  const std::string args = R"({"projectId":")" + project + R"("})";
  EXPECT_EQ(reply("run_health_check", args, ReplyForm::Page), reply("run_health_check", args, ReplyForm::Full));
}

}  // namespace
}  // namespace mirovan
