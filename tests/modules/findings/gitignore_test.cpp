#include "modules/findings/gitignore.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::TempDir;

struct CoverCase {
  const char* gitignore;
  const char* path;
  bool covered;
};

TEST(Gitignore, SimplePatternTable) {
  const CoverCase cases[] = {
      {".env", ".env", true},
      {".env", "apps/web/.env", true},
      {".env", ".env.local", false},
      {".env*", ".env", true},
      {".env*", "apps/.env.production.local", true},
      {".env.*", ".env", false},
      {".env.*", ".env.local", true},
      {".env.*", "apps/.env.example", true},
      {"*.local", ".env.local", true},
      {"*.local", "apps/.env.production.local", true},
      {"*.local", ".env", false},
      {"*", ".env", true},
      {"*", "a/b/.env.x", true},
      {"apps/web/.env", "apps/web/.env", true},
      {"apps/web/.env", "apps/.env", false},
      {"apps*", "apps/web/.env", true},
      {"*web/.env", "apps/web/.env", true},
      {"/.env", ".env", false},
      {"*.env*", ".env", false},
      {"*.env*", ".env.local", false},
      {"!.env", ".env", false},
      {"# .env", ".env", false},
      {"#.env", ".env", false},
      {".ENV", ".env", false},
      {"  .env  ", ".env", true},
      {"\\.env", ".env", false},
      {"\\.env", "a/\\.env", true},
      {".env?", ".env1", false},
      {".env/", ".env", false},
      {"", ".env", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gitignore_covers(parse_gitignore(c.gitignore), c.path), c.covered)
        << "pattern [" << c.gitignore << "] path " << c.path;
  }
}

TEST(Gitignore, CrlfLineEndsWorkLikeLf) {
  for (const char* text : {"node_modules\n.env\n*.local\n", "node_modules\r\n.env\r\n*.local\r\n"}) {
    const auto patterns = parse_gitignore(text);
    EXPECT_TRUE(gitignore_covers(patterns, ".env"));
    EXPECT_TRUE(gitignore_covers(patterns, "apps/.env.local"));
    EXPECT_FALSE(gitignore_covers(patterns, ".env.example"));
  }
}

TEST(Gitignore, ALaterNegationUncoversAndAnEvenLaterPatternCoversAgain) {
  const auto patterns = parse_gitignore(".env*\n!.env.example\n");
  EXPECT_TRUE(gitignore_covers(patterns, ".env"));
  EXPECT_TRUE(gitignore_covers(patterns, "apps/.env.local"));
  EXPECT_FALSE(gitignore_covers(patterns, ".env.example"));
  EXPECT_FALSE(gitignore_covers(patterns, "apps/.env.example"));

  const auto again = parse_gitignore(".env*\r\n!*.example\r\napps/.env.example\r\n");
  EXPECT_FALSE(gitignore_covers(again, ".env.example"));
  EXPECT_TRUE(gitignore_covers(again, "apps/.env.example"));

  // A negation before the pattern it would undo changes nothing.
  EXPECT_TRUE(gitignore_covers(parse_gitignore("!.env\n.env\n"), ".env"));
}

TEST(Gitignore, ReadsOnlyASmallRegularUtf8File) {
  TempDir dir;
  EXPECT_EQ(read_root_gitignore(dir.str()), "");

  dir.write(".gitignore", ".env\n");
  EXPECT_EQ(read_root_gitignore(dir.str()), ".env\n");
  EXPECT_EQ(read_root_gitignore(dir.str() + "/"), ".env\n");

  dir.write(".gitignore", "\xff.env\n");
  EXPECT_EQ(read_root_gitignore(dir.str()), "");

  dir.write(".gitignore", std::string(1024 * 1024, '#'));
  EXPECT_EQ(read_root_gitignore(dir.str()).size(), 1024u * 1024u);
  dir.write(".gitignore", std::string(1024 * 1024 + 1, '#'));
  EXPECT_EQ(read_root_gitignore(dir.str()), "");
}

TEST(Gitignore, AFifoOrFolderNamedGitignoreCountsAsEmptyWithoutBlocking) {
  TempDir fifo_dir;
  ASSERT_EQ(::mkfifo((fifo_dir.path() / ".gitignore").c_str(), 0600), 0);
  EXPECT_EQ(read_root_gitignore(fifo_dir.str()), "");

  TempDir folder_dir;
  std::filesystem::create_directory(folder_dir.path() / ".gitignore");
  EXPECT_EQ(read_root_gitignore(folder_dir.str()), "");
}

}  // namespace
}  // namespace mirovan
