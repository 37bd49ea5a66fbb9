#include "lib/page_form.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace mirovan {
namespace {

using Json = nlohmann::json;

// A finding as the core writes it; `message` is spliced in as written (escapes and all).
std::string finding(const std::string& id, const std::string& severity, const std::string& message = "\"m\"") {
  return R"({"id":")" + id + R"(","project_id":"p","env_file_id":"f","key_name":"K","severity":")" + severity +
         R"(","finding_type":"missing","message":)" + message + "}";
}

std::string detail_with(const std::vector<std::string>& findings) {
  std::string list = "[";
  for (const auto& f : findings) list += (list.size() > 1 ? "," : "") + f;
  list += "]";
  return R"({"project":{"id":"p","name":"a [b] {c}"},"env_files":[{"id":"f","entries":[{"key_name":"health"}]}],)"
         R"("health":)" +
         list + R"(,"git":[{"id":"g","severity":"error"}],"snapshots":[]})";
}

std::vector<std::string> ids_of(const Json& findings) {
  std::vector<std::string> ids;
  for (const Json& f : findings) ids.push_back(f["id"]);
  return ids;
}

TEST(PageForm, KeepsTheFirstFindingsOfEachSeverityInTheirOrderAndCountsThemAll) {
  std::vector<std::string> findings;
  // Ten warnings with nine errors between them, then infos and two severities the page ranks
  // last; texts that hold quotes, brackets and members' names, and text beyond ASCII.
  for (int i = 0; i < 10; ++i) {
    findings.push_back(finding("w" + std::to_string(i), "warning", R"("say \"severity\":\"error\" ]}, \\")"));
    if (i < 9) findings.push_back(finding("e" + std::to_string(i), "error", "\"Schlüssel 🔑 fehlt\""));
  }
  for (int i = 0; i < 3; ++i) findings.push_back(finding("i" + std::to_string(i), "info"));
  for (int i = 0; i < 9; ++i) findings.push_back(finding("n" + std::to_string(i), i % 2 ? "notice" : "hint"));
  const std::string full = detail_with(findings);

  const std::string cut = page_form_reply("get_project_detail", full);
  const Json page = Json::parse(cut);
  EXPECT_EQ(
      ids_of(page["health"]),
      (std::vector<std::string>{"w0", "e0", "w1", "e1", "w2", "e2", "w3", "e3", "w4", "e4", "w5", "e5", "w6", "e6",
                                "w7", "e7", "i0", "i1", "i2", "n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}));
  EXPECT_EQ(page["health_count"], 31);

  // Every kept finding is byte for byte the core's, and the rest of the detail is untouched.
  for (const std::string& f : findings) {
    const std::string id = Json::parse(f)["id"];
    if (id != "w8" && id != "w9" && id != "e8") {
      EXPECT_NE(cut.find(f), std::string::npos) << id;
    }
  }
  Json rest = Json::parse(full);
  rest.erase("health");
  Json page_rest = page;
  page_rest.erase("health");
  page_rest.erase("health_count");
  EXPECT_EQ(page_rest, rest);
  EXPECT_LT(cut.find("\"health_count\""), cut.find("\"git\""));  // right after the list it counts
}

TEST(PageForm, CutsTheDetailOfEveryReplyThatCarriesOneAndLeavesOtherRepliesAlone) {
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back(finding("w" + std::to_string(i), "warning"));
  const std::string detail = detail_with(many);
  const std::string import_result = R"({"detail":)" + detail + R"(,"focused_env_file_id":null,"was_existing":false})";
  const std::string bare_list = "[" + many[0] + "," + many[1] + "]";

  for (const char* command :
       {"get_project_detail", "import_project", "update_env_value", "add_env_entry", "delete_env_entry",
        "reorder_env_entries", "write_env_file", "add_missing_keys_from_example", "create_env_file_from_example",
        "create_env_file_from_existing", "export_redacted_env_file"}) {
    const Json page = Json::parse(page_form_reply(command, detail));
    EXPECT_EQ(page["health"].size(), kPageFindingsPerSeverity) << command;
    EXPECT_EQ(page["health_count"], 12) << command;
  }
  for (const char* command : {"create_workspace_and_import", "import_target"}) {
    const Json page = Json::parse(page_form_reply(command, import_result));
    EXPECT_EQ(page["detail"]["health"].size(), kPageFindingsPerSeverity) << command;
    EXPECT_EQ(page["detail"]["health_count"], 12) << command;
    EXPECT_EQ(page["was_existing"], false) << command;
  }
  // Replies of other shapes, the findings queries among them, pass as written.
  for (const auto& [command, reply] :
       std::vector<std::pair<std::string, std::string>>{{"run_health_check", bare_list},
                                                        {"list_projects", "[]"},
                                                        {"get_project_detail_x", detail},
                                                        {"reveal_env_value", "\"health\""},
                                                        {"import_project", import_result}}) {
    EXPECT_EQ(page_form_reply(command, reply), reply) << command;
  }
}

TEST(PageForm, TextThatDoesNotReadAsADetailComesBackAsItWas) {
  const std::string ok = finding("a", "warning");
  const std::string texts[] = {
      "",
      "null",
      R"({"health":null})",
      R"({"health":[1,2]})",
      R"({"health":[)" + ok + "]",                  // cut short
      R"({"health":[)" + ok + R"(],"health":[]})",  // twice
      R"({"health":[)" + ok + "]} trailing",
      R"({"health":[{"id":"a","severity":"warn)",   // string never closed
      R"({"health":[{"id":"a" "severity":"x"}]})",  // no colon
      R"({"git":[]})",                              // no list to cut
  };
  for (const std::string& text : texts) EXPECT_EQ(page_form_reply("get_project_detail", text), text) << text;
  EXPECT_EQ(page_form_reply("get_project_detail", R"( {"health" : [ ] } )"), R"( {"health" : [],"health_count":0 } )");
}

}  // namespace
}  // namespace mirovan
