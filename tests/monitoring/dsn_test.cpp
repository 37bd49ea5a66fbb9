#include "monitoring/dsn.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(Dsn, ValidDsnsGiveTheirEnvelopeEndpoint) {
  struct Case {
    std::string text, url, key;
    std::optional<std::string> secret;
  };
  const Case cases[] = {
      {"https://0123abcd@o1.ingest.sentry.io/4242", "https://o1.ingest.sentry.io/api/4242/envelope/", "0123abcd", {}},
      {"http://pub:sec@localhost:9000/sub/path/42", "http://localhost:9000/sub/path/api/42/envelope/", "pub", "sec"},
      {"HTTPS://k@Example.COM/7", "https://example.com/api/7/envelope/", "k", {}},
      {"https://k@[::1]:8443/5", "https://[::1]:8443/api/5/envelope/", "k", {}},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn) << c.text;
    EXPECT_EQ(envelope_url(*dsn), c.url);
    EXPECT_EQ(dsn->public_key, c.key);
    EXPECT_EQ(dsn->secret_key, c.secret);
  }
}

TEST(Dsn, TextsThatAreNotDsnsAreRefused) {
  const char* cases[] = {
      "",
      "not a dsn",
      "ftp://k@h/1",
      "https://h/1",
      "https://@h/1",
      "https://k@h",
      "https://k@h/",
      "https://k@/1",
      "https://k@h:0/1",
      "https://k@h:99999/1",
      "https://k@h:abc/1",
      "https://k@h:/1",
      "https://k@h/1?x=1",
      "https://k@h/1#f",
      " https://k@h/1",
      "https://k@h/1 ",
      "https://k@h/x y/1",
      "https://a/b@h/1",
      "https://k@[::1/1",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_dsn(text)) << text;
}

TEST(Dsn, AuthHeaderCarriesTheKeysAndVersion) {
  auto dsn = parse_dsn("https://pub:sec@h.example/1");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(auth_header(*dsn, "mirovan/2.0.1"),
            "Sentry sentry_version=7, sentry_client=mirovan/2.0.1, sentry_key=pub, sentry_secret=sec");
  dsn->secret_key.reset();
  EXPECT_EQ(auth_header(*dsn, "c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub");
}

}  // namespace
}  // namespace mirovan
