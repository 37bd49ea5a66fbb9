#include "modules/variables/edit_lines.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "modules/variables/line_form.hpp"
#include "shared/env_parser.hpp"

namespace mirovan {

EditLines::EditLines(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    mark_ = kByteOrderMark;
    text.remove_prefix(kByteOrderMark.size());
  }
  end_ = line_end_of(text);
  lines_ = split_lines_for_edit(text, end_);
  origins_.resize(lines_.size());
  std::iota(origins_.begin(), origins_.end(), std::size_t{1});
}

const ParsedEnvFile& EditLines::parsed() const {
  if (!parsed_) parsed_ = parse_env_text(text());
  return *parsed_;
}

std::optional<EntryLines> EditLines::find_entry(std::string_view key, std::int64_t line_number) const {
  const std::vector<ParsedEntry>& entries = parsed().entries;
  const auto at = [](const ParsedEntry& entry) { return EntryLines{entry.line_number - 1, entry.line_count}; };
  if (line_number >= 1) {
    // Entries stand in line order.
    const auto stored =
        std::lower_bound(entries.begin(), entries.end(), static_cast<std::size_t>(line_number),
                         [](const ParsedEntry& entry, std::size_t line) { return entry.line_number < line; });
    if (stored != entries.end() && stored->line_number == static_cast<std::size_t>(line_number) && stored->key == key)
      return at(*stored);
  }
  const auto first = std::find_if(entries.begin(), entries.end(), [&](const ParsedEntry& e) { return e.key == key; });
  if (first == entries.end()) return std::nullopt;
  return at(*first);
}

std::string EditLines::entry_text(EntryLines entry) const {
  std::string text;
  for (std::size_t n = 0; n < entry.count; ++n) {
    std::string_view line = lines_[entry.index + n];
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (n > 0) text += '\n';
    text += line;
  }
  return text;
}

