#include "modules/variables/edit_lines.hpp"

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

void EditLines::replace(std::size_t index, std::string line) {
  lines_[index] = keep_line_end(std::move(line), lines_[index]);
}

void EditLines::append(std::string line) {
  lines_.push_back(with_line_end(std::move(line), end_));
  origins_.push_back(0);
}

std::string EditLines::remove(std::size_t index) {
  origins_.erase(origins_.begin() + static_cast<std::ptrdiff_t>(index));
  return remove_line(lines_, index);
}

void EditLines::insert(std::size_t index, std::string line, std::size_t origin) {
  insert_line(lines_, index, std::move(line));
  origins_.insert(origins_.begin() + static_cast<std::ptrdiff_t>(index), origin);
}

std::string EditLines::text() const { return std::string(mark_) + join_lines(lines_) + "\n"; }

std::string EditLines::text_or_mark() const { return lines_.empty() ? std::string(mark_) : text(); }

std::size_t remove_key_lines(EditLines& lines, std::string_view key) {
  const ParsedEnvFile parsed = parse_env_text(lines.text());
  std::size_t removed = 0;
  for (auto entry = parsed.entries.rbegin(); entry != parsed.entries.rend(); ++entry) {
    if (entry->key != key) continue;
    lines.remove(entry->line_number - 1);
    ++removed;
  }
  return removed;
}

namespace {

// Where a write's line stands in the text written: its own, or the next new last line.
std::size_t written_line(const ValueWrite& write, std::size_t& appended, std::size_t lines) {
  return write.index ? *write.index + 1 : lines + ++appended;
}

}  // namespace

Result<std::string> text_with_values(const EditLines& lines, const WriteCheck& check,
                                     std::span<const ValueWrite> writes) {
  std::vector<std::vector<EntryLineForm>> forms;
  std::vector<WrittenKey> written;
  std::size_t appended = 0;
  for (const ValueWrite& write : writes) {
    MV_TRY(check_writable_key(write.key));
    MV_TRY(check_writable_value(write.value));
    const std::optional<std::string_view> line =
        write.index ? std::optional<std::string_view>(lines.lines()[*write.index]) : std::nullopt;
    forms.push_back(entry_line_forms(line, write.key, write.value));
    written.push_back({write.key, write.value, written_line(write, appended, lines.size())});
  }
  // The text with the first `count` writes in the forms chosen for them.
  std::vector<std::size_t> chosen(writes.size(), 0);
  const auto text_of = [&](std::size_t count) {
    EditLines edited = lines;
    for (std::size_t n = 0; n < count; ++n) {
      std::string line = forms[n][chosen[n]].line;
      if (writes[n].index) {
        edited.replace(*writes[n].index, std::move(line));
      } else {
        edited.append(std::move(line));
      }
    }
    return edited.text();
  };
  const auto fault_of = [&](std::size_t count) {
    return check.fault(text_of(count), std::span<const WrittenKey>(written).first(count));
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
