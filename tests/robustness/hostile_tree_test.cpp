// Import and rescan of a project tree built to hurt a walker: 10,000 nested folders, a folder
// cycle through a link, 100,000 files in one folder, a name that is not UTF-8, a ".env" FIFO and
// a ".gitignore" linked to /dev/zero. Both finish, find exactly the real env files, and stay
// within a bounded memory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ipc_session.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::IpcSession;
using testing::TempDir;

constexpr int kDepth = 10'000;
constexpr int kManyFiles = 100'000;
// Besides the scan, the driver holds its libraries, SQLite's cache and the Argon2id work area;
// AddressSanitizer adds its shadow memory and quarantine.
constexpr long kMemoryBoundKiB = testing::kUnderAddressSanitizer ? 1024 * 1024 : 256 * 1024;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Paths deeper than PATH_MAX: built bottom-up and torn down top-down with renames of short paths.
void make_deep_chain(const fs::path& parent, int depth) {
  const fs::path work = parent / "chain";
  fs::create_directory(work);
  write_file(work / ".env", "DEEP=1\n");
  for (int i = 1; i < depth; ++i) {
    fs::create_directory(parent / "next");
    fs::rename(work, parent / "next" / "d");
    fs::rename(parent / "next", work);
  }
  fs::rename(work, parent / "d");
}

void remove_deep_chain(const fs::path& parent) {
  const fs::path top = parent / "d";
  while (fs::exists(top / "d")) {
    fs::rename(top / "d", parent / "lower");
    fs::remove_all(top);
    fs::rename(parent / "lower", top);
  }
  fs::remove_all(top);
}

std::vector<std::string> live_files(const json& detail) {
  std::vector<std::string> files;
  for (const json& f : detail["env_files"]) {
    if (f["exists_on_disk"].get<bool>()) files.push_back(f["relative_path"]);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(HostileTree, ImportAndRescanFinishWithTheRealEnvFilesInBoundedMemory) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path root = tmp.path() / "app";
  fs::create_directories(home);
  fs::create_directories(root);
  write_file(root / ".env", "TOP=1\n");
  make_deep_chain(root, kDepth);
  fs::create_directories(root / "loop");
  fs::create_directory_symlink(root, root / "loop" / "back");
  fs::create_directories(root / "many");
  for (int i = 0; i < kManyFiles; ++i) write_file(root / "many" / ("f" + std::to_string(i)), "");
  write_file(root / "many" / ".env.many", "MANY=1\n");
  fs::create_directories(root / "caf\xE9");
  write_file(root / "caf\xE9" / ".env", "CAFE=1\n");
  fs::create_directories(root / "pipe");
  ASSERT_EQ(::mkfifo((root / "pipe" / ".env").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / ".gitignore");

  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "d/";
  std::vector<std::string> expected = {".env", deep + ".env", "caf\xEF\xBF\xBD/.env", "many/.env.many"};
  std::sort(expected.begin(), expected.end());

  {
    IpcSession session(home.string());
    const json imported = session.call(
        "create_workspace_and_import",
        {{"request",
          {{"passphrase", "pw"}, {"trust_device", false}, {"target", {{"path", root.string()}, {"kind", "folder"}}}}}});
    ASSERT_TRUE(imported.is_object());
    EXPECT_EQ(live_files(imported["detail"]), expected);
    const std::string project_id = imported["detail"]["project"]["id"];

    const json rescan = session.call("rescan_project", {{"projectId", project_id}});
    ASSERT_TRUE(rescan.is_object());
    EXPECT_TRUE(rescan["added"].empty() && rescan["modified"].empty() && rescan["removed"].empty()) << rescan.dump();
    EXPECT_EQ(rescan["unchanged"].size(), expected.size());
    const long peak = static_cast<long>(session.peak_rss_bytes() / 1024);
    session.finish();
    RecordProperty("driver_peak_rss_kib", static_cast<int>(peak));
    EXPECT_LT(peak, kMemoryBoundKiB);
  }
  remove_deep_chain(root);
}

}  // namespace
}  // namespace mirovan
