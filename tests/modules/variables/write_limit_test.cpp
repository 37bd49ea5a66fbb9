// The size limit holds for the text an edit would write: growing a file past it is refused before
// anything is sealed or written, bringing a file back under it is always allowed, and a request
// far too large is refused before the database is waited for.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "modules/variables/commands.hpp"
#include "modules/variables/fixture.hpp"
#include "modules/variables/service.hpp"
#include "shared/hash.hpp"

namespace mirovan {
namespace {

using testing::EditFixture;
using testing::outcome;

constexpr std::size_t kLimit = std::size_t{1} << 20;
const std::string kLimitText = "env file is too large to write safely; limit is 1 MB";

// Everything an edit may change, to see that a refused one changed nothing.
struct Stored {
  std::string text;
  std::string hash;
  std::string lines;
  std::string snapshots;
  std::int64_t entries = 0;
  bool operator==(const Stored&) const = default;
};

Stored stored(EditFixture& fx, const std::string& file) {
  return {fx.read(".env"), fx.stored_hash(file), fx.entry_lines(file), fx.snapshot_reasons(),
          fx.count("SELECT COUNT(*) FROM env_entries")};
}

// A second connection to the same database holding its write lock, as another process would.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteLockHolder() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(WriteLimit, AValueThatWouldGrowTheFilePastTheLimitIsRefusedAndChangesNothing) {
  EditFixture fx;
  const std::string file = fx.add_file(".env", "A=1\nB=2\n");
  // "A=1\n" + "B=" + value + "\n": the largest value that keeps the file at the limit.
  const std::size_t largest = kLimit - 7;
  const Stored before = stored(fx, file);

  EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "B"), std::string(largest + 1, 'x')})), kLimitText);
  EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "B"), std::string(1'100'000, 'x')})), kLimitText);
  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "C", std::string(1'100'000, 'x')})), kLimitText);
  EXPECT_TRUE(stored(fx, file) == before);
  EXPECT_EQ(fx.stored_value(fx.entry_id(file, "B")), "2");

  EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "B"), std::string(largest, 'x')})), "ok");
  EXPECT_EQ(fx.read(".env").size(), kLimit);
  EXPECT_EQ(fx.stored_value(fx.entry_id(file, "B")), std::string(largest, 'x'));
  // At the limit, nothing more fits, but every edit that does not grow the file is taken.
  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "C", ""})), kLimitText);
  EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "A"), "12"})), kLimitText);
  EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "A"), "9"})), "ok");
  EXPECT_EQ(fx.read(".env").size(), kLimit);
}

TEST(WriteLimit, AFileOverTheLimitCanAlwaysBeBroughtBackUnderIt) {
  EditFixture fx;
  const std::string big(kLimit + 100, 'v');
  const std::string file = fx.add_file(".env", "A=1\nBIG=" + big + "\nC=3\n");
  const Stored before = stored(fx, file);

  // Growing it further is refused...
  EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "A"), "12"})), kLimitText);
  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "D", "4"})), kLimitText);
  EXPECT_TRUE(stored(fx, file) == before);

  // ...shrinking it is not, whether or not it ends under the limit.
  EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "BIG"), big.substr(10)})), "ok");
  EXPECT_EQ(fx.read(".env"), "A=1\nBIG=" + big.substr(10) + "\nC=3\n");
  EXPECT_EQ(outcome(delete_env_entry(fx.state(), {fx.entry_id(file, "BIG")})), "ok");
  EXPECT_EQ(fx.read(".env"), "A=1\nC=3\n");
  EXPECT_EQ(fx.stored_hash(file), sha256_hex("A=1\nC=3\n"));
  EXPECT_EQ(fx.entry_lines(file), "A:1 C:2");
  EXPECT_EQ(fx.snapshot_reasons(), "Value updated,Entry deleted");
}

TEST(WriteLimit, KeyNamesAreBounded) {
  EditFixture fx;
  const std::string file = fx.add_file(".env", "A=1\n");
  const std::string longest = "K" + std::string(kMaxKeyBytes - 1, '_');
  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, longest + "X", "v"})),
            "env key names are limited to 256 characters");
  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "K" + std::string(2'000'000, 'K'), "v"})),
            "env key names are limited to 256 characters");
  EXPECT_EQ(fx.read(".env"), "A=1\n");
  EXPECT_EQ(fx.snapshot_reasons(), "");

  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, longest, "v"})), "ok");
  EXPECT_EQ(fx.read(".env"), "A=1\n" + longest + "=v\n");
}

// While another process holds the database, a request that can never be written is answered at
// once with its own refusal, not after waiting for the lock: nothing of it is sealed or held.
TEST(WriteLimit, ARequestTooLargeToEverBeWrittenIsRefusedWithoutWaitingForTheDatabase) {
  EditFixture fx;
  const std::string file = fx.add_file(".env", "A=1\nB=2\n");
  const std::string entry = fx.entry_id(file, "B");
  const Stored before = stored(fx, file);
  {
    WriteLockHolder holder(fx.database_path());
    EXPECT_EQ(outcome(update_env_value(fx.state(), {entry, std::string(60'000'000, 'x')})), kLimitText);
    EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "C", std::string(2'000'000, 'x')})), kLimitText);
    EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, std::string(2'000'000, 'K'), "v"})),
              "env key names are limited to 256 characters");
  }
  EXPECT_TRUE(stored(fx, file) == before);
  EXPECT_EQ(fx.stored_value(entry), "2");
}

}  // namespace
}  // namespace mirovan
