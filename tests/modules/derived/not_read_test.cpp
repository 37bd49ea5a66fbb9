// A file tool whose source or target the last scan could not read refuses with that scan's reason,
// named with the file, before it reads or writes anything; once a scan reads the file again, the
// tool works from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "modules/derived/derived_files.hpp"
#include "modules/derived/fixture.hpp"
#include "modules/derived/missing_keys.hpp"
#include "modules/scanner/scanner.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::DerivedFixture;

std::string error_text(const Result<std::string>& result) {
  return result.ok() ? std::string("(ok)") : app_error_to_string(result.error());
}

// What was put at .env.local after the import, and why the scan then left it unread.
struct Unreadable {
  const char* what;
  std::function<void(DerivedFixture&)> make;
  const char* reason;
};

// Each tool, with .env.local in the one place the case names.
struct Tool {
  const char* name;
  std::function<Result<std::string>(DerivedFixture&, const std::string& local, const std::string& other)> run;
};

const Tool kTools[] = {
    {"clone",
     [](DerivedFixture& fx, const std::string& local, const std::string&) {
       return create_env_file_from_existing(fx.state(), {local, "copy/.env.a"});
     }},
    {"export",
     [](DerivedFixture& fx, const std::string& local, const std::string&) {
       return export_redacted_env_file(fx.state(), {local, "copy/.env.b", "placeholder"});
     }},
    {"example",
     [](DerivedFixture& fx, const std::string& local, const std::string&) {
       return create_env_file_from_example(fx.state(), {local, "copy/.env.c", ""});
     }},
    {"missing from it",
     [](DerivedFixture& fx, const std::string& local, const std::string& other) {
       return add_missing_keys_from_example(fx.state(), {local, other, "empty"});
     }},
    {"missing into it",
     [](DerivedFixture& fx, const std::string& local, const std::string& other) {
       return add_missing_keys_from_example(fx.state(), {other, local, "empty"});
     }},
};

TEST(FileToolsOnAFileNotRead, RefuseWithTheScansReasonAndTouchNothingUntilAScanReadsItAgain) {
  const Unreadable cases[] = {
      {"bytes that are not UTF-8", [](DerivedFixture& fx) { fx.write(".env.local", "DEBUG=\xff\xfe\nEXTRA=1\n"); },
       kNotUtf8Message},
      {"a folder",
       [](DerivedFixture& fx) {
         fs::remove(fx.path(".env.local"));
         fs::create_directories(fx.path(".env.local"));
       },
       kFolderMessage},
      {"a named pipe",
       [](DerivedFixture& fx) {
         fs::remove(fx.path(".env.local"));
         ASSERT_EQ(::mkfifo(fx.path(".env.local").c_str(), 0600), 0);
       },
       kPipeMessage},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    DerivedFixture fx;
    fx.write(".env.example", "DEBUG=\nEXTRA=\nLEVEL=\n");
    fx.write(".env.local", "DEBUG=1\n");
    fx.import();
    c.make(fx);
    fx.rescan();
    const std::string local = fx.file_id(".env.local");
    const std::string example = fx.file_id(".env.example");
    const std::string before = fx.row_counts();
    for (const Tool& tool : kTools) {
      EXPECT_EQ(error_text(tool.run(fx, local, example)), std::string("cannot use .env.local: ") + c.reason)
          << tool.name;
    }
    EXPECT_FALSE(fx.exists("copy"));
    EXPECT_EQ(fx.read(".env.example"), "DEBUG=\nEXTRA=\nLEVEL=\n");
    EXPECT_EQ(fx.row_counts(), before);

    // Readable again, and read by a scan: every tool works from it.
    fs::remove_all(fx.path(".env.local"));
    fx.write(".env.local", "DEBUG=1\n");
    fx.rescan();
    for (const Tool& tool : kTools) EXPECT_EQ(error_text(tool.run(fx, local, example)), "(ok)") << tool.name;
    EXPECT_EQ(fx.read("copy/.env.a"), "DEBUG=1\n");
    EXPECT_EQ(fx.read(".env.local"), "DEBUG=1\nEXTRA=\nLEVEL=\n");
  }
}

// The refusal names the file it is about when the other file of the tool is fine, and a file
// that was read is never refused for another's reason.
TEST(FileToolsOnAFileNotRead, OnlyTheFileThatWasNotReadIsNamed) {
  DerivedFixture fx;
  fx.write(".env.example", "A=\nB=\n");
  fx.write("apps/.env", "A=1\n");
  fx.write(".env", "A=1\n");
  fx.import();
  fx.write("apps/.env", "A=\xff\n");
  fx.rescan();
  const std::string example = fx.file_id(".env.example");
  EXPECT_EQ(error_text(add_missing_keys_from_example(fx.state(), {example, fx.file_id("apps/.env"), "empty"})),
            std::string("cannot use apps/.env: ") + kNotUtf8Message);
  EXPECT_EQ(error_text(add_missing_keys_from_example(fx.state(), {example, fx.file_id(".env"), "empty"})), "(ok)");
  EXPECT_EQ(fx.read(".env"), "A=1\nB=\n");
}

}  // namespace
}  // namespace mirovan
