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
#include "modules/variables/env_file.hpp"
#include "modules/variables/line_ends.hpp"
#include "modules/variables/service.hpp"
#include "shared/clock.hpp"
#include "shared/near_lookup.hpp"
#include "shared/order.hpp"

namespace mirovan {
namespace {

// The file's rows in the order the detail shows them, so positions match what the user dragged:
// their ids and key names side by side in one buffer.
class Rows {
 public:
  // Read in stored order and put in line order here: SQLite's sorter would copy every row
  // through a sort of its own, a third of the read for a file of tens of thousands of keys.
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

// The row of an id (ids are the table's key: at most one), looked for beside the item's own
// position first: in a list with one entry moved, every other entry stands there.
struct RowOfId {
  const Rows* rows;
  std::string_view operator()(std::size_t row) const { return rows->id(row); }
};
using RowIds = NearLookup<RowOfId>;

// The moved position: the largest displacement, ties to the later position; none when no item moved.
std::optional<std::size_t> moved_position(const RowIds& rows, const std::vector<ReorderItem>& items) {
  std::size_t k = 0;
  std::size_t best = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t p = rows.find(items[i].entry_id, i).value_or(i);
    const std::size_t d = p > i ? p - i : i - p;
    if (i == 0 || d >= best) {
      k = i;
      best = d;
    }
  }
  if (best == 0) return std::nullopt;
  return k;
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
  MV_TRY(locate_env_file(db, request.env_file_id));
  FileRestore restore;  // a failure after the write, the COMMIT's included, puts the file back
  return with_transaction(
      db,
      [&]() -> Reply {
        // Read inside the transaction: another process may have rewritten the file since.
        MV_TRY_ASSIGN(const EnvFileLocation file, locate_env_file(db, request.env_file_id));
        const std::string now = now_rfc3339();
        MV_TRY_ASSIGN(const Rows rows, Rows::load(db, request.env_file_id));
        const auto& items = request.items;
        if (items.size() != rows.size() || items.size() < 2) return load(db, file.project_id);
        const RowIds row_of(rows.size(), RowOfId{&rows});
        const auto k = moved_position(row_of, items);
        const auto moved = k ? row_of.find(items[*k].entry_id, *k) : std::nullopt;
        if (!moved) return load(db, file.project_id);
        const std::string moved_key(rows.key(*moved));
        std::optional<std::string> predecessor;
        if (*k > 0) {
          const auto row = row_of.find(items[*k - 1].entry_id, *k - 1);
          predecessor = row ? std::string(rows.key(*row)) : std::string();
        }

        // An unreadable file counts as empty: the guard then refuses it, or the key has no line.
        // A link on the way is refused, not counted as an empty file.
        MV_TRY_ASSIGN(ProjectFile disk, open_env_file(file));
        auto read = read_file_if_present(disk);
        if (!read.ok() && read.error().kind == ErrorKind::Message) return read.take_error();
        std::string content = read.ok() && read.value() ? std::move(*read.value()) : std::string();
        if (!require_utf8(content).ok()) content.clear();
        MV_TRY(check_file_hash(content, file.file_hash));
        MV_TRY(refuse_bare_carriage_returns(content));

        LineList lines = split_lines_for_edit(content, line_end_of(content));
        if (!move_line(lines, moved_key, predecessor)) return load(db, file.project_id);
        const std::string text = join_lines(lines) + "\n";
        MV_TRY(restore.write(std::move(disk), std::move(content), text));
        MV_TRY(renumber_entries(db, request.env_file_id, text, now));
        MV_TRY(store_file_hash(db, request.env_file_id, text, now));
        MV_TRY(create_snapshot(db, key.view(), file.project_id, request.env_file_id, kEntriesReorderedReason));
        return load(db, file.project_id);
      },
      restore);
}

}  // namespace

Result<ProjectDetail> reorder_env_entries(AppState& state, const ReorderEnvEntriesRequest& request) {
  return reorder_with(state, request,
                      [](Db& db, const std::string& project_id) { return load_project_detail(db, project_id); });
}

Result<std::string> reorder_env_entries_json(AppState& state, const ReorderEnvEntriesRequest& request,
                                             DetailForm form) {
  return reorder_with(state, request, DetailJson{form});
}

}  // namespace mirovan
