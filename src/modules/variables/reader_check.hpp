// Whether a text may replace an env file's text, as the programs that load the file will read it.
// Node's dotenv and python-dotenv read values across lines (shared/dotenv_reading.hpp), so a
// change to one line can change what they read from another. A write may not make either of them
// read a written key otherwise than written, nor another key otherwise than it reads now where it
// reads that key as Mirovan's parser does (or reads a key that Mirovan reads not at all): a key it
// misreads today may read otherwise, so an edit that mends a file is taken. A refusal says which
// line is to blame and why, naming only keys that Mirovan's parser reads (a word that a reader
// takes for a key may be part of a value), and never a value. Mirovan's parser reads a value
// across lines where both readers do, so in a text that holds one (before or after) it too must
// read every key as before, and no key that nothing wrote: no row would hold it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

// A key that a write sets, and the value it writes; none when the write removes the key.
struct WrittenKey {
  std::string_view key;
  std::optional<std::string_view> value;  // none: the write removes the key
  std::size_t line = 0;                   // its line in the text written, when the writer knows it
};

// Why a text may not be written.
struct ReadingFault {
  std::string reason;
  // Every reader at fault misreads a written key on its own line, which nothing around it runs
  // into: the line's form is to blame, and the writer may try another or word what stops it.
  bool own_line = false;
};

inline constexpr std::string_view kFileRefusalPrefix = "env file cannot be written: ";

// What Mirovan and both readers read from the text an edit starts from, read once for every text
// the edit may write. The text must outlive the check.
class WriteCheck {
 public:
  explicit WriteCheck(std::string_view before);
  WriteCheck(const WriteCheck&) = delete;
  WriteCheck& operator=(const WriteCheck&) = delete;
  ~WriteCheck();

  // None when `after` may be written with `written` set. `origins` gives, for each line of
  // `after`, its number in the text before (0 for a line the edit adds), so that a refusal names
  // lines as the user sees them; empty when every line keeps its number.
  std::optional<ReadingFault> fault(std::string_view after, std::span<const WrittenKey> written,
                                    std::span<const std::size_t> origins = {}) const;

 private:
  struct Before;
  std::unique_ptr<Before> before_;
};

// "env file cannot be written: " and the reason.
AppError file_refusal(std::string_view reason);

// The check for one text, refused with file_refusal.
Status check_readers_keep_keys(std::string_view before, std::string_view after, std::span<const WrittenKey> written,
                               std::span<const std::size_t> origins = {});

}  // namespace mirovan
