/*
 * One table drives validate_target_path: a row holds the raw input, whether it is accepted, and
 * either the validated text or the error's display text. A single loop runs the rows, and a last
 * check looks at the kind of the error rather than its words.
 */
#include "shared/target_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirovan {
namespace {

struct TargetCase {
  std::string input;
  std::string expected;  // the validated text, or the error's display text
  bool ok;
};

TEST(ValidateTargetPath, AcceptsEnvFileNamesInsideTheProjectAndRefusesEverythingElse) {
  const std::string outside = "target env file path must stay inside the project";
  const std::string naming = "target file must be named .env, .env.example, or .env.<mode>";
  const std::string dot = "target env file path must not contain a \".\" component";
  // Rows with two faults fix which one is reported: "./a/../.env" has a "." before its "..", yet
  // the ".." message is expected. Accepted text is trimmed and has its backslashes turned into
  // slashes, but the doubled slash in "a//b" stays.
  const TargetCase cases[] = {
      {" .env.local ", ".env.local", true},
      {"config\\.env.local", "config/.env.local", true},
      {"./.env.staging", dot, false},
      {"a/./.env", dot, false},
      {"a\\.\\.env", dot, false},
      {"a//b/.env.production", "a//b/.env.production", true},
      {".env.", ".env.", true},
      {".env", ".env", true},
      {"\t\u00a0.env.example\u3000", ".env.example", true},
      {"", "target env file path is required", false},
      {" \u2003 ", "target env file path is required", false},
      {"/tmp/.env", "target env file path must be relative to the project", false},
      {"\\tmp\\.env", "target env file path must be relative to the project", false},
      {"../.env", outside, false},
      {"a/../.env", outside, false},
      {"a\\..\\.env", outside, false},
      {".env/..", outside, false},
      {"./a/../.env", outside, false},
      {".", dot, false},
      {"./", dot, false},
      {"config/", naming, false},
      {".envrc", naming, false},
      {".ENV", naming, false},
      {"env", naming, false},
      {".env.local/.", dot, false},
      {std::string(".env\0.local", 11), "io error: file name contained an unexpected NUL byte", false},
  };
  for (const TargetCase& c : cases) {
    auto result = validate_target_path(c.input);
    ASSERT_EQ(result.ok(), c.ok) << c.input;
    EXPECT_EQ(result.ok() ? result.value() : app_error_to_string(result.error()), c.expected) << c.input;
  }
  // The explicit length 10 keeps the bytes after the NUL; without it the string would end at "a"
  // and the ".." would be lost.
  EXPECT_EQ(validate_target_path(std::string("a\0/../.env", 10)).error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace mirovan
