/*
 * Checks the folder scan against real trees built in temporary folders: which env files it finds,
 * in what order, what it records for each, and which problems it reports on an entry instead of
 * failing. Small helpers run a scan and reduce its result to sorted or plain lists that a test
 * compares whole. Faults in opening folders are injected through a callback, while links, pipes
 * and file permissions are made for real, so the tests need a POSIX system and a case-sensitive
 * file system. The last test covers the naming of environments from paths alone, without touching
 * the disk.
 */
#include "modules/scanner/scanner.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "shared/hash.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Returns the paths in the order the scan gave them, so callers can check the order too. A failed
// scan is reported here and gives an empty list; the streamed error text is evaluated only on
// failure, so `error()` is not called on a good result.
std::vector<std::string> scanned_paths(const std::string& root) {
  auto files = scan_project_folder(root);
  EXPECT_TRUE(files.ok()) << app_error_to_string(files.error());
  std::vector<std::string> paths;
  if (files.ok()) {
    for (const auto& file : files->files) paths.push_back(file.relative_path);
  }
  return paths;
}

// `file` is relative to the scanned root, with `/` between folders.
struct FoundCase {
  std::string file;
  bool found;
};

// All cases are written into one tree and scanned once, so a case can also show that its
// neighbours do not affect it. `root_name` sets the name of the scanned folder itself.
void expect_found(const std::string& root_name, const std::vector<FoundCase>& cases) {
  TempDir dir;
  const fs::path root = dir.path() / root_name;
  fs::create_directories(root);
  for (const auto& c : cases) dir.write(root_name + "/" + c.file, "K=v\n");
  const std::vector<std::string> paths = scanned_paths(root.string());
  for (const auto& c : cases) {
    const bool found = std::find(paths.begin(), paths.end(), c.file) != paths.end();
    EXPECT_EQ(found, c.found) << c.file;
  }
}

// The root is itself called `build` and is still scanned, while `build/.env` below it is pruned.
// Names match whole and by case: `distx`, `my-build` and `Node_modules` are walked.
TEST(ScanProjectFolder, SkippedFolderNamesArePrunedBelowTheRootOnly) {
  expect_found("build", {
                            {".env", true},
                            {"node_modules/.env", false},
                            {"a/b/node_modules/.env", false},
                            {"a/b/node_modules/pkg/.env", false},
                            {"Node_modules/.env", true},
                            {"vendor/x/.env", false},
                            {"dist/.env", false},
                            {"build/.env", false},
                            {".git/.env", false},
                            {".next/.env", false},
                            {".nuxt/.env", false},
                            {"distx/.env", true},
                            {"my-build/.env", true},
                            {".github/.env", true},
                            {"apps/web/.env.local", true},
                        });
}

// After `.env` the name must end or go on with a dot. So `.env.` passes with nothing after the
// dot, while `.envrc` and `.env-local` do not, and case counts in file names as well.
TEST(ScanProjectFolder, KeepsOnlyEnvFileNames) {
  expect_found("project", {
                              {".env", true},
                              {".env.local", true},
                              {".env.production.local", true},
                              {".env.example", true},
                              {".env.", true},
                              {".envrc", false},
                              {"env", false},
                              {".ENV", false},
                              {"x.env", false},
                              {".env-local", false},
                              {"sub/.Env.local", false},
                          });
}

