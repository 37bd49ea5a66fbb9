#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "modules/projects/detail.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "modules/variables/commands.hpp"
#include "modules/variables/edit_lines.hpp"
#include "modules/variables/env_file.hpp"
#include "modules/variables/line_ends.hpp"
#include "modules/variables/service.hpp"
#include "shared/order.hpp"

namespace mirovan {
namespace {

// The file's rows in the order the detail shows them, so positions match what the user dragged:
// their ids and key names side by side in one buffer.
class Rows {
 public:
  // Read in stored order and put in line order here: most rows come in line order already, and
  // SQLite's sorter would copy every row through a sort of its own whatever their order.
  static Result<Rows> load(Db& db, std::string_view env_file_id) {
    MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, key_name, line_number FROM env_entries WHERE env_file_id = ?1"));
    MV_TRY(stmt.bind(env_file_id));
    std::string stored;               // each row's id, then its key
    std::vector<std::size_t> starts;  // of each id and key, then the end
    std::vector<std::int64_t> lines;
    while (true) {
      MV_TRY_ASSIGN(bool more, stmt.step());
      if (!more) break;
      MV_TRY_ASSIGN(std::string_view id, stmt.text_view(0));
      MV_TRY_ASSIGN(std::string_view key, stmt.text_view(1));
      MV_TRY_ASSIGN(std::int64_t line, stmt.integer(2));
      starts.push_back(stored.size());
      stored.append(id);
      starts.push_back(stored.size());
      stored.append(key);
      lines.push_back(line);
    }
    starts.push_back(stored.size());
    const auto piece = [&](std::size_t n) {
      return std::string_view(stored).substr(starts[n], starts[n + 1] - starts[n]);
    };
    // By line, then key in byte order (keys are unique in a file).
    const auto by_line = [&](std::size_t a, std::size_t b) {
      if (lines[a] != lines[b]) return lines[a] < lines[b];
      return piece(2 * a + 1) < piece(2 * b + 1);
    };
    Rows rows;
    std::vector<std::size_t> order;
    if (!order_positions(order, lines.size(), by_line)) {
      rows.text_ = std::move(stored);
      rows.starts_ = std::move(starts);
      return rows;
    }
    rows.text_.reserve(stored.size());
    rows.starts_.reserve(starts.size());
    for (const std::size_t row : order) {
      rows.starts_.push_back(rows.text_.size());
      rows.text_.append(piece(2 * row));
      rows.starts_.push_back(rows.text_.size());
      rows.text_.append(piece(2 * row + 1));
    }
    rows.starts_.push_back(rows.text_.size());
    return rows;
  }

  std::size_t size() const { return starts_.size() / 2; }
  std::string_view id(std::size_t row) const { return piece(2 * row); }
  std::string_view key(std::size_t row) const { return piece(2 * row + 1); }

 private:
  std::string_view piece(std::size_t n) const {
    return std::string_view(text_).substr(starts_[n], starts_[n + 1] - starts_[n]);
  }

  std::string text_;
  std::vector<std::size_t> starts_;  // of each id and key, then the end
};

// How a requested order stands to the stored one: one entry taken from row `from` and put at
// position `to`, every other entry keeping its stored order. A list that is not the file's entries
// with one of them moved (another length, an id of no entry of the file, two entries moved) was
// made from entries the file no longer has, as when a change made outside was rescanned after the
// list was made: moving by it would undo that change, or move nothing, under a success.
struct OneMove {
  std::size_t from = 0;
  std::size_t to = 0;
};

constexpr const char* kStaleOrderMessage =
    "reorder items do not match the env file's current entries; please reload and try again";

// None when the order is the stored one.
Result<std::optional<OneMove>> requested_move(const Rows& rows, const std::vector<ReorderItem>& items) {
  const std::size_t n = items.size();
  if (n != rows.size()) return AppError::message(kStaleOrderMessage);
  const auto same = [&](std::size_t item, std::size_t row) { return items[item].entry_id == rows.id(row); };
  std::size_t first = 0;
  while (first < n && same(first, first)) ++first;
  if (first == n) return std::optional<OneMove>();
  std::size_t last = n - 1;
  while (same(last, last)) --last;
  // Moved down: the first differing row stands last, the rows after it one place up.
  bool down = same(last, first);
  for (std::size_t i = first; down && i < last; ++i) down = same(i, i + 1);
  if (down) return std::optional<OneMove>(OneMove{first, last});
  // Moved up: the last differing row stands first, the rows before it one place down.
  bool up = same(first, last);
  for (std::size_t i = first + 1; up && i <= last; ++i) up = same(i, i - 1);
  if (up) return std::optional<OneMove>(OneMove{last, first});
  return AppError::message(kStaleOrderMessage);
}

// Moves the key's first entry, all its lines, right after the predecessor's first entry (or
// before the first entry line when there is none); false when the key has no entry.
bool move_line(EditLines& lines, const std::string& moved_key, const std::optional<std::string>& predecessor) {
  const std::optional<EntryLines> from = lines.find_entry(moved_key);
  if (!from) return false;
  // The line after the predecessor's lines, counted without the moved ones.
  std::optional<std::size_t> behind;
  if (predecessor) {
    if (const std::optional<EntryLines> after = lines.find_entry(*predecessor)) {
      behind = after->index + after->count - (after->index > from->index ? from->count : 0);
    }
  }
  TakenLines moved = lines.remove(*from);
  std::size_t anchor = lines.size();
  if (!predecessor) {
    anchor = find_first_entry_line(lines.lines()).value_or(0);
  } else if (behind) {
    anchor = *behind;
  }
  lines.insert(std::min(anchor, lines.size()), std::move(moved));
  return true;
}

}  // namespace

Result<std::string> reorder_env_entries(AppState& state, const ReorderEnvEntriesRequest& request, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;
  FileRestore restore;  // a failure after the write, the COMMIT's included, puts the file back
  return with_transaction(
      db,
      [&]() -> Result<std::string> {
        // Read inside the transaction: another process may have changed the file and its rows since.
        MV_TRY_ASSIGN(const EnvFileLocation location, locate_env_file(db, request.env_file_id));
        MV_TRY_ASSIGN(const Rows rows, Rows::load(db, request.env_file_id));
        MV_TRY_ASSIGN(const std::optional<OneMove> move, requested_move(rows, request.items));
        if (!move) return load_project_detail_json(db, location.project_id, form);
        // A move by one place reads either way; taken as the upper entry moved down, it writes
        // the same order.
        const std::string moved_key(rows.key(move->from));
        std::optional<std::string> predecessor;
        if (move->to > move->from) {
          predecessor = std::string(rows.key(move->to));
        } else if (move->to > 0) {
          predecessor = std::string(rows.key(move->to - 1));
        }

        MV_TRY_ASSIGN(FileToEdit file, read_file_to_edit(location));
        EditLines lines(*file.text);
        if (!move_line(lines, moved_key, predecessor)) return load_project_detail_json(db, location.project_id, form);
        const std::string text = lines.text();
        // A move sets no value: every key must read as before.
        MV_TRY(write_edited_file(restore, std::move(file), text, {}, lines.origins()));
        MV_TRY(finish_write(db, key.view(),
                            {.project_id = location.project_id,
                             .env_file_id = request.env_file_id,
                             .text = &text,
                             .renumber = true,
                             .reason = kEntriesReorderedReason}));
        return load_project_detail_json(db, location.project_id, form);
      },
      restore);
}

}  // namespace mirovan
