#include "shared/env_parser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "shared/dotenv_reading.hpp"
#include "shared/huge_pages.hpp"
#include "shared/secret.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes allowed in a key: 1 where one may start it (a letter or "_"), 2 where one may follow (a
// digit), looked up once per byte, as every line's key is checked.
constexpr std::array<std::uint8_t, 256> kKeyBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (is_ascii_letter(static_cast<char>(c)) || c == '_') table[static_cast<std::size_t>(c)] = 1;
    if (is_ascii_digit(static_cast<char>(c))) table[static_cast<std::size_t>(c)] = 2;
  }
  return table;
}();

bool is_valid_key(std::string_view key) {
  if (key.empty() || kKeyBytes[static_cast<std::uint8_t>(key[0])] != 1) return false;
  return std::all_of(key.begin() + 1, key.end(), [](char c) { return kKeyBytes[static_cast<std::uint8_t>(c)] != 0; });
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// Strips matching outer quote pairs, repeatedly ("'x'" wrapped in double quotes becomes x).
std::string_view strip_quote_pairs(std::string_view v) {
  while (v.size() >= 2 && is_quote(v.front()) && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

// A closing quote ends the value when nothing follows it, or only white space and then a comment.
bool ends_quoted_part(std::string_view rest) {
  if (rest.empty()) return true;
  std::string_view after_space = trim_start(rest);
  return after_space.size() < rest.size() && !after_space.empty() && after_space.front() == '#';
}

// Where the quote (', " or `) that opens `v` closes on its line: the first later one that ends the
// quoted part; npos when none does.
std::size_t quoted_part_end(std::string_view v) {
  const char q = v.front();
  for (std::size_t j = v.find(q, 1); j != std::string_view::npos; j = v.find(q, j + 1)) {
    if (ends_quoted_part(v.substr(j + 1))) return j;
  }
  return std::string_view::npos;
}

// The value after trimming, unquoting and the comment cut. Quotes protect their content: a " #"
// inside them is part of the value, as env files quote values precisely to keep "#" and spaces.
// `opens` is set when the value opens a quote (or a backtick) that its line does not close, or
// closes only after a backslash, which is no close to the dotenv readers.
std::string_view clean_value(std::string_view v, bool& opens) {
  if (!v.empty() && (is_quote(v.front()) || v.front() == '`')) {
    const std::size_t close = quoted_part_end(v);
    opens = close == std::string_view::npos || v[close - 1] == '\\';
    if (close != std::string_view::npos && v.front() != '`') return strip_quote_pairs(v.substr(1, close - 1));
  }
  v = strip_quote_pairs(v);
  const std::size_t comment = v.find(" #");
  if (comment != std::string_view::npos) v = trim_end(v.substr(0, comment));
  return v;
}

// Case-insensitive for ASCII letters only; `lower` must be lower case.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Every place `c` occurs in `text`, found with memchr (much faster than a loop over the bytes).
template <class F>
bool any_at(std::string_view text, char c, F&& found_at) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    if (found_at(static_cast<std::size_t>(p - begin))) return true;
  }
  return false;
}

// True when the text holds "your-" or "dummy" in any letter case. Both are found from a byte
// that is rare in values: the "-" that ends "your-", and the first "m" of "dummy".
bool contains_your_or_dummy(std::string_view text) {
  auto your_before = [text](std::size_t i) { return i >= 4 && equals_lower(text.substr(i - 4, 4), "your"); };
  auto dummy_around = [text](std::size_t i) {
    return i >= 2 && i + 2 < text.size() && equals_lower(text.substr(i - 2, 5), "dummy");
  };
  return any_at(text, '-', your_before) || any_at(text, 'm', dummy_around) || any_at(text, 'M', dummy_around);
}

// Zeroed memory for a table of `count` trivially copyable slots. A large table sits on huge pages:
// its slots are hit at random. Small tables come from the heap.
template <class T>
class ZeroedTable {
 public:
  explicit ZeroedTable(std::size_t count) : count_(count) {
    static_assert(std::is_trivially_copyable_v<T>);
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= kHugePageBytes) {
      HugePageBlock block(bytes);
      if (block.data() != nullptr) {
        block_.swap(block);
        data_ = static_cast<T*>(block_.data());
        return;
      }
    }
    heap_.assign(count, T{});
    data_ = heap_.data();
  }
  ZeroedTable(const ZeroedTable&) = delete;
  ZeroedTable& operator=(const ZeroedTable&) = delete;
  void swap(ZeroedTable& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(data_, other.data_);
    block_.swap(other.block_);
    heap_.swap(other.heap_);  // a vector's buffer keeps its address when swapped
  }

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return count_; }

 private:
  std::size_t count_;
  T* data_ = nullptr;
  HugePageBlock block_;
  std::vector<T> heap_;
};

