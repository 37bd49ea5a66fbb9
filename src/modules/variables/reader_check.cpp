#include "modules/variables/reader_check.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/variables/line_form.hpp"
#include "shared/dotenv_reading.hpp"
#include "shared/env_parser.hpp"

namespace mirovan {
namespace {

using Binding = DotenvReading::Binding;
using Skipped = DotenvReading::Skipped;
using Value = std::optional<std::string_view>;

// Readers as bits of a set.
enum Reader : unsigned { kMirovan = 1, kNode = 2, kPython = 4 };

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (n > 0) out += n + 1 == items.size() ? " and " : ", ";
    out += items[n];
  }
  return out;
}

std::string reader_names(unsigned readers) {
  std::vector<std::string> names;
  if (readers & kMirovan) names.emplace_back("Mirovan");
  if (readers & kNode) names.emplace_back("Node's dotenv");
  if (readers & kPython) names.emplace_back("python-dotenv");
  return listed(names);
}

bool same(const Binding& a, const Binding& b) { return a.key == b.key && a.value == b.value; }

// The keys a write sets, looked up as each binding of a file is met.
class Writes {
 public:
  explicit Writes(std::span<const WrittenKey> written) : written_(written) {
    if (written.size() > 8) {
      for (const WrittenKey& key : written) set_.insert(key.key);
    }
  }
  bool empty() const { return written_.empty(); }
  bool contains(std::string_view key) const {
    if (written_.size() > 8) return set_.contains(key);
    return std::any_of(written_.begin(), written_.end(), [&](const WrittenKey& w) { return w.key == key; });
  }
  // What the write leaves each written key with: its last write.
  std::unordered_map<std::string_view, const WrittenKey*> last_writes() const {
    std::unordered_map<std::string_view, const WrittenKey*> last;
    for (const WrittenKey& key : written_) last.insert_or_assign(key.key, &key);
    return last;
  }

 private:
  std::span<const WrittenKey> written_;
  std::unordered_set<std::string_view> set_;
};

std::vector<Binding> unwritten(const std::vector<Binding>& bindings, const Writes& writes) {
  std::vector<Binding> kept;
  kept.reserve(bindings.size());
  for (const Binding& binding : bindings) {
    if (!writes.contains(binding.key)) kept.push_back(binding);
  }
  return kept;
}

// True when two readings are the same without a look-up per key: the same bindings in the same
// order, or with one binding moved whose key no other binding has (a reorder). False says
// nothing; the readings are then compared key by key.
bool read_alike(const std::vector<Binding>& was, const std::vector<Binding>& now) {
  if (was.size() != now.size()) return false;
  std::size_t first = 0;
  std::size_t end = was.size();
  while (first < end && same(was[first], now[first])) ++first;
  while (end > first && same(was[end - 1], now[end - 1])) --end;
  if (first == end) return true;
  const auto equal_shifted = [&](std::size_t from_was, std::size_t from_now) {
    for (std::size_t n = 0; n + 1 < end - first; ++n) {
      if (!same(was[from_was + n], now[from_now + n])) return false;
    }
    return true;
  };
  const Binding* moved = nullptr;
  if (same(was[first], now[end - 1]) && equal_shifted(first + 1, first)) {
    moved = &was[first];
  } else if (same(was[end - 1], now[first]) && equal_shifted(first, first + 1)) {
    moved = &was[end - 1];
  } else {
    return false;
  }
  return std::count_if(was.begin(), was.end(), [&](const Binding& b) { return b.key == moved->key; }) == 1;
}

// Each key's last value; a key absent from the map is not read.
using Values = std::unordered_map<std::string_view, Value>;

Values values_of(const std::vector<Binding>& bindings) {
  Values values;
  values.reserve(bindings.size());
  for (const Binding& binding : bindings) values.insert_or_assign(binding.key, binding.value);
  return values;
}

