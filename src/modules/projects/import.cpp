/*
 * Turns a picked path into a project root and answers with that project's detail as JSON text. A
 * pick is made canonical, checked by file type and, for a file, by name; a file's parent folder
 * becomes the root and its name the focus. The root is then looked up: a stored project is
 * answered as it stands, while a new one is scanned, stored and snapshotted in one transaction
 * before its detail is written. The JSON readers and writers for the request types sit at the end.
 */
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
#include "shared/target_path.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

// Indexed by the value of ImportTargetKind and used for both reading and writing, so the order
// must follow the enum: Folder is 0 and "folder" comes first.
constexpr std::array<std::string_view, 3> kKindNames = {"folder", "env_file", "auto"};

enum class PathType { Missing, Folder, RegularFile, Other };

// Follows links, as the picker's path may be one.
PathType path_type(const std::string& path) {
  struct stat info {};
  // Any failure of stat counts as Missing, a denied permission included; both resolvers then
  // refuse the path.
  if (::stat(path.c_str(), &info) != 0) return PathType::Missing;
  if (S_ISDIR(info.st_mode)) return PathType::Folder;
  if (S_ISREG(info.st_mode)) return PathType::RegularFile;
  return PathType::Other;
}

// Leaves focus_relative_path unset, so a folder pick ends with a null focused_env_file_id in the
// reply.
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
  // For "/srv/app/.env.local" the last slash is at 8, which gives the name ".env.local" and the
  // parent "/srv/app".
  std::size_t slash = canonical.rfind('/');
  std::string name = slash == std::string::npos ? canonical : canonical.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return AppError::message("invalid file name");
  }
  if (!is_env_file_name(name)) {
    return AppError::message("selected file must be named .env, .env.example, or .env.<mode>");
  }
  if (slash == std::string::npos) return no_parent_folder_error();
  // A file directly under the root, such as "/.env", has its slash at 0; cutting there would give
  // an empty parent instead of "/".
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

Result<std::string> canonical_path(std::string_view raw) {
  std::string path(trim(raw));
  // realpath reads a C string and would stop at the NUL, resolving a shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) return AppError::io_message("file name contained an unexpected NUL byte");
  // With a null buffer realpath allocates the result itself, so it is copied and then released
  // with free, not delete.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return AppError::io_errno(errno);
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

// File names may hold arbitrary bytes, but these paths end up in JSON text, which must be UTF-8.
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
  // Auto treats whatever is not a folder as a file pick, so a socket or a device is refused by
  // resolve_file with its .env message.
  return path_type(canonical) == PathType::Folder ? resolve_folder(canonical) : resolve_file(canonical);
}

// No matching row is an empty optional, not an error. The root is compared as text, so callers
// should pass the canonical form under which it was stored.
Result<std::optional<std::string>> find_project_id_by_root(Db& db, const std::string& root) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id FROM projects WHERE root_path = ?1"));
  MV_TRY(stmt.bind(root));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>{};
  MV_TRY_ASSIGN(std::string id, stmt.text(0));
  return std::optional<std::string>(std::move(id));
}

namespace {

Result<std::optional<std::string>> find_env_file_id(Db& db, const std::string& project_id,
                                                    const std::string& relative_path) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id FROM env_files WHERE project_id = ?1 AND relative_path = ?2"));
  MV_TRY(stmt.bind(project_id, relative_path));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>{};
  MV_TRY_ASSIGN(std::string id, stmt.text(0));
  return std::optional<std::string>(std::move(id));
}

