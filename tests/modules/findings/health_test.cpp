/*
 * Runs env texts through the parser and compute_health_findings and checks the findings as lines
 * of text. `file` makes the input from a path and a text without writing to disk, and `lines`
 * flattens the findings so that a whole result compares with one vector. That comparison fixes the
 * order of the findings as well as their content: the empty and placeholder findings of all files
 * stand before the missing and extra ones.
 */
#include <gtest/gtest.h>

#include "modules/findings/findings.hpp"

namespace mirovan {
namespace {

ScannedEnvFile file(const std::string& path, const std::string& text) {
  ScannedEnvFile f;
  f.relative_path = path;
  f.environment_name = environment_name_for_path(path);
  f.parsed = parse_env_text(text);
  return f;
}

// One line per finding of `files`: severity|type|path|key|message. The findings point into the
// files, so they are written out while the files are there.
std::vector<std::string> lines(const std::vector<ScannedEnvFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : compute_health_findings(files)) {
    // An absent path or key prints as -, so a finding without a key, such as a duplicate, still
    // fills its column.
    out.push_back(std::string(f.severity()) + "|" + std::string(f.finding_type()) + "|" +
                  (f.relative_path ? *f.relative_path : "-") + "|" + std::string(f.key_name().value_or("-")) + "|" +
                  f.message());
  }
  return out;
}

TEST(HealthFindings, WithoutExampleFilesOnlyValueAndDuplicateFindings) {
  EXPECT_EQ(lines({file(".env", "A=\nB=changeme\nC=real-value-123\n")}),
            (std::vector<std::string>{
                "warning|empty|.env|A|A is empty in .env",
                "warning|placeholder|.env|B|B looks like a placeholder in .env",
            }));
}

TEST(HealthFindings, ExampleFilesWithoutEntriesGiveNoMissingOrExtra) {
  EXPECT_TRUE(lines({file(".env", "A=1\n"), file(".env.example", "# nothing\n")}).empty());
}

TEST(HealthFindings, NestedExamplesFormOneReferenceSet) {
  // The reference keys are the union of the three examples: A, B and C. So .env, which holds A and
  // D, misses B and C and has D as extra, and the empty apps/web/.env.local misses all three. The
  // examples themselves are not held against the set: .env.example lacks C and gets no finding for
  // it.
  const auto findings = lines({
      file(".env", "A=1\nD=4\n"),
      file(".env.example", "A=\nB=\n"),
      file(".env.example.local", "A=1\nB=2\nC=3\n"),
      file("apps/web/.env.example", "C=\n"),
      file("apps/web/.env.local", ""),
  });
  EXPECT_EQ(findings, (std::vector<std::string>{
                          "warning|empty|.env.example|A|A is empty in .env.example",
                          "warning|empty|.env.example|B|B is empty in .env.example",
                          "warning|empty|apps/web/.env.example|C|C is empty in apps/web/.env.example",
                          "warning|missing|.env|B|B is missing from .env",
                          "warning|missing|.env|C|C is missing from .env",
                          "info|extra|.env|D|D exists in .env but not in .env.example",
                          "warning|missing|apps/web/.env.local|A|A is missing from apps/web/.env.local",
                          "warning|missing|apps/web/.env.local|B|B is missing from apps/web/.env.local",
                          "warning|missing|apps/web/.env.local|C|C is missing from apps/web/.env.local",
                      }));
}

TEST(HealthFindings, DuplicateKeyGivesOneErrorWithTheParserMessage) {
  const ScannedEnvFile env = file(".env", "A=1\nA=\n");
  std::string duplicate_message;
  for (const auto& issue : env.parsed.issues) {
    if (issue.issue_type == "duplicate") duplicate_message = issue.message;
  }
  // Without a duplicate issue from the parser the expectation below would be built from an empty
  // message, so the test stops here instead.
  ASSERT_FALSE(duplicate_message.empty());
  EXPECT_EQ(lines({env}), (std::vector<std::string>{
                              "warning|empty|.env|A|A is empty in .env",
                              "error|duplicate|.env|-|" + duplicate_message,
                          }));
}

TEST(HealthFindings, MissingAndExtraKeysAreInByteOrder) {
  // Byte order puts upper case first: Z (0x5a) comes before a (0x61), whatever the order of the
  // lines in the file.
  const auto findings = lines({
      file(".env", "b=1\nZ=1\na=1\n"),
      file(".env.example", "Y=1\nX=1\n"),
  });
  EXPECT_EQ(findings, (std::vector<std::string>{
                          "warning|missing|.env|X|X is missing from .env",
                          "warning|missing|.env|Y|Y is missing from .env",
                          "info|extra|.env|Z|Z exists in .env but not in .env.example",
                          "info|extra|.env|a|a exists in .env but not in .env.example",
                          "info|extra|.env|b|b exists in .env but not in .env.example",
                      }));
}

}  // namespace
}  // namespace mirovan
