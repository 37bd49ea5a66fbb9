#include "shared/sqlite.hpp"

#include <gtest/gtest.h>

#include <new>

#include "modules/workspace/database.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

// A body that asks for more memory than there is (a hostile file or argument) must not leave
// the one connection inside a transaction, nor skip the command's disk repair.
TEST(TransactionFrame, AFailedAllocationInTheBodyRollsBackRepairsAndAnswersAnError) {
  testing::TempDir dir;
  Db db = open_database(dir.str() + "/mirovan.sqlite3").value();
  bool repaired = false;
  Status status = with_transaction(
      db,
      [&]() -> Status {
        MV_TRY(db.exec("INSERT INTO projects VALUES ('p', 'p', '/p', 't', 't', NULL)"));
        throw std::bad_alloc();
      },
      [&] { repaired = true; });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(app_error_to_string(status.error()), "io error: Cannot allocate memory (os error 12)");
  EXPECT_TRUE(repaired);
  EXPECT_FALSE(db.in_transaction());
  Stmt count = db.prepare("SELECT count(*) FROM projects").value();
  ASSERT_TRUE(count.step().value());
  EXPECT_EQ(count.integer(0).value(), 0);
  EXPECT_TRUE(with_transaction(db, [&] { return db.exec("SELECT 1"); }).ok());
}

}  // namespace
}  // namespace mirovan