std::optional<Value> lookup(const Values& values, std::string_view key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// Mirovan's reading: each key's last value, as a scan stores it.
Values mirovan_values(const ParsedEnvFile& parsed) {
  Values values;
  values.reserve(parsed.entries.size());
  for (const ParsedEntry& entry : parsed.entries) values.insert_or_assign(entry.key, entry.value);
  return values;
}

bool has_repeats(const ParsedEnvFile& parsed) {
  return std::any_of(parsed.issues.begin(), parsed.issues.end(),
                     [](const ParseIssue& issue) { return issue.issue_type == "duplicate"; });
}

enum class MissKind {
  Written,  // a written key read otherwise than written
  Removed,  // a removed key still read
  Changed,  // another key read otherwise than before
};

struct Miss {
  std::string_view key;
  MissKind kind;
  std::size_t written_line = 0;  // of a written key, when its writer said
};

// The first key that one reader reads wrongly from `now`: a written key otherwise than written,
// then a key it read from `was` as Mirovan does (or one Mirovan does not read) and now otherwise.
std::optional<Miss> first_miss(const std::vector<Binding>& was, const std::vector<Binding>& now,
                               std::span<const WrittenKey> written, const Writes& writes, const Values& mirovan) {
  if (!writes.empty()) {
    Values last;
    for (const Binding& binding : now) {
      if (writes.contains(binding.key)) last.insert_or_assign(binding.key, binding.value);
    }
    const auto last_writes = writes.last_writes();
    for (const WrittenKey& key : written) {
      const WrittenKey& final_write = *last_writes.at(key.key);
      const std::optional<Value> read = lookup(last, key.key);
      if (final_write.value && read != Value(final_write.value)) return Miss{key.key, MissKind::Written, key.line};
      if (!final_write.value && read) return Miss{key.key, MissKind::Removed};
    }
  }
  const auto check = [&](const std::vector<Binding>& was_kept, const std::vector<Binding>& now_kept) {
    std::optional<Miss> miss;
    if (read_alike(was_kept, now_kept)) return miss;
    const Values before = values_of(was_kept);
    const Values after = values_of(now_kept);
    // A key Mirovan reads is kept where the reader read it so; another where the reader read it
    // at all (a program may use it), while one it comes to read as a mended file reads is new.
    const auto guarded = [&](std::string_view key) {
      // A key that begins with a byte order mark is the first key misread.
      if (key.starts_with(kByteOrderMark)) return false;
      const auto own = mirovan.find(key);
      if (own == mirovan.end()) return before.contains(key);
      return lookup(before, key) == std::optional<Value>(own->second);
    };
    for (const Binding& binding : now_kept) {
      if (lookup(before, binding.key) != lookup(after, binding.key) && guarded(binding.key)) {
        return miss = Miss{binding.key, MissKind::Changed};
      }
    }
    for (const Binding& binding : was_kept) {
      if (!after.contains(binding.key) && guarded(binding.key)) return miss = Miss{binding.key, MissKind::Changed};
    }
    return miss;
  };
  if (writes.empty()) return check(was, now);
  return check(unwritten(was, writes), unwritten(now, writes));
}

// A stretch of lines one reader reads as one binding, or gives up on.
struct Span {
  bool skipped = false;
  std::size_t line = 0;
  std::size_t last_line = 0;
  char quote = '\0';
  std::size_t quote_line = 0;
  bool quoted_key = false;
  std::string_view key;

  bool operator==(const Span&) const = default;
};

Span span_of(const Binding& b) { return {false, b.line, b.last_line, b.quote, b.quote_line, b.quoted_key, b.key}; }
Span span_of(const Skipped& s) { return {true, s.line, s.last_line, s.quote, s.quote_line, false, {}}; }

// The reading's bindings and stretches given up that run over more than one line, in order.
std::vector<Span> spans_of(const DotenvReading& reading) {
  std::vector<Span> spans;
  for (const Binding& b : reading.bindings()) {
    if (b.last_line > b.line) spans.push_back(span_of(b));
  }
  for (const Skipped& s : reading.skipped()) {
    if (s.last_line > s.line) spans.push_back(span_of(s));
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.line < b.line; });
  return spans;
}

}  // namespace

struct WriteCheck::Before {
  explicit Before(std::string_view text)
      : text(text),
        parsed(parse_env_text(text)),
        values(mirovan_values(parsed)),
        repeats(has_repeats(parsed)),
        across(reads_across_lines(parsed)),
        readings(read_as_dotenv_readers(text)),
        node_spans(spans_of(readings.node)),
        python_spans(spans_of(readings.python_reading())) {}

  std::string_view text;
  ParsedEnvFile parsed;
  Values values;  // Mirovan's
  bool repeats;
  bool across;
  DotenvReadings readings;
  std::vector<Span> node_spans;
  std::vector<Span> python_spans;
};

