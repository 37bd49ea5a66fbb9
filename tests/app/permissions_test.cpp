/*
 * Checks the gate that decides whether a page's request is dropped, refused with a text, handed to
 * a plugin or handed to the application's own commands. Most tests go through check(), which joins
 * a fixed launch key, one local scheme and a fixed set of registered plugins, and derives the
 * content origin from the caller's URL. A case therefore varies only the command, the caller or
 * the key. The later tests call the helpers directly: origin, opener links, glob matching and key
 * generation.
 */
#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/page_sources.hpp"

namespace {

using namespace mirovan;
using Route = GateDecision::Route;

// The key every request is expected to carry. It has the form generate_invoke_key must produce, 32
// lower-case hex digits, and the dropped-request test derives its near misses from it.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::set<std::string, std::less<>> kSchemes = {"mirovan"};
// The plugins a build without analytics registers.
const std::set<std::string, std::less<>> kPlugins = {"app", "event", "opener", "dialog", "process", "updater"};

// The caller check() assumes when a test names none: the main window showing a page on the shell's
// own scheme. Many cases rely on it, so a change to the label or the scheme here changes what they
// prove.
IpcCaller main_window() { return {"main", "main", "mirovan://localhost/index.html"}; }

// Runs one request through the gate. kKey is the expected key and `key` the one presented, so
// leaving `key` out gives a match. The origin is computed from caller.url and not passed in, which
// lets a test make a caller remote by its URL alone. The permissions are built on the first call
// and shared by the later ones.
GateDecision check(std::string_view command, const IpcCaller& caller = main_window(), std::string_view key = kKey) {
  static const CommandPermissions permissions = build_command_permissions();
  return check_ipc_request(permissions, kKey, key, command, caller, content_origin(caller.url, kSchemes), kPlugins);
}

// The page's own plugin calls, read from its sources: each one the page makes must pass the gate
// for the main window, or the feature behind it fails in the field.
std::set<std::string> plugin_calls_of_the_page() {
  // The match needs the double quotes, but the group leaves them out, so the set holds plain
  // command names. A call written with other quotes, or put together at run time, is not found
  // here.
  return mirovan::testing::page_source_matches(std::regex("\"(plugin:[a-z]+\\|[a-z_]+)\""));
}

TEST(PermissionGate, EveryPluginCallThePageMakesPassesForTheMainWindowOnly) {
  // Each of these callers differs from the main window in one respect: this one has other labels
  // but local content, the next has the main labels but a remote URL. A refusal thus has a single
  // cause.
  const IpcCaller second_window{"settings", "settings", "mirovan://localhost/index.html"};
  const IpcCaller remote{"main", "main", "https://example.com/page"};
  const std::set<std::string> calls = plugin_calls_of_the_page();
  // Without this, an empty set would skip the loop and the test would pass having checked nothing.
  ASSERT_TRUE(calls.contains("plugin:updater|check")) << "the page's sources were not read";
  for (const std::string& command : calls) {
    // "plugin:" is 7 characters long. In "plugin:app|version" the bar is at index 10, so substr(7,
    // 3) gives "app".
    const std::string plugin = command.substr(7, command.find('|') - 7);
    // A build without analytics registers no analytics plugin; its refusal is the plugin's absence.
    const Route expected = kPlugins.contains(plugin) ? Route::Plugin : Route::Refuse;
    EXPECT_EQ(check(command).route, expected) << command;
    if (expected == Route::Refuse) {
      // The wording matters: "not found" shows that the command is granted and only its plugin is
      // absent. A missing grant would answer "not allowed by ACL" instead.
      EXPECT_EQ(check(command).refusal, "plugin " + plugin + " not found") << command;
    }
    EXPECT_EQ(check(command, second_window).route, Route::Refuse) << command;
    EXPECT_EQ(check(command, remote).route, Route::Refuse) << command;
  }
}

// One request and the decision expected for it. `refusal` is compared only when `route` is Refuse,
// so the other rows leave it empty.
struct GateCase {
  const char* command;
  IpcCaller caller;
  Route route;
  const char* refusal;  // for Route::Refuse
};

// The refusal texts show the order of the checks. "plugin:nobody|thing" is neither granted nor
// registered and gets the ACL text, so the grant is looked up before the plugin.
// "plugin:resources|close" is granted and gets as far as "not found". Names are matched with their
// case, and "plugin:app", which has no bar, is still treated as a plugin command and not as one of
// the application's.
TEST(PermissionGate, DecidesEachRequestInTheFixedOrder) {
  const IpcCaller second_window{"settings", "settings", "mirovan://localhost/index.html"};
  const IpcCaller remote{"main", "main", "https://example.com/page"};
  const GateCase cases[] = {
      {"plugin:app|version", main_window(), Route::Plugin, ""},
      {"plugin:dialog|open", main_window(), Route::Plugin, ""},
      {"plugin:dialog|message", main_window(), Route::Plugin, ""},
      {"plugin:event|listen", main_window(), Route::Plugin, ""},
      {"plugin:updater|check", main_window(), Route::Plugin, ""},
      {"plugin:updater|download_and_install", main_window(), Route::Plugin, ""},
      {"plugin:process|restart", main_window(), Route::Plugin, ""},
      {"plugin:opener|open_url", main_window(), Route::Plugin, ""},
      // granted, but no plugin of that name is registered here
      {"plugin:resources|close", main_window(), Route::Refuse, "plugin resources not found"},
      {"plugin:aptabase|track_event", main_window(), Route::Refuse, "plugin aptabase not found"},
      // not granted
      {"plugin:process|exit", main_window(), Route::Refuse, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:opener|open_path", main_window(), Route::Refuse, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|close", main_window(), Route::Refuse, "Command plugin:window|close not allowed by ACL"},
      {"plugin:app|no_such_command", main_window(), Route::Refuse,
       "Command plugin:app|no_such_command not allowed by ACL"},
      {"plugin:app", main_window(), Route::Refuse, "Command plugin:app not allowed by ACL"},
      {"plugin:App|version", main_window(), Route::Refuse, "Command plugin:App|version not allowed by ACL"},
      {"plugin:app|Version", main_window(), Route::Refuse, "Command plugin:app|Version not allowed by ACL"},
      {"plugin:nobody|thing", main_window(), Route::Refuse, "Command plugin:nobody|thing not allowed by ACL"},
      // another window: plugins refused, the application's own commands pass
      {"plugin:app|version", second_window, Route::Refuse, "Command plugin:app|version not allowed by ACL"},
      {"list_projects", second_window, Route::Application, ""},
      // the application's commands pass from local content, whatever the name
      {"list_projects", main_window(), Route::Application, ""},
      {"no_such_command", main_window(), Route::Application, ""},
      // remote content gets nothing
      {"list_projects", remote, Route::Refuse, "Command list_projects not allowed by ACL"},
      {"plugin:app|version", remote, Route::Refuse, "Command plugin:app|version not allowed by ACL"},
  };
  for (const GateCase& c : cases) {
    const GateDecision decision = check(c.command, c.caller);
    // The caller is printed too, because the same command appears in several rows with different
    // callers.
    EXPECT_EQ(decision.route, c.route) << c.command << " from " << c.caller.window_label << " " << c.caller.url;
    if (c.route == Route::Refuse) {
      EXPECT_EQ(decision.refusal, c.refusal) << c.command;
    }
  }
}

// The gate splits the name for the plugin: the prefix and the bar are gone from both parts. The
// single grant is the permission entry that allowed the command.
TEST(PermissionGate, AGrantedPluginCommandIsHandedOnWithItsNameAndGrant) {
  const GateDecision decision = check("plugin:updater|download_and_install");
  ASSERT_EQ(decision.route, Route::Plugin);
  EXPECT_EQ(decision.plugin, "updater");
  EXPECT_EQ(decision.plugin_command, "download_and_install");
  EXPECT_EQ(decision.grants.size(), 1u);
}

TEST(PermissionGate, ARequestWithoutTheLaunchKeyIsDroppedUnanswered) {
  // An empty key, one with only the last digit changed, the first half, and the full key with a
  // digit added: the whole key must match, so neither a prefix nor a longer text will do.
  const std::string keys[] = {"", "0123456789abcdef0123456789abcdee", "0123456789abcdef", kKey + "0"};
  for (const std::string& key : keys) {
    EXPECT_EQ(check("plugin:app|version", main_window(), key).route, Route::Drop) << key;
    EXPECT_EQ(check("list_projects", main_window(), key).route, Route::Drop) << key;
  }
}

TEST(PermissionGate, OriginIsLocalOnlyForTheShellsOwnSchemes) {
  EXPECT_EQ(content_origin("mirovan://localhost/index.html", kSchemes), ContentOrigin::Local);
  EXPECT_EQ(content_origin("MIROVAN://localhost/", kSchemes), ContentOrigin::Local);
  EXPECT_EQ(content_origin("https://localhost/index.html", kSchemes), ContentOrigin::Remote);
  EXPECT_EQ(content_origin("file:///home/user/index.html", kSchemes), ContentOrigin::Remote);
  EXPECT_EQ(content_origin("about:blank", kSchemes), ContentOrigin::Remote);
  EXPECT_EQ(content_origin("", kSchemes), ContentOrigin::Remote);
  EXPECT_EQ(content_origin("mirovan.evil.com/x", kSchemes), ContentOrigin::Remote);
}

TEST(OpenerScope, OpensMailTelephoneAndWebLinksOnly) {
  const CommandPermissions permissions = build_command_permissions();
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/releases", true},
      {"http://example.com", true},
      {"mailto:dev@example.com", true},
      {"tel:+441234567", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(permissions, c.url), c.allowed) << c.url;
}

// The pattern must cover the whole text. A star may match nothing, as in "win-*" against "win-",
// and may run over a letter that also follows it in the pattern: in "a--b--b--c" one star takes in
// a "b". A question mark must use up one character, so "m?in" fails on "min".
TEST(Glob, StarIsAnyRunAndQuestionMarkOneCharacter) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_FALSE(glob_match("main", "Main"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("win-*", "win-"));
  EXPECT_TRUE(glob_match("a*b*c", "a--b--b--c"));
  EXPECT_FALSE(glob_match("a*b*c", "a--b--b--"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_FALSE(glob_match("m?in", "min"));
}

TEST(InvokeKey, IsSixteenRandomBytesInHexAndDiffersPerLaunch) {
  auto first = generate_invoke_key();
  auto second = generate_invoke_key();
  ASSERT_TRUE(first.ok() && second.ok());
  // Two hex digits for each of the 16 bytes make 32 characters. With that many random bits, two
  // equal keys are too unlikely to make the last check fail by chance.
  EXPECT_EQ(first.value().size(), 32u);
  EXPECT_EQ(first.value().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.value(), second.value());
}

}  // namespace
