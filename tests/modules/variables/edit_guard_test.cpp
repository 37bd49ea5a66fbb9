// The one guarded read before every edit, seen through each command that rewrites a file in
// place: what stands at the file's path decides, the same way for every command, whether the
// edit goes on, and a refused edit changes nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/variables/fixture.hpp"
#include "modules/variables/service.hpp"
#include "shared/hash.hpp"

namespace mirovan {
namespace {

using testing::Edit;
using testing::EditFixture;
using testing::edits;

// Keys A, B and C on lines 1 to 3, then a comment that makes the file `size` bytes long.
std::string file_of_size(std::size_t size) {
  const std::string head = "A=1\nB=2\nC=3\n# ";
  return head + std::string(size - head.size() - 1, 'x') + "\n";
}

constexpr const char* kGone = "io error: No such file or directory (os error 2)";
constexpr const char* kNotUtf8 = "io error: stream did not contain valid UTF-8";

struct Situation {
  const char* name;
  std::string content;                // stored with its hash
  void (*change)(EditFixture& fx);    // what happens on disk after that
  std::vector<std::string> outcomes;  // per edit, in the order of edits()
};

TEST(EditGuard, EveryEditMeetsTheSameGuardAndARefusalChangesNothing) {
  const std::string too_large = kTooLargeMessage;
  const Situation situations[] = {
      // The limit holds for what is written: an edit that grows a file past it is refused.
      {"at the write limit", file_of_size(kWriteLimitBytes), nullptr, {"ok", too_large, "ok", "ok", "ok", too_large}},
      {"under it by the line added", file_of_size(kWriteLimitBytes - 4), nullptr, {"ok", "ok", "ok", "ok", "ok", "ok"}},
      // Past it only what would grow the file is refused: a file can always be brought back under.
      {"one byte above it",
       file_of_size(kWriteLimitBytes + 1),
       nullptr,
       {"ok", too_large, "ok", "ok", "ok", too_large}},
      // What a scan does not read is not edited either.
      {"past what a scan reads",
       file_of_size(std::size_t{8} << 20 | 1),
       nullptr,
       {too_large, too_large, too_large, too_large, too_large, too_large}},
      {"not UTF-8",
       "A=1\nB=\xff\nC=3\n",
       nullptr,
       {kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8, "target env file contains non-UTF-8 content"}},
      // An add makes the file anew; a delete has no line to drop and leaves the disk alone.
      {"gone",
       "A=1\nB=2\nC=3\n",
       [](EditFixture& fx) { std::filesystem::remove(fx.path(".env")); },
       {kGone, "ok", "ok", kGone, kGone, kGone}},
      {"a pipe in its place", "A=1\nB=2\nC=3\n",
       [](EditFixture& fx) {
         std::filesystem::remove(fx.path(".env"));
         ASSERT_EQ(::mkfifo(fx.path(".env").c_str(), 0600), 0);
       },
       std::vector<std::string>(6, "io error: not a regular file")},
  };
  for (const Situation& situation : situations) {
    for (std::size_t k = 0; k < edits().size(); ++k) {
      const Edit& edit = edits()[k];
      SCOPED_TRACE(std::string(situation.name) + ": " + edit.name);
      EditFixture fx;
      const std::string file = fx.add_file(".env", situation.content);
      if (situation.change != nullptr) situation.change(fx);
      const std::string rows = fx.entry_lines(file);
      const std::string outcome = edit.run(fx, file);
      EXPECT_EQ(outcome, situation.outcomes[k]);
      if (outcome == "ok") continue;
      if (situation.change == nullptr) {
        EXPECT_EQ(fx.read(".env"), situation.content);
      }
      EXPECT_EQ(fx.stored_hash(file), sha256_hex(situation.content));
      EXPECT_EQ(fx.entry_lines(file), rows);
      EXPECT_EQ(fx.snapshot_reasons(), "");
    }
  }
}

}  // namespace
}  // namespace mirovan
