#include "modules/projects/import.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "modules/projects/detail.hpp"
#include "modules/projects/persist.hpp"
#include "modules/scanner/scanner.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "shared/ids.hpp"
#include "shared/json_writer.hpp"
#include "shared/secret.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr std::array<std::string_view, 3> kKindNames = {"folder", "env_file", "auto"};

enum class PathType { Missing, Folder, RegularFile, Other };

// Follows links, as the picker's path may be one.
PathType path_type(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathType::Missing;
  if (S_ISDIR(info.st_mode)) return PathType::Folder;
  if (S_ISREG(info.st_mode)) return PathType::RegularFile;
  return PathType::Other;
}

Result<PreparedImportTarget> resolve_folder(const std::string& canonical) {
  if (path_type(canonical) != PathType::Folder) return AppError::message("import target must be a project folder");
  MV_TRY_ASSIGN(std::string path, path_to_utf8_string(canonical));
  PreparedImportTarget prepared;
  prepared.target = {path, ImportTargetKind::Folder};
  prepared.root_path = path;
  return prepared;
}

Result<PreparedImportTarget> resolve_file(const std::string& canonical) {
  if (path_type(canonical) != PathType::RegularFile) return AppError::message("import target must be an .env file");
  std::size_t slash = canonical.rfind('/');
  std::string name = slash == std::string::npos ? canonical : canonical.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return AppError::message("invalid file name");
  }
  if (!is_env_file_name(name)) {
    return AppError::message("selected file must be named .env, .env.example, or .env.<mode>");
  }
  if (slash == std::string::npos) return no_parent_folder_error();
  std::string parent = slash == 0 ? "/" : canonical.substr(0, slash);
  MV_TRY_ASSIGN(std::string root, path_to_utf8_string(parent));
  MV_TRY_ASSIGN(std::string path, path_to_utf8_string(canonical));
  PreparedImportTarget prepared;
  prepared.target = {path, ImportTargetKind::EnvFile};
  prepared.root_path = root;
  prepared.focus_relative_path = name;
  return prepared;
}

}  // namespace

CreateWorkspaceAndImportRequest::~CreateWorkspaceAndImportRequest() { wipe_string(passphrase); }

bool is_env_file_name(std::string_view name) { return name == ".env" || name.starts_with(".env."); }

Result<std::string> canonical_path(std::string_view raw) {
  std::string path(trim(raw));
  if (path.find('\0') != std::string::npos) return AppError::io_message("file name contained an unexpected NUL byte");
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return AppError::io_errno(errno);
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

Result<std::string> path_to_utf8_string(std::string_view path) {
  if (!is_valid_utf8(path)) return AppError::message("path contains non-UTF-8 characters");
  return std::string(path);
}

AppError no_parent_folder_error() { return AppError::message("env file has no parent folder"); }

Result<PreparedImportTarget> resolve_import_target(const ImportTarget& target) {
  MV_TRY_ASSIGN(std::string canonical, canonical_path(target.path));
  switch (target.kind) {
    case ImportTargetKind::Folder: return resolve_folder(canonical);
    case ImportTargetKind::EnvFile: return resolve_file(canonical);
    case ImportTargetKind::Auto: break;
  }
  return path_type(canonical) == PathType::Folder ? resolve_folder(canonical) : resolve_file(canonical);
}

Result<std::optional<std::string>> find_project_id_by_root(Db& db, const std::string& root) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id FROM projects WHERE root_path = ?1"));
  MV_TRY(stmt.bind(root));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>{};
  MV_TRY_ASSIGN(std::string id, stmt.text(0));
  return std::optional<std::string>(std::move(id));
}

namespace {

// The import of a new root in one transaction; `load` answers with the stored project inside it,
// given what the scan stored of its health findings.
template <class Load>
auto initial_import_with(Db& db, std::string_view key, const std::string& root, Load load)
    -> decltype(load(db, root, nullptr)) {
  return with_transaction(db, [&]() -> decltype(load(db, root, nullptr)) {
    MV_TRY_ASSIGN(ProjectScan scan, scan_project_folder(root));
    MV_TRY_ASSIGN(auto stored_id, find_project_id_by_root(db, root));
    std::string project_id = stored_id ? *stored_id : new_id();
    StoredHealth health;
    MV_TRY(persist_scan(db, key, root, project_id, scan, &health));
    // The findings point into the files' texts; their parse issues (millions, in a file of blank
    // lines) are not needed by the answer.
    for (ScannedEnvFile& file : scan.files) std::vector<ParseIssue>().swap(file.parsed.issues);
    MV_TRY(create_snapshot(db, key, project_id, std::nullopt, "Initial import"));
    return load(db, project_id, &health);
  });
}

// A known root answers with its stored project; a new one is imported first.
template <class Load>
auto import_target_with(Db& db, std::string_view key, const ImportTarget& target, Load load)
    -> decltype(load(db, std::string(), PreparedImportTarget(), false, nullptr)) {
  MV_TRY_ASSIGN(PreparedImportTarget prepared, resolve_import_target(target));
  MV_TRY_ASSIGN(auto known_id, find_project_id_by_root(db, prepared.root_path));
  auto answer = [&](Db& connection, const std::string& project_id, const StoredHealth* health) {
    return load(connection, project_id, prepared, known_id.has_value(), health);
  };
  if (known_id) return answer(db, *known_id, nullptr);
  return initial_import_with(db, key, prepared.root_path, answer);
}

Result<std::optional<std::string>> find_env_file_id(Db& db, const std::string& project_id,
                                                    const std::string& relative_path) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id FROM env_files WHERE project_id = ?1 AND relative_path = ?2"));
  MV_TRY(stmt.bind(project_id, relative_path));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>{};
  MV_TRY_ASSIGN(std::string id, stmt.text(0));
  return std::optional<std::string>(std::move(id));
}

}  // namespace

