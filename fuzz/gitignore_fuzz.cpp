// The .gitignore matcher on any bytes: "<gitignore text>\0<path>\n<path>...". Patterns come out
// non-empty (trimmed lines; after "!" the text as written), and a line naming a path, appended
// last, decides that path: it covers it, and its "!" form uncovers it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "modules/findings/gitignore.hpp"
#include "shared/text.hpp"

using mirovan::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view gitignore = input.substr(0, nul);
  std::vector<std::string_view> paths;
  if (nul == std::string_view::npos) {
    paths = {".env", ".env.local", "config/.env.production", "a/b/.env.example"};
  } else {
    std::string_view rest = input.substr(nul + 1);
    for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
      paths.push_back(rest.substr(0, lf));
      rest.remove_prefix(lf + 1);
    }
    paths.push_back(rest);
  }

  const std::vector<mirovan::GitignorePattern> patterns = mirovan::parse_gitignore(gitignore);
  for (const auto& p : patterns) {
    check(!p.text.empty(), "patterns are not empty");
    check(p.negated || mirovan::trim(p.text) == p.text, "patterns are trimmed lines", p.text);
    check(p.text.find('\n') == std::string::npos, "a pattern is one line");
    check(p.negated || p.text.front() != '#', "comment lines give no pattern");
  }

  for (std::string_view path : paths) {
    (void)mirovan::gitignore_covers(patterns, path);
    // A path that a line can name exactly: appended last, that line decides.
    if (path.empty() || mirovan::trim(path) != path || path.front() == '#' || path.front() == '!') continue;
    const std::string base = std::string(gitignore) + "\n";
    check(mirovan::gitignore_covers(mirovan::parse_gitignore(base + std::string(path)), path),
          "a last line naming the path covers it", path);
    check(!mirovan::gitignore_covers(mirovan::parse_gitignore(base + "!" + std::string(path)), path),
          "a last \"!\" line naming the path uncovers it", path);
  }
  return 0;
}
