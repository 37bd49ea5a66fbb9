// Coverage by .gitignore, measured against the real git: every tree below is scanned as a project
// and its "not covered" findings are compared with `git check-ignore --no-index` on the same
// files, one git process per tree, with global excludes and every configuration file out of play.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/findings/findings.hpp"
#include "modules/findings/gitignore.hpp"
#include "platform/git_runner.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_seed.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;  // relative path, content

// Opens each file in binary mode, so that the carriage returns, byte-order marks and Latin-1 bytes
// of the test patterns reach the disk as written. A path given twice is truncated and written
// again, so the later content stands; the seeded test relies on this when it draws the same env
// file twice.
void write_files(const fs::path& root, const Files& files) {
  for (const auto& [path, content] : files) {
    // For a plain `.env` the parent is `root` itself, so this also creates the root folder. The
    // nesting test counts on that for `top` and for the project below it.
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << content;
  }
}

// An ASSERT in a helper only returns from the helper. Tests therefore wrap the call in
// ASSERT_NO_FATAL_FAILURE, so that they stop instead of going on to compare a tree without its
// repository.
void git_init(const fs::path& folder) {
  fs::create_directories(folder);
  const GitRun run = run_git(folder.string(), {"init", "-q", "."});
  // The outcome is checked first, because the exit status says something about git only when the
  // process ran and exited.
  ASSERT_EQ(run.outcome, GitRun::Outcome::Exited);
  ASSERT_EQ(run.exit_status, 0);
}

// How git is pointed at the tree: its own .git, a repository kept elsewhere (the tree holds no
// .git), or whatever repository git finds above the tree.
enum class GitPlace { OwnGit, Elsewhere, Found };

// What real git ignores among `paths`, run in `root` by .gitignore files alone.
std::set<std::string> git_ignored(const fs::path& root, const std::vector<std::string>& paths, GitPlace place) {
  TempDir home;  // no user configuration, no global excludes file
  // HOME and XDG_CONFIG_HOME both point at the empty folder, since git looks in either for user
  // settings and ignore patterns. GIT_DIR and GIT_WORK_TREE get no value here: with OwnGit and
  // Found, git has to find the repository by searching upwards from `root`.
  std::map<std::string, std::optional<std::string>> env{{"HOME", home.str()},
                                                        {"XDG_CONFIG_HOME", home.str()},
                                                        {"GIT_CONFIG_NOSYSTEM", "1"},
                                                        {"GIT_DIR", std::nullopt},
                                                        {"GIT_WORK_TREE", std::nullopt}};
  // Only Elsewhere changes how git is run; OwnGit and Found take the same path and differ in what
  // the caller has set up on disk. check-ignore needs a repository, so one is made inside `home`,
  // which lives until this function returns. GIT_WORK_TREE then makes `root` the top of the work
  // tree, and its .gitignore files are the ones git reads.
  if (place == GitPlace::Elsewhere) {
    git_init(home.path() / "repository");
    env["GIT_DIR"] = (home.path() / "repository" / ".git").string();
    env["GIT_WORK_TREE"] = root.string();
  }
  std::string input;
  // Each path ends in a NUL, as `-z` expects. Names such as `.env. ` with its trailing space, or
  // ones with bytes above ASCII, then pass through unquoted and can be compared byte for byte with
  // those of the scan.
  for (const std::string& path : paths) input.append(path).push_back('\0');
  // `--no-index` makes git judge by the patterns alone, whether or not a path is tracked. All
  // paths go in through standard input, so the number of files is not bound by the length of a
  // command line.
  const testing::CapturedRun run =
      testing::run_captured({"git", "-c", "core.excludesFile=/dev/null", "check-ignore", "--no-index", "--stdin", "-z"},
                            env, root.string(), input, std::chrono::minutes(2));
  // check-ignore exits with 0 when at least one path is ignored and with 1 when none is, so 1 is
  // an ordinary answer here. Other statuses mean that git failed, and its error text is shown.
  EXPECT_TRUE(run.exited && (run.exit_code == 0 || run.exit_code == 1)) << run.standard_error;
  std::set<std::string> ignored;
  std::istringstream out(run.standard_output);
  // git ends each path with a NUL, the last one too. After the last path getline finds nothing
  // more to read and fails, so no empty name enters the set.
  for (std::string path; std::getline(out, path, '\0');) ignored.insert(path);
  return ignored;
}

