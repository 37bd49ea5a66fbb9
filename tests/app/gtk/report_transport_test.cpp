// The page's error reports leave the window: a request like the one the browser client's fetch
// transport makes reaches the DSN's host from the page on the application scheme.
#include <chrono>
#include <string>

#include "app/gtk/window_harness.hpp"
#include "support/loopback_http.hpp"

namespace mirovan::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ShellTest, ThePagesErrorReportsReachTheDsnHost) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::Answer);
  const std::string target =
      "/api/42/envelope/?sentry_key=0123456789abcdef0123456789abcdef&sentry_version=7";
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + target;
  // What the transport sends: a text body, no headers of its own, kept alive past the page.
  // The receiver here answers without CORS headers, so the page sees a failure; the service's
  // answer carries them.
  EXPECT_EQ(run_js("try {\n"
                   "  await fetch('" + url + "', {method: 'POST', body: '{\"event_id\":\"1\"}\\n',\n"
                   "    keepalive: true, referrerPolicy: 'strict-origin'});\n"
                   "} catch (e) {}\n"
                   "return location.origin;"),
            "\"mirovan://localhost\"");
  const auto request = server.wait_for_request(30s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_line, "POST " + target + " HTTP/1.1");
  EXPECT_EQ(request->body, "{\"event_id\":\"1\"}\n");
  EXPECT_EQ(request->headers.count("cookie"), 0u);
}

}  // namespace
}  // namespace mirovan::testing
