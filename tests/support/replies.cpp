/*
 * Turns the JSON text of a command's reply into the records that tests compare. The readers at the
 * bottom parse the text and pass the tree to helpers that build one record per JSON object, from
 * the project down to its entries, findings and snapshots. Fields are fetched with `at`, so an
 * absent key or a value of an incompatible type throws instead of leaving a default; only
 * `health_count` may be missing.
 */
#include "support/replies.hpp"

#include <nlohmann/json.hpp>

namespace mirovan::testing {
namespace {

using Json = nlohmann::json;

// Maps JSON null to nullopt. The callers fetch the key with `at` first, so null is accepted but a
// missing key is not, and a value that is neither null nor a string throws.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// The values are given by position, so their order has to follow the record's fields: two swapped
// strings would still compile and end up under the wrong names.
ProjectSummary summary_of(const Json& p) {
  return {p.at("id").get<std::string>(),         p.at("name").get<std::string>(),
          p.at("root_path").get<std::string>(),  p.at("env_file_count").get<std::int64_t>(),
          p.at("key_count").get<std::int64_t>(), p.at("health_issue_count").get<std::int64_t>(),
          optional_text(p.at("last_scanned_at"))};
}

HealthFinding health_finding_of(const Json& f) {
  return {f.at("id").get<std::string>(),       f.at("project_id").get<std::string>(),
          optional_text(f.at("env_file_id")),  optional_text(f.at("key_name")),
          f.at("severity").get<std::string>(), f.at("finding_type").get<std::string>(),
          f.at("message").get<std::string>()};
}

EnvFileDetail env_file_of(const Json& f) {
  // The two empty braces are the entries and parse issues, which the loops below append in the
  // order of the JSON arrays.
  EnvFileDetail file{f.at("id").get<std::string>(),
                     f.at("relative_path").get<std::string>(),
                     f.at("environment_name").get<std::string>(),
                     f.at("file_hash").get<std::string>(),
                     f.at("exists_on_disk").get<bool>(),
                     optional_text(f.at("last_modified_at")),
                     {},
                     {}};
  for (const Json& e : f.at("entries")) {
    file.entries.push_back({e.at("id").get<std::string>(), e.at("env_file_id").get<std::string>(),
                            e.at("key_name").get<std::string>(), e.at("masked_value").get<std::string>(),
                            optional_text(e.at("value_preview")), e.at("is_secret").get<bool>(),
                            e.at("is_empty").get<bool>(), e.at("is_placeholder").get<bool>(),
                            e.at("line_number").get<std::int64_t>(), e.at("updated_at").get<std::string>()});
  }
  for (const Json& i : f.at("parse_issues")) {
    file.parse_issues.push_back({i.at("id").get<std::string>(), i.at("env_file_id").get<std::string>(),
                                 i.at("issue_type").get<std::string>(), i.at("line_number").get<std::int64_t>(),
                                 i.at("message").get<std::string>()});
  }
  return file;
}

ProjectDetail detail_from(const Json& d) {
  ProjectDetail detail;
  detail.project = summary_of(d.at("project"));
  for (const Json& f : d.at("env_files")) detail.env_files.push_back(env_file_of(f));
  for (const Json& f : d.at("health")) detail.health.push_back(health_finding_of(f));
  // An absent count stays nullopt, which a test can tell from a count of 0. A key that is present
  // but null throws.
  if (d.contains("health_count")) detail.health_count = d.at("health_count").get<std::int64_t>();
  for (const Json& g : d.at("git")) {
    detail.git.push_back({g.at("id").get<std::string>(), g.at("project_id").get<std::string>(),
                          g.at("env_file_id").get<std::string>(), g.at("severity").get<std::string>(),
                          g.at("finding_type").get<std::string>(), g.at("message").get<std::string>()});
  }
  for (const Json& s : d.at("snapshots")) {
    detail.snapshots.push_back({s.at("id").get<std::string>(), s.at("project_id").get<std::string>(),
                                optional_text(s.at("env_file_id")), s.at("reason").get<std::string>(),
                                s.at("created_at").get<std::string>()});
  }
  return detail;
}

}  // namespace

ProjectDetail read_detail(std::string_view json) { return detail_from(Json::parse(json)); }

ImportResult read_import_result(std::string_view json) {
  const Json result = Json::parse(json);
  return {detail_from(result.at("detail")), optional_text(result.at("focused_env_file_id")),
          result.at("was_existing").get<bool>()};
}

std::vector<HealthFinding> read_health_findings(std::string_view json) {
  std::vector<HealthFinding> findings;
  // The parsed array is a temporary that the range-for itself keeps alive until the loop ends. An
  // empty array gives an empty list.
  for (const Json& f : Json::parse(json)) findings.push_back(health_finding_of(f));
  return findings;
}

// The error is returned before `value()` is touched. Only a failure of the command comes back as
// an error; a successful reply with malformed JSON throws from `read_detail`.
Result<ProjectDetail> detail_of(const Result<std::string>& reply) {
  if (!reply.ok()) return reply.error();
  return read_detail(reply.value());
}

Result<ImportResult> import_result_of(const Result<std::string>& reply) {
  if (!reply.ok()) return reply.error();
  return read_import_result(reply.value());
}

}  // namespace mirovan::testing