// Scans `root` as a project and compares the files it finds covered with those git ignores.
// Returns how many files were compared.
std::size_t expect_agreement(const fs::path& root, GitPlace place, const std::string& gitignores_shown) {
  auto scan = scan_project_folder(root.string());
  EXPECT_TRUE(scan.ok());
  // The scan result may not be dereferenced after a failure. Returning 0 also makes the callers'
  // comparison of counts fail, as each of them expects some files.
  if (!scan.ok()) return 0;
  std::vector<std::string> paths;
  for (const ScannedEnvFile& file : scan->files) {
    // Files that is_example_file accepts are left out on both sides, so they are missing from the
    // returned count as well. Callers have to allow for that in the number they expect.
    if (!is_example_file(file.relative_path)) paths.push_back(file.relative_path);
  }
  // Coverage is worked out by elimination: every path starts as covered, and each `not_ignored`
  // finding takes one out. Findings of other types leave the set as it is. With `.env` and
  // `a/.env` scanned and one such finding for `a/.env`, only `.env` counts as ignored.
  std::set<std::string> ours(paths.begin(), paths.end());
  for (const GitFindingDraft& finding : compute_git_findings(root.string(), *scan)) {
    if (finding.finding_type == "not_ignored") ours.erase(finding.relative_path);
  }
  // git is asked about the paths the scan found, not about what lies on disk. A file the scan
  // missed is therefore no disagreement here; it shows only in the returned count, which is why
  // callers compare that too.
  const std::set<std::string> git = git_ignored(root, paths, place);
  // Differences are gathered into one text, so a single failure lists every path on which the two
  // sides differ. The brackets around a path make trailing spaces visible.
  std::ostringstream disagreements;
  for (const std::string& path : paths) {
    if (ours.count(path) != git.count(path)) {
      disagreements << "  [" << path << "] git: " << (git.count(path) ? "ignored" : "not ignored")
                    << ", ours: " << (ours.count(path) ? "ignored" : "not ignored") << "\n";
    }
  }
  EXPECT_EQ(disagreements.str(), "") << "with these .gitignore files:\n" << gitignores_shown;
  return paths.size();
}

// Serves only the failure message: a heading with the path goes before each file's text, so a
// disagreement can be reproduced from the test output.
std::string shown(const Files& gitignores) {
  std::string out;
  for (const auto& [path, text] : gitignores) out += "--- " + path + "\n" + text + "\n";
  return out;
}

// The env files of a typical project: the root's modes, framework folders, nested apps.
const std::vector<std::string> kTypicalEnvFiles = {
    ".env",
    ".env.local",
    ".env.development",
    ".env.development.local",
    ".env.test",
    ".env.test.local",
    ".env.production",
    ".env.production.local",
    ".env.staging",
    ".env.backup",
    ".env.erb",
    ".env.example",
    "config/.env",
    "config/.env.local",
    "apps/web/.env",
    "apps/web/.env.local",
    "apps/api/.env.production",
    "src/.env",
    "server/.env.test.local",
    "frontend/.env",
    "backend/.env.prod",
    "docs/.env.sample",
    "tmp/.env",
    "log/.env.local",
    "storage/.env",
    "env/.env",
    "functions/.env.local",
    ".vscode/.env",
};

// Holds no expected answer, because git supplies it during the run. A new case needs only a
// pattern and a path.
struct PatternCase {
  const char* gitignore;
  const char* path;
};

