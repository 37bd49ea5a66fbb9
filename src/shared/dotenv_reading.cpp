#include "shared/dotenv_reading.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "shared/secret.hpp"

namespace mirovan {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

unsigned byte_at(std::string_view text, std::size_t at) {
  return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
}

// Length of a white-space character beyond ASCII that both readers take (U+00A0, U+1680, U+2000
// to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at `at`; 0 when none stands there. Lead
// bytes are never continuation bytes, so any byte offset may be asked.
std::size_t wide_space_length(std::string_view text, std::size_t at) {
  const unsigned second = byte_at(text, at + 1);
  const unsigned third = byte_at(text, at + 2);
  switch (byte_at(text, at)) {
    case 0xC2: return second == 0xA0 ? 2 : 0;
    case 0xE1: return second == 0x9A && third == 0x80 ? 3 : 0;
    case 0xE2:
      if (second == 0x81) return third == 0x9F ? 3 : 0;
      if (second != 0x80) return 0;
      return (third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF ? 3 : 0;
    case 0xE3: return second == 0x80 && third == 0x80 ? 3 : 0;
    default: return 0;
  }
}

// JavaScript's white space and line terminators: what `\s` matches and trim() drops.
std::size_t js_space_length(std::string_view text, std::size_t at) {
  const unsigned c = byte_at(text, at);
  if (c > 0x20 && c < 0x80) return 0;
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xEF) return byte_at(text, at + 1) == 0xBB && byte_at(text, at + 2) == 0xBF ? 3 : 0;
  return wide_space_length(text, at);
}

// A line terminator to JavaScript's "^", "$" and ".", once "\r" is gone: "\n", U+2028, U+2029.
std::size_t js_line_end_length(std::string_view text, std::size_t at) {
  const unsigned c = byte_at(text, at);
  if (c == '\n') return 1;
  if (c == 0xE2 && byte_at(text, at + 1) == 0x80) {
    const unsigned third = byte_at(text, at + 2);
    return third == 0xA8 || third == 0xA9 ? 3 : 0;
  }
  return 0;
}

// python's white space (str.isspace, re's `\s`): it takes U+001C to U+001F and U+0085, not U+FEFF.
std::size_t python_space_length(std::string_view text, std::size_t at) {
  const unsigned c = byte_at(text, at);
  if (c > 0x20 && c < 0x80) return 0;
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
  if (c == 0xC2 && byte_at(text, at + 1) == 0x85) return 2;
  return wide_space_length(text, at);
}

// python's blanks: its white space but "\n" (`[^\S\r\n]`).
std::size_t python_blank_length(std::string_view text, std::size_t at) {
  return byte_at(text, at) == '\n' ? 0 : python_space_length(text, at);
}

using SpaceLength = std::size_t (*)(std::string_view, std::size_t);

template <SpaceLength space>
std::size_t skip(std::string_view text, std::size_t at) {
  while (const std::size_t n = space(text, at)) at += n;
  return at;
}

// Length of the white-space character that ends right before `at`, 0 when none does.
template <SpaceLength space>
std::size_t space_before(std::string_view text, std::size_t at) {
  for (std::size_t n = 1; n <= 3 && n <= at; ++n) {
    if (space(text, at - n) == n) return n;
  }
  return 0;
}

template <SpaceLength space>
std::string_view trim(std::string_view text) {
  text.remove_prefix(skip<space>(text, 0));
  while (const std::size_t n = space_before<space>(text, text.size())) text.remove_suffix(n);
  return text;
}

// Where the quote characters of a text stand. Both readers read a quoted value up to the first
// quote that no backslash stands before, or back to a backslashed one.
constexpr std::array<char, 3> kQuoteChars = {'\'', '"', '`'};

int quote_slot(char c) {
  const auto at = std::find(kQuoteChars.begin(), kQuoteChars.end(), c);
  return at == kQuoteChars.end() ? -1 : static_cast<int>(at - kQuoteChars.begin());
}

struct QuoteMarks {
  std::vector<std::size_t> all;
  std::vector<std::size_t> unescaped;  // no backslash before
};

std::array<QuoteMarks, 3> find_quotes(std::string_view text) {
  std::array<QuoteMarks, 3> marks;
  for (std::size_t slot = 0; slot < kQuoteChars.size(); ++slot) {
    for (std::size_t at = text.find(kQuoteChars[slot]); at != kNone; at = text.find(kQuoteChars[slot], at + 1)) {
      marks[slot].all.push_back(at);
      if (at == 0 || text[at - 1] != '\\') marks[slot].unescaped.push_back(at);
    }
  }
  return marks;
}

// Marks asked for in reading order: each question's bounds are no lower than the last one's, so
// a whole reading walks the marks once.
class MarkCursor {
 public:
  explicit MarkCursor(const std::vector<std::size_t>& marks) : marks_(&marks) {}

