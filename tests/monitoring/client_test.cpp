#include "monitoring/client.hpp"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "monitoring/settings.hpp"

namespace mirovan {
namespace {

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

TEST(ErrorReportingClient, OnlyAClientWithADsnStartsATransportThread) {
  struct Case {
    std::optional<std::string> dsn;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, false},  // unset, and the built-in default of this build is empty
      {"   ", false},
      {"not a dsn", false},
      {"http://k@127.0.0.1:9/1", true},  // nothing is captured, so nothing is sent
  };
  for (const auto& c : cases) {
    if (c.dsn)
      setenv("SENTRY_DSN", c.dsn->c_str(), 1);
    else
      unsetenv("SENTRY_DSN");
    ClientOptions options;
    options.dsn = read_error_reporting_settings("").dsn;
    const std::size_t before = thread_count();
    {
      Client client(std::move(options));
      EXPECT_EQ(client.is_enabled(), c.enabled) << c.dsn.value_or("<unset>");
      EXPECT_EQ(client.has_transport_thread(), c.enabled);
      EXPECT_EQ(thread_count(), before + (c.enabled ? 1 : 0));
      if (!c.enabled) {
        EXPECT_FALSE(client.capture_event(Event::object()));
      }
    }
    // A joined thread can stay listed for a moment after it ended.
    for (int i = 0; i < 2000 && thread_count() != before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(thread_count(), before);
  }
  unsetenv("SENTRY_DSN");
}

TEST(ErrorReportingClient, AnEventTheHookDropsIsNotQueued) {
  ClientOptions options;
  options.dsn = parse_dsn("http://k@127.0.0.1:9/1");
  int calls = 0;
  options.before_send = [&](Event) -> std::optional<Event> {
    ++calls;
    return std::nullopt;
  };
  Client client(std::move(options));
  EXPECT_FALSE(client.capture_event(Event::object()));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(client.flush(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace mirovan
