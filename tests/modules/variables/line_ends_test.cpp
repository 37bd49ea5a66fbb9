// What every editing command does to a file's line ends: LF files stay LF, CRLF files stay CRLF
// (a last line without an end gets the file's own), a mixed file keeps each untouched line's end,
// and a file with lines ended by a bare CR is refused by every command with nothing changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/variables/commands.hpp"
#include "modules/variables/fixture.hpp"
#include "modules/variables/line_ends.hpp"
#include "shared/hash.hpp"
#include "platform/git_runner.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::Edit;
using testing::EditFixture;
using testing::edits;
using testing::outcome;

// A text with its line ends spelled out, for messages.
std::string shown(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

struct FileCase {
  const char* name;
  std::string content;
  std::vector<std::string> expected;  // per edit, in the order of edits(); empty: refused
};

TEST(LineEnds, EveryEditKeepsTheFilesLineEndsAndNeverMergesLines) {
  const FileCase files[] = {
      {"LF",
       "A=1\nB=2\nC=3\n",
       {"A=1\nB=x\nC=3\n", "A=1\nB=2\nC=3\nD=4\n", "A=1\nC=3\n", "C=3\nA=1\nB=2\n", "A=1\nB=2\nC=3\n",
        "A=1\nB=2\nC=3\nD=\n"}},
      {"CRLF",
       "A=1\r\nB=2\r\nC=3\r\n",
       {"A=1\r\nB=x\r\nC=3\r\n", "A=1\r\nB=2\r\nC=3\r\nD=4\r\n", "A=1\r\nC=3\r\n", "C=3\r\nA=1\r\nB=2\r\n",
        "A=1\r\nB=2\r\nC=3\r\n", "A=1\r\nB=2\r\nC=3\r\nD=\r\n"}},
      {"CRLF, no final line end",
       "A=1\r\nB=2\r\nC=3",
       {"A=1\r\nB=x\r\nC=3\r\n", "A=1\r\nB=2\r\nC=3\r\nD=4\r\n", "A=1\r\nC=3\r\n", "C=3\r\nA=1\r\nB=2\r\n",
        "A=1\r\nB=2\r\nC=3\r\n", "A=1\r\nB=2\r\nC=3\r\nD=\r\n"}},
      {"mixed, mostly CRLF",
       "A=1\r\nB=2\nC=3\r\n",
       {"A=1\r\nB=x\nC=3\r\n", "A=1\r\nB=2\nC=3\r\nD=4\r\n", "A=1\r\nC=3\r\n", "C=3\r\nA=1\r\nB=2\n",
        "A=1\r\nB=2\nC=3\r\n", "A=1\r\nB=2\nC=3\r\nD=\r\n"}},
      {"mixed, mostly LF",
       "A=1\nB=2\r\nC=3\n",
       {"A=1\nB=x\r\nC=3\n", "A=1\nB=2\r\nC=3\nD=4\n", "A=1\nC=3\n", "C=3\nA=1\nB=2\r\n", "A=1\nB=2\r\nC=3\n",
        "A=1\nB=2\r\nC=3\nD=\n"}},
  };
  for (const FileCase& file_case : files) {
    for (std::size_t k = 0; k < edits().size(); ++k) {
      const Edit& edit = edits()[k];
      SCOPED_TRACE(std::string(file_case.name) + ": " + edit.name);
      EditFixture fx;
      const std::string file = fx.add_file(".env", file_case.content);
      ASSERT_EQ(edit.run(fx, file), "ok");
      EXPECT_EQ(fx.read(".env"), file_case.expected[k]);
      EXPECT_EQ(fx.stored_hash(file), sha256_hex(file_case.expected[k]));
    }
  }
}

TEST(LineEnds, AFileWhoseLinesEndInABareCarriageReturnIsRefusedByEveryEdit) {
  // The parser reads each of these as fewer lines than a reader sees: an edit of one would drop
  // or move the lines hidden behind its carriage returns.
  for (const std::string content : {"A=1\rB=2\rC=3\r", "A=1\nB=2\rC=3\n", "A=1\r\nB=2\r\rC=3\r\n"}) {
    for (const Edit& edit : edits()) {
      SCOPED_TRACE(shown(content) + ": " + edit.name);
      EditFixture fx;
      const std::string file = fx.add_file(".env", content);
      // The rows a scan would make of it, plus the keys the edits name.
      // Stored after the others, so that the rows read A, B, C and moving C first is a move.
      std::int64_t line = 10;
      for (const char* key : {"B", "C"}) {
        if (fx.count("SELECT count(*) FROM env_entries WHERE key_name = '" + std::string(key) + "'") == 0) {
          fx.add_entry(file, key, "v", ++line);
        }
      }
      const std::string rows = fx.entry_lines(file);
      EXPECT_EQ(edit.run(fx, file), kBareCarriageReturnMessage);
      EXPECT_EQ(fx.read(".env"), content);
      EXPECT_EQ(fx.stored_hash(file), sha256_hex(content));
      EXPECT_EQ(fx.entry_lines(file), rows);
      EXPECT_EQ(fx.snapshot_reasons(), "");
    }
  }
}

// git is the authority on what changed in a file: an edit of one line of a CRLF file changes that
// line alone, not every line's end.
TEST(LineEnds, GitSeesOnlyTheEditedLinesChangeInACrlfFile) {
  EditFixture fx;
  const std::string file = fx.add_file(".env", "# app\r\nA=1\r\nB=2\r\nC=3\r\n");
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "core.autocrlf=false", "-c", "user.name=t", "-c", "user.email=t@example.com"});
    const GitRun run = run_git(fx.root(), args);
    return run.outcome == GitRun::Outcome::Exited ? run.exit_status : -1;
  };
  ASSERT_EQ(git({"init", "-q"}), 0);
  ASSERT_EQ(git({"add", ".env"}), 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "start"}), 0);

  ASSERT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "B"), "changed"})), "ok");
  ASSERT_EQ(outcome(add_env_entry(fx.state(), {file, "D", "4"})), "ok");

  testing::TempDir out;
  const std::string numstat = out.str() + "/numstat";
  ASSERT_EQ(git({"diff", "--numstat", "--output=" + numstat, "--", ".env"}), 0);
  EXPECT_EQ(out.read("numstat"), "2\t1\t.env\n");  // B's line replaced, D's line added
}

}  // namespace
}  // namespace mirovan
