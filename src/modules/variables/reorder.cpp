#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "modules/projects/detail.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "modules/variables/commands.hpp"
#include "modules/variables/env_file.hpp"
#include "modules/variables/service.hpp"
#include "shared/clock.hpp"

namespace mirovan {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;  // (id, key_name) in stored order

// Rows in the order the detail shows them, so positions match what the user dragged.
Result<Rows> load_rows(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, key_name FROM env_entries WHERE env_file_id = ?1 "
                                      "ORDER BY line_number, key_name"));
  MV_TRY(stmt.bind(env_file_id));
  return collect_text_pairs(stmt);
}

// Where each id stands among the rows: its first row, as the rows query returns them.
using RowIndex = std::unordered_map<std::string_view, std::size_t>;

RowIndex index_rows(const Rows& rows) {
  RowIndex index;
  index.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index.try_emplace(rows[i].first, i);
  return index;
}

std::optional<std::size_t> row_of(const RowIndex& index, std::string_view id) {
  auto at = index.find(id);
  if (at == index.end()) return std::nullopt;
  return at->second;
}

// The moved position: the largest displacement, ties to the later position; none when no item moved.
std::optional<std::size_t> moved_position(const RowIndex& index, const std::vector<ReorderItem>& items) {
  std::size_t k = 0;
  std::size_t best = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t p = row_of(index, items[i].entry_id).value_or(i);
    const std::size_t d = p > i ? p - i : i - p;
    if (i == 0 || d >= best) {
      k = i;
      best = d;
    }
  }
  if (best == 0) return std::nullopt;
  return k;
}

std::string key_of(const Rows& rows, const RowIndex& index, std::string_view id) {
  auto row = row_of(index, id);
  return row ? rows[*row].second : std::string();
}

// Moves the key's first line right after the predecessor's first line (or before the first entry
// line when there is none); false when the key has no line.
bool move_line(LineList& lines, const std::string& moved_key, const std::optional<std::string>& predecessor) {
  auto from = find_key_line(lines, moved_key);
  if (!from) return false;
  std::string line = remove_line(lines, *from);
  std::size_t anchor;
  if (!predecessor) {
    anchor = find_first_entry_line(lines).value_or(0);
  } else {
    auto j = find_key_line(lines, *predecessor);
    anchor = j ? *j + 1 : lines.size();
  }
  insert_line(lines, std::min(anchor, lines.size()), std::move(line));
  return true;
}

// The command in its frame; `load` answers with the project as it then stands, inside the
// transaction.
template <class Load>
auto reorder_with(AppState& state, const ReorderEnvEntriesRequest& request, Load load)
    -> decltype(load(state.db, std::string())) {
  using Reply = decltype(load(state.db, std::string()));
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;
  MV_TRY_ASSIGN(EnvFileLocation file, locate_env_file(db, request.env_file_id));
  return with_transaction(db, [&]() -> Reply {
    const std::string now = now_rfc3339();
    MV_TRY_ASSIGN(Rows rows, load_rows(db, request.env_file_id));
    const auto& items = request.items;
    if (items.size() != rows.size() || items.size() < 2) return load(db, file.project_id);
    const RowIndex index = index_rows(rows);
    auto k = moved_position(index, items);
    if (!k || !row_of(index, items[*k].entry_id)) return load(db, file.project_id);
    const std::string moved_key = key_of(rows, index, items[*k].entry_id);
    std::optional<std::string> predecessor;
    if (*k > 0) predecessor = key_of(rows, index, items[*k - 1].entry_id);

    // An unreadable file counts as empty: the guard then refuses it, or the key has no line.
    // A link on the way is refused, not counted as an empty file.
    MV_TRY_ASSIGN(const ProjectFile disk, open_env_file(file));
    auto read = read_file_if_present(disk);
    if (!read.ok() && read.error().kind == ErrorKind::Message) return read.take_error();
    std::string content = read.ok() && read.value() ? std::move(*read.value()) : std::string();
    if (!require_utf8(content).ok()) content.clear();
    MV_TRY(check_file_hash(content, file.file_hash));

    LineList lines = split_lines(content);
    if (!move_line(lines, moved_key, predecessor)) return load(db, file.project_id);
    const std::string text = join_lines(lines) + "\n";
    MV_TRY(disk.write(text));
    MV_TRY(renumber_entries(db, request.env_file_id, text, now));
    MV_TRY(store_file_hash(db, request.env_file_id, text, now));
    MV_TRY(create_snapshot(db, key.view(), file.project_id, request.env_file_id, kEntriesReorderedReason));
    return load(db, file.project_id);
  });
}

}  // namespace

Result<ProjectDetail> reorder_env_entries(AppState& state, const ReorderEnvEntriesRequest& request) {
  return reorder_with(state, request, [](Db& db, const std::string& project_id) {
    return load_project_detail(db, project_id);
  });
}

Result<std::string> reorder_env_entries_json(AppState& state, const ReorderEnvEntriesRequest& request) {
  return reorder_with(state, request, [](Db& db, const std::string& project_id) {
    return load_project_detail_json(db, project_id);
  });
}

}  // namespace mirovan