// The import of a new root in one transaction; inside it, the stored project's detail is
// appended to `out` (its findings written from what the scan stored) and, with `focus`, the id
// of the file at that path is looked up.
Result<std::optional<std::string>> import_new_root(Db& db, std::string_view key, const std::string& root,
                                                   const std::optional<std::string>& focus, DetailForm form,
                                                   std::string& out) {
  return with_transaction(db, [&]() -> Result<std::optional<std::string>> {
    MV_TRY_ASSIGN(ProjectScan scan, scan_project_folder(root));
    MV_TRY_ASSIGN(auto stored_id, find_project_id_by_root(db, root));
    // persist_scan's upsert keeps the project row already stored for a root, so a known root must
    // reuse its id: with a fresh one, the file rows would name a project that has no row.
    std::string project_id = stored_id ? *stored_id : new_id();
    // Its findings point into texts owned by scan, so scan has to live until the detail has been
    // written.
    StoredHealth health;
    MV_TRY(persist_scan(db, key, root, project_id, scan, &health));
    // The findings point into the files' texts; their parse issues (millions, in a file of blank
    // lines) are not needed by the answer.
    for (ScannedEnvFile& file : scan.files) std::vector<ParseIssue>().swap(file.parsed.issues);
    MV_TRY(create_snapshot(db, key, project_id, std::nullopt, "Initial import"));
    std::optional<std::string> focused;
    // The file's row exists only once persist_scan has run. A file the scan did not store leaves
    // the focus empty, which is no failure.
    if (focus) {
      MV_TRY_ASSIGN(focused, find_env_file_id(db, project_id, *focus));
    }
    // A failure here can leave part of the text in out; both callers then return the error and
    // drop the string.
    MV_TRY(append_project_detail_json(db, project_id, out, &health, form));
    return focused;
  });
}

}  // namespace

// The answer is the bare detail, without the wrapper that import_target_core puts around it.
Result<std::string> initial_import(Db& db, std::string_view key, const std::string& root, DetailForm form) {
  std::string out;
  MV_TRY(import_new_root(db, key, root, std::nullopt, form, out));
  return out;
}

// A known root answers with its stored project; a new one is imported first.
Result<std::string> import_target_core(Db& db, std::string_view key, const ImportTarget& target, DetailForm form) {
  MV_TRY_ASSIGN(PreparedImportTarget prepared, resolve_import_target(target));
  MV_TRY_ASSIGN(auto known_id, find_project_id_by_root(db, prepared.root_path));
  std::string out = "{\"detail\":";
  std::optional<std::string> focused;
  if (known_id) {
    // No scan runs for a known root, so a file created since the last one has no row and its focus
    // is null.
    if (prepared.focus_relative_path) {
      MV_TRY_ASSIGN(focused, find_env_file_id(db, *known_id, *prepared.focus_relative_path));
    }
    MV_TRY(append_project_detail_json(db, *known_id, out, nullptr, form));
  } else {
    MV_TRY_ASSIGN(focused, import_new_root(db, key, prepared.root_path, prepared.focus_relative_path, form, out));
  }
  out += ",\"focused_env_file_id\":";
  if (focused) {
    append_json_string(out, *focused);
  } else {
    out += "null";
  }
  // known_id is not touched by the import, so it still tells which branch ran.
  out += known_id ? ",\"was_existing\":true}" : ",\"was_existing\":false}";
  return out;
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
  // The fields are read straight into request, so when a later one fails, the early return
  // destroys it and its destructor wipes a passphrase already read.
  MV_TRY(JsonRecordReader("CreateWorkspaceAndImportRequest")
             .record("target", request.target, deserialize_import_target)
             .text("passphrase", request.passphrase)
             .boolean("trust_device", request.trust_device)
             .read(node));
  return request;
}

// The value is the index: EnvFile is 1 and gives "env_file". A value outside the enum would read
// past the array.
std::string_view import_target_kind_name(ImportTargetKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// For a pick of "/srv/app/.env.local" the target holds that path with kind "env_file", root_path
// is "/srv/app" and focus_relative_path is ".env.local".
void write_prepared_import_target_json(const PreparedImportTarget& prepared, std::string& out) {
  JsonWriter w(out);
  w.begin_object().key("target").begin_object();
  w.string_field("path", prepared.target.path).string_field("kind", import_target_kind_name(prepared.target.kind));
  w.end_object();
  w.string_field("root_path", prepared.root_path)
      .optional_string_field("focus_relative_path", prepared.focus_relative_path)
      .end_object();
}

}  // namespace mirovan