  // The first mark after `from`.
  std::size_t first_after(std::size_t from) {
    while (next_ < marks_->size() && (*marks_)[next_] <= from) ++next_;
    return next_ < marks_->size() ? (*marks_)[next_] : kNone;
  }

  // The last mark after `from` and before `to`.
  std::size_t last_between(std::size_t from, std::size_t to) {
    while (next_ < marks_->size() && (*marks_)[next_] < to) ++next_;
    return next_ > 0 && (*marks_)[next_ - 1] > from ? (*marks_)[next_ - 1] : kNone;
  }

 private:
  const std::vector<std::size_t>* marks_;
  std::size_t next_ = 0;
};

// Both readers see "\r\n" and a lone "\r" as "\n" (Node replaces them; python opens the file with
// universal newlines). `lone` gets where a lone "\r" now stands: no line end of the file's, whose
// lines are counted by "\n" alone.
std::string_view unified_line_ends(std::string_view text, std::unique_ptr<std::string>& copy,
                                   std::vector<std::size_t>& lone) {
  if (text.find('\r') == kNone) return text;
  copy = std::make_unique<std::string>();
  copy->reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      *copy += text[at];
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == '\n') {
      ++at;
    } else {
      lone.push_back(copy->size());
    }
    *copy += '\n';
  }
  return *copy;
}

}  // namespace

// Fills one reading; the readers below drive it.
class DotenvReader {
 public:
  explicit DotenvReader(std::string_view text) : text_(unified_line_ends(text, reading_.text_, lone_returns_)) {
    reading_.bindings_.reserve(std::count(text_.begin(), text_.end(), '\n') + 1);
  }

  std::string_view text() const { return text_; }

  void set(DotenvReading::Binding binding) { reading_.bindings_.push_back(binding); }
  void skip(DotenvReading::Skipped skipped) { reading_.skipped_.push_back(skipped); }

  std::string_view keep(std::string value) { return reading_.decoded_.emplace_back(std::move(value)); }

  // The line of a position, as the file's line feeds number it. The readers ask mostly in the
  // order of the text, so each answer is counted on from the last.
  std::size_t line_at(std::size_t at) {
    at = std::min(at, text_.size());
    const auto line_feeds = [this](std::size_t from, std::size_t to) {
      std::size_t count = 0;
      for (const char* p = text_.data() + from; p < text_.data() + to; ++p) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(text_.data() + to - p)));
        if (p == nullptr) break;
        ++count;
      }
      if (!lone_returns_.empty()) {
        count -= static_cast<std::size_t>(std::lower_bound(lone_returns_.begin(), lone_returns_.end(), to) -
                                          std::lower_bound(lone_returns_.begin(), lone_returns_.end(), from));
      }
      return count;
    };
    if (at >= counted_to_) {
      line_ += line_feeds(counted_to_, at);
    } else {
      line_ -= line_feeds(at, counted_to_);
    }
    counted_to_ = at;
    return line_;
  }

  DotenvReading take() { return std::move(reading_); }

 private:
  DotenvReading reading_;
  std::vector<std::size_t> lone_returns_;  // where the text read has a "\n" that the file's "\r" is
  std::string_view text_;
  std::size_t counted_to_ = 0;
  std::size_t line_ = 1;  // of `counted_to_`
};

DotenvReading::~DotenvReading() {
  for (std::string& value : decoded_) wipe_string(value);
  if (text_) wipe_string(*text_);
}

