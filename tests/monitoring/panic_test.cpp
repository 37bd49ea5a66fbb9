// The panic path, through the real mirovan_panic_probe program.
#include <signal.h>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "support/loopback_http.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::LoopbackHttpServer;
using testing::ProcessResult;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr auto kDeadline = 20s;
const std::string kSecretMessage = "failed to open Mirovan database: API_KEY=abc123 at C:\\Users\\bob\\mirovan.sqlite3";

ProcessResult run_probe(const std::string& mode, const std::string& message, const Env& env) {
  return testing::run_process({MIROVAN_PANIC_PROBE, mode, message}, env, kDeadline);
}

std::string loopback_dsn(const LoopbackHttpServer& server) {
  return "http://0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42";
}

void expect_aborted_with(const ProcessResult& result, const std::string& message) {
  EXPECT_FALSE(result.killed_by_deadline);
  EXPECT_FALSE(result.exited) << "exit code " << result.exit_code;
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_NE(result.standard_error.find(message), std::string::npos) << result.standard_error;
}

// The event item of a one-event envelope.
nlohmann::json event_of(const HttpRequest& request) {
  const std::string& body = request.body;
  const auto first = body.find('\n');
  const auto second = body.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos) << body;
  const auto item = nlohmann::json::parse(body.substr(first + 1, second - first - 1));
  EXPECT_EQ(item["type"], "event");
  const std::string payload = body.substr(second + 1, item["length"].get<std::size_t>());
  EXPECT_EQ(nlohmann::json::parse(body.substr(0, first))["event_id"], nlohmann::json::parse(payload)["event_id"]);
  return nlohmann::json::parse(payload);
}

TEST(PanicPath, APanicWritesItsMessageOnStandardErrorAndAborts) {
  struct Case {
    std::string mode;
    std::string expected;
  };
  const Case cases[] = {
      {"fatal", "failed to resolve app data dir: no home folder"},
      {"fatal-before-init", "failed to resolve app data dir: no home folder"},
      {"thread-fatal", "failed to resolve app data dir: no home folder"},
      {"throw", "uncaught exception of type std::runtime_error: failed to resolve app data dir: no home folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto result = run_probe(c.mode, "failed to resolve app data dir: no home folder", {{"SENTRY_DSN", " "}});
    expect_aborted_with(result, c.expected);
  }
}

TEST(PanicPath, WithADsnTheScrubbedReportReachesTheServiceBeforeTheAbort) {
  for (const std::string mode : {"fatal", "throw"}) {
    SCOPED_TRACE(mode);
    LoopbackHttpServer server(LoopbackHttpServer::Mode::Answer);
    auto result = run_probe(
        mode, kSecretMessage,
        {{"SENTRY_DSN", loopback_dsn(server)}, {"SENTRY_ENVIRONMENT", "ci"}, {"SENTRY_RELEASE", "mirovan-app@9.9.9"}});
    expect_aborted_with(result, "API_KEY=abc123");  // standard error keeps the message as it was

    auto request = server.wait_for_request(30s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request_line, "POST /api/42/envelope/ HTTP/1.1");
    EXPECT_EQ(request->headers["content-type"], "application/x-sentry-envelope");
    EXPECT_NE(request->headers["x-sentry-auth"].find("sentry_key=0123456789abcdef"), std::string::npos);
    EXPECT_EQ(request->body.find("abc123"), std::string::npos);
    EXPECT_EQ(request->body.find("bob"), std::string::npos);

    const auto event = event_of(*request);
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["value"], "failed to open Mirovan database: API_KEY=[REDACTED] at [REDACTED_PATH]");
    EXPECT_EQ(exception["type"], mode == "fatal" ? "panic" : "std::runtime_error");
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["tags"]["platform"], "native");
    EXPECT_EQ(event["release"], "mirovan-app@9.9.9");
    EXPECT_EQ(event["environment"], "ci");
    EXPECT_EQ(event["extra"], nlohmann::json::object());
    for (const char* absent : {"user", "request", "server_name", "breadcrumbs"})
      EXPECT_FALSE(event.contains(absent)) << absent;
    EXPECT_EQ(event["sdk"]["settings"]["infer_ip"], "never");
  }
}

TEST(PanicPath, AHostileMessageOfTenMegabytesIsReportedPromptlyWithNothingSecretInIt) {
  const std::string pieces[] = {"https://", "a=", "A", "/home/"};
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece);
    std::string message = "failed: API_KEY=hunter2 ";
    while (message.size() < 10'000'000) message += piece;
    message += " PASSWORD=tr0ub4dor";
    testing::TempDir dir;
    const auto file = dir.write("message.txt", message);

    LoopbackHttpServer server(LoopbackHttpServer::Mode::Answer);
    auto result = testing::run_process({MIROVAN_PANIC_PROBE, "fatal-file", file.string()},
                                       {{"SENTRY_DSN", loopback_dsn(server)}}, 120s);
    expect_aborted_with(result, "failed: API_KEY=hunter2");
    // Bounds far above the few seconds it takes, so a loaded machine running the sanitizer build
    // still passes; a scrubber gone quadratic on 10 MB would take hours.
    auto request = server.wait_for_request(120s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body.find("hunter2"), std::string::npos);
    EXPECT_EQ(request->body.find("tr0ub4dor"), std::string::npos);
    EXPECT_EQ(event_of(*request)["exception"]["values"][0]["value"], "failed: API_KEY=[REDACTED] [REDACTED]");
  }
}

TEST(PanicPath, AServiceThatNeverAnswersDelaysTheAbortByAtMostTwoSeconds) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::NeverAnswer);
  auto result = run_probe("fatal", "failed to open Mirovan database: locked", {{"SENTRY_DSN", loopback_dsn(server)}});
  expect_aborted_with(result, "failed to open Mirovan database: locked");
  EXPECT_TRUE(server.wait_for_request(30s));  // it was waiting on the report, not failing early
  EXPECT_GE(result.elapsed, 1900ms);
  EXPECT_LT(result.elapsed, 10s);
}

TEST(PanicPath, APanicInsideThePanicPathAbortsAtOnceWithoutAReport) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::NeverAnswer);
  auto result = run_probe("nested", "inner failure", {{"SENTRY_DSN", loopback_dsn(server)}});
  expect_aborted_with(result, "panic while handling a panic: inner failure");
  EXPECT_FALSE(server.wait_for_request(200ms));
}

}  // namespace
}  // namespace mirovan