void EditLines::replace(EntryLines entry, std::string_view text) {
  LineList pieces;
  std::vector<std::size_t> origins;
  for (std::size_t start = 0, n = 0;; ++n) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string piece(text.substr(start, end - start));
    if (n < entry.count) {
      pieces.push_back(keep_line_end(std::move(piece), lines_[entry.index + n]));
      origins.push_back(origins_[entry.index + n]);
    } else {
      pieces.push_back(with_line_end(std::move(piece), end_));
      origins.push_back(0);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  const auto first = static_cast<std::ptrdiff_t>(entry.index);
  const auto last = static_cast<std::ptrdiff_t>(entry.index + entry.count);
  lines_.erase(lines_.begin() + first, lines_.begin() + last);
  lines_.insert(lines_.begin() + first, std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
  origins_.erase(origins_.begin() + first, origins_.begin() + last);
  origins_.insert(origins_.begin() + first, origins.begin(), origins.end());
  parsed_.reset();
}

void EditLines::append(std::string_view text) {
  // As a replacement of no lines after the last.
  replace({lines_.size(), 0}, text);
}

TakenLines EditLines::remove(EntryLines entry) {
  const auto first = static_cast<std::ptrdiff_t>(entry.index);
  const auto last = static_cast<std::ptrdiff_t>(entry.index + entry.count);
  TakenLines taken{{std::make_move_iterator(lines_.begin() + first), std::make_move_iterator(lines_.begin() + last)},
                   {origins_.begin() + first, origins_.begin() + last}};
  lines_.erase(lines_.begin() + first, lines_.begin() + last);
  origins_.erase(origins_.begin() + first, origins_.begin() + last);
  parsed_.reset();
  return taken;
}

void EditLines::insert(std::size_t index, TakenLines taken) {
  const auto at = static_cast<std::ptrdiff_t>(index);
  lines_.insert(lines_.begin() + at, std::make_move_iterator(taken.lines.begin()),
                std::make_move_iterator(taken.lines.end()));
  origins_.insert(origins_.begin() + at, taken.origins.begin(), taken.origins.end());
  parsed_.reset();
}

std::string EditLines::text() const { return std::string(mark_) + join_lines(lines_) + "\n"; }

std::string EditLines::text_or_mark() const { return lines_.empty() ? std::string(mark_) : text(); }

std::size_t remove_key_lines(EditLines& lines, std::string_view key) {
  const ParsedEnvFile parsed = lines.parsed();  // a copy: the lines change below
  std::size_t removed = 0;
  // From the last, so that the earlier entries keep their places.
  for (auto entry = parsed.entries.rbegin(); entry != parsed.entries.rend(); ++entry) {
    if (entry->key != key) continue;
    lines.remove({entry->line_number - 1, entry->line_count});
    ++removed;
  }
  return removed;
}

namespace {

std::size_t line_count_of(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// `lines` with the first `count` writes made, each as `line_of` gives it, and the line each
// written key then stands on set in `written`. Writes into the file's own entries go from the
// last entry up, so that every entry's place still names its lines; of two writes to one entry
// the later stands.
template <class LineOf>
EditLines with_writes(const EditLines& lines, std::span<const ValueWrite> writes, std::size_t count,
                      const LineOf& line_of, std::vector<WrittenKey>& written, bool* lines_moved = nullptr) {
  EditLines edited = lines;
  std::vector<std::size_t> in_place;
  for (std::size_t n = 0; n < count; ++n) {
    if (writes[n].entry) in_place.push_back(n);
  }
  std::stable_sort(in_place.begin(), in_place.end(),
                   [&](std::size_t a, std::size_t b) { return writes[a].entry->index > writes[b].entry->index; });
  // Each entry written: its place, the lines it took and those its write takes.
  struct Made {
    std::size_t index;
    std::size_t before;
    std::size_t after;
  };
  std::vector<Made> made;
  for (std::size_t k = 0; k < in_place.size(); ++k) {
    const std::size_t n = in_place[k];
    const EntryLines entry = *writes[n].entry;
    // The later write of one entry stands after the stable sort.
    if (k + 1 < in_place.size() && writes[in_place[k + 1]].entry->index == entry.index) continue;
    const std::string_view line = line_of(n);
    edited.replace(entry, line);
    made.push_back({entry.index, entry.count, line_count_of(line)});
  }
  for (const std::size_t n : in_place) {
    std::size_t line = writes[n].entry->index + 1;
    for (const Made& m : made) {
      if (m.index < writes[n].entry->index) line += m.after - m.before;
    }
    written[n].line = line;
  }
  if (lines_moved != nullptr) {
    *lines_moved = std::any_of(made.begin(), made.end(), [](const Made& m) { return m.before != m.after; });
  }
  for (std::size_t n = 0; n < count; ++n) {
    if (writes[n].entry) continue;
    written[n].line = edited.size() + 1;
    edited.append(line_of(n));
  }
  return edited;
}

}  // namespace

Result<WrittenText> text_with_values(const EditLines& lines, const WriteCheck& check,
                                     std::span<const ValueWrite> writes) {
  std::vector<std::vector<EntryLineForm>> forms;
  std::vector<WrittenKey> written;
  for (const ValueWrite& write : writes) {
    MV_TRY(check_writable_key(write.key));
    MV_TRY(check_writable_value(write.value));
    const std::optional<std::string> own = write.entry ? std::optional(lines.entry_text(*write.entry)) : std::nullopt;
    forms.push_back(entry_line_forms(own, write.key, write.value));
    written.push_back({write.key, write.value});
  }
  // The text with the first `count` writes in the forms chosen for them.
  std::vector<std::size_t> chosen(writes.size(), 0);
  const auto line_of = [&](std::size_t n) -> std::string_view { return forms[n][chosen[n]].line; };
  const auto text_of = [&](std::size_t count) {
    WrittenText out;
    out.text = with_writes(lines, writes, count, line_of, written, &out.lines_moved).text();
    return out;
  };
  const auto fault_of = [&](std::size_t count) {
    const EditLines edited = with_writes(lines, writes, count, line_of, written);
    return check.fault(edited.text(), std::span<const WrittenKey>(written).first(count), edited.origins());
  };

  // Several writes (a write-back, missing keys) first take the forms that read back on their own
  // line: in a file that reads as Mirovan reads it, those are what the whole file takes.
  std::vector<std::vector<std::size_t>> tries(writes.size());
  for (std::size_t n = 0; n < writes.size(); ++n) {
    std::vector<std::size_t> later;
    for (std::size_t f = 0; f < forms[n].size(); ++f) {
      const bool alone = writes.size() > 1 && !fault_alone(forms[n][f], writes[n].key, writes[n].value);
      (alone || writes.size() == 1 ? tries[n] : later).push_back(f);
    }
    tries[n].insert(tries[n].end(), later.begin(), later.end());
    chosen[n] = tries[n].front();
  }
  if (writes.size() > 1 && !fault_of(writes.size())) return text_of(writes.size());

  // Else each write in turn takes the first form that the whole file takes, the later writes not
  // yet made.
  for (std::size_t n = 0; n < writes.size(); ++n) {
    std::array<ReadingFault, 3> faults;
    bool taken = false;
    for (const std::size_t f : tries[n]) {
      chosen[n] = f;
      const EntryLineForm& form = forms[n][f];
      std::optional<ReadingFault> fault =
          form.read_back ? fault_of(n + 1) : fault_alone(form, writes[n].key, writes[n].value);
      if (!fault) {
        taken = true;
        break;
      }
      if (form.commented) continue;
      // A form that no file would take is refused for what its own line does.
      if (!fault->own_line) {
        if (std::optional<ReadingFault> alone = fault_alone(form, writes[n].key, writes[n].value)) fault = alone;
      }
      faults[static_cast<std::size_t>(form_slot(form.quote))] = std::move(*fault);
    }
    if (!taken) return value_refusal(writes[n].value, faults);
  }
  return text_of(writes.size());
}

}  // namespace mirovan
