// A whole env file as Node's `dotenv` and python-dotenv (interpolation off) read it, and the
// check that a rewrite leaves their reading of every key but the written ones alone. Both
// readers read a value that opens with a quote (Node's also a backtick) up to a closing one on a
// later line, so a change to one line can move where another key's value ends; the line rules of
// line_form.hpp see one line only.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"

namespace mirovan {

// What one reader reads from a text: its keys and values in reading order, a later value of a
// key replacing an earlier one. python-dotenv gives no value for a key without "=". The reading
// refers to the text it was read from, which must outlive it.
class DotenvReading {
 public:
  struct Binding {
    std::string_view key;
    std::optional<std::string_view> value;
  };

  DotenvReading() = default;
  DotenvReading(DotenvReading&&) = default;
  DotenvReading& operator=(DotenvReading&&) = default;
  ~DotenvReading();

  const std::vector<Binding>& bindings() const { return bindings_; }

 private:
  friend class DotenvReader;

  std::unique_ptr<std::string> text_;  // the text with its line ends as the readers see them
  std::deque<std::string> decoded_;    // values that are not a piece of the text
  std::vector<Binding> bindings_;
};

DotenvReading read_as_node_dotenv(std::string_view text);
DotenvReading read_as_python_dotenv(std::string_view text);

// The reading of a text whose every line is blank, a comment or a key line that both readers read
// alone and alike (dotenv_reading.cpp says which), as both read it; none for any other text. The
// two readers take it first: it costs one plain pass, and most env files are such texts.
std::optional<DotenvReading> read_plain_env_lines(std::string_view text);

// A key that a write sets, and the value it writes; none when the write drops the key's line.
struct WrittenKey {
  std::string_view key;
  std::optional<std::string_view> value;
};

// Refuses writing `after` over `before` when Node's dotenv or python-dotenv would read a key not
// in `written` otherwise than from `before`, or a written key otherwise than as its value; the
// error names the key.
Status check_dotenv_readers_keep_keys(std::string_view before, std::string_view after,
                                      std::span<const WrittenKey> written);

}  // namespace mirovan