namespace {

// Node's dotenv 16.4 runs one regular expression over the text, each match starting at a line
// start and read as a key and a value:
//   ^\s*(?:export\s+)?([\w.-]+)(?:\s*=\s*?|:\s+?)(\s*'(?:\\'|[^'])*'|\s*"(?:\\"|[^"])*"|
//   \s*`(?:\\`|[^`])*`|[^#\r\n]+)?\s*(?:#.*)?$     (multi-line, global)
// `\s` takes line ends, so blanks, "export"'s space and a quoted value run across lines. A quoted
// value closes where blanks and then "#" or a line end follow: at the first quote no backslash
// stands before, else at the last backslashed one before it; when none does, the value is read
// bare up to "#" or "\n". The value is trimmed, quotes around any of its lines are dropped, and
// "\n" and "\r" are decoded when it began with a double quote.
class NodeReader {
 public:
  explicit NodeReader(std::string_view text)
      : reader_(text),
        text_(reader_.text()),
        quotes_(find_quotes(text_)),
        wide_line_ends_(text_.find("\xE2\x80\xA8") != kNone || text_.find("\xE2\x80\xA9") != kNone) {
    for (std::size_t slot = 0; slot < quotes_.size(); ++slot) {
      for (const std::size_t at : quotes_[slot].all) {
        if (at > 0 && text_[at - 1] == '\\' && closes_at(at + 1)) closing_escaped_[slot].push_back(at);
      }
    }
  }

  DotenvReading read() && {
    std::size_t from = 0;
    while (true) {
      const std::size_t start = line_start_from(from);
      if (start >= text_.size()) break;
      const std::size_t key_at = skip<js_space_length>(text_, start);
      const std::size_t end = key_at < text_.size() ? match(key_at) : kNone;
      // A start whose blanks run to the same key fails as this one did.
      from = end != kNone ? end : key_at + 1;
    }
    return reader_.take();
  }

 private:
  bool is_line_start(std::size_t at) const {
    return at == 0 || text_[at - 1] == '\n' || (at >= 3 && js_line_end_length(text_, at - 3) == 3);
  }

  std::size_t line_start_from(std::size_t at) const {
    if (at >= text_.size() || is_line_start(at)) return at;
    const std::size_t end = line_end_from(at);
    return end < text_.size() ? end + js_line_end_length(text_, end) : kNone;
  }

  std::size_t line_end_from(std::size_t at) const {
    if (!wide_line_ends_) return std::min(text_.find('\n', at), text_.size());
    while (at < text_.size() && js_line_end_length(text_, at) == 0) ++at;
    return at;
  }

  // True when `\s*(?:#.*)?$` matches from `at`: blanks, then "#", a line end or the end.
  bool closes_at(std::size_t at) const {
    while (js_line_end_length(text_, at) == 0) {
      const std::size_t n = js_space_length(text_, at);
      if (n == 0) break;
      at += n;
    }
    return at >= text_.size() || text_[at] == '#' || js_line_end_length(text_, at) > 0;
  }

  // Where that tail ends when it matches from `at`: its greedy blanks backtrack to the last line
  // end among them unless a comment or the end of the text follows them.
  std::size_t tail_end(std::size_t at) const {
    std::size_t last_line_end = kNone;
    while (const std::size_t n = js_space_length(text_, at)) {
      if (js_line_end_length(text_, at) > 0) last_line_end = at;
      at += n;
    }
    if (at >= text_.size()) return text_.size();
    if (text_[at] == '#') return line_end_from(at);
    return last_line_end;
  }

  // The match whose key starts at or after `at` (blanks skipped); its end, or none.
  std::size_t match(std::size_t at) {
    if (text_[at] == 'e' && text_.compare(at, 6, "export") == 0 && js_space_length(text_, at + 6) > 0) {
      const std::size_t end = match_key(skip<js_space_length>(text_, at + 6));
      if (end != kNone) return end;
    }
    return match_key(at);
  }

  static bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  }

  std::size_t match_key(std::size_t key_at) {
    std::size_t key_end = key_at;
    while (key_end < text_.size() && is_key_char(text_[key_end])) ++key_end;
    if (key_end == key_at) return kNone;
    const std::string_view key = text_.substr(key_at, key_end - key_at);
    const std::size_t equals = skip<js_space_length>(text_, key_end);
    if (equals < text_.size() && text_[equals] == '=') return read_value(key, key_at, equals + 1);
    // "KEY: value", the colon before at least one blank, which may be a line end.
    if (const std::size_t n = byte_at(text_, key_end) == ':' ? js_space_length(text_, key_end + 1) : 0) {
      return read_value(key, key_at, key_end + 1 + n);
    }
    return kNone;
  }