// Single patterns and short files, each in a folder of its own below one work tree, so that one
// git run answers them all.
TEST(GitignoreAgreesWithGit, PatternCases) {
  const PatternCase cases[] = {
      {".env", ".env"},
      {".env", "apps/web/.env"},
      {".env", ".env.local"},
      {".env*", ".env"},
      {".env*", "apps/.env.production.local"},
      {".env.*", ".env"},
      {".env.*", ".env.local"},
      {".env.*", "apps/.env.example.local"},
      {"*.local", ".env.local"},
      {"*.local", "apps/.env.production.local"},
      {"*.local", ".env"},
      {"*", ".env"},
      {"*", "a/b/.env.x"},
      {"apps/web/.env", "apps/web/.env"},
      {"apps/web/.env", "apps/.env"},
      {"apps/web/.env", "x/apps/web/.env"},
      {"apps*", "apps/web/.env"},
      {"*web/.env", "apps/web/.env"},
      {"*web/.env", "web/.env"},
      {"/.env", ".env"},
      {"/.env", "a/.env"},
      {"*.env*", ".env"},
      {"*.env*", ".env.local"},
      {"!.env", ".env"},
      {"# .env", ".env"},
      {"#.env", ".env"},
      {".ENV", ".env"},
      {"  .env  ", ".env"},
      {".env  ", ".env"},
      {".env\\ ", ".env"},
      {".env.\\ ", ".env. "},
      {".env. ", ".env. "},
      {"\\.env", ".env"},
      {"\\.env", "a/.env"},
      {".env?*", ".env.1"},
      {".env.?", ".env.1"},
      {".env/", ".env"},
      {"a/", "a/.env"},
      {"a/", "b/a/.env"},
      {"/a/", "b/a/.env"},
      {"a/*", "a/.env"},
      {"a/*", "a/b/.env"},
      {"a/**", "a/b/.env"},
      {"**/b/.env", "a/b/.env"},
      {"**/b/.env", "b/.env"},
      {"a/**/.env", "a/.env"},
      {"a/**/.env", "a/x/y/.env"},
      {"a**/.env", "a/x/.env"},
      {"a**/.env", "ab/.env"},
      {"a/b**", "a/b/c/.env"},
      {"[x]/a**/.env", "x/ab/c/.env"},
      {"?a**b/.env", "xa/y/b/.env"},
      {"*/**b/.env", "a/x/yb/.env"},
      {"[a]**", "a/b/.env"},
      {"**", ".env"},
      {"**/", "a/.env"},
      {"[ab]/.env", "a/.env"},
      {"[!a]/.env", "a/.env"},
      {"[^a]/.env", "b/.env"},
      {".env.[a-c]*", ".env.beta"},
      {".env.[[:digit:]]", ".env.7"},
      {".env.[[:nope:]]", ".env.7"},
      {".env.[", ".env.["},
      {"\\[a]/.env", "[a]/.env"},
      {"[a]/.env", "[a]/.env"},
      {"", ".env"},
      {"\xEF\xBB\xBF.env", ".env"},
      {"\xEF\xBB\xBF# x\n.env", ".env"},
      {"node_modules\n.env\n*.local\n", "apps/.env.local"},
      {"node_modules\r\n.env\r\n*.local\r\n", "apps/.env.local"},
      {"node_modules\r\n.env\r\n*.local\r\n", ".env.example.x"},
      {".env\r", ".env"},
      {".env\r\r\n", ".env"},
      {".env*\n!.env.sample\n", ".env.sample"},
      {".env*\n!.env.sample\n", "apps/.env.local"},
      {".env*\r\n!*.sample\r\napps/.env.sample\r\n", "apps/.env.sample"},
      {"!.env\n.env\n", ".env"},
      {"a/\n!a/.env\n", "a/.env"},
      {"a\n!a/.env\n", "a/.env"},
      {"a/*\n!a/.env\n", "a/.env"},
      {"a/*\n!a/b/\n", "a/b/.env"},
      {"*\n!*/\n!.env.x\n", "a/.env.x"},
      {"*\n!.env.x\n", "a/.env.x"},
      // Lines that are not UTF-8: a Latin-1 comment is skipped, a Latin-1 pattern matches as its
      // bytes, and the other lines apply.
      {"# fichiers g\xE9n\xE9r\xE9s\n.env\n", ".env"},
      {"# fichiers g\xE9n\xE9r\xE9s\n.env\n", "apps/.env"},
      {".env.d\xE9v\n*.local\n", ".env.local"},
      {".env.d\xE9v\n*.local\n", ".env.dev"},
      {"[\xE9.]env\n", ".env"},
      {".env.caf\xC3*\n", ".env.caf\xC3\xA9"},
      {"*\n!.env.caf\xC3*\n", ".env.caf\xC3\xA9"},
      {"\xFF\xFE.env\r\n.env.local\r\n", ".env.local"},
  };
  TempDir dir;
  Files files;
  std::string shown_cases;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A folder per case keeps its .gitignore from reaching the other cases. The index in the name
    // leads from a reported path such as `case17/.env` back to its row in the table.
    const std::string at = "case" + std::to_string(i) + "/";
    files.push_back({at + ".gitignore", cases[i].gitignore});
    files.push_back({at + cases[i].path, "K=1\n"});
    shown_cases += at + ": [" + cases[i].gitignore + "] " + cases[i].path + "\n";
  }
  write_files(dir.path(), files);
  ASSERT_NO_FATAL_FAILURE(git_init(dir.path()));
  // Each case adds one env file, so the count must equal the number of cases. A path that the scan
  // did not pick up fails here instead of passing unseen.
  EXPECT_EQ(expect_agreement(dir.path(), GitPlace::OwnGit, shown_cases), std::size(cases));
}