// The keys met so far, as indexes of the entries that first held them: open addressing with
// linear probing, never more than half full. It starts from a guess at the number of keys and
// doubles when that was too low; each slot keeps its key's hash, so growing never reads a key
// again. A slot is 8 bytes, which keeps the table of a file with many keys small.
class KeySet {
 public:
  KeySet(std::size_t expected_keys, const std::vector<ParsedEntry>& entries)
      : slots_(std::bit_ceil(std::max<std::size_t>(16, expected_keys * 2))), entries_(entries) {}

  static std::uint32_t hash_of(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }

  // A large table is far bigger than the caches, so each insert waits on memory; asking for the
  // slot early lets the rest of the line's work hide that wait.
  void prefetch(std::uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // True when no entry before `index` has the key of entries[index]; `hash` is hash_of that key.
  bool insert(std::size_t index, std::uint32_t hash) {
    const std::string_view key = entries_[index].key;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.index_plus_one == 0) {
        // An entry takes at least three bytes of text, so a text below 12 GiB has fewer than 2^32.
        slot = {static_cast<std::uint32_t>(index + 1), hash};
        if (++used_ * 2 > slots_.size()) grow();
        return true;
      }
      if (slot.hash == hash && entries_[slot.index_plus_one - 1].key == key) return false;
    }
  }

 private:
  struct Slot {
    std::uint32_t index_plus_one = 0;  // free while 0
    std::uint32_t hash = 0;
  };

  void grow() {
    ZeroedTable<Slot> bigger(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const Slot slot = slots_[i];
      if (slot.index_plus_one == 0) continue;
      std::size_t at = slot.hash & mask;
      while (bigger[at].index_plus_one != 0) at = (at + 1) & mask;
      bigger[at] = slot;
    }
    slots_.swap(bigger);
  }

  ZeroedTable<Slot> slots_;
  std::size_t used_ = 0;
  const std::vector<ParsedEntry>& entries_;
};

// Issues whose message is a literal, and those whose message names a key and is kept in `store`.
void add_issue(ParsedEnvFile& parsed, std::string_view type, std::string_view message, std::size_t line) {
  parsed.issues.push_back({type, message, line});
}

void add_issue(ParsedEnvFile& parsed, std::deque<std::string>& store, std::string_view type, std::string_view message,
               std::string_view detail, std::size_t line) {
  std::string& text = store.emplace_back();
  text.reserve(message.size() + detail.size());
  text.append(message).append(detail);
  parsed.issues.push_back({type, std::string_view(text), line});
}

// Issue messages are stored and shown in the clear, also while the workspace is locked, so a key
// text that breaks the key rule is cut to its leading run of key characters: a line such as
// "API_TOKEN: c2Vj..." or "STRIPE_KEY sk_live_..." has its value before the "=".
constexpr std::size_t kShownKeyBytes = 64;
constexpr std::string_view kInvalidKeyPrefix = "Invalid env key: ";

std::string shown_key_text(std::string_view key) {
  std::size_t run = 0;
  while (run < key.size() && run < kShownKeyBytes && kKeyBytes[static_cast<std::uint8_t>(key[run])] != 0) ++run;
  std::string out(key.substr(0, run));
  if (run < key.size()) out += "***";
  return out;
}

}  // namespace

