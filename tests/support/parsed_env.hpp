// A readable listing of a parse result, for failure messages of parser tests.
#pragma once

#include <string>

#include "shared/env_parser.hpp"

namespace mirovan::testing {

inline std::string describe(const ParsedEnvFile& parsed) {
  std::string out;
  for (const auto& e : parsed.entries) {
    out += "entry [" + std::string(e.key) + "]=[" + std::string(e.value) + "] line " + std::to_string(e.line_number) +
           (e.is_empty ? " empty" : "") + (e.is_placeholder ? " placeholder" : "") + "\n";
  }
  for (const auto& i : parsed.issues) {
    out += "issue " + std::string(i.issue_type) + " [" + std::string(i.message) + "] line " +
           std::to_string(i.line_number) + "\n";
  }
  return out;
}

}  // namespace mirovan::testing
