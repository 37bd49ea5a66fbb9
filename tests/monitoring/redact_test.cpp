#include "monitoring/redact.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(RedactText, MasksSecretsDsnsAndDriveLetterPaths) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      // Assignments of secret-like names: the name stays, the value goes.
      {"DB_PASSWORD = hunter2, next=1", "DB_PASSWORD=[REDACTED], next=1"},
      {"using api_token=abc123 now", "using api_token=[REDACTED] now"},
      {"A_KEY=1; B_SECRET=2", "A_KEY=[REDACTED]; B_SECRET=[REDACTED]"},
      {"SECRET_KEY=\"my secret\"", "SECRET_KEY=[REDACTED] secret\""},
      {"API_KEY\xC2\xA0=\xC2\xA0" "abc\xC2\xA0rest", "API_KEY=[REDACTED]\xC2\xA0rest"},  // NBSP is white space
      {"API_KEY=abc\xE1\xA0\x8E" "def", "API_KEY=[REDACTED]"},  // U+180E is not
      {"my_\xC5\xBF" "ecret=x", "my_\xC5\xBF" "ecret=[REDACTED]"},  // long s folds to s
      // Bare names are secrets too.
      {"PASSWORD=hunter2", "PASSWORD=[REDACTED]"},
      {"token=abc", "token=[REDACTED]"},
      {"SENTRY_DSN=https://k:s@o1.ingest.example/42", "SENTRY_DSN=[REDACTED]"},
      // Not assignments of a secret name.
      {"API_KEYS=abc", "API_KEYS=abc"},
      {"PASSWORD_=abc KEY_ID=7", "PASSWORD_=abc KEY_ID=7"},
      {"API_KEY: abc", "API_KEY: abc"},
      {"\xC3\xA9" "API_KEY=x", "\xC3\xA9" "API_KEY=x"},  // no word boundary after a letter
      // Word characters are letters, marks, decimal digits and connectors, not other numbers.
      {"\xE2\x91\xA0" "API_KEY=x", "\xE2\x91\xA0" "API_KEY=[REDACTED]"},  // circled digit one
      {"e\xCC\x81" "API_KEY=x", "e\xCC\x81" "API_KEY=x"},  // combining acute accent
      {"x\xE2\x80\xBF" "TOKEN=x", "x\xE2\x80\xBF" "TOKEN=x"},  // undertie joins like "_"
      {"see https://u:p@h.example/x\xC2\xB2 now", "see [REDACTED_DSN]\xC2\xB2 now"},  // superscript two
      {"\xC2\xBD" "C:\\Users\\bob x", "\xC2\xBD" "[REDACTED_PATH] x"},  // vulgar fraction one half
      // DSN-like URLs with user information, up to their last word character.
      {"see https://user:pw@o1.ingest.example/42.", "see [REDACTED_DSN]."},
      {"(https://k@h.example/1)", "([REDACTED_DSN])"},
      {"HTTPS://k@h.example/1", "HTTPS://k@h.example/1"},
      {"http://k@h.example/1", "http://k@h.example/1"},
      {"https://example.com/a/b", "https://example.com/a/b"},
      // Drive-letter paths.
      {"open C:\\Users\\bob\\db.sqlite: denied", "open [REDACTED_PATH] denied"},
      {"d:\\data\\x,y", "[REDACTED_PATH],y"},
      {"/home/bob/.env missing", "/home/bob/.env missing"},
      // Nothing to mask.
      {"nothing to see here", "nothing to see here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

TEST(RedactText, RepairsMalformedUtf8BeforeMasking) {
  EXPECT_EQ(redact_text("TOKEN=\xFF" "abc bad\xC0"), "TOKEN=[REDACTED] bad\xEF\xBF\xBD");
}

TEST(RedactText, ATextTooLargeForTheMatcherIsMaskedWhole) {
  // A two-million-letter word makes the matcher give up before it reaches the assignment.
  const std::string text = std::string(2'000'000, 'A') + " PASSWORD=hunter2";
  EXPECT_EQ(redact_text(text), "[REDACTED]");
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
