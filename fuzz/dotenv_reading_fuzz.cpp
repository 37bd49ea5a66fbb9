// Whole-file readings as Node's dotenv and python-dotenv read them, on any bytes: a key is never
// empty (Node's is a run of key characters), every binding and skipped stretch lies on the text's
// lines in order, CRLF and a lone CR read as LF, a text of plain lines reads in its one pass as
// both full readers read it, and the check of two texts with nothing written passes for a text
// against itself, and between two that both readers read as Mirovan does exactly when every key
// of the first is read as before (and, where a value is read across lines, no key besides).
//
// Input: the former text, 0x01, the new text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "modules/variables/reader_check.hpp"
#include "shared/dotenv_reading.hpp"
#include "shared/env_parser.hpp"

namespace {

using mirovan::fuzz::check;

bool is_node_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && c != '.' && c != '-') return false;
  }
  return true;
}

std::string with_lf(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      out += text[at];
    } else {
      out += '\n';
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
  }
  return out;
}

using Values = std::map<std::string, std::optional<std::string>>;

Values values_of(const mirovan::DotenvReading& reading) {
  Values values;
  for (const auto& binding : reading.bindings()) {
    values[std::string(binding.key)] =
        binding.value ? std::optional<std::string>(std::string(*binding.value)) : std::nullopt;
  }
  return values;
}

Values own_values(std::string_view text) {
  Values own;
  for (const auto& entry : mirovan::parse_env_text(text).entries)
    own[std::string(entry.key)] = std::string(entry.value);
  return own;
}

// True when both readers read every key of the text as our parser does, and no other.
bool read_as_mirovan_does(std::string_view text) {
  const Values own = own_values(text);
  return values_of(mirovan::read_as_node_dotenv(text)) == own && values_of(mirovan::read_as_python_dotenv(text)) == own;
}

// Every key of `from` read as there in `to`.
bool keeps(const Values& from, const Values& to) {
  for (const auto& [key, value] : from) {
    const auto found = to.find(key);
    if (found == to.end() || found->second != value) return false;
  }
  return true;
}

void check_lines(const mirovan::DotenvReading& reading, std::string_view text) {
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                     std::count(text.begin(), text.end(), '\r')) +
                            1;
  std::size_t last = 0;
  for (const auto& b : reading.bindings()) {
    check(b.line >= 1 && b.line <= b.last_line && b.last_line <= lines, "a binding lies on the text's lines", text);
    check(b.line >= last, "bindings come in line order", text);
    check(b.quote == '\0' || (b.quote_line >= b.line && b.quote_line <= b.last_line),
          "a binding's quote opens on one of its lines", text);
    last = b.last_line;
  }
  for (const auto& s : reading.skipped()) {
    check(s.line >= 1 && s.line <= s.last_line && s.last_line <= lines, "a stretch given up lies on the lines", text);
  }
}

bool same_bindings(const mirovan::DotenvReading& a, const mirovan::DotenvReading& b) {
  if (a.bindings().size() != b.bindings().size()) return false;
  for (std::size_t n = 0; n < a.bindings().size(); ++n) {
    if (a.bindings()[n].key != b.bindings()[n].key || a.bindings()[n].value != b.bindings()[n].value) return false;
  }
  return true;
}

void read_one(std::string_view text) {
  const mirovan::DotenvReading node = mirovan::read_as_node_dotenv(text);
  for (const auto& binding : node.bindings()) {
    check(is_node_key(binding.key), "a key Node's dotenv reads is a run of key characters", binding.key);
    check(binding.value.has_value(), "Node's dotenv gives every key a value", binding.key);
  }
  const mirovan::DotenvReading python = mirovan::read_as_python_dotenv(text);
  for (const auto& binding : python.bindings()) check(!binding.key.empty(), "a key python-dotenv reads is not empty");
  const std::string lf = with_lf(text);
  check(same_bindings(node, mirovan::read_as_node_dotenv(lf)), "Node's dotenv reads CR as LF", text);
  check(same_bindings(python, mirovan::read_as_python_dotenv(lf)), "python-dotenv reads CR as LF", text);
  check_lines(node, text);
  check_lines(python, text);
  check(mirovan::check_readers_keep_keys(text, text, {}).ok(), "a text reads as itself", text);
  if (const auto plain = mirovan::read_plain_env_lines(text)) {
    // A last line of one quote is not plain, so the full readers read it; after plain lines it
    // opens nothing that closes and is nobody's key.
    const std::string full = std::string(text) + "\n'\n";
    check(!mirovan::read_plain_env_lines(full), "a line of one quote is not plain");
    check(same_bindings(*plain, mirovan::read_as_node_dotenv(full)), "Node's dotenv reads plain lines so", text);
    check(same_bindings(*plain, mirovan::read_as_python_dotenv(full)), "python-dotenv reads plain lines so", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\x01');
  const std::string_view before = input.substr(0, cut);
  const std::string_view after = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  read_one(before);
  read_one(after);
  // A key a reader misreads may change (a repair is taken, the change back is not), and a key
  // may come to be read, unless a value is read across lines in either text, where our parser
  // too reads a line as other lines say and a key that nothing wrote would have no row; between
  // two texts read as Mirovan reads them, a change that writes nothing is taken exactly when
  // every key is read after as before (and, across lines, no other).
  if (read_as_mirovan_does(before) && read_as_mirovan_does(after)) {
    const Values was = own_values(before);
    const Values now = own_values(after);
    const bool across = mirovan::reads_across_lines(mirovan::parse_env_text(before)) ||
                        mirovan::reads_across_lines(mirovan::parse_env_text(after));
    check(mirovan::check_readers_keep_keys(before, after, {}).ok() == (keeps(was, now) && (!across || keeps(now, was))),
          "a change between texts read alike is taken when it keeps every key", input);
    check(mirovan::check_readers_keep_keys(after, before, {}).ok() == (keeps(now, was) && (!across || keeps(was, now))),
          "a change back between texts read alike is taken when it keeps every key", input);
  }
  return 0;
}
