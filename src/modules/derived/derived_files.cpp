#include "modules/derived/derived_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "modules/derived/value_mode.hpp"
#include "modules/projects/persist.hpp"
#include "modules/variables/env_file.hpp"
#include "platform/atomic_file.hpp"
#include "shared/target_path.hpp"

namespace mirovan {
namespace {

AppError already_exists(const std::string& validated) {
  return AppError::message(validated + " already exists; choose a new env file path");
}

// Anything at the path, a dangling link included, counts as taken.
bool path_taken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Status ensure_stored_paths_usable(const EnvFileLocation& location) {
  MV_TRY(ensure_no_nul(location.root_path));
  return ensure_no_nul(location.relative_path);
}

Status create_parent_folders(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return AppError::io_errno(error.value());
  return {};
}

bool is_exists_error(const AppError& error) {
  return error.kind == ErrorKind::Io && error.detail == AppError::io_errno(EEXIST).detail;
}

// Shared by the example and redacted-export commands: keys from the database, one value for all.
Result<ProjectDetail> create_from_keys(AppState& state, std::string_view source_id,
                                       std::string_view target_relative_path, std::string_view value_mode,
                                       const char* verb) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;

  MV_TRY_ASSIGN(std::string value, value_for_mode(value_mode));
  MV_TRY_ASSIGN(EnvFileLocation source, locate_env_file(db, source_id));
  MV_TRY_ASSIGN(TargetPath target, resolve_target_path(source.root_path, target_relative_path));
  MV_TRY(ensure_stored_paths_usable(source));
  // The source must still be what the last scan saw, although the keys come from the database.
  MV_TRY(ensure_file_unchanged(source.root_path, source.relative_path, source.file_hash));
  MV_TRY_ASSIGN(std::vector<KeyLine> keys, load_keys_in_line_order(db, source_id));

  NewEnvFile file{target.path, target.validated, render_env_lines(keys, value)};
  if (path_taken(file.path)) return already_exists(file.validated);
  const std::string reason = std::string(verb) + " " + file.validated + " from " + source.relative_path;
  return create_env_file_transaction(db, key.view(), source.project_id, source.root_path, file, reason);
}

}  // namespace

Result<std::vector<KeyLine>> load_keys_in_line_order(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT key_name, line_number FROM env_entries WHERE env_file_id = ?1 "
                                      "ORDER BY line_number, key_name"));
  MV_TRY(stmt.bind(env_file_id));
  std::vector<KeyLine> keys;
  for (;;) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    KeyLine key;
    MV_TRY_ASSIGN(key.key_name, stmt.text(0));
    MV_TRY_ASSIGN(key.line_number, stmt.integer(1));
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string render_env_lines(const std::vector<KeyLine>& keys, std::string_view value) {
  std::string text;
  for (const KeyLine& key : keys) {
    text += key.key_name;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

Result<ProjectDetail> create_env_file_transaction(Db& db, std::string_view key, const std::string& project_id,
                                                  const std::string& root_path, const NewEnvFile& file,
                                                  const std::string& reason) {
  bool created = false;
  auto body = [&]() -> Result<ProjectDetail> {
    MV_TRY(create_parent_folders(file.path));
    Status written = write_file_atomically(file.path, file.content, {AtomicWriteMode::CreateNew, file.mode});
    if (!written.ok()) {
      if (is_exists_error(written.error())) return already_exists(file.validated);
      return written.take_error();
    }
    created = true;
    return sync_project_after_write(db, key, project_id, root_path, reason);
  };
  // Only a file this call made is removed; a failure to remove it changes nothing in the reply.
  auto remove_created = [&] {
    if (created) (void)::unlink(file.path.c_str());
  };
  return with_transaction(db, body, remove_created);
}

Result<ProjectDetail> create_env_file_from_example(AppState& state, const CreateEnvFileFromExampleRequest& request) {
  return create_from_keys(state, request.example_env_file_id, request.target_relative_path, request.value_mode,
                          "Created");
}

Result<ProjectDetail> export_redacted_env_file(AppState& state, const ExportRedactedEnvFileRequest& request) {
  return create_from_keys(state, request.source_env_file_id, request.target_relative_path, request.value_mode,
                          "Exported");
}

Result<ProjectDetail> create_env_file_from_existing(AppState& state, const CreateEnvFileFromExistingRequest& request) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;

  MV_TRY_ASSIGN(EnvFileLocation source, locate_env_file(db, request.source_env_file_id));
  MV_TRY_ASSIGN(TargetPath target, resolve_target_path(source.root_path, request.target_relative_path));
  MV_TRY(ensure_stored_paths_usable(source));
  MV_TRY_ASSIGN(std::string content, ensure_file_unchanged(source.root_path, source.relative_path, source.file_hash));
  // A private secrets file must not turn into a copy that others can read.
  struct stat info {};
  if (::stat(env_file_path(source).c_str(), &info) != 0) return AppError::io_errno(errno);

  NewEnvFile file{target.path, target.validated, std::move(content), static_cast<mode_t>(info.st_mode & 0666)};
  if (path_taken(file.path)) return already_exists(file.validated);
  const std::string reason = "Created " + file.validated + " from " + source.relative_path;
  return create_env_file_transaction(db, key.view(), source.project_id, source.root_path, file, reason);
}

}  // namespace mirovan