// `.env.d` shows both sides of a folder named like an env file: it is set aside as an entry, and
// the `.env` inside it is still found.
TEST(ScanProjectFolder, LinksAndFifosArePassedOver) {
  TempDir dir;
  dir.write("outside/.env", "A=1\n");
  dir.write("outside/deep/.env.local", "B=1\n");
  fs::create_directories(dir.path() / "root");
  fs::create_symlink(dir.path() / "outside/.env", dir.path() / "root/.env");
  // If this link were followed, `linked/.env` and `linked/deep/.env.local` would turn up in the
  // paths below.
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root/linked");
  // The target does not exist, yet the entry is expected with the link message: the link itself is
  // judged, not what it points to.
  fs::create_symlink(dir.path() / "missing", dir.path() / "root/.env.dangling");
  // A plain open of a pipe for reading waits for a writer, so a scan that opened this one would
  // hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "root/.env.fifo").c_str(), 0600), 0);
  dir.write("root/real/.env", "C=1\n");
  dir.write("root/.env.d/.env", "D=1\n");

  EXPECT_EQ(scanned_paths((dir.path() / "root").string()), (std::vector<std::string>{".env.d/.env", "real/.env"}));
  // Each entry named like an env file is set aside, unread, with what it is; a folder is still walked.
  auto scan = scan_project_folder((dir.path() / "root").string());
  ASSERT_TRUE(scan.ok());
  std::vector<std::pair<std::string, std::string>> set_aside;
  for (const ScannedEnvFile& entry : scan->not_files) {
    EXPECT_FALSE(entry.read);
    EXPECT_TRUE(entry.parsed.entries.empty() && entry.file_hash.empty()) << entry.relative_path;
    // `at` throws when an entry has no issue, which fails the test instead of reading past the
    // end.
    set_aside.emplace_back(entry.relative_path, entry.parsed.issues.at(0).message);
  }
  // Sorting keeps the check independent of the order in `not_files`.
  std::sort(set_aside.begin(), set_aside.end());
  EXPECT_EQ(set_aside, (std::vector<std::pair<std::string, std::string>>{
                           {".env", kLinkMessage},
                           {".env.d", kFolderMessage},
                           {".env.dangling", kLinkMessage},
                           {".env.fifo", kPipeMessage},
                       }));
}

// Only an entry at a path the caller holds a file for is taken in, as a file not read, in path order.
TEST(KeepReplacedFiles, TakesInTheEntriesAtStoredPathsInPathOrder) {
  TempDir dir;
  dir.write(".env", "A=1\n");
  dir.write("b/.env", "B=1\n");
  fs::create_directories(dir.path() / ".env.local");
  fs::create_directories(dir.path() / "a");
  ASSERT_EQ(::mkfifo((dir.path() / "a/.env").c_str(), 0600), 0);
  auto scan = scan_project_folder(dir.str());
  ASSERT_TRUE(scan.ok());
  // The predicate knows only `a/.env`, the pipe. It must move into `files` between `.env` and
  // `b/.env` with `read` false, while the folder `.env.local` stays behind in `not_files`.
  keep_replaced_files(scan.value(), [](const std::string& path) { return path == "a/.env"; });
  std::vector<std::pair<std::string, bool>> files;
  for (const ScannedEnvFile& file : scan->files) files.emplace_back(file.relative_path, file.read);
  EXPECT_EQ(files, (std::vector<std::pair<std::string, bool>>{{".env", true}, {"a/.env", false}, {"b/.env", true}}));
  // One entry left of two shows that the pipe was moved, not copied.
  ASSERT_EQ(scan->not_files.size(), 1u);
  EXPECT_EQ(scan->not_files[0].relative_path, ".env.local");
}

// The rule against following links holds for entries below the root, not for the root the caller
// names.
TEST(ScanProjectFolder, ARootThatIsALinkToAFolderIsFollowed) {
  TempDir dir;
  dir.write("real/.env", "A=1\n");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_EQ(scanned_paths((dir.path() / "link").string()), std::vector<std::string>{".env"});
}

// The whole path is compared byte by byte, not folder by folder: `.` (0x2E) sorts before `/`
// (0x2F), so `a.b/.env` comes before `a/.env`, although the name `a` alone is less than `a.b`.
// Capitals sort before small letters, which puts `Apps` ahead of `a`.
TEST(ScanProjectFolder, ResultIsInByteOrderOfTheRelativePath) {
  TempDir dir;
  for (const char* path : {"a/.env", "a.b/.env", "Apps/.env", ".env.local", ".env", "apps/.env", "a/b/.env"}) {
    dir.write(path, "");
  }
  EXPECT_EQ(scanned_paths(dir.str()), (std::vector<std::string>{".env", ".env.local", "Apps/.env", "a.b/.env", "a/.env",
                                                                "a/b/.env", "apps/.env"}));
}