namespace {

// The text written, as a refusal names its lines.
class After {
 public:
  After(std::string_view text, const ParsedEnvFile& parsed, std::span<const std::size_t> origins, const Writes& writes)
      : text_(text), origins_(origins) {
    for (std::size_t at = 0; at <= text.size();) {
      starts_.push_back(at);
      const std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    keys_.resize(starts_.size() + 1);
    written_.resize(starts_.size() + 1);
    for (const ParsedEntry& entry : parsed.entries) {
      keys_[entry.line_number] = entry.key;
      lines_of_[entry.key].push_back(entry.line_number);
      if (writes.contains(entry.key)) written_[entry.line_number] = true;
    }
  }

  // The number the user sees for a line: the one it had before the edit, if it had one.
  std::size_t shown(std::size_t line) const {
    if (origins_.empty() || line == 0 || line > origins_.size() || origins_[line - 1] == 0) return line;
    return origins_[line - 1];
  }
  // The first and last line, as numbered before the edit, of the lines from `first` to `last`:
  // a move may have brought them together from apart. New lines count only at the ends.
  std::pair<std::size_t, std::size_t> shown_range(std::size_t first, std::size_t last) const {
    std::pair<std::size_t, std::size_t> range{shown(first), shown(last)};
    for (std::size_t line = first; line <= last; ++line) {
      if (origin(line) == 0) continue;
      range.first = std::min(range.first, origin(line));
      range.second = std::max(range.second, origin(line));
    }
    return range;
  }
  std::size_t origin(std::size_t line) const {
    if (origins_.empty()) return line;
    return line >= 1 && line <= origins_.size() ? origins_[line - 1] : 0;
  }

  // "line 3 (KEY)", the key being Mirovan's on that line.
  std::string line_named(std::size_t line) const {
    std::string out = "line " + std::to_string(shown(line));
    if (line < keys_.size() && !keys_[line].empty()) out += " (" + std::string(keys_[line]) + ")";
    return out;
  }
  bool written(std::size_t line) const { return line < written_.size() && written_[line]; }
  std::string_view text_of(std::size_t line) const {
    if (line == 0 || line > starts_.size()) return {};
    const std::size_t from = starts_[line - 1];
    const std::size_t to = line < starts_.size() ? starts_[line] : text_.size();
    return text_.substr(from, to - from);
  }
  const std::vector<std::size_t>& lines_of(std::string_view key) const {
    static const std::vector<std::size_t> none;
    const auto found = lines_of_.find(key);
    return found == lines_of_.end() ? none : found->second;
  }
  bool starts_with_mark() const { return text_.starts_with(kByteOrderMark); }

  // A span as it would stand in the text before, to tell one the edit makes from one it keeps.
  Span as_before(Span span) const {
    span.line = origin(span.line);
    span.last_line = origin(span.last_line);
    span.quote_line = origin(span.quote_line);
    return span;
  }

 private:
  std::string_view text_;
  std::span<const std::size_t> origins_;
  std::vector<std::size_t> starts_;
  std::vector<std::string_view> keys_;  // Mirovan's key on each line, by number
  std::vector<bool> written_;           // lines that hold a written key
  std::unordered_map<std::string_view, std::vector<std::size_t>> lines_of_;
};

// In a reason, \x01 stands for the readers at fault and \x02 for the "s" of a verb after one.
constexpr char kReaders = '\x01';
constexpr char kVerbEnd = '\x02';

std::string fill(std::string_view reason, unsigned readers) {
  const std::string names = reader_names(readers);
  const bool one = (readers & (readers - 1)) == 0;
  std::string out;
  for (const char c : reason) {
    if (c == kReaders) {
      out += names;
    } else if (c == kVerbEnd) {
      if (one) out += 's';
    } else {
      out += c;
    }
  }
  return out;
}

std::string readers_verb(bool present, std::string_view verb) {
  std::string out(1, kReaders);
  out += present ? " " + std::string(verb) + kVerbEnd : " would " + std::string(verb);
  return out;
}

std::string lines_from(std::size_t first, std::size_t last) {
  if (first == last) return "line " + std::to_string(first);
  return "lines " + std::to_string(first) + " to " + std::to_string(last);
}

// Why a reader reads a span as it does, in words.
std::string span_reason(const Span& span, bool kept, const After& after) {
  const auto [first, last] = after.shown_range(span.line, span.last_line);
  if (span.skipped && span.quote == '\0') {
    return readers_verb(kept, "read") + " no key from line " + std::to_string(first) + " to line " +
           std::to_string(last);
  }
  // A value that starts on a later line than its key: after "KEY=" or "KEY:" at a line end.
  const std::size_t value_line = span.quote == '\0' ? span.last_line : span.quote_line;
  if (!span.skipped && value_line > span.line) {
    return after.line_named(span.line) + " has no value on its line, so " + readers_verb(kept, "read") + " " +
           lines_from(after.shown(value_line), last) + " as its value";
  }
  const std::size_t opened = after.shown(span.quote_line);
  std::string out = after.line_named(span.quote_line) +
                    (after.written(span.quote_line) ? " would open a " : " opens a ") +
                    named_character(static_cast<unsigned char>(span.quote));
  std::vector<std::string> notes;
  // A quote after a backslash looks like a close but is none to the readers.
  if (after.text_of(span.quote_line).find(std::string("\\") + span.quote) != std::string_view::npos) {
    notes.push_back("the one after a " + named_character('\\') + " on that line does not close it");
  }
  if (span.skipped) {
    out += " that no later line closes";
    // python-dotenv read up to a quote there, but more stood after it.
    if (span.last_line > span.quote_line)
      notes.push_back(after.line_named(span.last_line) + " has one with more after it");
  } else {
    out += " that " + after.line_named(span.last_line);
    out += kept                                                              ? " closes"
           : after.written(span.quote_line) || after.written(span.last_line) ? " would close"
                                                                             : " would then close";
  }
  if (!notes.empty()) {
    out += " (" + notes[0];
    for (std::size_t n = 1; n < notes.size(); ++n) out += "; " + notes[n];
    out += ")";
  }
  out += ", so " + readers_verb(kept, "read");
  if (span.skipped) {
    return out + " no key " +
           (first == last ? "on line " + std::to_string(first)
                          : "from line " + std::to_string(first) + " to line " + std::to_string(last));
  }
  return out + " " + lines_from(opened, last) + " as one " + (span.quoted_key ? "key" : "value");
}

struct Cause {
  std::string reason;  // with \x01 and \x02
  bool own_line = false;
};

// The span of `reading` that runs over `line`, from it or from an earlier line.
std::optional<Span> span_over(const DotenvReading& reading, std::size_t line) {
  for (const Binding& b : reading.bindings()) {
    if (b.last_line > b.line && b.line <= line && line <= b.last_line) return span_of(b);
  }
  for (const Skipped& s : reading.skipped()) {
    if (s.last_line > s.line && s.line <= line && line <= s.last_line) return span_of(s);
  }
  return std::nullopt;
}

// What makes `reader` read `miss` as it does from the text after.
Cause cause_of(unsigned reader, const Miss& miss, const DotenvReading* now, const std::vector<Span>& spans_before,
               const After& after) {
  const std::string key(miss.key);
  const auto kept = [&](const Span& span) {
    // Its lines must still stand together as they stood: a move can bring the lines of a span
    // together from elsewhere, and its ends alone would then look kept.
    for (std::size_t line = span.line + 1; line <= span.last_line; ++line) {
      if (after.origin(line) != after.origin(span.line) + (line - span.line)) return false;
    }
    return std::find(spans_before.begin(), spans_before.end(), after.as_before(span)) != spans_before.end();
  };
  const std::vector<std::size_t>& lines = after.lines_of(miss.key);
  if (miss.kind == MissKind::Removed) {
    std::size_t line = lines.empty() ? 0 : lines.back();
    if (now != nullptr) {
      for (const Binding& b : now->bindings()) {
        if (b.key == miss.key) line = b.line;
      }
    }
    return {readers_verb(false, "still read") + " " + key + " from line " + std::to_string(after.shown(line))};
  }
  if (lines.empty()) {
    // A key Mirovan does not read: the first span the edit makes shows why.
    if (now != nullptr) {
      for (const Span& span : spans_of(*now)) {
        if (!kept(span)) return {span_reason(span, false, after)};
      }
    }
    return {readers_verb(false, "then read") + " a key of the file differently"};
  }
  const std::size_t line = miss.written_line != 0 ? miss.written_line : lines.back();
  if (now != nullptr) {
    if (const std::optional<Span> span = span_over(*now, line)) return {span_reason(*span, kept(*span), after)};
  }
  if (lines.size() > 1 && (miss.kind == MissKind::Changed || lines.back() != line)) {
    std::vector<std::size_t> shown;
    for (const std::size_t n : lines) shown.push_back(after.shown(n));
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> numbers;
    for (const std::size_t n : shown) numbers.push_back(std::to_string(n));
    return {key + " is defined on lines " + listed(numbers) + ", so " + readers_verb(false, "then read") +
            " it from line " + std::to_string(after.shown(lines.back()))};
  }
  if ((reader & kPython) && line == 1 && after.starts_with_mark()) {
    if (after.origin(1) == 1) {
      return {after.line_named(1) + " begins with a byte order mark, which " + readers_verb(true, "read") +
              " as part of its key"};
    }
    return {after.line_named(1) + " would then come first, after the byte order mark, which " +
            readers_verb(false, "read") + " as part of its key"};
  }
  if (miss.kind == MissKind::Written) return {readers_verb(false, "then not read") + " " + key + " as written", true};
  return {readers_verb(false, "then read") + " " + key + " differently"};
}

}  // namespace

WriteCheck::WriteCheck(std::string_view before) : before_(std::make_unique<Before>(before)) {}

WriteCheck::~WriteCheck() = default;

std::optional<ReadingFault> WriteCheck::fault(std::string_view after, std::span<const WrittenKey> written,
                                              std::span<const std::size_t> origins) const {
  const Writes writes(written);
  const Before& before = *before_;
  const DotenvReadings now = read_as_dotenv_readers(after);
  const ParsedEnvFile parsed = parse_env_text(after);

  struct Found {
    unsigned readers;
    Miss miss;
  };
  std::vector<Found> found;
  // Mirovan reads each line alone but for values that both dotenv readers read across lines: a
  // written key is read as its lines say, and another key changes only where a key stands on
  // several lines whose order or number changed, or where the readers read lines together. Its
  // row would then no longer hold what the file holds.
  {
    const bool across = before.across || reads_across_lines(parsed);
    const bool all_keys = before.repeats || across;
    Values now_values;  // of the written keys, or of every key
    for (const ParsedEntry& entry : parsed.entries) {
      if (all_keys || writes.contains(entry.key)) now_values.insert_or_assign(entry.key, entry.value);
    }
    std::optional<Miss> own;
    if (!writes.empty()) {
      const auto last_writes = writes.last_writes();
      for (const WrittenKey& key : written) {
        const WrittenKey& final_write = *last_writes.at(key.key);
        const std::optional<Value> read = lookup(now_values, key.key);
        if (final_write.value ? read != Value(final_write.value) : read.has_value()) {
          own = Miss{key.key, final_write.value ? MissKind::Written : MissKind::Removed, key.line};
          break;
        }
      }
    }
    if (!own && all_keys) {
      for (const ParsedEntry& entry : before.parsed.entries) {
        if (!writes.contains(entry.key) && lookup(now_values, entry.key) != lookup(before.values, entry.key)) {
          own = Miss{entry.key, MissKind::Changed};
          break;
        }
      }
    }
    if (!own && across) {
      // A key no row holds, read from lines that a value took before (or that the readers read
      // together now): no edit stores a row for it.
      for (const ParsedEntry& entry : parsed.entries) {
        if (!writes.contains(entry.key) && !before.values.contains(entry.key)) {
          own = Miss{entry.key, MissKind::Changed};
          break;
        }
      }
    }
    if (own) found.push_back({kMirovan, *own});
  }
  const bool alike = before.readings.read_alike() && now.read_alike();
  if (const std::optional<Miss> miss =
          first_miss(before.readings.node.bindings(), now.node.bindings(), written, writes, before.values)) {
    found.push_back({alike ? kNode | kPython : kNode, *miss});
  }
  if (!alike) {
    if (const std::optional<Miss> miss = first_miss(before.readings.python_reading().bindings(),
                                                    now.python_reading().bindings(), written, writes, before.values)) {
      found.push_back({kPython, *miss});
    }
  }
  if (found.empty()) return std::nullopt;

  const After lines(after, parsed, origins, writes);
  std::vector<std::pair<Cause, unsigned>> causes;
  for (const Found& one : found) {
    const DotenvReading* reading = one.readers & kNode     ? &now.node
                                   : one.readers & kPython ? &now.python_reading()
                                                           : nullptr;
    const std::vector<Span>& spans = one.readers & kNode ? before.node_spans : before.python_spans;
    Cause cause = cause_of(one.readers, one.miss, reading, spans, lines);
    const auto same_cause = std::find_if(causes.begin(), causes.end(),
                                         [&](const auto& known) { return known.first.reason == cause.reason; });
    if (same_cause != causes.end()) {
      same_cause->second |= one.readers;
    } else {
      causes.emplace_back(std::move(cause), one.readers);
    }
  }
  ReadingFault fault{{}, true};
  for (const auto& [cause, readers] : causes) {
    if (!fault.reason.empty()) fault.reason += ", and ";
    fault.reason += fill(cause.reason, readers);
    fault.own_line = fault.own_line && cause.own_line;
  }
  return fault;
}

AppError file_refusal(std::string_view reason) {
  return AppError::message(std::string(kFileRefusalPrefix) + std::string(reason));
}

Status check_readers_keep_keys(std::string_view before, std::string_view after, std::span<const WrittenKey> written,
                               std::span<const std::size_t> origins) {
  if (const std::optional<ReadingFault> fault = WriteCheck(before).fault(after, written, origins)) {
    return file_refusal(fault->reason);
  }
  return {};
}

}  // namespace mirovan