std::string invalid_key_message(std::string_view key) { return std::string(kInvalidKeyPrefix) + shown_key_text(key); }

std::string masked_issue_message(std::string_view message) {
  if (!message.starts_with(kInvalidKeyPrefix)) return std::string(message);
  // A masked text ends in "***" after its key run, so masking it again leaves it as it is.
  return invalid_key_message(message.substr(kInvalidKeyPrefix.size()));
}

namespace {

// A line whose value opens a quote (or a backtick) that the line does not close.
struct OpenQuote {
  std::size_t line = 0;
  std::string_view key;
  char quote = '\0';
};

// What the dotenv readers make of such a line: one entry up to `last_line` (past `line`) with
// `value`, or the line read alone with the issue `message` (none when it is empty).
struct Verdict {
  std::size_t line = 0;
  std::size_t last_line = 0;
  std::string_view value;
  std::string_view message;
};

// Texts that a parse keeps beside its text; values are wiped when the last copy goes.
struct WipedTexts : std::deque<std::string> {
  WipedTexts() = default;
  WipedTexts(const WipedTexts&) = delete;
  WipedTexts& operator=(const WipedTexts&) = delete;
  ~WipedTexts() {
    for (std::string& text : *this) wipe_string(text);
  }
};

// One reading of the text's lines into `parsed`. Without verdicts every line is read alone, and
// `open` gets the lines whose value opens a quote it does not close; with them (in line order),
// those lines are read as the verdicts say.
void read_lines(ParsedEnvFile& parsed, std::string_view text, std::deque<std::string>& messages,
                std::vector<OpenQuote>* open, const std::vector<Verdict>* verdicts) {
  // Every line yields an entry or an issue (a duplicate both): the lists are sized once from the
  // count of lines, which costs far less than regrowing a list of millions of blank lines. Only
  // what is filled takes memory: the rest of a large list is never touched.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  parsed.entries.clear();
  parsed.issues.clear();
  parsed.entries.reserve(lines);
  parsed.issues.reserve(lines);
  ask_for_huge_pages(parsed.entries);
  ask_for_huge_pages(parsed.issues);
  // The key set starts from a guess at the number of keys, as an entry takes some bytes of text.
  const std::size_t line_guess = text.size() / 32 + 16;
  KeySet seen(line_guess, parsed.entries);
  std::size_t next_verdict = 0;

  const char* const end = text.data() + text.size();
  const char* start = text.data();
  if (text.starts_with(kByteOrderMark)) {
    // As some editors save a file: the mark is no part of the first line.
    add_issue(parsed, kByteOrderMarkIssue, kByteOrderMarkMessage, 1);
    start += kByteOrderMark.size();
  }
  const auto next_line = [&]() {
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
    std::string_view raw;
    if (newline == nullptr) {
      raw = std::string_view(start, static_cast<std::size_t>(end - start));  // a last line without LF keeps its CR
      start = end;
    } else {
      raw = std::string_view(start, static_cast<std::size_t>(newline - start));
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      start = newline + 1;
    }
    return raw;
  };
  std::size_t line_number = 0;
  while (start < end) {
    std::string_view line = trim(next_line());
    ++line_number;

    if (line.empty()) {
      add_issue(parsed, "blank", "Blank line", line_number);
      continue;
    }
    if (line.front() == '#') {
      add_issue(parsed, "comment", "Comment line", line_number);
      continue;
    }
    if (line.starts_with("export ")) line.remove_prefix(7);

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      add_issue(parsed, "invalid", "Line does not contain key=value", line_number);
      continue;
    }
    const std::string_view key = trim(line.substr(0, eq));
    if (!is_valid_key(key)) {
      add_issue(parsed, messages, "invalid", kInvalidKeyPrefix, shown_key_text(key), line_number);
      continue;
    }
    const std::uint32_t hash = KeySet::hash_of(key);
    seen.prefetch(hash);
    const std::string_view raw_value = trim(line.substr(eq + 1));
    bool opens = false;
    std::string_view value = clean_value(raw_value, opens);
    const std::size_t first_line = line_number;
    std::size_t line_count = 1;
    std::string_view multiline_message;
    if (opens && open != nullptr) open->push_back({line_number, key, raw_value.front()});
    if (opens && verdicts != nullptr) {
      while (next_verdict < verdicts->size() && (*verdicts)[next_verdict].line < line_number) ++next_verdict;
      if (next_verdict < verdicts->size() && (*verdicts)[next_verdict].line == line_number) {
        const Verdict& verdict = (*verdicts)[next_verdict];
        if (verdict.last_line > line_number) {
          value = verdict.value;
          line_count = verdict.last_line - line_number + 1;
          while (line_number < verdict.last_line && start < end) {
            next_line();
            ++line_number;
          }
        } else {
          multiline_message = verdict.message;
        }
      }
    }
    ParsedEntry& entry = parsed.entries.emplace_back();
    entry.key = key;
    entry.value = value;
    entry.line_number = first_line;
    entry.is_empty = value.empty();
    entry.is_placeholder = looks_like_placeholder(value);
    entry.line_count = line_count;
    if (!seen.insert(parsed.entries.size() - 1, hash)) {
      add_issue(parsed, messages, "duplicate", "Duplicate key: ", key, first_line);
    }
    if (!multiline_message.empty()) add_issue(parsed, kMultilineIssue, multiline_message, first_line);
  }
}