  // The close of a value quoted from `open`: the first unescaped quote if the tail matches after
  // it, else the last backslashed quote before it after which it does.
  std::size_t close_of(int slot, std::size_t open) {
    const std::size_t first = unescaped_[slot].first_after(open);
    if (first != kNone && closes_at(first + 1)) return first;
    return closing_[slot].last_between(open, first == kNone ? text_.size() : first);
  }

  std::size_t read_value(std::string_view key, std::size_t key_at, std::size_t at) {
    DotenvReading::Binding binding{.key = key, .line = reader_.line_at(key_at)};
    const std::size_t open = skip<js_space_length>(text_, at);
    const int slot = open < text_.size() ? quote_slot(text_[open]) : -1;
    if (slot >= 0) {
      const std::size_t close = close_of(slot, open);
      if (close != kNone) {
        const std::string_view inner = text_.substr(open + 1, close - open - 1);
        binding.value = kQuoteChars[slot] == '"' ? expand_line_breaks(inner) : inner;
        binding.quote = kQuoteChars[slot];
        binding.quote_line = reader_.line_at(open);
        binding.last_line = reader_.line_at(close);
        set(binding);
        return tail_end(close + 1);
      }
    }
    if (at < text_.size() && text_[at] != '#' && text_[at] != '\n') {
      // A bare value stands on one line, that of its "=" or the next after "KEY:".
      std::size_t end = at;
      while (end < text_.size() && text_[end] != '#' && text_[end] != '\n') ++end;
      binding.value = bare_value(text_.substr(at, end - at));
      binding.last_line = reader_.line_at(at);
      set(binding);
      return tail_end(end);
    }
    // No value: the binding ends with what its key took.
    binding.value = std::string_view();
    binding.last_line = reader_.line_at(at - 1);
    set(binding);
    return tail_end(at);
  }

  // Assigning "__proto__" to a plain JavaScript object sets no key: its lines give none.
  void set(const DotenvReading::Binding& binding) {
    if (binding.key != "__proto__") {
      reader_.set(binding);
    } else {
      reader_.skip({binding.line, binding.last_line});
    }
  }

  std::string_view expand_line_breaks(std::string_view value) {
    if (value.find("\\n") == kNone && value.find("\\r") == kNone) return value;
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size(); ++at) {
      if (value[at] == '\\' && at + 1 < value.size() && (value[at + 1] == 'n' || value[at + 1] == 'r')) {
        out += value[++at] == 'n' ? '\n' : '\r';
      } else {
        out += value[at];
      }
    }
    return reader_.keep(std::move(out));
  }

  // A bare value, trimmed, each quote that opens one of its lines (cut at U+2028 and U+2029) and
  // closes the last line that ends in it dropped with that close, as `^(['"`])([\s\S]*)\1$`
  // replaces them one match after another.
  std::string_view bare_value(std::string_view raw) {
    const std::string_view value = trim<js_space_length>(raw);
    if (value.empty()) return value;
    if (value.find('\xE2') == kNone) {
      // One line: only quotes around the whole value go.
      const bool quoted = value.size() >= 2 && quote_slot(value.front()) >= 0 && value.back() == value.front();
      const std::string_view stripped = quoted ? value.substr(1, value.size() - 2) : value;
      return value.front() == '"' ? expand_line_breaks(stripped) : stripped;
    }
    std::array<std::size_t, 3> last_close = {kNone, kNone, kNone};
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = 0; at < value.size(); ++at) {
      const int slot = quote_slot(value[at]);
      if (slot >= 0 && (at + 1 == value.size() || js_line_end_length(value, at + 1) > 0)) last_close[slot] = at;
      if (const std::size_t n = js_line_end_length(value, at)) starts.push_back(at + n);
    }
    std::string out;
    std::size_t kept = 0;
    for (const std::size_t start : starts) {
      if (start < kept || start >= value.size()) continue;
      const int slot = quote_slot(value[start]);
      if (slot < 0 || last_close[slot] == kNone || last_close[slot] <= start) continue;
      out.append(value.substr(kept, start - kept));
      out.append(value.substr(start + 1, last_close[slot] - start - 1));
      kept = last_close[slot] + 1;
    }
    std::string_view stripped = value;
    if (kept > 0) {
      out.append(value.substr(kept));
      stripped = reader_.keep(std::move(out));
    }
    return value.front() == '"' ? expand_line_breaks(stripped) : stripped;
  }

  DotenvReader reader_;
  std::string_view text_;
  std::array<QuoteMarks, 3> quotes_;
  std::array<std::vector<std::size_t>, 3> closing_escaped_;  // backslashed quotes a tail follows
  bool wide_line_ends_;                                      // U+2028 or U+2029 end some line
  std::array<MarkCursor, 3> unescaped_ = {MarkCursor(quotes_[0].unescaped), MarkCursor(quotes_[1].unescaped),
                                          MarkCursor(quotes_[2].unescaped)};
  std::array<MarkCursor, 3> closing_ = {MarkCursor(closing_escaped_[0]), MarkCursor(closing_escaped_[1]),
                                        MarkCursor(closing_escaped_[2])};
};

