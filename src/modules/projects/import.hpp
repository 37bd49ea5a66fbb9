// What the user may pick for an import (a project folder or one env file), how a pick becomes a
// project root, and how a new root becomes a stored project.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modules/projects/detail.hpp"
#include "shared/json_reader.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

enum class ImportTargetKind { Folder, EnvFile, Auto };

struct ImportTarget {
  std::string path;  // trimmed before use
  ImportTargetKind kind = ImportTargetKind::Auto;
};

struct PreparedImportTarget {
  ImportTarget target;  // canonical absolute path; kind Folder or EnvFile, never Auto
  std::string root_path;
  std::optional<std::string> focus_relative_path;  // the file's name for a file pick
};

// Its passphrase is wiped whenever the request is released.
struct CreateWorkspaceAndImportRequest {
  ImportTarget target;
  std::string passphrase;  // used exactly as received
  bool trust_device = false;

  CreateWorkspaceAndImportRequest() = default;
  CreateWorkspaceAndImportRequest(CreateWorkspaceAndImportRequest&&) = default;
  CreateWorkspaceAndImportRequest& operator=(CreateWorkspaceAndImportRequest&&) = default;
  CreateWorkspaceAndImportRequest(const CreateWorkspaceAndImportRequest&) = delete;
  CreateWorkspaceAndImportRequest& operator=(const CreateWorkspaceAndImportRequest&) = delete;
  ~CreateWorkspaceAndImportRequest();
};

inline constexpr std::string_view kExpectingImportTarget = "struct ImportTarget";
inline constexpr std::string_view kExpectingCreateWorkspaceAndImportRequest = "struct CreateWorkspaceAndImportRequest";

// The trimmed path made canonical and absolute by the OS (links, ".", ".." and relative paths
// resolved; no "~" expansion); a missing or empty path is Io.
Result<std::string> canonical_path(std::string_view raw);
Result<std::string> path_to_utf8_string(std::string_view path);
AppError no_parent_folder_error();

// Checks a pick and reports its project root. Reads the file system only.
Result<PreparedImportTarget> resolve_import_target(const ImportTarget& target);

Result<std::optional<std::string>> find_project_id_by_root(Db& db, const std::string& root);
// A known root gives the stored project unchanged; a new root is imported. The reply's JSON
// text: {"detail": the project's detail, "focused_env_file_id": the picked file's id or null,
// "was_existing": whether the root was known}. Caller holds `db`.
Result<std::string> import_target_core(Db& db, std::string_view key, const ImportTarget& target,
                                       DetailForm form = DetailForm::Full);
// Scans, stores and snapshots ("Initial import") a new root in one transaction, so a failure
// leaves nothing behind; answers with the stored detail's JSON text. Caller holds `db` and no
// transaction.
Result<std::string> initial_import(Db& db, std::string_view key, const std::string& root,
                                   DetailForm form = DetailForm::Full);

// Request readers: object or array form.
JsonResult<ImportTargetKind> deserialize_import_target_kind(const JsonNode& node);
JsonResult<ImportTarget> deserialize_import_target(const JsonNode& node);
JsonResult<CreateWorkspaceAndImportRequest> deserialize_create_workspace_and_import_request(const JsonNode& node);

std::string_view import_target_kind_name(ImportTargetKind kind);
void write_prepared_import_target_json(const PreparedImportTarget& prepared, std::string& out);

}  // namespace mirovan
