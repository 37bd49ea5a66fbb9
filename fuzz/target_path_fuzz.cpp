// Target-path validation on any bytes: an accepted path is relative, holds no NUL byte, no
// backslash and no "." or ".." component, names an env file in its last component, is the input
// trimmed with backslashes turned into slashes, and is accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "shared/target_path.hpp"
#include "shared/text.hpp"

namespace {

using mirovan::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto validated = mirovan::validate_target_path(text);
  if (!validated.ok()) {
    const auto kind = validated.error().kind;
    check(kind == mirovan::ErrorKind::Message || kind == mirovan::ErrorKind::Io, "a refusal is a message or Io");
    check(kind != mirovan::ErrorKind::Io || text.find('\0') != std::string_view::npos, "Io only for a NUL byte");
    return 0;
  }
  const std::string& path = validated.value();
  check(!path.empty() && path.front() != '/', "an accepted path is relative", path);
  check(path.find('\0') == std::string::npos && path.find('\\') == std::string::npos, "no NUL, no backslash", path);

  std::string expected(mirovan::trim(text));
  for (char& c : expected) {
    if (c == '\\') c = '/';
  }
  check(path == expected, "the accepted text is the input trimmed with slashes", path);

  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    check(component != ".." && component != ".", "no component leaves or repeats a folder", path);
    if (!component.empty()) last = component;
  }
  check(last == ".env" || last.starts_with(".env."), "the last component names an env file", path);

  auto again = mirovan::validate_target_path(path);
  check(again.ok() && again.value() == path, "an accepted path is accepted again unchanged", path);
  return 0;
}