// python-dotenv reads the text binding by binding: blanks and blank lines, "export ", a key (bare,
// or in single quotes across lines), "=", a value, a comment, a line end. A quoted value runs up to
// the first quote no backslash stands before, across lines, or else back to the last quote of the
// text; its escapes are decoded. A bare value runs to the line end, cut before white space and
// "#". A binding that does not end at a line end is dropped with the rest of the line it stopped
// on, which may be a later line than its key's.
class PythonReader {
 public:
  explicit PythonReader(std::string_view text) : reader_(text), text_(reader_.text()), quotes_(find_quotes(text_)) {}

  DotenvReading read() && {
    std::size_t at = skip<python_space_length>(text_, 0);
    while (at < text_.size()) at = skip<python_space_length>(text_, binding(at));
    return reader_.take();
  }

 private:
  std::size_t line_end_from(std::size_t at) const { return std::min(text_.find('\n', at), text_.size()); }

  std::size_t binding(std::size_t at) {
    DotenvReading::Binding binding{.line = reader_.line_at(at)};
    // Gives the binding up at `at`: reading goes on after that line.
    const auto dropped_from = [&](std::size_t at) {
      reader_.skip({binding.line, reader_.line_at(at), binding.quote, binding.quote_line});
      return std::min(line_end_from(at) + 1, text_.size());
    };
    const auto open_quote = [&](std::size_t at) {
      binding.quote = text_[at];
      binding.quote_line = reader_.line_at(at);
    };
    if (text_[at] == 'e' && text_.compare(at, 6, "export") == 0 && python_blank_length(text_, at + 6) > 0) {
      at = skip<python_blank_length>(text_, at + 6);
    }
    std::optional<std::string_view> key;
    if (at < text_.size() && text_[at] == '\'') {
      open_quote(at);
      binding.quoted_key = true;
      const std::size_t close = key_close_.first_after(at);
      if (close == kNone || close == at + 1) return dropped_from(at);
      key = text_.substr(at + 1, close - at - 1);
      at = close + 1;
    } else if (at < text_.size() && text_[at] != '#') {
      std::size_t end = at;
      while (end < text_.size() && text_[end] != '=' && text_[end] != '#' && python_space_length(text_, end) == 0) {
        ++end;
      }
      if (end == at) return dropped_from(at);
      key = text_.substr(at, end - at);
      at = end;
    }
    binding.last_line = reader_.line_at(at);
    at = skip<python_blank_length>(text_, at);
    if (at < text_.size() && text_[at] == '=') {
      at = skip<python_blank_length>(text_, at + 1);
      const int slot = at < text_.size() ? quote_slot(text_[at]) : -1;
      if (slot == 0 || slot == 1) {
        // A quoted value's quote is the one that makes the binding span lines.
        open_quote(at);
        binding.quoted_key = false;
        const std::size_t close = close_of(slot, at);
        if (close == kNone) return dropped_from(at);
        binding.value = decode_escapes(text_.substr(at + 1, close - at - 1), kQuoteChars[slot]);
        binding.last_line = reader_.line_at(close);
        at = close + 1;
      } else if (at >= text_.size() || text_[at] == '\n') {
        binding.value = std::string_view();
      } else {
        const std::size_t end = line_end_from(at);
        binding.value = bare_value(text_.substr(at, end - at));
        at = end;
      }
    }
    const std::size_t comment = skip<python_blank_length>(text_, at);
    if (comment < text_.size() && text_[comment] == '#') at = line_end_from(comment);
    const std::size_t end = skip<python_blank_length>(text_, at);
    if (end < text_.size() && text_[end] != '\n') return dropped_from(at);
    if (key) {
      binding.key = *key;
      reader_.set(binding);
    }
    return std::min(end + 1, text_.size());
  }

