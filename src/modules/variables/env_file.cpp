#include "modules/variables/env_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "modules/variables/service.hpp"
#include "platform/atomic_file.hpp"
#include "shared/clock.hpp"
#include "shared/entry_value.hpp"
#include "shared/env_parser.hpp"
#include "shared/hash.hpp"
#include "shared/secret.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<EnvFileLocation> locate_env_file(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT p.id, p.root_path, ef.relative_path, ef.file_hash FROM env_files ef "
                                      "JOIN projects p ON p.id = ef.project_id WHERE ef.id = ?1"));
  MV_TRY(stmt.bind(env_file_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::not_found("env file");
  EnvFileLocation location;
  MV_TRY_ASSIGN(location.project_id, stmt.text(0));
  MV_TRY_ASSIGN(location.root_path, stmt.text(1));
  MV_TRY_ASSIGN(location.relative_path, stmt.text(2));
  MV_TRY_ASSIGN(location.file_hash, stmt.text(3));
  return location;
}

std::string env_file_path(const EnvFileLocation& location) {
  if (location.root_path.empty() || location.root_path.back() == '/') return location.root_path + location.relative_path;
  return location.root_path + "/" + location.relative_path;
}

Result<std::optional<std::string>> read_file_if_present(const std::string& path, std::optional<std::uint64_t> limit) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return AppError::io_errno(errno);
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return AppError::io_errno(errno);
  // Reading a folder fails with the system's own error, as a plain read would.
  if (S_ISDIR(info.st_mode)) return AppError::io_errno(EISDIR);
  if (!S_ISREG(info.st_mode)) return AppError::io_message("not a regular file");
  if (limit && static_cast<std::uint64_t>(info.st_size) > *limit) return AppError::message(kTooLargeMessage);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_existing_file(const std::string& path, std::optional<std::uint64_t> limit) {
  MV_TRY_ASSIGN(std::optional<std::string> bytes, read_file_if_present(path, limit));
  if (!bytes) return AppError::io_errno(ENOENT);
  return std::move(*bytes);
}

Status require_utf8(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return AppError::io_invalid_utf8();
  return {};
}

Result<std::string> ensure_file_unchanged(const std::string& root_path, const std::string& relative_path,
                                          const std::string& stored_hash) {
  MV_TRY_ASSIGN(std::string bytes, read_existing_file(env_file_path({{}, root_path, relative_path, {}})));
  MV_TRY(check_file_hash(bytes, stored_hash));
  return bytes;
}

Result<EntryKeyLine> load_entry_key_line(Db& db, std::string_view entry_id, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT key_name, line_number FROM env_entries WHERE id = ?1 AND env_file_id = ?2"));
  MV_TRY(stmt.bind(entry_id, env_file_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::no_rows();
  EntryKeyLine found;
  MV_TRY_ASSIGN(found.key_name, stmt.text(0));
  MV_TRY_ASSIGN(found.line_number, stmt.integer(1));
  return found;
}

Status renumber_entries(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now) {
  ParsedEnvFile parsed = parse_env_text(text);
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("UPDATE env_entries SET line_number = ?1, updated_at = ?2 "
                                      "WHERE env_file_id = ?3 AND key_name = ?4"));
  for (const ParsedEntry& entry : parsed.entries) {
    stmt.reset();
    MV_TRY(stmt.bind(entry.line_number, now, env_file_id, entry.key));
    MV_TRY(stmt.run());
  }
  return {};
}

Status store_file_hash(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now) {
  return execute(db, "UPDATE env_files SET file_hash = ?1, last_modified_at = ?2, updated_at = ?2 WHERE id = ?3",
                 sha256_hex(text), now, env_file_id);
}

Result<std::string> write_entry_values(Db& db, std::string_view key, std::string_view env_file_id,
                                       const std::vector<std::string>& entry_ids) {
  MV_TRY_ASSIGN(EnvFileLocation location, locate_env_file(db, env_file_id));
  const std::string path = env_file_path(location);
  MV_TRY_ASSIGN(std::string content, read_existing_file(path, kWriteLimitBytes));
  MV_TRY(require_utf8(content));
  MV_TRY(check_file_hash(content, location.file_hash));

  LineList lines = split_lines(content);
  for (const std::string& entry_id : entry_ids) {
    MV_TRY_ASSIGN(EntryKeyLine entry, load_entry_key_line(db, entry_id, env_file_id));
    MV_TRY_ASSIGN(std::string value, load_entry_value(db, key, entry_id));
    // Rows that never passed the editor's check (generated defaults, bundle imports) may hold a
    // line feed, which would write lines that read back as other keys. A carriage return inside
    // a value stays on its line (a scan can read one from a file with old Mac line ends).
    Status one_line = refuse_line_breaks(entry.key_name);
    if (one_line.ok() && value.find('\n') != std::string::npos) one_line = AppError::message(kLineBreakMessage);
    if (!one_line.ok()) {
      wipe_string(value);
      return one_line.take_error();
    }
    // A line the key already has keeps its "export " and its comment; a value that no quoting
    // reads back is refused here, before the file is touched.
    const auto index = entry_line_index(lines, entry.key_name, entry.line_number);
    Result<std::string> line = index ? rewrite_entry_line(lines[*index], entry.key_name, value)
                                     : format_entry_line(entry.key_name, value);
    wipe_string(value);
    if (!line.ok()) return line.take_error();
    if (index) {
      lines[*index] = std::move(line.value());
    } else {
      lines.push_back(std::move(line.value()));
    }
  }

  const std::string text = join_lines(lines) + "\n";
  MV_TRY(write_file_atomically(path, text));
  MV_TRY(store_file_hash(db, env_file_id, text, now_rfc3339()));
  return location.project_id;
}

}  // namespace mirovan