TEST(ScanProjectFolder, FillsEveryFieldOfAScannedFile) {
  TempDir dir;
  const auto path = dir.write("config/.env.staging", "A=1\nB=\n");
  // The first element is the access time and the second the modification time. The half second,
  // 500000000 ns, must come back as `.500` in the text below. The times are set after the write,
  // which would otherwise replace them.
  timespec times[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  dir.write("empty/.env", "");

  auto files = scan_project_folder(dir.str());
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->files.size(), 2u);
  const ScannedEnvFile& staging = files->files[0];
  EXPECT_EQ(staging.relative_path, "config/.env.staging");
  EXPECT_EQ(staging.environment_name, "staging");
  EXPECT_EQ(staging.file_hash, sha256_hex("A=1\nB=\n"));
  EXPECT_EQ(staging.last_modified_at, "2023-11-14T22:13:20.500+00:00");
  ASSERT_EQ(staging.parsed.entries.size(), 2u);
  EXPECT_EQ(staging.parsed.entries[1].key, "B");
  // `B=` counts as an entry with an empty value; it is not dropped or treated as an issue.
  EXPECT_TRUE(staging.parsed.entries[1].is_empty);

  const ScannedEnvFile& empty = files->files[1];
  EXPECT_EQ(empty.relative_path, "empty/.env");
  // An empty file still gets a full 64-digit hash, unlike a file that was not read, whose hash
  // stays empty.
  EXPECT_EQ(empty.file_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(empty.parsed.entries.empty());
}

TEST(ScanProjectFolder, AFolderWithoutEnvFilesGivesNothing) {
  TempDir dir;
  dir.write("src/main.cpp", "int main() {}\n");
  EXPECT_TRUE(scanned_paths(dir.str()).empty());
}

// On POSIX a backslash is an ordinary character in a name, so these are two different folders and
// must not merge into one path. `/` (0x2F) sorts before the backslash (0x5C).
TEST(ScanProjectFolder, BackslashStaysInTheRelativePath) {
  TempDir dir;
  dir.write("a\\b/.env", "A=1\n");
  dir.write("a/b/.env", "A=2\n");
  EXPECT_EQ(scanned_paths(dir.str()), (std::vector<std::string>{"a/b/.env", "a\\b/.env"}));
}

TEST(ScanProjectFolder, InvalidUtf8InANameIsReplacedInTheRelativePath) {
  TempDir dir;
  // 0xE9 announces a three-byte sequence but `/` follows at once, so this lone byte becomes one
  // U+FFFD, written EF BF BD in UTF-8.
  dir.write("caf\xE9/.env", "A=1\n");
  // A sequence cut short is one invalid sequence: one U+FFFD.
  dir.write("euro\xE2\x82/.env", "A=1\n");
  EXPECT_EQ(scanned_paths(dir.str()), (std::vector<std::string>{"caf\xEF\xBF\xBD/.env", "euro\xEF\xBF\xBD/.env"}));
}

TEST(ScanProjectFolder, RootThatIsNotAFolderFails) {
  TempDir dir;
  const std::string file = dir.write(".env", "A=1\n").string();
  // A regular file, a missing path and an empty path all give the same error.
  for (const std::string& root : {file, (dir.path() / "missing").string(), std::string()}) {
    auto result = scan_project_folder(root);
    ASSERT_FALSE(result.ok()) << root;
    EXPECT_EQ(app_error_to_string(result.error()), "project path is not a folder");
  }
}

// A file the scan cannot read is listed, unread, with why; the files beside it are read as ever.
TEST(ScanProjectFolder, AFileThatCannotBeReadIsListedWithWhyAndTheOthersAreRead) {
  TempDir dir;
  dir.write(".env", "A=1\n");
  dir.write("apps/.env", "B=\xff\xfe\n");
  dir.write("apps/web/.env", "C=1\n");
  // One byte over the limit is enough for the file to be listed without being read.
  dir.write("big/.env", std::string(kScanLimitBytes + 1, 'x'));
  const fs::path locked = dir.write("locked/.env", "D=1\n");
  fs::permissions(locked, fs::perms::none);
  // Permissions do not bind root: the file is then read like the others.
  const bool denied = ::geteuid() != 0;

  auto scan = scan_project_folder(dir.str());
  ASSERT_TRUE(scan.ok()) << app_error_to_string(scan.error());
  // One scanned file reduced to what the test compares, so the expected list can be written as a
  // table.
  struct Seen {
    std::string path;
    bool read;
    std::string why;  // the one issue of a file not read
    std::size_t entries;
  };
  std::vector<Seen> seen;
  for (const ScannedEnvFile& file : scan->files) {
    const bool one_issue = !file.read && file.parsed.issues.size() == 1 &&
                           file.parsed.issues[0].issue_type == std::string(kNotReadIssueType) &&
                           file.parsed.issues[0].line_number == 1;
    seen.push_back(
        {file.relative_path, file.read, one_issue ? file.parsed.issues[0].message : "", file.parsed.entries.size()});
    // A SHA-256 in hex has 64 digits; an unread file has no hash at all.
    EXPECT_EQ(file.file_hash.size(), file.read ? 64u : 0u) << file.relative_path;
  }
  const std::vector<Seen> expected = {
      {".env", true, "", 1},
      {"apps/.env", false, kNotUtf8Message, 0},
      {"apps/web/.env", true, "", 1},
      {"big/.env", false, kTooLargeToScanMessage, 0},
      denied ? Seen{"locked/.env", false, "Env file could not be read: Permission denied (os error 13)", 0}
             : Seen{"locked/.env", true, "", 1},
  };
  EXPECT_EQ(seen.size(), expected.size());
  // Stopping at the shorter list keeps the indexing in range when the sizes differ, which the
  // check above has already reported.
  for (std::size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
    EXPECT_EQ(seen[i].path, expected[i].path);
    EXPECT_EQ(seen[i].read, expected[i].read) << seen[i].path;
    EXPECT_EQ(seen[i].why, expected[i].why) << seen[i].path;
    EXPECT_EQ(seen[i].entries, expected[i].entries) << seen[i].path;
  }
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(ScanProjectFolder, AnUnlistableFolderFailsTheScanNamingIt) {
  TempDir dir;
  dir.write(".env", "A=1\n");
  dir.write("apps/secret/.env", "B=1\n");
  // The callback gets the folder's path relative to the root and returns an errno value, or 0 to
  // let the open go ahead. Unlike file permissions, this denies access even when the tests run as
  // root. A folder that cannot be listed fails the whole scan, although the root's `.env` could be
  // read.
  const FolderOpenFault deny = [](std::string_view folder) { return folder == "apps/secret" ? EACCES : 0; };
  auto result = scan_project_folder(dir.str(), deny);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Message);
  EXPECT_EQ(app_error_to_string(result.error()),
            "IO error for operation on " + dir.str() + "/apps/secret: Permission denied (os error 13)");
}

TEST(ScanProjectFolder, AnUnlistableRootFailsNamingTheRoot) {
  TempDir dir;
  // The root reaches the callback as an empty path, and the error then names the root with no
  // trailing slash.
  const FolderOpenFault deny = [](std::string_view folder) { return folder.empty() ? EACCES : 0; };
  auto result = scan_project_folder(dir.str(), deny);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_to_string(result.error()),
            "IO error for operation on " + dir.str() + ": Permission denied (os error 13)");
}

