#include "shared/entry_value.hpp"

#include "shared/crypto.hpp"

namespace mirovan {

Result<std::string> load_entry_value(Db& db, std::string_view key, std::string_view entry_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT ef.project_id, ef.id, ee.key_name, ee.value_nonce, "
                                      "ee.value_ciphertext, ee.value_tag FROM env_entries ee JOIN env_files ef ON "
                                      "ef.id = ee.env_file_id WHERE ee.id = ?1"));
  MV_TRY(stmt.bind(entry_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::no_rows();
  MV_TRY_ASSIGN(std::string project_id, stmt.text(0));
  MV_TRY_ASSIGN(std::string env_file_id, stmt.text(1));
  MV_TRY_ASSIGN(std::string key_name, stmt.text(2));
  MV_TRY_ASSIGN(std::string nonce, stmt.text(3));
  MV_TRY_ASSIGN(std::string ciphertext, stmt.text(4));
  MV_TRY_ASSIGN(std::string tag, stmt.text(5));
  return decrypt_entry_value(key, project_id, env_file_id, key_name, nonce, ciphertext, tag);
}

}  // namespace mirovan