  // `'((?:\\'|[^'])*)'` and its double-quoted twin: the first unescaped quote, else the text's last.
  std::size_t close_of(int slot, std::size_t open) {
    const std::size_t first = unescaped_[slot].first_after(open);
    if (first != kNone) return first;
    const std::vector<std::size_t>& all = quotes_[slot].all;
    return all.back() > open ? all.back() : kNone;
  }

  std::string_view decode_escapes(std::string_view value, char quote) {
    const std::string_view escapes = quote == '"' ? std::string_view("\\'\"abfnrtv") : std::string_view("\\'");
    const std::string_view decoded = "\\'\"\a\b\f\n\r\t\v";
    std::size_t at = value.find('\\');
    if (at == kNone) return value;
    std::string out(value.substr(0, at));
    for (; at < value.size(); ++at) {
      const std::size_t escape =
          value[at] == '\\' && at + 1 < value.size() ? escapes.find(value[at + 1]) : std::string_view::npos;
      if (escape == std::string_view::npos) {
        out += value[at];
      } else {
        out += decoded[escape];
        ++at;
      }
    }
    return reader_.keep(std::move(out));
  }

  // Cut at the first "#" after white space, then its end trimmed.
  static std::string_view bare_value(std::string_view value) {
    for (std::size_t at = value.find('#'); at != kNone; at = value.find('#', at + 1)) {
      if (space_before<python_space_length>(value, at) > 0) {
        value = value.substr(0, at);
        break;
      }
    }
    while (const std::size_t n = space_before<python_space_length>(value, value.size())) value.remove_suffix(n);
    return value;
  }

  DotenvReader reader_;
  std::string_view text_;
  std::array<QuoteMarks, 3> quotes_;
  std::array<MarkCursor, 2> unescaped_ = {MarkCursor(quotes_[0].unescaped), MarkCursor(quotes_[1].unescaped)};
  MarkCursor key_close_{quotes_[0].all};  // a key in single quotes ends at the next one
};

// Most env files hold only lines that both readers read alone and alike: blank lines, comment
// lines, and key lines of blanks, "export " or not, a key of [A-Za-z0-9_.-] (not "__proto__"),
// "=" and a value: bare, without a quote, a backslash, "#" or a character that is white space or
// a line end to one reader only; or in double or single quotes, without a backslash or that
// quote, then blanks and a comment or the line end. No comment holds U+2028 or U+2029 (a line end
// to Node). Both read each key line as its key and its value (a bare one without its end blanks,
// a quoted one without its quotes), and nothing runs across lines: every quote a value opens
// closes on its line, and every key has its "=" on its line.
// Such a text is read in one plain pass; any other line sends the text to the readers above.
enum class ByteKind : unsigned char { Other, Blank, Key, Value, LineEnd };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int c = 0x21; c < 0x7F; ++c) kinds[c] = ByteKind::Value;
  for (int c = 0x80; c <= 0xFF; ++c) kinds[c] = ByteKind::Value;
  // Lead bytes of U+0085, U+00A0, U+1680, U+2000 to U+205F, U+3000 and U+FEFF, among others.
  for (const int c : {0xC2, 0xE1, 0xE2, 0xE3, 0xEF}) kinds[c] = ByteKind::Other;
  for (const char c : std::string_view("'\"`\\#")) kinds[static_cast<unsigned char>(c)] = ByteKind::Other;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = ByteKind::Key;
  for (int c = 'a'; c <= 'z'; ++c) kinds[c] = ByteKind::Key;
  for (int c = '0'; c <= '9'; ++c) kinds[c] = ByteKind::Key;
  for (const char c : std::string_view("_.-")) kinds[static_cast<unsigned char>(c)] = ByteKind::Key;
  kinds[' '] = ByteKind::Blank;
  kinds['\t'] = ByteKind::Blank;
  kinds['\n'] = ByteKind::LineEnd;
  return kinds;
}();

