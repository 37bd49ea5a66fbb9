/*
 * Checks how the error reporting settings follow from environment variables, with tables that pair
 * a variable's value with one expected field of read_error_reporting_settings. Unset, set but
 * blank, and not valid UTF-8 are separate rows because environment, release and DSN do not treat
 * them alike. The process environment is shared by all the tests, so changes go through ScopedEnv,
 * which puts the former value back at the end of each loop pass or test. The last test calls
 * env_or_default directly, with and without a default.
 */
#include "monitoring/settings.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirovan {
namespace {

// Sets (or unsets, with nullopt) one variable for a test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before apply runs, since setenv may invalidate the pointer from
    // getenv. A variable that was unset leaves old_ empty, and the destructor then unsets it
    // again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

const std::optional<std::string> kUnset;
// U+3000 in UTF-8: three bytes that a trim limited to ASCII spaces would not see as blank.
const std::string kIdeographicSpace = "\xE3\x80\x80";
// The byte 0xFF cannot occur in UTF-8, so the whole value is invalid although the rest is ASCII.
const std::string kNotUtf8 =
    "stag\xFF"
    "ing";

TEST(ErrorReportingSettings, EnvironmentFallsBackToProductionWhenUnsetBlankOrNotUtf8) {
  struct Case {
    std::optional<std::string> value;
    std::string environment;
  };
  // Blanks around real text are kept: "  staging \t" comes back unchanged, so blankness is a test
  // on the value and not a trim of it.
  const Case cases[] = {
      {kUnset, "production"},
      {"", "production"},
      {"   ", "production"},
      {kIdeographicSpace, "production"},
      {"  staging \t", "  staging \t"},
      {kNotUtf8, "production"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("SENTRY_ENVIRONMENT", c.value);
    EXPECT_EQ(read_error_reporting_settings("").environment, c.environment) << c.value.value_or("<unset>");
  }
}

TEST(ErrorReportingSettings, ReleaseDropsTheVOnlyWhenSetButBlank) {
  struct Case {
    std::optional<std::string> value;
    std::string release;
  };
  const Case cases[] = {
      {kUnset, "mirovan-app@v2.0.1"},
      {"", "mirovan-app@2.0.1"},
      {"   ", "mirovan-app@2.0.1"},
      {kIdeographicSpace, "mirovan-app@2.0.1"},
      {" mirovan-app@3.0.0 ", " mirovan-app@3.0.0 "},
      {kNotUtf8, "mirovan-app@v2.0.1"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("SENTRY_RELEASE", c.value);
    EXPECT_EQ(read_error_reporting_settings("").release, c.release) << c.value.value_or("<unset>");
  }
}

TEST(ErrorReportingSettings, DsnUnsetOrNotUtf8GivesTheDefaultAndBlankOrInvalidGivesNone) {
  const std::string built_in = "https://0123456789abcdef0123456789abcdef@o1.ingest.example/4242";
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> public_key;
  };
  const Case cases[] = {
      {kUnset, "0123456789abcdef0123456789abcdef"},
      {"\xFF"
       "https://k@h/1",
       "0123456789abcdef0123456789abcdef"},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {kIdeographicSpace, std::nullopt},
      {"not a dsn", std::nullopt},
      {"ftp://k@h/1", std::nullopt},
      {"http://other@127.0.0.1:9/7", "other"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("SENTRY_DSN", c.value);
    auto dsn = read_error_reporting_settings(built_in).dsn;
    // Stops the test when one side has a DSN and the other has none, so *c.public_key below is
    // reached with a value in it.
    ASSERT_EQ(dsn.has_value(), c.public_key.has_value()) << c.value.value_or("<unset>");
    if (dsn) {
      EXPECT_EQ(dsn->public_key, *c.public_key);
    }
  }
}

TEST(ErrorReportingSettings, AnUnsetDsnWithABlankDefaultGivesNone) {
  ScopedEnv env("SENTRY_DSN", kUnset);
  EXPECT_FALSE(read_error_reporting_settings("").dsn);
  EXPECT_FALSE(read_error_reporting_settings(" \t").dsn);
}

TEST(EnvOrDefault, ASetBlankValueNeverConsultsTheDefault) {
  ScopedEnv env("MIROVAN_TEST_SETTING", "\xC2\xA0");
  EXPECT_EQ(env_or_default("MIROVAN_TEST_SETTING", "fallback"), std::nullopt);
  // This second guard saves the no-break space set above. Locals are destroyed in reverse order,
  // so it restores that value first and env then restores the original.
  ScopedEnv unset("MIROVAN_TEST_SETTING", kUnset);
  EXPECT_EQ(env_or_default("MIROVAN_TEST_SETTING", "fallback"), "fallback");
  EXPECT_EQ(env_or_default("MIROVAN_TEST_SETTING", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace mirovan
