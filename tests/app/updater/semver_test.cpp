/*
 * Checks how version text is parsed and how parsed versions are ordered. parse_semver gives a
 * result holding either the parts or an error, and compare_semver gives a number whose sign is the
 * order. The tests look at ok() before they dereference a result.
 */
#include "app/updater/semver.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(SemVer, ParsesTheCoreThePreReleaseAndTheBuild) {
  auto v = parse_semver("1.20.300-rc.1+build.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 300u);
  // The pre-release is split at its dots and stays text, so "rc.1" becomes "rc" and "1", while the
  // build "build.7" stays whole.
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.7");
  EXPECT_TRUE(parse_semver("v2.0.2").ok());
}

TEST(SemVer, RefusesMalformedVersions) {
  // The last entry has 20 digits and exceeds the largest unsigned 64-bit value,
  // 18446744073709551615, so it must be refused, not wrapped.
  for (const char* text : {"", "2.0", "2.0.1.4", "02.0.1", "2.00.1", "2.0.1-", "2.0.1-01", "2.0.1-a..b", "2.0.1+",
                           "2.0.1+a+b", "x.y.z", " 2.0.1", "2.0.1 ", "vv2.0.1", "2.0.-1", "99999999999999999999.0.0"}) {
    auto v = parse_semver(text);
    EXPECT_FALSE(v.ok()) << text;
    if (!v.ok()) {
      EXPECT_EQ(v.error().text, std::string("invalid version \"") + text + "\"");
    }
  }
}

TEST(SemVer, OrdersByPrecedenceWithPreReleasesBeforeTheirRelease) {
  // Each version precedes the next.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",   "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",   "1.0.0",         "1.0.1",
                         "1.2.0",        "1.10.0",        "2.0.0-0",
                         "2.0.0",        "2.0.1-rc.1",    "2.0.1",
                         "2.0.2-beta.1", "2.0.2",         "2.0.10",
                         "10.0.0"};
  // The 19 versions give 18 neighbouring pairs; each is compared both ways, so a constant sign
  // would fail.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_semver(chain[i]);
    auto b = parse_semver(chain[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << chain[i] << " " << chain[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVer, BuildMetadataAndTheLeadingVDoNotChangeTheOrder) {
  auto plain = parse_semver("2.0.1");
  auto built = parse_semver("v2.0.1+20261216");
  ASSERT_TRUE(plain.ok() && built.ok());
  EXPECT_EQ(compare_semver(*plain, *built), 0);
}

}  // namespace
}  // namespace mirovan
