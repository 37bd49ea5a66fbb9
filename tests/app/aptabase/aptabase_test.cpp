/*
 * Checks Aptabase reporting at three levels: the functions that pick the address and build the
 * payload, the client that posts events to a loopback server, and the plugin command that queues
 * them. The client tests take their options from loopback_options, which points the client at a
 * server inside the test process. The plugin tests call the command's handler directly and read
 * the events back from the queue, so they need no server.
 */
#include "app/aptabase/aptabase.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "shared/json_reader.hpp"
#include "support/loopback_http.hpp"

namespace mirovan {
namespace {

using testing::LoopbackHttpServer;

// The address is given outright, with the port the server got, so the EU region in the key does
// not decide where events go. It is plain http, hence allow_plain_http.
AptabaseOptions loopback_options(const LoopbackHttpServer& server) {
  AptabaseOptions options;
  options.app_key = "A-EU-1234567890";
  options.events_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v0/events";
  options.system = {"Linux", "6.1.0", "en", "2.0.1", "mirovan-aptabase@2.0.1"};
  options.allow_plain_http = true;
  return options;
}

TEST(Aptabase, TheKeysRegionPicksTheIngestHost) {
  struct Case {
    const char* key;
    std::optional<std::string> url;
  };
  // White space around a key is ignored, as the second case shows. A key with an unknown region or
  // with no part after the region gives no address.
  const Case cases[] = {
      {"A-EU-1234567890", "https://eu.aptabase.com/api/v0/events"},
      {" A-US-1234567890\n", "https://us.aptabase.com/api/v0/events"},
      {"A-SH-1234567890", std::nullopt},  // self-hosted needs a host this build does not have
      {"A-XX-1234567890", std::nullopt},
      {"A-EU", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(aptabase_events_url(c.key), c.url) << c.key;
}

// The last key is well formed but has no address to post to, so create answers null for it as for
// a blank one, and callers must test the result.
TEST(Aptabase, NoClientExistsWithoutAUsableKey) {
  EXPECT_EQ(AptabaseClient::create(""), nullptr);
  EXPECT_EQ(AptabaseClient::create(" \t\n"), nullptr);
  EXPECT_EQ(AptabaseClient::create("A-SH-1234567890"), nullptr);
}

TEST(Aptabase, AnEventIsPostedWithTheKeyTheSessionAndTheSystemProps) {
  // Declared before the client, so that the client is destroyed first, while its server still
  // exists.
  LoopbackHttpServer server(LoopbackHttpServer::Mode::Answer);
  AptabaseClient client(loopback_options(server));
  client.track("project_imported", R"({"schema_version":"v1","import_source":"folder","was_existing":"no"})");

  // track only hands the event over and the post happens later, so the test waits for it, up to
  // ten seconds.
  auto request = server.wait_for_request(std::chrono::seconds(10));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->request_line, "POST /api/v0/events HTTP/1.1");
  EXPECT_EQ(request->headers["app-key"], "A-EU-1234567890");
  EXPECT_EQ(request->headers["content-type"], "application/json");
  Json body = Json::parse(request->body);
  ASSERT_TRUE(body.is_array());
  // A single event is still sent as an array, here of one element.
  ASSERT_EQ(body.size(), 1u);
  const Json& event = body[0];
  EXPECT_EQ(event["eventName"], "project_imported");
  // Both sides are parsed, so key order and spacing in the sent text do not matter.
  EXPECT_EQ(event["props"], Json::parse(R"({"schema_version":"v1","import_source":"folder","was_existing":"no"})"));
  // regex_match must cover the whole text: a string of at least 18 digits, not a JSON number.
  EXPECT_TRUE(std::regex_match(event["sessionId"].get<std::string>(), std::regex("[0-9]{18,}")));
  EXPECT_TRUE(std::regex_match(event["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
  EXPECT_EQ(event["systemProps"], Json::parse(R"({"isDebug":false,"osName":"Linux","osVersion":"6.1.0","locale":"en",
      "appVersion":"2.0.1","appBuildNumber":"","sdkVersion":"mirovan-aptabase@2.0.1"})"));
}

TEST(Aptabase, PayloadKeepsOneSessionAndTurnsNonObjectPropsIntoAnEmptyObject) {
  const AptabaseSystemProps system{"Linux", "6.1.0", "en", "2.0.1", "sdk"};
  // Each event lists its time, session, name and props, the props as JSON text. "null" and "[1]"
  // are valid JSON but not objects, so both become {}. The 14-digit session id is passed through
  // as given.
  const std::string payload =
      build_aptabase_payload({{"2026-12-16T09:00:00.000Z", "17000000001234", "a", "null"},
                              {"2026-12-16T09:00:01.000Z", "17000000001234", "b", R"({"file_count":3})"},
                              {"2026-12-16T09:00:02.000Z", "17000000001234", "c", "[1]"}},
                             system);
  Json body = Json::parse(payload);
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body[0]["props"], Json::object());
  EXPECT_EQ(body[1]["props"]["file_count"], 3);
  EXPECT_EQ(body[2]["props"], Json::object());
  EXPECT_EQ(body[1]["sessionId"], "17000000001234");
}

TEST(Aptabase, TrackingNeverWaitsForAServerThatDoesNotAnswer) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::NeverAnswer);
  {
    // The inner block ends the client's life while the server still holds the post unanswered. A
    // destructor that waited for the answer would hang the test here.
    AptabaseClient client(loopback_options(server));
    client.track("first", "null");
    // Once the request has arrived the sender is known to be busy, so the events tracked next
    // cannot be sent at once.
    ASSERT_TRUE(server.wait_for_request(std::chrono::seconds(10)).has_value());
    // The sender is stuck on the first post; more events only queue.
    for (int i = 0; i < 2000; ++i) client.track("more", "null");
  }  // destroying the client cancels the stuck post
}

// Runs the handler as a call from the front end would. The call holds only a pointer to args, and
// a temporary passed in lives until the whole expression ends. at throws if the command is not
// registered.
Result<std::string> track_event(Plugin& plugin, const Json& args) {
  PluginCall call{"track_event", &args, AppHandle{}};
  return plugin.commands.at("track_event").handler(call);
}

TEST(AptabasePlugin, TrackEventQueuesTheNameAndProps) {
  auto queued = std::make_shared<QueuedAnalytics>();
  Plugin plugin = make_aptabase_plugin(queued);
  EXPECT_EQ(plugin.name, "aptabase");
  EXPECT_TRUE(plugin.commands.at("track_event").main_thread);

  auto reply = track_event(plugin, Json::parse(R"({"name":"env_entry_changed","props":{"action":"add"}})"));
  ASSERT_TRUE(reply.ok()) << reply.error().text;
  // A successful call replies with the JSON text null.
  EXPECT_EQ(*reply, "null");
  // Props are optional: left out, they are queued as the text "null", which the payload builder
  // turns into {}.
  ASSERT_TRUE(track_event(plugin, Json::parse(R"({"name":"onboarding_started"})")).ok());
  const auto events = queued->take();
  // Must hold before the indexing below, which also checks that events come back in the order they
  // were tracked.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "env_entry_changed");
  EXPECT_EQ(Json::parse(events[0].properties_json), Json::parse(R"({"action":"add"})"));
  EXPECT_EQ(events[1].properties_json, "null");
}

TEST(AptabasePlugin, TrackEventRefusesMalformedArguments) {
  auto queued = std::make_shared<QueuedAnalytics>();
  Plugin plugin = make_aptabase_plugin(queued);
  struct Case {
    const char* args;
    const char* error;
  };
  // A missing name and one of the wrong type get the same message. The third case has a valid
  // name, so the refusal is due to its props alone.
  const Case cases[] = {
      {"{}", "invalid args `name` for command `track_event`: expected a text"},
      {R"({"name":5})", "invalid args `name` for command `track_event`: expected a text"},
      {R"({"name":"x","props":"a"})", "invalid args `props` for command `track_event`: expected an object"},
  };
  for (const Case& c : cases) {
    auto reply = track_event(plugin, Json::parse(c.args));
    ASSERT_FALSE(reply.ok()) << c.args;
    EXPECT_EQ(reply.error().text, c.error);
  }
  // A refused call must leave nothing behind, not even the event whose name was valid.
  EXPECT_TRUE(queued->take().empty());
}

}  // namespace
}  // namespace mirovan
