// Editing a project imported and rescanned by the real scanner.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "modules/projects/commands.hpp"
#include "modules/projects/import.hpp"
#include "modules/variables/commands.hpp"
#include "modules/workspace/database.hpp"
#include "support/replies.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

TEST(EditingRoundTrip, UpdatedValuesReadBackUnchangedAfterARescanAndTheNextEditPassesTheGuard) {
  testing::TempDir dir;
  dir.write("project/.env", "# app\r\nNAME=old\r\nOTHER=1\r\n");
  AppState state(open_database(dir.str() + "/mirovan.sqlite3").value());
  const std::string key(32, 'k');
  state.key = SecretBytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  const std::string root = std::filesystem::canonical(dir.path() / "project").string();
  const testing::ProjectDetail imported = [&] {
    std::lock_guard lock(state.db_lock);
    return testing::read_detail(initial_import(state.db, key, root).value());
  }();
  ASSERT_EQ(imported.env_files.size(), 1u);
  const testing::EnvFileDetail& file = imported.env_files[0];
  std::string name_id;
  for (const auto& entry : file.entries) {
    if (entry.key_name == "NAME") name_id = entry.id;
  }
  ASSERT_FALSE(name_id.empty());

  for (std::string value : {"a #b", "  padded  ", "it's", "say \"hi\" #now", "x=y"}) {
    ASSERT_TRUE(update_env_value(state, {name_id, value}).ok()) << value;
    auto rescan = rescan_project(state, imported.project.id);
    ASSERT_TRUE(rescan.ok()) << app_error_to_string(rescan.error());
    EXPECT_EQ(reveal_env_value(state, name_id).value(), value) << dir.read("project/.env");
  }
  auto added = testing::detail_of(add_env_entry(state, {file.id, "ADDED", " spaced"}));
  ASSERT_TRUE(added.ok()) << app_error_to_string(added.error());
  ASSERT_TRUE(rescan_project(state, imported.project.id).ok());
  for (const auto& entry : added->env_files[0].entries) {
    if (entry.key_name == "ADDED") {
      EXPECT_EQ(reveal_env_value(state, entry.id).value(), " spaced");
    }
  }
  // The last value needs no quotes but keeps those its line had.
  EXPECT_EQ(dir.read("project/.env"), "# app\r\nNAME='x=y'\r\nOTHER=1\r\nADDED=\" spaced\"\r\n");
}

}  // namespace
}  // namespace mirovan
