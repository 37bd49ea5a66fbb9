#include "modules/variables/service.hpp"

#include "shared/env_parser.hpp"
#include "shared/hash.hpp"
#include "shared/text.hpp"

namespace mirovan {

LineList split_lines(std::string_view text) {
  LineList lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  return lines;
}

std::string join_lines(const LineList& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

bool line_defines_key(std::string_view line, std::string_view key) {
  std::string_view rest = trim(line);
  if (rest.empty() || rest.front() == '#') return false;
  if (rest.starts_with("export ")) rest.remove_prefix(7);
  const std::size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return false;
  return trim(rest.substr(0, eq)) == key;
}

std::optional<std::size_t> find_key_line(const LineList& lines, std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (line_defines_key(lines[i], key)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_first_entry_line(const LineList& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (!line.empty() && line.front() != '#') return i;
  }
  return std::nullopt;
}

std::string remove_line(LineList& lines, std::size_t index) {
  std::string line = std::move(lines[index]);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  return line;
}

void insert_line(LineList& lines, std::size_t index, std::string line) {
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

std::optional<std::size_t> entry_line_index(const LineList& lines, std::string_view key, std::int64_t line_number) {
  if (line_number >= 1 && static_cast<std::uint64_t>(line_number) <= lines.size()) {
    const auto index = static_cast<std::size_t>(line_number - 1);
    if (line_defines_key(lines[index], key)) return index;
  }
  return find_key_line(lines, key);
}

namespace {

bool reads_back(const std::string& line, std::string_view key, std::string_view value) {
  ParsedEnvFile parsed = parse_env_text(line);
  return parsed.entries.size() == 1 && parsed.entries[0].key == key && parsed.entries[0].value == value;
}

}  // namespace

std::string format_entry_line(std::string_view key, std::string_view value) {
  const std::string prefix = std::string(key) + "=";
  std::string plain = prefix + std::string(value);
  if (reads_back(plain, key, value)) return plain;
  for (char quote : {'"', '\''}) {
    std::string quoted = prefix + quote + std::string(value) + quote;
    if (reads_back(quoted, key, value)) return quoted;
  }
  return plain;
}

Status check_file_hash(std::string_view content, std::string_view stored_hash) {
  if (stored_hash.empty() || sha256_hex(content) == stored_hash) return {};
  return AppError::message(kModifiedExternallyMessage);
}

Status refuse_line_breaks(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return AppError::message(kLineBreakMessage);
  return {};
}

}  // namespace mirovan
