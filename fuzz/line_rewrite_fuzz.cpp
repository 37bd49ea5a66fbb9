// The line rewriting of the entry commands on any file bytes: an update replaces one entry's lines,
// an add appends some, a delete removes every entry of a key, composed from the same functions
// the commands use (edit_lines.hpp). Whenever the readers' check takes the text, every other
// entry that no later one of its key overrides reads back as it did, at its place (moved by the
// lines the edit added or took), and the written one reads back as written.
//
// Input: one byte for the operation, one for the entry chosen, then key, 0x01, value, 0x01, file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz_check.hpp"
#include "modules/variables/edit_lines.hpp"
#include "modules/variables/reader_check.hpp"
#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"

namespace {

using mirovan::fuzz::check;

// Entries by line number: key, value and the lines they take.
using Entries = std::map<std::size_t, std::tuple<std::string, std::string, std::size_t>>;

Entries entries_of(std::string_view text) {
  Entries out;
  const mirovan::ParsedEnvFile parsed = mirovan::parse_env_text(text);
  for (const auto& e : parsed.entries) out[e.line_number] = {std::string(e.key), std::string(e.value), e.line_count};
  return out;
}

// Every entry of `before` but those of `key` (none: every one) stands in `after` as it was, each
// line past `from` moved by `shift` (the lines the edit added there, or minus those it took). An
// entry that a later one of its key overrides is what no reader and no row takes: since the
// parser reads a line as the readers read the lines around it, an edit may read it otherwise
// (a quote it opens then closes on a later line in both readers).
void expect_others_kept(const Entries& before, const Entries& after, const std::string* key,
                        const std::map<std::size_t, long>& shifts, const char* what) {
  std::map<std::string, std::size_t> last;  // each key's last line
  for (const auto& [number, entry] : before) last[std::get<0>(entry)] = number;
  for (const auto& [number, entry] : before) {
    if (key != nullptr && std::get<0>(entry) == *key) continue;
    if (last.at(std::get<0>(entry)) != number) continue;
    long moved = 0;
    for (const auto& [from, shift] : shifts) {
      if (number > from) moved += shift;
    }
    const auto now = static_cast<std::size_t>(static_cast<long>(number) + moved);
    check(after.count(now) == 1 && after.at(now) == entry, what);
  }
}

std::size_t lines_in(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int operation = data[0] % 3;
  const std::size_t choice = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t first = rest.find('\x01');
  const std::string_view typed_key = rest.substr(0, first);
  rest = first == std::string_view::npos ? std::string_view{} : rest.substr(first + 1);
  const std::size_t second = rest.find('\x01');
  const std::string_view value = rest.substr(0, second);
  const std::string_view text = second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);
  if (value.find('\r') != std::string_view::npos) return 0;  // the commands refuse these

  // A byte order mark stands apart from the lines that edits change.
  std::string_view body = text;
  if (body.starts_with(mirovan::kByteOrderMark)) body.remove_prefix(mirovan::kByteOrderMark.size());
  const mirovan::LineList split = mirovan::split_lines(body);
  const std::string again = mirovan::join_lines(split);
  check(again == body || again + "\n" == body, "splitting and joining gives the text back");

  const mirovan::EditLines lines(text);
  const std::string start = lines.text();
  const Entries before = entries_of(start);
  check(before.empty() ||
            std::prev(before.end())->first + std::get<2>(std::prev(before.end())->second) - 1 <= lines.size(),
        "every entry stands on lines of the list");
  const mirovan::WriteCheck readers(start);

  if (operation == 2 || operation == 0) {
    if (before.empty()) return 0;
    auto chosen = before.begin();
    std::advance(chosen, choice % before.size());
    const std::size_t line_number = chosen->first;
    const std::string key = std::get<0>(chosen->second);
    const std::size_t count = std::get<2>(chosen->second);
    const auto found = lines.find_entry(key, static_cast<std::int64_t>(line_number));
    check(found.has_value() && found->index + 1 == line_number && found->count == count,
          "a parsed entry is found in its file, all its lines");

    mirovan::EditLines edited = lines;
    if (operation == 0) {
      // A value no quoting reads back is refused before anything is written.
      auto rewritten = mirovan::rewrite_entry_line(lines.entry_text(*found), key, value);
      if (!rewritten.ok()) return 0;
      edited.replace(*found, rewritten.value());
      const mirovan::WrittenKey written[] = {{key, value, line_number}};
      if (readers.fault(edited.text(), written, edited.origins())) return 0;
      const Entries after = entries_of(edited.text());
      const long shift = static_cast<long>(lines_in(rewritten.value())) - static_cast<long>(count);
      // Other entries of the key keep theirs too; only the one rewritten changes.
      Entries others = before;
      others.erase(line_number);
      expect_others_kept(others, after, nullptr, {{line_number, shift}}, "an update leaves every other entry alone");
      check(after.count(line_number) == 1 && std::get<0>(after.at(line_number)) == key &&
                std::get<1>(after.at(line_number)) == value,
            "the updated lines read back inside the file", rewritten.value());
    } else {
      mirovan::remove_key_lines(edited, key);
      const mirovan::WrittenKey removed[] = {{key, std::nullopt}};
      if (readers.fault(edited.text_or_mark(), removed, edited.origins())) return 0;
      const Entries after = entries_of(edited.text_or_mark());
      std::map<std::size_t, long> shifts;
      for (const auto& [number, entry] : before) {
        if (std::get<0>(entry) == key) shifts[number] = -static_cast<long>(std::get<2>(entry));
      }
      expect_others_kept(before, after, &key, shifts, "a delete moves later entries up by the lines it took");
      for (const auto& [number, entry] : after) check(std::get<0>(entry) != key, "a delete removes every entry");
    }
    return 0;
  }

  // An add: the key must be one the parser takes as a key.
  const Entries as_key = entries_of(std::string(typed_key) + "=x");
  if (as_key.size() != 1 || std::get<0>(as_key.begin()->second) != typed_key) return 0;
  const std::string key(typed_key);
  auto formatted = mirovan::format_entry_line(key, value);
  if (!formatted.ok()) return 0;
  mirovan::EditLines added = lines;
  added.append(formatted.value());
  check(added.size() == lines.size() + lines_in(formatted.value()), "an add appends the line's lines");
  const mirovan::WrittenKey written[] = {{key, value, lines.size() + 1}};
  if (readers.fault(added.text(), written, added.origins())) return 0;
  const Entries after = entries_of(added.text());
  expect_others_kept(before, after, &key, {}, "an add leaves every entry alone");
  check(after.count(lines.size() + 1) == 1 && std::get<1>(after.at(lines.size() + 1)) == value,
        "the added lines read back inside the file", formatted.value());
  return 0;
}
