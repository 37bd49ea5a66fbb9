/*
 * Feeds short JSON texts to the update manifest parser and checks the fields it reads or the error
 * it gives. Parsing validates the whole manifest, while manifest_platform afterwards picks the
 * entry for one platform and has an error of its own when there is none.
 */
#include "app/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(UpdateManifest, ReadsVersionNotesDateAndEachPlatform) {
  // In a raw string the \n stays a backslash and an n. The JSON parser turns it into the line
  // break expected in `notes` below.
  auto m = parse_update_manifest(R"({"version":"2.1.0","notes":"Fixes\n- one","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://example.test/mirovan","signature":"c2ln"},
                 "darwin-aarch64":{"url":"https://example.test/mac.tar.gz","signature":"bWFj"}}})");
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->version, "2.1.0");
  EXPECT_EQ(m->notes, "Fixes\n- one");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  auto entry = manifest_platform(*m, "linux-x86_64");
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->url, "https://example.test/mirovan");
  EXPECT_EQ(entry->signature, "c2ln");
  EXPECT_EQ(m->raw["platforms"].size(), 2u);
}

// A null and a missing field both read as no value. An empty "platforms" object is accepted too;
// only a missing one, or one of another type, is refused.
TEST(UpdateManifest, NotesAndDateMayBeAbsentOrNull) {
  auto m = parse_update_manifest(R"({"version":"2.1.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_FALSE(m->notes.has_value());
  EXPECT_FALSE(m->pub_date.has_value());
}

TEST(UpdateManifest, RefusesMalformedManifests) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Platform entries are checked while parsing, not when one is looked up, so a single incomplete
  // entry makes the whole manifest fail. The second column is only a part of the message, enough
  // to tell which field was at fault.
  const Case cases[] = {
      {"{not json", "invalid update manifest: json error"},
      {"", "invalid update manifest: json error"},
      {"[1,2]", "not a JSON object"},
      {R"({"platforms":{}})", "\"version\" is missing"},
      {R"({"version":2,"platforms":{}})", "\"version\" is missing or not a text"},
      {R"({"version":"2.1.0","notes":5,"platforms":{}})", "\"notes\" is not a text"},
      {R"({"version":"2.1.0","pub_date":false,"platforms":{}})", "\"pub_date\" is not a text"},
      {R"({"version":"2.1.0"})", "\"platforms\" is missing"},
      {R"({"version":"2.1.0","platforms":[]})", "\"platforms\" is missing or not an object"},
      {R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":"https://x"}}})", "platform \"linux-x86_64\" needs"},
      {R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})", "needs a text \"url\""},
      {R"({"version":"2.1.0","platforms":{"linux-x86_64":"https://x"}})", "needs a text"},
  };
  for (const Case& c : cases) {
    auto m = parse_update_manifest(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_NE(m.error().text.find(c.error_part), std::string::npos) << c.text << " -> " << m.error().text;
  }
}

TEST(UpdateManifest, AMissingPlatformIsNamedInTheError) {
  auto m = parse_update_manifest(R"({"version":"2.1.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  // Parsing succeeds because it is not told which platform is wanted. The missing one shows only
  // in the lookup, whose message names it.
  ASSERT_TRUE(m.ok());
  auto p = manifest_platform(*m, "linux-x86_64");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text, "the release has no package for the platform \"linux-x86_64\"");
}

}  // namespace
}  // namespace mirovan