// A .gitignore comes with whatever was cloned: lines built to blow up a backtracking matcher end
// at once, matching what git would match had it finished.
TEST(GitignoreRules, HostilePatternsEndAndMatchNothingTheyShouldNot) {
  // Each `*a` needs an `a` of its own, so this pattern asks for 200,000 of them, while the file
  // name below has 240 and the folder names one each. It cannot match, and the matcher has to find
  // that out from 400,000 bytes of pattern.
  std::string stars;
  for (int i = 0; i < 200'000; ++i) stars += "*a";
  // With `b` added below, this is the classic exponential case: 40 stars can share out the 240
  // letters in a vast number of ways, and each of them fails only at the final `b`, which the name
  // does not contain.
  std::string backtracking;
  for (int i = 0; i < 40; ++i) backtracking += "*a";
  std::string folders;
  for (int i = 0; i < 60; ++i) folders += "**/";
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "a/";
  GitignoreRules rules;
  // All four patterns go into one set of rules, so each path below is put to rules that include
  // every one of them. A new pattern must match neither path, nor a folder named `a`, for the
  // expectations to hold.
  rules.add("", stars + "\n" + backtracking + "b\n" + folders + "x\n[[:alpha:]]*[[:alpha:]]*[[:alpha:]]*b\n");
  // The name is 245 bytes long, which stays below the usual limit of 255 for a file name. The
  // answers are worked out by hand, as git itself is not run in this test, and no time is
  // measured: a matcher that backtracks would show as a test that does not end.
  EXPECT_FALSE(rules.ignores_file(".env." + std::string(240, 'a')));
  EXPECT_FALSE(rules.ignores_file(deep + ".env"));
}

struct Template {
  const char* name;
  const char* gitignore;
};

// .gitignore files as the frameworks' project generators and the common template collections
// write them (the lines that can touch env files, with their neighbours).
const Template kTemplates[] = {
    {"Next.js",
     "# dependencies\n/node_modules\n/.pnp\n.pnp.*\n.yarn/*\n!.yarn/patches\n\n# testing\n/coverage\n\n"
     "# next.js\n/.next/\n/out/\n\n# production\n/build\n\n# misc\n.DS_Store\n*.pem\n\n"
     "# debug\nnpm-debug.log*\n\n# env files (can opt-in for committing if needed)\n.env*\n\n"
     "# vercel\n.vercel\n\n# typescript\n*.tsbuildinfo\nnext-env.d.ts\n"},
    {"Next.js (earlier)",
     "/node_modules\n/.next/\n/out/\n/build\n.DS_Store\n*.pem\n\n# local env files\n"
     ".env*.local\n\n# vercel\n.vercel\n"},
    {"Angular",
     "# Compiled output\n/dist\n/tmp\n/out-tsc\n/bazel-out\n\n# Node\n/node_modules\nnpm-debug.log\n\n"
     "# IDEs and editors\n.idea/\n.project\n.settings/\n*.sublime-workspace\n\n# Visual Studio Code\n"
     ".vscode/*\n!.vscode/settings.json\n!.vscode/tasks.json\n.history/*\n\n# Miscellaneous\n"
     "/.angular/cache\n.sass-cache/\n/connect.lock\n/coverage\n/typings\n\n# System files\n.DS_Store\n"
     "Thumbs.db\n/.env\n"},
    {"Rails",
     "# Ignore bundler config.\n/.bundle\n\n# Ignore all environment files (except templates).\n/.env*\n"
     "!/.env*.erb\n\n# Ignore all logfiles and tempfiles.\n/log/*\n/tmp/*\n!/log/.keep\n!/tmp/.keep\n\n"
     "# Ignore pidfiles, but keep the directory.\n/tmp/pids/*\n!/tmp/pids/\n!/tmp/pids/.keep\n\n"
     "# Ignore storage (uploaded files in development and any SQLite databases).\n/storage/*\n"
     "!/storage/.keep\n/tmp/storage/*\n!/tmp/storage/\n\n/public/assets\n\n"
     "# Ignore master key for decrypting credentials and more.\n/config/master.key\n"},
    {"Expo",
     "# dependencies\nnode_modules/\n\n# Expo\n.expo/\ndist/\nweb-build/\nexpo-env.d.ts\n\n# Native\n"
     "*.orig.*\n*.jks\n*.p8\n*.p12\n*.key\n*.mobileprovision\n\n# Metro\n.metro-health-check*\n\n"
     "# debug\nnpm-debug.*\nyarn-debug.*\n\n# macOS\n.DS_Store\n*.pem\n\n# local env files\n.env*.local\n\n"
     "# typescript\n*.tsbuildinfo\n"},
    {"Firebase",
     "# Firebase cache\n.firebase/\n\n# Firebase config\n\n# Uncomment this if you'd like others to "
     "create their own Firebase project.\n# .firebaserc\n\n# Runtime data\npids\n*.pid\n*.seed\n"
     "*.pid.lock\n\n# Logs\nlogs\n*.log\nfirebase-debug.log*\nfirebase-debug.*.log*\n\n"
     "# dotenv environment variables file\n.env\n\n# functions\n*.local\n"},
    {"Vite",
     "# Logs\nlogs\n*.log\nnpm-debug.log*\n\nnode_modules\ndist\ndist-ssr\n*.local\n\n"
     "# Editor directories and files\n.vscode/*\n!.vscode/extensions.json\n.idea\n.DS_Store\n*.suo\n"
     "*.ntvs*\n*.sw?\n"},
    {"Django (Python template)",
     "# Django stuff:\n*.log\nlocal_settings.py\ndb.sqlite3\n\n# Environments\n.env\n"
     ".envrc\n.venv\nenv/\nvenv/\nENV/\nenv.bak/\nvenv.bak/\n"},
    {"Laravel",
     "/.phpunit.cache\n/node_modules\n/public/build\n/public/hot\n/public/storage\n/storage/*.key\n"
     "/vendor\n.env\n.env.backup\n.env.production\n.phpunit.result.cache\nHomestead.json\n"
     "npm-debug.log\n/.idea\n/.vscode\n"},
    {"Node (template collection)",
     "# dotenv environment variable files\n.env\n.env.development.local\n"
     ".env.test.local\n.env.production.local\n.env.local\n"},
    {"Create React App",
     "# dependencies\n/node_modules\n/.pnp\n.pnp.js\n\n# testing\n/coverage\n\n"
     "# production\n/build\n\n# misc\n.DS_Store\n.env.local\n.env.development.local\n"
     ".env.test.local\n.env.production.local\n"},
    {"SvelteKit",
     "node_modules\n\n# Output\n.output\n.vercel\n/.svelte-kit\n/build\n\n# Env\n.env\n.env.*\n"
     "!.env.example\n!.env.test\n\n# Vite\nvite.config.js.timestamp-*\n"},
    {"Nuxt",
     "# Nuxt dev/build outputs\n.output\n.data\n.nuxt\n.nitro\n.cache\ndist\n\n# Node dependencies\n"
     "node_modules\n\n# Local env files\n.env\n.env.*\n!.env.example\n"},
    {"folder patterns, CRLF", "config/\r\n**/secrets/\r\nserver/**/.env*\r\n*.env*\r\n!frontend/\r\n"},
    {"byte-order mark, spaces, escapes",
     "\xEF\xBB\xBF.env   \n.env.local\\ \n\\#.env\n\\!.env.test\n"
     " .env.staging\n.env.[dp]*\n.env.?????\n[!.]*/.env\n"},
    {"** forms", "**/.env\napps/**\n**/config/**/.env.local\nsrc/**/\n/**/log/*\n"},
    {"negations", "*\n!*/\n!.env.example\n!apps/**\napps/api/*\n!/.env.test\n"},
    {"folder excluded, file re-included", "tmp/\n!tmp/.env\nconfig\n!config/.env\n.vscode/*\n!.vscode/.env\n"},
};

// The parameter says where git finds its repository. Each template is thus checked both with a
// .git in the tree and without one, which shows whether the scan's answers hold in a plain folder
// too.
class GitignoreTemplates : public ::testing::TestWithParam<GitPlace> {};

TEST_P(GitignoreTemplates, FrameworkTemplatesAgreeWithGit) {
  for (const Template& t : kTemplates) {
    SCOPED_TRACE(t.name);
    TempDir dir;
    // The .gitignore must stay the first entry, because `files.front()` is what the failure
    // message prints further down.
    Files files = {{".gitignore", t.gitignore}};
    for (const std::string& path : kTypicalEnvFiles) files.push_back({path, "KEY=1\n"});
    write_files(dir.path(), files);
    // With Elsewhere the tree is left without a .git. The scan then sees a plain folder, and git
    // reaches the same files through the repository that git_ignored makes.
    if (GetParam() == GitPlace::OwnGit) {
      ASSERT_NO_FATAL_FAILURE(git_init(dir.path()));
    }
    // One of the 28 typical files, `.env.example`, is an example file and is not compared, which
    // leaves 27. `.env.erb` and `.env.sample` do count, as the monorepo layouts show. A further
    // example file in the list would change the number subtracted here.
    EXPECT_EQ(expect_agreement(dir.path(), GetParam(), shown({files.front()})), kTypicalEnvFiles.size() - 1);
  }
}

// Found is left out because these trees are not placed inside a larger repository; the nesting
// test covers that case. The lambda supplies the suffix of the test name, which may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutGit, GitignoreTemplates,
                         ::testing::Values(GitPlace::OwnGit, GitPlace::Elsewhere),
                         [](const auto& info) { return info.param == GitPlace::OwnGit ? "OwnGit" : "NoGit"; });