using Binding = DotenvReading::Binding;
using Skipped = DotenvReading::Skipped;

// The binding or stretch given up (each in line order) that covers `line`, if any.
template <class Item>
const Item* covering(const std::vector<Item>& items, std::size_t line) {
  const auto after =
      std::upper_bound(items.begin(), items.end(), line, [](std::size_t l, const Item& item) { return l < item.line; });
  if (after == items.begin()) return nullptr;
  const Item& item = *std::prev(after);
  return item.last_line >= line ? &item : nullptr;
}

std::string lines_named(std::size_t first, std::size_t last) {
  if (first == last) return "line " + std::to_string(first);
  return "lines " + std::to_string(first) + " to " + std::to_string(last);
}

// What a reader reads at `line`, in words after "reads"; `stretch` is set when it reads that
// line with the lines after it. One read as part of an earlier line's value is that line's
// matter.
std::string reading_at(const DotenvReading& reading, std::size_t line, bool& stretch) {
  if (const Binding* binding = covering(reading.bindings(), line)) {
    stretch = stretch || (binding->line == line && binding->last_line > line);
    if (binding->line != line) {
      return "line " + std::to_string(line) + " as part of " + lines_named(binding->line, binding->last_line);
    }
    return binding->last_line > line ? lines_named(line, binding->last_line) + " as one value"
                                     : "line " + std::to_string(line) + " alone";
  }
  if (const Skipped* skipped = covering(reading.skipped(), line)) {
    stretch = stretch || (skipped->line == line && skipped->last_line > line);
    return "no key from " + lines_named(skipped->line, skipped->last_line);
  }
  return "no key from line " + std::to_string(line);
}

// The binding a reader reads from `line` on as a quoted value of `open`'s key, over more lines.
const Binding* quoted_across(const DotenvReading& reading, const OpenQuote& open) {
  const Binding* binding = covering(reading.bindings(), open.line);
  if (binding == nullptr || binding->line != open.line || binding->key != open.key || binding->quoted_key ||
      binding->quote != open.quote || binding->quote_line != open.line || binding->last_line <= open.line ||
      !binding->value) {
    return nullptr;
  }
  return binding;
}

