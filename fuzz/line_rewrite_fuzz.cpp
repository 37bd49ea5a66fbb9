// The line rewriting of the entry commands on any file bytes: an update replaces one entry's line,
// an add appends one, a delete removes one, composed from the same line-list functions the
// commands use. Every other line reads back as it did, at its place (shifted by one after a
// delete), and a line that reads back as its entry on its own does so inside the file too.
//
// Input: one byte for the operation, one for the entry chosen, then key, 0x01, value, 0x01, file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_check.hpp"
#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"

namespace {

using mirovan::fuzz::check;

// Entries by line number: key and value.
std::map<std::size_t, std::pair<std::string, std::string>> entries_of(std::string_view text) {
  std::map<std::size_t, std::pair<std::string, std::string>> out;
  const mirovan::ParsedEnvFile parsed = mirovan::parse_env_text(text);
  for (const auto& e : parsed.entries) out[e.line_number] = {std::string(e.key), std::string(e.value)};
  return out;
}

// True when the line, as a whole file, reads back as this one entry.
bool reads_back(const std::string& line, std::string_view key, std::string_view value) {
  const auto alone = entries_of(line);
  return alone.size() == 1 && alone.begin()->second.first == key && alone.begin()->second.second == value;
}

std::string rejoined(const mirovan::LineList& lines) {
  return lines.empty() ? std::string() : mirovan::join_lines(lines) + "\n";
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
  std::string_view text = second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);
  if (!mirovan::refuse_line_breaks(value).ok()) return 0;  // the commands refuse these
  // A byte order mark stands apart from the lines that edits change; the parser reads the file
  // with it.
  std::string mark;
  if (text.starts_with(mirovan::kByteOrderMark)) {
    mark = mirovan::kByteOrderMark;
    text.remove_prefix(mirovan::kByteOrderMark.size());
  }
  const auto entries_of = [&mark](std::string_view body) { return ::entries_of(mark + std::string(body)); };

  const mirovan::LineList lines = mirovan::split_lines(text);
  const auto before = entries_of(text);
  check(before.empty() || before.rbegin()->first <= lines.size(), "every entry stands on a line of the list");
  const std::string again = mirovan::join_lines(lines);
  check(again == text || again + "\n" == text, "splitting and joining gives the text back");

  if (operation == 2 || operation == 0) {
    if (before.empty()) return 0;
    auto chosen = before.begin();
    std::advance(chosen, choice % before.size());
    const std::size_t line_number = chosen->first;
    const std::string key = chosen->second.first;
    const auto index = mirovan::entry_line_index(lines, key, static_cast<std::int64_t>(line_number));
    check(index.has_value(), "a parsed entry is found in its file");
    check(mirovan::line_defines_key(lines[*index], key), "the line found defines the key");

    mirovan::LineList edited = lines;
    if (operation == 0) {
      // A value no quoting reads back is refused before anything is written.
      auto rewritten = mirovan::rewrite_entry_line(lines[*index], key, value);
      if (!rewritten.ok()) return 0;
      edited[*index] = std::move(rewritten).value();
      const auto after = entries_of(rejoined(edited));
      for (const auto& [number, entry] : before) {
        if (number == *index + 1) continue;
        check(after.count(number) == 1 && after.at(number) == entry, "an update leaves every other entry alone");
      }
      if (reads_back(edited[*index], key, value)) {
        check(after.count(*index + 1) == 1 && after.at(*index + 1) == std::make_pair(key, std::string(value)),
              "the updated line reads back inside the file", edited[*index]);
      }
    } else {
      const std::string removed = mirovan::remove_line(edited, *index);
      check(removed == lines[*index], "a delete removes the entry's line");
      check(edited.size() + 1 == lines.size(), "a delete removes one line");
      const auto after = entries_of(rejoined(edited));
      for (const auto& [number, entry] : before) {
        if (number == *index + 1) continue;
        const std::size_t now = number > *index + 1 ? number - 1 : number;
        check(after.count(now) == 1 && after.at(now) == entry, "a delete moves later entries up one line");
      }
      check(after.size() + 1 == before.size(), "a delete removes one entry");
    }
    return 0;
  }

  // An add: the key must be one the parser takes as a key.
  const auto as_key = entries_of(std::string(typed_key) + "=x");
  if (as_key.size() != 1 || as_key.begin()->second.first != typed_key) return 0;
  const std::string key(typed_key);
  std::string added(text);
  if (!added.empty() && added.back() != '\n') added += '\n';
  auto formatted = mirovan::format_entry_line(key, value);
  if (!formatted.ok()) return 0;
  const std::string line = std::move(formatted).value();
  added += line + "\n";
  const mirovan::LineList added_lines = mirovan::split_lines(added);
  check(added_lines.size() == lines.size() + 1 && added_lines.back() == line, "an add appends one line");
  const auto after = entries_of(added);
  for (const auto& [number, entry] : before) {
    check(after.count(number) == 1 && after.at(number) == entry, "an add leaves every entry alone");
  }
  if (reads_back(line, key, value)) {
    check(
        after.count(added_lines.size()) == 1 && after.at(added_lines.size()) == std::make_pair(key, std::string(value)),
        "the added line reads back inside the file", line);
  }
  return 0;
}