// Paths in both lists start at the top of the tree. `env_files` must hold no duplicates and no
// example files, because its size is the count the test expects.
struct Layout {
  const char* name;
  Files gitignores;
  std::vector<std::string> env_files;
};

// Monorepos whose packages carry .gitignore files of their own.
const std::vector<Layout>& monorepo_layouts() {
  static const std::vector<Layout> layouts = {
      {"Turborepo",
       {{".gitignore", "node_modules\n.turbo\n.env\n.env*.local\n"},
        {"apps/web/.gitignore", "/.next/\n/out/\n.env*\n!.env.production\n"},
        {"apps/docs/.gitignore", ".env.production\n"},
        {"packages/ui/.gitignore", "dist/\n"}},
       {".env", ".env.local", "apps/web/.env", "apps/web/.env.production", "apps/web/.env.staging", "apps/docs/.env",
        "apps/docs/.env.production", "apps/docs/.env.local", "packages/ui/.env.test", "packages/ui/out/.env",
        "packages/ui/src/.env.production.local"}},
      {"Nx with an API",
       {{".gitignore", "/.env\n/tmp\n"},
        {"apps/api/.gitignore", ".env.*\n!.env.sample\n/config/\n"},
        {"apps/api/src/.gitignore", "!.env.development\n"}},
       {".env", ".env.local", "apps/api/.env", "apps/api/.env.local", "apps/api/.env.sample", "apps/api/config/.env",
        "apps/api/src/.env.development", "apps/api/src/.env.test", "tmp/.env", "apps/tmp/.env"}},
      {"Rails with a Vite front end",
       {{".gitignore", "/.env*\n!/.env*.erb\n/log/*\n/tmp/*\n"},
        {"frontend/.gitignore", "node_modules\ndist\n*.local\n"},
        {"config/.gitignore", "/.env.production\n"}},
       {".env", ".env.development", ".env.erb", "frontend/.env", "frontend/.env.local",
        "frontend/.env.production.local", "config/.env", "config/.env.production", "log/.env", "tmp/x/.env"}},
      {"services that re-include",
       {{".gitignore", ".env*\nsecrets/\n"},
        {"services/a/.gitignore", "!.env\n"},
        {"services/b/.gitignore", "!/.env.test\n!nested/\n"},
        {"secrets/.gitignore", "!.env\n"},
        {"services/c/.gitignore", "!*\n"}},
       {".env", "services/a/.env", "services/a/.env.local", "services/a/deep/.env", "services/b/.env.test",
        "services/b/nested/.env.test", "secrets/.env", "secrets/x/.env", "services/c/.env.prod"}},
      {"anchored below a folder",
       {{"packages/.gitignore", "/.env\n*/config/.env*\n**/local/\n"}, {"packages/core/.gitignore", "/*.env*\n"}},
       {".env", "packages/.env", "packages/core/.env", "packages/core/config/.env.local",
        "packages/lib/config/.env.local", "packages/lib/a/config/.env.local", "packages/lib/local/.env",
        "packages/core/src/.env"}},
  };
  return layouts;
}

