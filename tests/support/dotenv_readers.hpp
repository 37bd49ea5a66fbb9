// What Node's dotenv (pinned in frontend/package-lock.json) and python-dotenv (Debian's
// python3-dotenv, interpolation off) read from env files on disk, asked of the real readers: one
// process of each for a whole list of files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirovan::testing {

// Key to value; python-dotenv gives no value (nullopt) for a key without "=".
using DotenvValues = std::map<std::string, std::optional<std::string>>;

struct DotenvReadings {
  std::vector<DotenvValues> node;    // per file, in the order given
  std::vector<DotenvValues> python;  // per file, in the order given
};

// Fails the calling test (and gives empty lists) when a reader does not run.
DotenvReadings read_with_dotenv_readers(const std::vector<std::string>& paths);

// Each text written to a file of its own first (bytes as given).
DotenvReadings read_texts_with_dotenv_readers(const std::vector<std::string>& texts);

// Fails the calling test unless both readers read each text as the values expected for it.
void expect_readers_read(const std::vector<std::string>& texts, const std::vector<DotenvValues>& expected);

// A readable form of one reading, for failure messages.
std::string describe(const DotenvValues& values);

}  // namespace mirovan::testing