// The verdicts on the lines that open a quote, from the whole text as both readers read it.
// Values and messages are kept in `values` and `messages`.
std::vector<Verdict> judge_open_quotes(std::string_view text, const std::vector<OpenQuote>& open,
                                       std::deque<std::string>& values, std::deque<std::string>& messages) {
  const DotenvReadings readings = read_as_dotenv_readers(text);
  const DotenvReading& node = readings.node;
  const DotenvReading& python = readings.python_reading();
  std::vector<Verdict> verdicts;
  verdicts.reserve(open.size());
  for (const OpenQuote& line : open) {
    Verdict& verdict = verdicts.emplace_back();
    verdict.line = line.line;
    verdict.last_line = line.line;
    const Binding* by_node = quoted_across(node, line);
    const Binding* by_python = quoted_across(python, line);
    if (by_node != nullptr && by_python != nullptr && by_node->last_line == by_python->last_line &&
        *by_node->value == *by_python->value) {
      verdict.last_line = by_node->last_line;
      verdict.value = values.emplace_back(*by_node->value);
      continue;
    }
    bool stretch = false;
    const std::string node_reads = reading_at(node, line.line, stretch);
    const std::string python_reads = reading_at(python, line.line, stretch);
    if (!stretch) continue;  // each reader reads the line alone, as Mirovan does
    std::string message =
        "Value of " + std::string(line.key) + " is read differently by Node's dotenv and python-dotenv: ";
    if (by_node != nullptr && by_python != nullptr && by_node->last_line == by_python->last_line) {
      // The same lines in the same quotes: only the escapes are decoded otherwise.
      message += "both read " + node_reads + ", but decode its escapes differently";
    } else if (node_reads == python_reads) {
      message += "both read " + node_reads + ", but not alike";
    } else {
      message += "Node's dotenv reads " + node_reads + ", python-dotenv reads " + python_reads;
    }
    message += "; Mirovan reads these lines one by one";
    verdict.message = messages.emplace_back(std::move(message));
  }
  return verdicts;
}

}  // namespace

ParsedEnvFile parse_env_text(std::string_view text) {
  return parse_env_text(std::make_shared<const std::string>(text));
}

ParsedEnvFile parse_env_text(std::shared_ptr<const std::string> shared_text) {
  if (!shared_text) shared_text = std::make_shared<const std::string>();  // no text reads as empty
  ParsedEnvFile parsed;
  const std::string_view text = *shared_text;
  parsed.text = std::move(shared_text);
  auto messages = std::make_shared<std::deque<std::string>>();
  // Most files have no value that opens a quote it leaves open: one reading, line by line. The
  // others are read again, after the dotenv readers were asked about those lines.
  std::vector<OpenQuote> open;
  read_lines(parsed, text, *messages, &open, nullptr);
  if (!open.empty()) {
    messages->clear();
    auto values = std::make_shared<WipedTexts>();
    const std::vector<Verdict> verdicts = judge_open_quotes(text, open, *values, *messages);
    read_lines(parsed, text, *messages, nullptr, &verdicts);
    if (!values->empty()) parsed.values = std::move(values);
  }
  parsed.messages = std::move(messages);
  return parsed;
}

bool looks_like_placeholder(std::string_view value) {
  static constexpr std::string_view kWords[] = {
      "tbd",
      "xxx",
      "todo",
      "xxxx",
      "example",
      "<value>",
      "changeme",
      "<secret>",
      "change_me",
      "<example>",
      "replace_me",
      "placeholder",
      "example_value",
      "your_value_here",
      "<example_value>",
  };
  const std::string_view v = trim(value);
  if (v.empty()) return false;
  static constexpr std::size_t kLongestWord = std::ranges::max(kWords, {}, &std::string_view::size).size();
  if (v.size() <= kLongestWord) {
    for (std::string_view word : kWords) {
      if (equals_lower(v, word)) return true;
    }
  }
  return contains_your_or_dummy(v);
}

bool reads_across_lines(const ParsedEnvFile& parsed) {
  return std::any_of(parsed.entries.begin(), parsed.entries.end(),
                     [](const ParsedEntry& entry) { return entry.line_count > 1; }) ||
         std::any_of(parsed.issues.begin(), parsed.issues.end(),
                     [](const ParseIssue& issue) { return issue.issue_type == kMultilineIssue; });
}

}  // namespace mirovan
