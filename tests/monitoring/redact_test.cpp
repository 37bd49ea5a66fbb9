#include "monitoring/redact.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirovan {
namespace {

// The page's scrubber reads the same table, so both sides mask the same texts. A case's "home"
// is the running user's home folder for the core; the page masks the case's "roots" instead.
TEST(RedactText, MasksSecretsDsnsAndPathsAsTheSharedTableSays) {
  std::ifstream in(std::string(MIROVAN_SOURCE_DIR) + "/tests/fixtures/scrub_cases.json", std::ios::binary);
  ASSERT_TRUE(in);
  const auto cases = nlohmann::json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    if (c.value("only", "core") != "core") continue;
    const std::string input = c.at("input");
    std::vector<std::string> homes;
    if (c.contains("home")) homes.push_back(c.at("home"));
    EXPECT_EQ(redact_text_with_homes(input, homes), c.at("expected").get<std::string>()) << input;
  }
}

// The home folder is read from the process's own $HOME at the first scrub: a fresh process (the
// death test's) that points $HOME at a folder outside /home.
TEST(RedactText, MasksTheRunningUsersHomeFolderWhereverHomePoints) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string home : {"/srv/alice", "/var/home/alice"}) {
    EXPECT_EXIT(
        {
          setenv("HOME", home.c_str(), 1);
          const bool masked = redact_text("open " + home + "/shop/.env: denied, /srv/bob stays") ==
                              "open [REDACTED_PATH] denied, /srv/bob stays";
          std::_Exit(masked ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << home;
  }
}

TEST(RedactText, RepairsMalformedUtf8BeforeMasking) {
  EXPECT_EQ(redact_text("TOKEN=\xFF"
                        "abc bad\xC0"),
            "TOKEN=[REDACTED] bad\xEF\xBF\xBD");
}

TEST(RedactText, ATextTooLargeForTheMatcherIsMaskedWhole) {
  // A two-million-letter word makes the matcher give up before it reaches the assignment.
  const std::string text = std::string(2'000'000, 'A') + " PASSWORD=hunter2";
  EXPECT_EQ(redact_text(text), "[REDACTED]");
}

std::string repeated(std::string_view piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

TEST(RedactText, ALongTextKeepsItsScrubbedHeadUpToAWhiteSpaceAndMasksTheRest) {
  const std::string head = "open /home/alice/.env failed: API_KEY=abc123 ";
  std::string text = head;
  while (text.size() < 15'000) text += "word ";
  const std::string kept = text;
  // A URL with user information that crosses the limit is not split: it goes with the rest.
  text += "https://user:" + std::string(4'000, 'p') + "@h.example/1 and more";
  const std::string out = redact_text(text);
  EXPECT_TRUE(out.starts_with("open [REDACTED_PATH] failed: API_KEY=[REDACTED] word ")) << out.substr(0, 80);
  EXPECT_EQ(out, redact_text(kept) + "[REDACTED]");
  EXPECT_EQ(out.find("user"), std::string::npos);
  EXPECT_EQ(out.find("ppp"), std::string::npos);
}

TEST(RedactText, HostileTextsOfTenMegabytesComeBackMaskedWithoutTheirSecrets) {
  // Without a white space the whole repeated run is masked; with one, its head stays as it is.
  const std::string pieces[] = {"https://",   "https://k@", "a=",      "A",    "/home/", "~/",     "C:\\", "KEY=",
                                "https://x ", "a= ",        "/home/ ", "x@y ", "x:// ",  "ab+.- ", "a:/"};
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece);
    const std::string text = "API_KEY=secret1 " + repeated(piece, 10'000'000) + " PASSWORD=secret2";
    const std::string out = redact_text(text);
    EXPECT_EQ(out.find("secret"), std::string::npos);
    if (piece.back() != ' ') {
      EXPECT_EQ(out, "API_KEY=[REDACTED] [REDACTED]");
      continue;
    }
    EXPECT_LE(out.size(), 16u * 1024 + 16);
    EXPECT_EQ(out.substr(0, 19 + piece.size()), "API_KEY=[REDACTED] " + piece);
    EXPECT_EQ(out.substr(out.size() - piece.size() - 10), piece + "[REDACTED]");
  }
}

TEST(RedactEvent, RemovesPersonalDataAndMasksOnlyPresentTexts) {
  Event event = {
      {"message", "failed: API_KEY=abc"},
      {"exception",
       {{"values",
         {{{"type", "panic"}, {"value", "at C:\\Users\\bob\\x"}, {"stacktrace", {{"frames", {{{"function", "f"}}}}}}},
          {{"type", "other"}}}}}},
      {"user", {{"username", "bob"}}},
      {"request", {{"url", "https://example.com"}}},
      {"extra", {{"env", "SECRET=1"}}},
      {"tags", {{"platform", "rust"}, {"kept", "yes"}}},
      {"breadcrumbs", {{"values", {{{"message", "TOKEN=left alone"}}}}}},
      {"release", "r1"},
  };
  Event out = redact_event(event);
  EXPECT_EQ(out["message"], "failed: API_KEY=[REDACTED]");
  const auto& values = out["exception"]["values"];
  EXPECT_EQ(values[0]["value"], "at [REDACTED_PATH]");
  EXPECT_EQ(values[0]["stacktrace"], event["exception"]["values"][0]["stacktrace"]);
  EXPECT_EQ(values[1], event["exception"]["values"][1]);  // no value stays without one
  EXPECT_FALSE(out.contains("user"));
  EXPECT_FALSE(out.contains("request"));
  EXPECT_EQ(out["extra"], Event::object());
  EXPECT_EQ(out["tags"], Event({{"platform", "native"}, {"kept", "yes"}}));
  EXPECT_EQ(out["breadcrumbs"], event["breadcrumbs"]);
  EXPECT_EQ(out["release"], "r1");
}

TEST(RedactEvent, AnEmptyEventPassesWithOnlyThePlatformTag) {
  Event out = redact_event(Event::object());
  EXPECT_EQ(out, Event({{"extra", Event::object()}, {"tags", {{"platform", "native"}}}}));
}

}  // namespace
}  // namespace mirovan
