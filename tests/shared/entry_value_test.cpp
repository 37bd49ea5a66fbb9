/*
 * Seals a value with encrypt_record, stores it as an entry row and reads it back through
 * load_entry_value: as stored, under an unknown id, and after its row has moved. The successful
 * read has to come before the move.
 */
#include "shared/entry_value.hpp"

#include <gtest/gtest.h>

#include "modules/workspace/database.hpp"
#include "shared/crypto.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

TEST(LoadEntryValue, OpensAStoredValueAndRefusesUnknownIdsAndMovedEntries) {
  testing::TempDir dir;
  Db db = open_database(dir.str() + "/mirovan.sqlite3").value();
  const std::string key(32, 'k');
  // "p1", "f1" and "API_KEY" must match the rows inserted below, or the first load fails.
  auto sealed = encrypt_record(key, "s3cret", entry_aad("p1", "f1", "API_KEY")).value();
  // f2 starts without entries and gives e1 a file to move to.
  ASSERT_TRUE(db.exec("INSERT INTO projects VALUES ('p1','P','/r','t','t',NULL);"
                      "INSERT INTO env_files VALUES ('f1','p1','.env','development','',1,NULL,'t','t');"
                      "INSERT INTO env_files VALUES ('f2','p1','.env.local','local','',1,NULL,'t','t');")
                  .ok());
  ASSERT_TRUE(execute(db, "INSERT INTO env_entries VALUES ('e1','f1','API_KEY',?1,?2,?3,1,1,0,0,1,NULL,'t')",
                      sealed.ciphertext, sealed.nonce, sealed.tag)
                  .ok());

  EXPECT_EQ(load_entry_value(db, key, "e1").value(), "s3cret");

  auto unknown = load_entry_value(db, key, "nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(app_error_to_string(unknown.error()), "database error: Query returned no rows");

  // A value moved to another file no longer opens: its associated data names its place.
  ASSERT_TRUE(db.exec("UPDATE env_entries SET env_file_id = 'f2'").ok());
  // Key and sealed bytes are unchanged; only f2 in place of f1 makes opening fail.
  EXPECT_EQ(load_entry_value(db, key, "e1").error().kind, ErrorKind::Crypto);
}

}  // namespace
}  // namespace mirovan
