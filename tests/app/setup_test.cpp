/*
 * Runs the application's start-up step in throwaway home folders and checks what it leaves behind:
 * the database file, the state in the registry, the usage event, or the failure. A test sets HOME
 * and XDG_DATA_HOME before it calls app_setup, because the data folder is worked out from them.
 * Start-ups that end the process run as death tests, so that only a child process dies.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::TempDir;

// Sets a variable for the life of the object, or removes it when `value` is null, and puts the
// earlier state back at the end. The name is kept as a pointer and must outlive the object; the
// tests pass literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because a later setenv may invalidate the pointer from getenv. A
    // variable that was not set leaves old_ empty, so the destructor removes it again instead of
    // setting it to an empty text.
    if (const char* old = getenv(name)) old_ = old;
    // setenv copies the value, so a temporary string passed to the constructor need not live any
    // longer.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppSetup, OpensTheDatabaseInTheDataFolderAndRegistersState) {
  TempDir home;
  ScopedEnv h("HOME", home.str().c_str());
  // With XDG_DATA_HOME removed, the data folder falls back to .local/share below HOME.
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  StateRegistry registry;
  QueuedAnalytics analytics;
  ShellServices shell{&registry, &analytics, {}, {}};
  ASSERT_TRUE(app_setup(shell, true).ok());
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/com.tovik.mirovan-app/mirovan.sqlite3"));
  ASSERT_TRUE(state_arg(registry, "list_projects").ok());
  auto events = analytics.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app_started");
  EXPECT_EQ(events[0].properties_json, R"({"schema_version":"v1"})");
}

TEST(AppSetup, SendsNoUsageEventWhenAnalyticsIsOffAndKeepsTheFirstState) {
  TempDir home;
  ScopedEnv h("HOME", home.str().c_str());
  // XDG_DATA_HOME wins over HOME here: the database is expected under xdg, not under .local/share.
  ScopedEnv x("XDG_DATA_HOME", (home.str() + "/xdg").c_str());
  StateRegistry registry;
  QueuedAnalytics analytics;
  ShellServices shell{&registry, &analytics, {}, {}};
  ASSERT_TRUE(app_setup(shell, false).ok());
  AppState* first = state_arg(registry, "x").value();
  // A second set-up must leave the first state in place, since pointers handed out by state_arg
  // would otherwise no longer refer to the registered one.
  ASSERT_TRUE(app_setup(shell, false).ok());
  EXPECT_EQ(state_arg(registry, "x").value(), first);
  EXPECT_TRUE(analytics.take().empty());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "xdg/com.tovik.mirovan-app/mirovan.sqlite3"));
}

// No home folder is prepared, because the icon error must come back before the database is opened.
// The empty registry confirms that set-up stopped there.
TEST(AppSetup, WindowIconFailureIsReturnedBeforeAnythingElse) {
  StateRegistry registry;
  ShellServices shell{&registry, nullptr, [] { return Status(AppError::message("bad icon")); }, {}};
  Status status = app_setup(shell, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(app_error_to_string(status.error()), "bad icon");
  EXPECT_EQ(registry.find<AppState>(), nullptr);
}

TEST(AppSetup, StateLookupWithoutStateAnswersTheShellText) {
  StateRegistry registry;
  auto state = state_arg(registry, "list_projects");
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(app_error_to_string(state.error()),
            "state not managed for field `state` on command `list_projects`. You must call `.manage()` before "
            "using this command");
}

// A database in the data folder below `home` of a schema newer than this build reads.
void make_newer_database(const TempDir& home) {
  std::string folder = home.str() + "/.local/share/com.tovik.mirovan-app";
  std::filesystem::create_directories(folder);
  Db raw = Db::open(folder + "/mirovan.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  // 5 is one above the newest schema version this build supports, 4, as the expected messages
  // below say.
  ASSERT_TRUE(raw.exec("PRAGMA user_version = 5").ok());
}

TEST(AppSetupDeathTest, NewerDatabaseEndsStartUpWithTheFatalMessage) {
  TempDir home;
  // An ASSERT inside the helper returns only from the helper. This wrapper ends the test as well,
  // so that start-up is not tried without the prepared database.
  ASSERT_NO_FATAL_FAILURE(make_newer_database(home));
  ScopedEnv h("HOME", home.str().c_str());
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  StateRegistry registry;
  ShellServices shell{&registry, nullptr, {}, {}};
  EXPECT_DEATH((void)app_setup(shell, false),
               "failed to open Mirovan database: Message\\(\"database schema version 5 is newer than supported "
               "version 4\"\\)");
}

// With a window, the message is shown there before the process ends with it.
TEST(AppSetupDeathTest, TheWindowShowsWhyStartUpEndsBeforeItEnds) {
  TempDir home;
  ASSERT_NO_FATAL_FAILURE(make_newer_database(home));
  ScopedEnv h("HOME", home.str().c_str());
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  StateRegistry registry;
  // The callback writes to stderr because that is the output a death test matches. A variable set
  // here would change only in the child process.
  ShellServices shell{&registry, nullptr, {}, [](const std::string& message) {
                        std::fprintf(stderr, "shown in the window: %s\n", message.c_str());
                      }};
  // The pattern also fixes the order: the window's message first, then the panic line, with
  // anything in between.
  EXPECT_DEATH((void)app_setup(shell, false),
               "shown in the window: failed to open Mirovan database: Message\\(\"database schema version 5 is "
               "newer than supported version 4\"\\)\n(.|\n)*panic: failed to open Mirovan database");
}

// Only the disk-full error gets the advice and the folder's name. The other error is printed in
// its own form, and its folder "/d" does not appear.
TEST(AppSetup, AFullDiskUnderTheDataFolderIsNamedSo) {
  EXPECT_EQ(database_open_failure("/home/u/.local/share/com.tovik.mirovan-app", AppError::io_errno(ENOSPC)),
            "failed to open Mirovan database: no space is left on the disk that holds the data folder "
            "/home/u/.local/share/com.tovik.mirovan-app; free some space there and start Mirovan again");
  EXPECT_EQ(database_open_failure("/d", AppError::message("other")),
            "failed to open Mirovan database: Message(\"other\")");
}

}  // namespace
}  // namespace mirovan
