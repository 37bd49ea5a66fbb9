#include "shared/target_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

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
  const TargetCase cases[] = {
      {" .env.local ", ".env.local", true},
      {"config\\.env.local", "config/.env.local", true},
      {"./.env.staging", "./.env.staging", true},
      {"a/./.env", "a/./.env", true},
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
      {".", "invalid env file name", false},
      {"./", "invalid env file name", false},
      {"config/", naming, false},
      {".envrc", naming, false},
      {".ENV", naming, false},
      {"env", naming, false},
      {".env.local/.", ".env.local/.", true},
      {std::string(".env\0.local", 11), "io error: file name contained an unexpected NUL byte", false},
  };
  for (const TargetCase& c : cases) {
    auto result = validate_target_path(c.input);
    ASSERT_EQ(result.ok(), c.ok) << c.input;
    EXPECT_EQ(result.ok() ? result.value() : app_error_to_string(result.error()), c.expected) << c.input;
  }
  EXPECT_EQ(validate_target_path(std::string("a\0/../.env", 10)).error().kind, ErrorKind::Io);
}

TEST(ResolveTargetPath, JoinsTheValidatedTextOntoTheRoot) {
  testing::TempDir dir;
  EXPECT_EQ(join_target_path("/p/root", "config/.env.local"), "/p/root/config/.env.local");
  auto resolved = resolve_target_path(dir.str(), " config\\.env.local ");
  ASSERT_TRUE(resolved.ok()) << app_error_to_string(resolved.error());
  EXPECT_EQ(resolved->validated, "config/.env.local");
  EXPECT_EQ(resolved->path, dir.str() + "/config/.env.local");
}

TEST(ResolveTargetPath, RefusesAFolderLinkLeadingOutsideTheProject) {
  testing::TempDir dir;
  const std::string root = dir.str() + "/project";
  std::filesystem::create_directories(root + "/real/deeper");
  std::filesystem::create_directories(dir.str() + "/elsewhere");
  std::filesystem::create_directory_symlink(dir.str() + "/elsewhere", root + "/out");
  std::filesystem::create_directory_symlink(root + "/real", root + "/in");

  const std::string outside = "target env file path must stay inside the project";
  EXPECT_EQ(app_error_to_string(resolve_target_path(root, "out/.env").error()), outside);
  // Folders still to be created below the link do not hide where it leads.
  EXPECT_EQ(app_error_to_string(resolve_target_path(root, "out/new/deeper/.env").error()), outside);
  EXPECT_TRUE(resolve_target_path(root, "in/deeper/.env").ok());
  EXPECT_TRUE(resolve_target_path(root, "missing/folder/.env").ok());
  EXPECT_TRUE(resolve_target_path(root, ".env").ok());

  // A root reached through a link is compared in its resolved form.
  std::filesystem::create_directory_symlink(root, dir.str() + "/alias");
  EXPECT_TRUE(resolve_target_path(dir.str() + "/alias", "real/.env").ok());
  EXPECT_EQ(app_error_to_string(resolve_target_path(dir.str() + "/alias", "out/.env").error()), outside);
  // A sibling whose name starts with the root's name is not inside it.
  std::filesystem::create_directories(root + "-other");
  std::filesystem::create_directory_symlink(root + "-other", root + "/sib");
  EXPECT_EQ(app_error_to_string(resolve_target_path(root, "sib/.env").error()), outside);
}

TEST(ResolveTargetPath, RefusesARootWithANulByteOrThatDoesNotExist) {
  testing::TempDir dir;
  EXPECT_EQ(resolve_target_path(std::string("/tmp\0x", 6), ".env").error().kind, ErrorKind::Io);
  EXPECT_EQ(resolve_target_path(dir.str() + "/gone", ".env").error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace mirovan