class GitignoreMonorepos : public ::testing::TestWithParam<GitPlace> {};

TEST_P(GitignoreMonorepos, NestedGitignoreFilesAgreeWithGit) {
  for (const Layout& layout : monorepo_layouts()) {
    SCOPED_TRACE(layout.name);
    TempDir dir;
    Files files = layout.gitignores;
    for (const std::string& path : layout.env_files) files.push_back({path, "KEY=1\n"});
    write_files(dir.path(), files);
    // A link named .gitignore is not read, by git or by the scan.
    fs::create_directories(dir.path() / "linked");
    // The link matters in layouts whose root file leaves `linked/.env` alone, such as the one with
    // `/.env`: following it would turn the file from not ignored to ignored. Where the root says
    // `.env`, the file is ignored either way.
    write_files(dir.path(), {{"shared.ignore", ".env\n"}, {"linked/.env", "K=1\n"}});
    // A relative link target is resolved from the folder that holds the link, so
    // `../shared.ignore` names the file at the top of the tree.
    fs::create_symlink("../shared.ignore", dir.path() / "linked/.gitignore");
    if (GetParam() == GitPlace::OwnGit) {
      ASSERT_NO_FATAL_FAILURE(git_init(dir.path()));
    }
    // The extra one is `linked/.env`; `shared.ignore` is not an env file and does not count.
    EXPECT_EQ(expect_agreement(dir.path(), GetParam(), shown(layout.gitignores)), layout.env_files.size() + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutGit, GitignoreMonorepos,
                         ::testing::Values(GitPlace::OwnGit, GitPlace::Elsewhere),
                         [](const auto& info) { return info.param == GitPlace::OwnGit ? "OwnGit" : "NoGit"; });

// The two lists have different bases: paths in `above` start at the top of the larger tree, those
// in `project_gitignores` at the project folder, two levels further down.
struct Nesting {
  const char* name;
  Files above;               // the larger work tree's files, from its top
  Files project_gitignores;  // the project's own .gitignore files
  bool project_has_own_git;
};

TEST(GitignoreAgreesWithGit, ARootInsideALargerWorkTreeTakesTheGitignoreFilesAboveIt) {
  const std::vector<std::string> env_files = {".env",
                                              ".env.local",
                                              ".env.production",
                                              "config/.env",
                                              "apps/.env.local",
                                              "apps/.env.production",
                                              "apps/.env.secret"};
  // In the first case each file anchors at its own folder. `/group/proj/.env.local` covers the
  // project's `.env.local` but not `apps/.env.local`, and `proj/config/` in `group` covers
  // `config/.env`. `!apps/.env.production` in `group` means `group/apps/`, so the project's
  // `apps/.env.production` stays ignored. In the second case the project lies inside an ignored
  // folder, and its own `!.env` cannot bring anything back. In the third, the `.env*` above must
  // not apply, as the project is a repository of its own.
  const Nesting cases[] = {
      {"files above anchor at the top",
       {{".gitignore", "/group/proj/.env.local\n.env.production\n*.secret\n"},
        {"group/.gitignore", "proj/config/\n!apps/.env.production\n"}},
       {{".gitignore", ".env\n"}},
       false},
      {"a folder above is ignored", {{".gitignore", "group/\n"}}, {{".gitignore", "!.env\n"}}, false},
      {"the project's own repository ends the search", {{".gitignore", ".env*\n"}}, {}, true},
      {"nothing above", {{".gitignore", ""}}, {{".gitignore", "/apps/\n"}}, false},
  };
  for (const Nesting& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path top = dir.path() / "top";
    // Two levels below the top, so that both `top` and `group` can hold a .gitignore that bears on
    // the project.
    const fs::path project = top / "group" / "proj";
    write_files(top, c.above);
    ASSERT_NO_FATAL_FAILURE(git_init(top));
    Files files = c.project_gitignores;
    for (const std::string& path : env_files) files.push_back({path, "KEY=1\n"});
    write_files(project, files);
    if (c.project_has_own_git) {
      ASSERT_NO_FATAL_FAILURE(git_init(project));
    }
    // Joined for the failure message only. Both lists can hold a plain `.gitignore`, so the output
    // may show that heading twice: the file from the top of the larger tree comes first, the
    // project's own after it.
    Files all = c.above;
    all.insert(all.end(), c.project_gitignores.begin(), c.project_gitignores.end());
    // The project, not the top, is scanned and is the folder git runs in, so paths on both sides
    // are relative to the project. Without a repository there, git searches upwards and finds the
    // one in `top`.
    EXPECT_EQ(expect_agreement(project, c.project_has_own_git ? GitPlace::OwnGit : GitPlace::Found, shown(all)),
              env_files.size());
  }
}

// Seeded patterns and paths over a small alphabet of names, so that patterns often meet paths.
class Generator {
 public:
  // All output follows from the seed and the order of the draws. Adding, removing or moving a call
  // to `pick` or `chance` changes everything generated after it for the same seed.
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string line() {
    static const char* const pieces[] = {"a",
                                         "b",
                                         "ab",
                                         "config",
                                         "apps",
                                         "web",
                                         ".env",
                                         ".env.local",
                                         ".env.production",
                                         ".env.*",
                                         ".env*",
                                         "*.local",
                                         "*",
                                         "?",
                                         "[ab]",
                                         "[!a]*",
                                         "[a-c]",
                                         ".env.[lp]*",
                                         "[[:alpha:]]*",
                                         "a?",
                                         "*b",
                                         "x\\ y",
                                         "x y",
                                         "\\[a]",
                                         "[]a]*",
                                         "**",
                                         ".env.?",
                                         "[^.]*",
                                         ".env\\*",
                                         "*.[[:digit:]]",
                                         "[[:punct:]]env*",
                                         "[a-]*",
                                         "a**",
                                         "**b",
                                         "?**"};
    // Not UTF-8: Latin-1, and half of a UTF-8 sequence.
    static const char* const not_utf8[] = {"caf\xE9", ".env.caf\xC3*", "[\xE9.]env*"};
    std::string out;
    if (chance(25)) out += "!";
    if (chance(25)) out += "/";
    if (chance(10)) out += "**/";
    const int segments = 1 + pick(3);
    for (int i = 0; i < segments; ++i) {
      if (i > 0) out += "/";
      out += chance(8) ? not_utf8[pick(std::size(not_utf8))] : pieces[pick(std::size(pieces))];
    }
    if (chance(10)) out += "/**";
    if (chance(15)) out += "/";
    // Plain trailing spaces are dropped by git. If the escaped space below follows them, they are
    // no longer trailing and become part of the pattern, so the two draws together test more than
    // either alone.
    if (chance(8)) out += "  ";
    if (chance(5)) out += "\\ ";
    return out;
  }

  std::string gitignore(int lines) {
    // Drawn once, so one file keeps the same line ending throughout.
    const std::string end = chance(30) ? "\r\n" : "\n";
    std::string out = chance(5) ? "\xEF\xBB\xBF" : "";
    for (int i = 0; i < lines; ++i) {
      // Comments and blank lines come on top of `lines`, which counts the patterns only.
      if (chance(10)) out += (chance(50) ? "# a comment" : "# fichiers g\xE9n\xE9r\xE9s") + end;
      if (chance(10)) out += end;
      out += line() + end;
    }
    return out;
  }

  std::string folder() {
    static const char* const names[] = {"a", "b", "ab", "config", "apps", "web", "x y", "[a]", "sub"};
    std::string out;
    const int depth = pick(4);
    for (int i = 0; i < depth; ++i) out += std::string(names[pick(std::size(names))]) + "/";
    return out;
  }

  // The names must not include an example file: the scan's count would then fall short of the
  // number of distinct paths the seeded test expects.
  std::string env_file() {
    static const char* const names[] = {".env",         ".env.local", ".env.production", ".env.a", ".env.ab",
                                        ".env.b.local", ".env.x y",   ".env. ",          ".env.7", ".env.*"};
    return folder() + (chance(5) ? ".env.caf\xC3\xA9" : names[pick(std::size(names))]);
  }

  // Returns 0 to n - 1, so n must be at least 1; with 0 the upper bound would wrap round to the
  // largest size_t. The standard fixes the numbers of mt19937 but not those of the distribution,
  // so a seed may give other trees with another standard library.
  int pick(std::size_t n) { return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_)); }
  // `pick(100)` gives 0 to 99, so `chance(25)` holds for the 25 values from 0 to 24.
  bool chance(int percent) { return pick(100) < percent; }

 private:
  std::mt19937 rng_;
};