Result<ProjectDetail> initial_import(Db& db, std::string_view key, const std::string& root) {
  return initial_import_with(db, key, root, [](Db& connection, const std::string& project_id, const StoredHealth*) {
    return load_project_detail(connection, project_id);
  });
}

Result<std::string> initial_import_json(Db& db, std::string_view key, const std::string& root, DetailForm form) {
  return initial_import_with(
      db, key, root,
      [form](Db& connection, const std::string& project_id, const StoredHealth* health) -> Result<std::string> {
        std::string out;
        MV_TRY(append_project_detail_json(connection, project_id, out, health, form));
        return out;
      });
}

Result<ImportResult> import_target_core(Db& db, std::string_view key, const ImportTarget& target) {
  return import_target_with(db, key, target,
                            [](Db& connection, const std::string& project_id, const PreparedImportTarget& prepared,
                               bool was_existing, const StoredHealth*) -> Result<ImportResult> {
                              ImportResult result;
                              MV_TRY_ASSIGN(result.detail, load_project_detail(connection, project_id));
                              if (prepared.focus_relative_path) {
                                for (const EnvFileDetail& file : result.detail.env_files) {
                                  if (file.relative_path == *prepared.focus_relative_path) {
                                    result.focused_env_file_id = file.id;
                                    break;
                                  }
                                }
                              }
                              result.was_existing = was_existing;
                              return result;
                            });
}

Result<std::string> import_target_core_json(Db& db, std::string_view key, const ImportTarget& target, DetailForm form) {
  return import_target_with(db, key, target,
                            [form](Db& connection, const std::string& project_id, const PreparedImportTarget& prepared,
                                   bool was_existing, const StoredHealth* health) -> Result<std::string> {
                              std::optional<std::string> focused;
                              if (prepared.focus_relative_path) {
                                MV_TRY_ASSIGN(focused,
                                              find_env_file_id(connection, project_id, *prepared.focus_relative_path));
                              }
                              std::string out = "{\"detail\":";
                              MV_TRY(append_project_detail_json(connection, project_id, out, health, form));
                              out += ",\"focused_env_file_id\":";
                              if (focused) {
                                append_json_string(out, *focused);
                              } else {
                                out += "null";
                              }
                              out += was_existing ? ",\"was_existing\":true}" : ",\"was_existing\":false}";
                              return out;
                            });
}

JsonResult<ImportTargetKind> deserialize_import_target_kind(const JsonNode& node) {
  return decode_variant<ImportTargetKind>(node, kKindNames);
}

JsonResult<ImportTarget> deserialize_import_target(const JsonNode& node) {
  ImportTarget target;
  MV_TRY(JsonRecordReader("ImportTarget")
             .text("path", target.path)
             .record("kind", target.kind, deserialize_import_target_kind)
             .read(node));
  return target;
}

JsonResult<CreateWorkspaceAndImportRequest> deserialize_create_workspace_and_import_request(const JsonNode& node) {
  CreateWorkspaceAndImportRequest request;
  MV_TRY(JsonRecordReader("CreateWorkspaceAndImportRequest")
             .record("target", request.target, deserialize_import_target)
             .text("passphrase", request.passphrase)
             .boolean("trust_device", request.trust_device)
             .read(node));
  return request;
}

std::string_view import_target_kind_name(ImportTargetKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

void write_prepared_import_target_json(const PreparedImportTarget& prepared, std::string& out) {
  JsonWriter w(out);
  w.begin_object().key("target").begin_object();
  w.string_field("path", prepared.target.path).string_field("kind", import_target_kind_name(prepared.target.kind));
  w.end_object();
  w.string_field("root_path", prepared.root_path)
      .optional_string_field("focus_relative_path", prepared.focus_relative_path)
      .end_object();
}

void write_import_result_json(const ImportResult& result, std::string& out) {
  std::string detail;
  write_project_detail_json(result.detail, detail);
  JsonWriter w(out);
  w.begin_object()
      .key("detail")
      .raw(detail)
      .optional_string_field("focused_env_file_id", result.focused_env_file_id)
      .bool_field("was_existing", result.was_existing)
      .end_object();
}

Result<std::string> respond_import_result(Result<ImportResult> result) {
  if (!result.ok()) return result.take_error();
  std::string out;
  write_import_result_json(result.value(), out);
  return out;
}

}  // namespace mirovan