TEST(ScanProjectFolder, AnUnlistableFolderInsideASkippedFolderIsNeverOpened) {
  TempDir dir;
  dir.write(".env", "A=1\n");
  dir.write("node_modules/pkg/.env", "B=1\n");
  std::vector<std::string> opened;
  const FolderOpenFault deny = [&](std::string_view folder) {
    // Recorded before the answer is chosen, so a denied folder would show up too. Only the root's
    // empty path may appear, which proves that pruning happens before the open.
    opened.emplace_back(folder);
    return folder.starts_with("node_modules") ? EACCES : 0;
  };
  auto result = scan_project_folder(dir.str(), deny);
  ASSERT_TRUE(result.ok()) << app_error_to_string(result.error());
  EXPECT_EQ(opened, std::vector<std::string>{""});
}

// Which folders' .gitignore texts a scan of `dir` hands on, sorted.
std::vector<std::pair<std::string, std::string>> scanned_gitignores(const TempDir& dir,
                                                                    GitignoreReading reading = GitignoreReading::Read) {
  // The empty fault only fills the parameter before `reading`.
  auto scan = scan_project_folder(dir.str(), FolderOpenFault{}, reading);
  EXPECT_TRUE(scan.ok()) << app_error_to_string(scan.error());
  std::vector<std::pair<std::string, std::string>> out;
  if (scan.ok()) {
    for (const auto& g : scan->gitignores) out.emplace_back(g.folder, g.text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Three env files lie below `a`, yet its text appears once. `quiet` has no env file below it and
// `node_modules` is pruned, so neither text is handed on.
TEST(ScanProjectFolder, ReadsTheGitignoreOfEachFolderOnTheWayToAnEnvFileOnce) {
  TempDir dir;
  dir.write(".gitignore", ".env\n");
  dir.write("a/.gitignore", "x\n");
  dir.write("a/b/.env", "A=1\n");
  dir.write("a/b/.env.local", "A=1\n");
  dir.write("a/c/.env", "A=1\n");
  dir.write("quiet/.gitignore", "no env file below\n");
  dir.write("quiet/src/x.ts", "");
  dir.write("node_modules/.gitignore", "pruned\n");
  dir.write("node_modules/.env", "A=1\n");
  using Read = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(scanned_gitignores(dir), (Read{{"", ".env\n"}, {"a", "x\n"}}));
  EXPECT_EQ(scanned_gitignores(dir, GitignoreReading::Skip), Read{});
}

TEST(ScanProjectFolder, AGitignoreIsReadAsTheBytesOfASmallRegularFileAndNeverFailsTheScan) {
  TempDir dir;
  // The limit is inclusive: 1048576 bytes are read, while one byte more leaves the file out
  // without an error.
  const std::string limit(1024 * 1024, '#');
  dir.write("exact/.gitignore", limit);
  dir.write("large/.gitignore", limit + "#");
  dir.write("binary/.gitignore", "\xff.env\n");
  dir.write("target", ".env\n");
  std::filesystem::create_directories(dir.path() / "linked");
  // The link resolves from inside `linked`, so it reaches the real `target`; the file is left out
  // for being a link, not for being broken.
  std::filesystem::create_symlink("../target", dir.path() / "linked/.gitignore");
  std::filesystem::create_directories(dir.path() / "folder/.gitignore");
  std::filesystem::create_directories(dir.path() / "fifo");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo/.gitignore").c_str(), 0600), 0);
  // Each folder needs an env file, since a .gitignore is read only on the way to one. Without it,
  // a missing text would prove nothing about the kind of file.
  for (const char* folder : {"exact", "large", "binary", "linked", "folder", "fifo"}) {
    dir.write(std::string(folder) + "/.env", "A=1\n");
  }
  using Read = std::vector<std::pair<std::string, std::string>>;
  // Bytes that are not UTF-8 are read too, as git reads them.
  EXPECT_EQ(scanned_gitignores(dir), (Read{{"binary", "\xff.env\n"}, {"exact", limit}}));
}

TEST(ScanProjectFolder, WalksVeryDeepTrees) {
  TempDir dir;
  std::string path;
  for (int i = 0; i < 150; ++i) path += "d/";
  dir.write(path + ".env", "A=1\n");
  // The first 100 characters are 50 levels of `d/`. The walk must go down to level 150, come back
  // to level 50 and carry on with `z`, with the results still in byte order.
  dir.write(path.substr(0, 100) + ".env.local", "A=1\n");
  dir.write(path.substr(0, 100) + "z/.env", "A=1\n");
  const std::vector<std::string> paths = scanned_paths(dir.str());
  EXPECT_EQ(paths, (std::vector<std::string>{path.substr(0, 100) + ".env.local", path + ".env",
                                             path.substr(0, 100) + "z/.env"}));
}

struct NameCase {
  const char* path;
  const char* name;
};

// The cases pin the steps: take the part after the last slash or backslash, strip leading `.env.`
// as often as it occurs, then trailing `.local` likewise. `.env..env.staging` becomes
// `.env.staging`, then `staging`; `.env.local.local` becomes `local.local`, then `local`, which
// has no dot before it and stays. A plain `.env` is `default`, and a name without the prefix comes
// back as it is. Backslashes separate folders here, though the scan keeps them as part of a name.
TEST(EnvironmentNameForPath, NamesTheEnvironmentFromTheFileName) {
  const NameCase cases[] = {
      {".env", "default"},
      {"apps/web/.env", "default"},
      {".env.local", "local"},
      {".env.example", "example"},
      {".env.production", "production"},
      {".env.production.local", "production"},
      {".env.example.local", "example"},
      {"config/.env.staging", "staging"},
      {".env.", ""},
      {"README", "README"},
      {".env.env.staging", "env.staging"},
      {".env..env.staging", "staging"},
      {".env.staging.local.local", "staging"},
      {".env.local.local", "local"},
      {"a\\.env.test", "test"},
      {"a\\b\\.env", "default"},
      {"", ""},
      {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(environment_name_for_path(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace mirovan
