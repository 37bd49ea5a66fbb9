// What the page's own sources say, for tests that hold the core to what the page calls.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace mirovan::testing {

// The first group of every match of `pattern` in the files under frontend/src.
inline std::set<std::string> page_source_matches(const std::regex& pattern) {
  std::set<std::string> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(MIROVAN_SOURCE_DIR "/frontend/src")) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.insert((*it)[1]);
  }
  return found;
}

}  // namespace mirovan::testing