ByteKind kind_at(std::string_view text, std::size_t at) {
  return at < text.size() ? kByteKinds[static_cast<unsigned char>(text[at])] : ByteKind::LineEnd;
}

}  // namespace

std::optional<DotenvReading> read_plain_env_lines(std::string_view text) {
  DotenvReader reader(text);
  const std::string_view lines = reader.text();
  const auto skip_blanks = [&](std::size_t at) {
    while (kind_at(lines, at) == ByteKind::Blank) ++at;
    return at;
  };
  std::size_t at = 0;
  // True when the line ends at `at` or a comment runs from there to its end, which `at` is then.
  const auto comment_ends = [&](std::size_t from) {
    if (from < lines.size() && lines[from] != '\n' && lines[from] != '#') return false;
    at = std::min(lines.find('\n', from), lines.size());
    const std::string_view comment = lines.substr(from, at - from);
    return comment.find("\xE2\x80\xA8") == kNone && comment.find("\xE2\x80\xA9") == kNone;
  };
  while (at < lines.size()) {
    at = skip_blanks(at);
    if (at >= lines.size()) break;
    if (lines[at] == '\n') {
      ++at;
      continue;
    }
    if (lines[at] == '#') {
      if (!comment_ends(at)) return std::nullopt;
      continue;
    }
    if (lines.compare(at, 6, "export") == 0 && kind_at(lines, at + 6) == ByteKind::Blank) at = skip_blanks(at + 6);
    const std::size_t key_at = at;
    while (kind_at(lines, at) == ByteKind::Key) ++at;
    const std::string_view key = lines.substr(key_at, at - key_at);
    // As the file's line feeds number it: a lone "\r" ends a line for the readers only.
    const std::size_t line = reader.line_at(key_at);
    if (key.empty() || key == "__proto__") return std::nullopt;
    at = skip_blanks(at);
    if (at >= lines.size() || lines[at] != '=') return std::nullopt;
    const std::size_t value_at = skip_blanks(at + 1);
    if (const char quote = value_at < lines.size() ? lines[value_at] : '\0'; quote == '"' || quote == '\'') {
      std::size_t close = value_at + 1;
      while (close < lines.size() && lines[close] != quote && lines[close] != '\\' && lines[close] != '\n') ++close;
      if (close >= lines.size() || lines[close] != quote) return std::nullopt;
      reader.set({key, lines.substr(value_at + 1, close - value_at - 1), line, line, quote, line});
      at = skip_blanks(close + 1);
      if (!comment_ends(at)) return std::nullopt;
      continue;
    }
    std::size_t value_end = value_at;
    for (at = value_at; at < lines.size() && lines[at] != '\n'; ++at) {
      const ByteKind kind = kByteKinds[static_cast<unsigned char>(lines[at])];
      if (kind == ByteKind::Other) return std::nullopt;
      if (kind != ByteKind::Blank) value_end = at + 1;
    }
    reader.set({key, lines.substr(value_at, value_end - value_at), line, line});
  }
  return reader.take();
}

DotenvReading read_as_node_dotenv(std::string_view text) {
  if (std::optional<DotenvReading> plain = read_plain_env_lines(text)) return std::move(*plain);
  return NodeReader(text).read();
}

DotenvReading read_as_python_dotenv(std::string_view text) {
  if (std::optional<DotenvReading> plain = read_plain_env_lines(text)) return std::move(*plain);
  return PythonReader(text).read();
}

DotenvReadings read_as_dotenv_readers(std::string_view text) {
  if (std::optional<DotenvReading> plain = read_plain_env_lines(text)) return {std::move(*plain), std::nullopt};
  return {NodeReader(text).read(), PythonReader(text).read()};
}

}  // namespace mirovan
