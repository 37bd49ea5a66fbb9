/*
 * Checks reply_order, which returns the positions of a project's findings in the order a reply
 * lists them. One test compares it with a list written out by hand, the other with a plain
 * comparison sort on generated lists. Both go through order_of, which hands the findings over
 * field by field, and both need equal findings to stay in list order.
 */
#include "modules/projects/finding_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mirovan {
namespace {

struct Finding {
  std::string severity;
  std::string finding_type;
  std::optional<std::string> key_name;
};

std::vector<std::uint32_t> order_of(const std::vector<Finding>& findings) {
  return reply_order(findings.size(), [&findings](std::size_t i) {
    const Finding& f = findings[i];
    // f has to be a reference: the key goes out as a view into the caller's vector, and a local
    // copy would leave that view dangling after the return.
    return FindingSortFields{f.severity, f.finding_type,
                             f.key_name ? std::optional<std::string_view>(*f.key_name) : std::nullopt};
  });
}

// The order written out as the rule says it, with a comparison sort.
std::vector<std::uint32_t> sorted_by_the_rule(const std::vector<Finding>& findings) {
  std::vector<std::uint32_t> order(findings.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const Finding& a = findings[x];
    const Finding& b = findings[y];
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.finding_type != b.finding_type) return a.finding_type < b.finding_type;
    // Two findings without a key compare as equal here, so the stable sort leaves them in list
    // order.
    if (!a.key_name || !b.key_name) return !a.key_name && b.key_name;
    return *a.key_name < *b.key_name;
  });
  return order;
}

TEST(ReplyOrder, SeverityDescendingThenTypeThenKeyWithNoneFirstAndTiesInListOrder) {
  const std::vector<Finding> findings = {
      {"warning", "missing", "B"},
      {"info", "extra", "A"},
      {"error", "duplicate", std::nullopt},
      {"warning", "empty", "Z"},
      {"warning", "missing", "A"},
      {"warning", "missing", "B"},
      {"warning", "missing", std::nullopt},
      {"error", "duplicate", std::nullopt},
      {"warning", "empty", "Ä"},
      {"warning", "empty", "a"},
      {"critical", "other", "K"},
  };
  // Severity descends as text, so "critical" ends up last. Keys compare by byte: Z, then a, then Ä
  // gives 3, 9, 8.
  EXPECT_EQ(order_of(findings), (std::vector<std::uint32_t>{3, 9, 8, 6, 4, 0, 5, 1, 2, 7, 10}));
  EXPECT_EQ(order_of(findings), sorted_by_the_rule(findings));
}

TEST(ReplyOrder, AgreesWithTheComparisonSortOnManyFindingsOfFewPairsAndKeys) {
  std::mt19937 random(7);
  const std::vector<std::string> severities = {"error", "warning", "info", "Warning", ""};
  const std::vector<std::string> types = {"missing", "extra", "empty", "placeholder", "duplicate"};
  // At most 25 pairs times 81 keys, counting none, make 2025 combinations, so 5000 findings must
  // contain ties.
  for (std::size_t size : {0u, 1u, 2u, 50u, 5000u}) {
    SCOPED_TRACE(size);
    std::vector<Finding> findings(size);
    for (Finding& f : findings) {
      f.severity = severities[random() % severities.size()];
      f.finding_type = types[random() % types.size()];
      if (random() % 7 != 0) f.key_name = "K" + std::to_string(random() % 40) + (random() % 2 ? "_X" : "");
    }
    EXPECT_EQ(order_of(findings), sorted_by_the_rule(findings));
  }
}

}  // namespace
}  // namespace mirovan