TEST(GitignoreAgreesWithGit, SeededPatternsAndPathsInOneGitRun) {
  TempDir dir;
  Generator gen(testing::test_seed(20240601));
  Files gitignores;
  Files files;
  for (int c = 0; c < 300; ++c) {
    const std::string at = "case" + std::to_string(c) + "/";
    // Three to seven pattern lines for each case.
    gitignores.push_back({at + ".gitignore", gen.gitignore(3 + gen.pick(5))});
    const std::string nested = gen.folder();
    // An empty `nested` would name the case's own .gitignore again, and the later text would
    // replace the first.
    if (!nested.empty() && gen.chance(40))
      gitignores.push_back({at + nested + ".gitignore", gen.gitignore(1 + gen.pick(3))});
    for (int f = 6 + gen.pick(5); f > 0; --f) files.push_back({at + gen.env_file(), "K=1\n"});
  }
  write_files(dir.path(), gitignores);
  write_files(dir.path(), files);
  // The same path can be drawn more than once within a case but is one file on disk, so the
  // expected count comes from the distinct paths and not from `files.size()`.
  std::set<std::string> distinct;
  for (const auto& file : files) distinct.insert(file.first);

  // This pass has to come before git_init, as it needs the tree without a .git. The second pass
  // compares the very same files once the tree has a repository of its own.
  EXPECT_EQ(expect_agreement(dir.path(), GitPlace::Elsewhere, shown(gitignores)), distinct.size());
  ASSERT_NO_FATAL_FAILURE(git_init(dir.path()));
  EXPECT_EQ(expect_agreement(dir.path(), GitPlace::OwnGit, shown(gitignores)), distinct.size());
}

}  // namespace
}  // namespace mirovan
