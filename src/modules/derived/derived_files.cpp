#include "modules/derived/derived_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "modules/derived/not_read.hpp"
#include "modules/derived/value_mode.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/persist.hpp"
#include "modules/scanner/scanner.hpp"
#include "modules/variables/env_file.hpp"
#include "modules/variables/service.hpp"
#include "platform/project_tree.hpp"
#include "shared/target_path.hpp"

namespace mirovan {
namespace {

constexpr const char* kNewFileTooLargeMessage =
    "the new env file would be larger than 8 MiB, more than Mirovan reads back; nothing was written";

AppError already_exists(const std::string& validated) {
  return AppError::message(validated + " already exists; choose a new env file path");
}

// Anything at the target, a dangling link included, counts as taken; a link on the way to it
// is refused here, before the transaction.
Status ensure_target_free(const std::string& root_path, const std::string& validated) {
  MV_TRY_ASSIGN(const ProjectFile target, ProjectFile::open(root_path, validated));
  MV_TRY_ASSIGN(const bool taken, target.taken());
  if (taken) return already_exists(validated);
  return {};
}

Status ensure_stored_paths_usable(const EnvFileLocation& location) {
  MV_TRY(ensure_no_nul(location.root_path));
  return ensure_no_nul(location.relative_path);
}

// The file to create and what it holds.
struct NewEnvFile {
  std::string validated;  // the path below the root, and the text used in messages
  std::string content;
  mode_t mode = 0666;  // permission bits before the umask
};

// BEGIN IMMEDIATE; creates missing folders and the file below `root_path` (exclusively, written
// and synced before it appears, never through a link); rescans with a snapshot labelled
// `reason`; answers with the project's detail in `form`; COMMIT. A new file ends with the rescan,
// not with the after-write step of the editors: it has no row yet, and the scan gives it one with
// its environment name, its entries and the git findings of a file that git may not ignore. Any failure rolls back and
// removes the file and the folders made for it.
Result<std::string> create_env_file_transaction(Db& db, std::string_view key, const std::string& project_id,
                                                const std::string& root_path, const NewEnvFile& file,
                                                const std::string& reason, DetailForm form) {
  // Never a file that no scan would read back.
  if (file.content.size() > kScanLimitBytes) return AppError::message(kNewFileTooLargeMessage);
  std::optional<ProjectFile> target;
  bool created = false;
  auto body = [&]() -> Result<std::string> {
    MV_TRY_ASSIGN(target, ProjectFile::open(root_path, file.validated, MissingFolders::Create));
    Status written = target->write(file.content, {AtomicWriteMode::CreateNew, file.mode, &created});
    if (!written.ok()) {
      if (!created && is_os_error(written.error(), EEXIST)) return already_exists(file.validated);
      return written.take_error();
    }
    MV_TRY(sync_project_after_write(db, key, project_id, root_path, reason));
    return load_project_detail_json(db, project_id, form);
  };
  // Only what this call made is removed; a failure to remove it changes nothing in the reply.
  auto remove_created = [&] {
    if (!target) return;
    if (created) target->remove();
    target->remove_created_folders();
  };
  return with_transaction(db, body, remove_created);
}

// Shared by the example and redacted-export commands: keys from the database, one value for all.
Result<std::string> create_from_keys(AppState& state, std::string_view source_id, std::string_view target_relative_path,
                                     std::string_view value_mode, const char* verb, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;

  MV_TRY_ASSIGN(std::string value, value_for_mode(value_mode));
  MV_TRY_ASSIGN(EnvFileLocation source, locate_env_file(db, source_id));
  MV_TRY_ASSIGN(std::string target, validate_target_path(target_relative_path));
  MV_TRY(ensure_stored_paths_usable(source));
  MV_TRY(refuse_file_not_read(db, source_id, source));
  // The source must still be what the last scan saw, although the keys come from the database.
  MV_TRY(ensure_file_unchanged(source));
  MV_TRY_ASSIGN(const std::vector<std::string> keys, load_keys_in_line_order(db, source_id));
  // Each key on its own line, written as an edit writes new entries; a key our parser would not
  // read back as itself is refused by name, so that no stored key turns into another line.
  MV_TRY_ASSIGN(std::string content, new_file_text(new_entry_writes(keys, value)));
  NewEnvFile file{std::move(target), std::move(content)};
  MV_TRY(ensure_target_free(source.root_path, file.validated));
  const std::string reason = std::string(verb) + " " + file.validated + " from " + source.relative_path;
  return create_env_file_transaction(db, key.view(), source.project_id, source.root_path, file, reason, form);
}

}  // namespace

Result<std::string> create_env_file_from_example(AppState& state, const CreateEnvFileFromExampleRequest& request,
                                                 DetailForm form) {
  return create_from_keys(state, request.example_env_file_id, request.target_relative_path, request.value_mode,
                          "Created", form);
}

Result<std::string> export_redacted_env_file(AppState& state, const ExportRedactedEnvFileRequest& request,
                                             DetailForm form) {
  return create_from_keys(state, request.source_env_file_id, request.target_relative_path, request.value_mode,
                          "Exported", form);
}

Result<std::string> create_env_file_from_existing(AppState& state, const CreateEnvFileFromExistingRequest& request,
                                                  DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;

  MV_TRY_ASSIGN(EnvFileLocation source, locate_env_file(db, request.source_env_file_id));
  MV_TRY_ASSIGN(std::string target, validate_target_path(request.target_relative_path));
  MV_TRY(ensure_stored_paths_usable(source));
  MV_TRY(refuse_file_not_read(db, request.source_env_file_id, source));
  MV_TRY_ASSIGN(RegularFileContent content, ensure_file_unchanged(source));
  // A private secrets file must not turn into a copy that others can read.
  const auto mode = static_cast<mode_t>(content.permission_bits & 0666);

  NewEnvFile file{std::move(target), std::move(content.bytes), mode};
  MV_TRY(ensure_target_free(source.root_path, file.validated));
  const std::string reason = "Created " + file.validated + " from " + source.relative_path;
  return create_env_file_transaction(db, key.view(), source.project_id, source.root_path, file, reason, form);
}

}  // namespace mirovan
