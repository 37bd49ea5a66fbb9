/*
 * Checks the two text forms of AppError: the message shown to users and the diagnostic form that
 * names the variant. A table pairs errors with their exact messages, and one loop sends them
 * through both the reading and the consuming conversion, which must agree. The diagnostic checks
 * then cover variants with and without a payload.
 */
#include "shared/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace mirovan {
namespace {

TEST(AppError, EveryVariantDisplaysItsOwnText) {
  struct Case {
    AppError error;
    std::string text;
  };
  const Case cases[] = {
      {AppError::locked(), "workspace is locked"},
      {AppError::invalid_passphrase(), "invalid passphrase"},
      {AppError::unsupported_bundle(), "unsupported bundle format"},
      {AppError::not_found("project"), "not found: project"},
      {AppError::database("UNIQUE constraint failed: projects.root_path", 2067),
       "database error: UNIQUE constraint failed: projects.root_path"},
      {AppError::no_rows(), "database error: Query returned no rows"},
      {AppError::io_errno(ENOENT), "io error: No such file or directory (os error 2)"},
      {AppError::io_invalid_utf8(), "io error: stream did not contain valid UTF-8"},
      {AppError::json("missing field `value`", 1, 14), "json error: missing field `value` at line 1 column 14"},
      {AppError::json("missing field `value`"), "json error: missing field `value`"},
      {AppError::crypto(), "crypto error"},
      {AppError::message("env file on disk was modified externally; please reload or rescan first"),
       "env file on disk was modified externally; please reload or rescan first"},
      {AppError::message(""), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_error_to_string(c.error), c.text);
    // The table is const, so the consuming conversion needs a copy it can move from.
    AppError copy = c.error;
    EXPECT_EQ(app_error_into_text(std::move(copy)), c.text);
  }
}

TEST(AppError, DiagnosticFormNamesTheVariantAndQuotesTexts) {
  EXPECT_EQ(app_error_diagnostic(AppError::locked()), "Locked");
  EXPECT_EQ(app_error_diagnostic(AppError::crypto()), "Crypto");
  EXPECT_EQ(app_error_diagnostic(AppError::message(R"(say "hi" \ bye)")), R"(Message("say \"hi\" \\ bye"))");
  EXPECT_EQ(app_error_diagnostic(AppError::not_found("project")), R"(NotFound("project"))");
  EXPECT_EQ(app_error_diagnostic(AppError::no_rows()), "Database(QueryReturnedNoRows)");
  // Just the prefix is compared, which leaves the rest of the Io payload free to change.
  EXPECT_TRUE(app_error_diagnostic(AppError::io_errno(ENOENT)).starts_with("Io("));
}

}  // namespace
}  // namespace mirovan
