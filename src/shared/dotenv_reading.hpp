// A whole env file as Node's `dotenv` 16.4 and python-dotenv (interpolation off) read it, the
// readers of most programs that load one. Both read a value that opens with a quote (Node's also
// a backtick) up to a closing one on a later line, so what a line gives depends on the lines
// around it; each binding says which lines it was read from.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirovan {

// What one reader reads from a text: its keys and values in reading order, a later value of a
// key replacing an earlier one. python-dotenv gives no value for a key without "=". Lines are
// numbered from 1 as the readers cut them: at "\n", "\r\n" and a lone "\r". The reading refers
// to the text it was read from, which must outlive it.
class DotenvReading {
 public:
  struct Binding {
    std::string_view key{};
    std::optional<std::string_view> value{};
    std::size_t line = 0;       // where its key starts
    std::size_t last_line = 0;  // where its value ends (its key, when it has none)
    // The quote (', " or `) its value is read within, or python-dotenv's quote around a key, and
    // the line it opens on (the key's, or a later one when the value starts on the next line).
    char quote = '\0';
    std::size_t quote_line = 0;
    bool quoted_key = false;  // the quote is the key's (python-dotenv)
  };

  // Lines a reader reads no key from: a binding python-dotenv gave up on, from its start to the
  // end of the line where it gave up, `quote` being a quote it had opened there (none: '\0');
  // or one of "__proto__" in Node's dotenv, which sets no key.
  struct Skipped {
    std::size_t line = 0;
    std::size_t last_line = 0;
    char quote = '\0';
    std::size_t quote_line = 0;
  };

  DotenvReading() = default;
  DotenvReading(DotenvReading&&) = default;
  DotenvReading& operator=(DotenvReading&&) = default;
  ~DotenvReading();

  const std::vector<Binding>& bindings() const { return bindings_; }
  const std::vector<Skipped>& skipped() const { return skipped_; }

 private:
  friend class DotenvReader;

  std::unique_ptr<std::string> text_;  // the text with its line ends as the readers see them
  std::deque<std::string> decoded_;    // values that are not a piece of the text
  std::vector<Binding> bindings_;
  std::vector<Skipped> skipped_;
};

DotenvReading read_as_node_dotenv(std::string_view text);
DotenvReading read_as_python_dotenv(std::string_view text);

// Both readings of one text. A text of plain lines (read_plain_env_lines) is read once: both
// readers read it alike.
struct DotenvReadings {
  DotenvReading node;
  std::optional<DotenvReading> python;  // none: as Node's dotenv reads it

  const DotenvReading& python_reading() const { return python ? *python : node; }
  bool read_alike() const { return !python; }
};

DotenvReadings read_as_dotenv_readers(std::string_view text);

// The reading of a text whose every line is blank, a comment or a key line that both readers read
// alone and alike (dotenv_reading.cpp says which), as both read it; none for any other text. The
// two readers take it first: it costs one plain pass, and most env files are such texts.
std::optional<DotenvReading> read_plain_env_lines(std::string_view text);

}  // namespace mirovan
