/*
 * Checks which folder app_data_dir() gives for different HOME and XDG_DATA_HOME values. An
 * absolute XDG_DATA_HOME wins, while an unset, empty or relative one falls back to .local/share
 * below HOME. The test changes the environment of the whole process, so it saves both variables
 * first and restores them at the end.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace mirovan {
namespace {

TEST(Paths, DataFolderFollowsXdgDataHomeThenHome) {
  struct Case {
    const char* home;
    const char* xdg;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/u", nullptr, "/home/u/.local/share/com.tovik.mirovan-app"},
      {"/home/u/", nullptr, "/home/u/.local/share/com.tovik.mirovan-app"},
      {"/home/u", "/data", "/data/com.tovik.mirovan-app"},
      {"/home/u", "relative", "/home/u/.local/share/com.tovik.mirovan-app"},
      {"/home/u", "", "/home/u/.local/share/com.tovik.mirovan-app"},
  };
  // Copies, because a later setenv may invalidate the pointer getenv returned. No value means the
  // variable was unset and is unset again at the end.
  std::optional<std::string> old_home, old_xdg;
  if (const char* v = getenv("HOME")) old_home = v;
  if (const char* v = getenv("XDG_DATA_HOME")) old_xdg = v;
  for (const auto& c : cases) {
    setenv("HOME", c.home, 1);
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(app_data_dir().value(), c.expected) << c.home << " " << (c.xdg ? c.xdg : "(unset)");
  }
  // An empty or relative HOME falls back to the account database.
  setenv("HOME", "", 1);
  unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(app_data_dir().ok());
  old_home ? setenv("HOME", old_home->c_str(), 1) : unsetenv("HOME");
  old_xdg ? setenv("XDG_DATA_HOME", old_xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace mirovan
