// Tests that store, read or delete real credential-store items run only inside the throw-away
// keyring of scripts/with-keyring, never against a developer's own keyring.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#define MIROVAN_REQUIRE_THROWAWAY_KEYRING()                                          \
  do {                                                                               \
    if (std::getenv("MIROVAN_THROWAWAY_KEYRING") == nullptr)                         \
      GTEST_SKIP() << "needs the throw-away Secret Service of scripts/with-keyring"; \
  } while (0)

// Runs `body` in a fresh copy of the test binary whose session bus address leads nowhere, so
// nothing there can reach a Secret Service. `body` returns an empty text on success, else what
// went wrong.
namespace mirovan::testing {

inline void expect_without_session_bus(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mirovan-bus", 1);
        const std::string failure = body();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace mirovan::testing
