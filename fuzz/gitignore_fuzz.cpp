// The .gitignore rules on any bytes: "<gitignore text>\0<path>\n<path>...". Matching always ends,
// and a line naming a path literally, appended last, decides it as git's rules say: a path line
// ignores it, a "!" line brings back a file in the top folder, and a file below an ignored folder
// stays ignored whatever "!" line follows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "modules/findings/gitignore.hpp"

using mirovan::fuzz::check;

namespace {

// The pattern text that matches `text` and nothing else: glob characters and spaces escaped, and
// a leading "#" or "!" too, so the line is not a comment or a negation.
std::string literal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ' ' || (i == 0 && (c == '#' || c == '!'))) out += '\\';
    out += c;
  }
  return out;
}

bool ignored(const std::string& gitignore, const std::string& path) {
  mirovan::GitignoreRules rules;
  rules.add("", gitignore);
  return rules.ignores_file(path);
}

// Paths as a scan gives them: non-empty components, no "." or "..", no line breaks or NUL.
bool plain_path(std::string_view path) {
  if (path.empty() || path.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string gitignore(input.substr(0, nul));
  std::vector<std::string> paths;
  if (nul == std::string_view::npos) {
    paths = {".env", ".env.local", "config/.env.production", "a/b/.env.example"};
  } else {
    std::string_view rest = input.substr(nul + 1);
    for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
      paths.emplace_back(rest.substr(0, lf));
      rest.remove_prefix(lf + 1);
    }
    paths.emplace_back(rest);
  }

  for (const auto& p : mirovan::parse_gitignore(gitignore)) {
    check(p.literal_length <= p.text.size(), "the literal part lies inside the pattern", p.text);
    check(p.text.find('\n') == std::string::npos, "a pattern is one line", p.text);
  }
  for (const std::string& path : paths) {
    (void)ignored(gitignore, path);
    (void)mirovan::wildmatch(gitignore.c_str(), path.c_str(), true);
    (void)mirovan::wildmatch(gitignore.c_str(), path.c_str(), false);
    if (!plain_path(path)) continue;

    const std::string base = gitignore + "\n";
    const std::string anchored = "/" + literal(path);
    check(ignored(base + anchored, path), "a last line naming the path ignores it", path);
    const std::size_t slash = path.rfind('/');
    check(ignored(base + literal(path.substr(slash + 1)), path), "a last line naming the file ignores it", path);
    if (slash == std::string::npos) {
      check(!ignored(base + "!" + anchored, path), "a last \"!\" line naming a top file brings it back", path);
    } else {
      const std::string folder = "/" + literal(path.substr(0, path.find('/'))) + "/";
      check(ignored(base + folder + "\n!" + anchored, path), "no \"!\" brings back a file below an ignored folder",
            path);
    }
  }
  return 0;
}
