// The order in which a project's health findings are replied: severity descending (as text),
// then type, then key name with none first, all in byte order; ties keep their list order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirovan {

// Positions of `findings` (records with severity, finding_type and an optional key_name) in
// reply order. Severity and type take a handful of values: their pairs are ranked once, so most
// comparisons are of two integers and key names are compared only within one rank.
template <class Finding>
std::vector<std::uint32_t> reply_order(const std::vector<Finding>& findings) {
  using Pair = std::pair<std::string_view, std::string_view>;
  auto pair_of = [](const Finding& f) { return Pair{f.severity, f.finding_type}; };
  std::vector<Pair> ranked;
  for (const Finding& f : findings) {
    if (std::find(ranked.begin(), ranked.end(), pair_of(f)) == ranked.end()) ranked.push_back(pair_of(f));
  }
  std::sort(ranked.begin(), ranked.end(), [](const Pair& a, const Pair& b) {
    if (int c = a.first.compare(b.first); c != 0) return c > 0;
    return a.second < b.second;
  });
  struct SortKey {
    std::uint32_t rank;
    std::uint32_t row;
    const std::string* key_name;  // null sorts first
  };
  std::vector<SortKey> keys(findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const auto rank = std::find(ranked.begin(), ranked.end(), pair_of(findings[i])) - ranked.begin();
    keys[i] = {static_cast<std::uint32_t>(rank), static_cast<std::uint32_t>(i),
               findings[i].key_name ? &*findings[i].key_name : nullptr};
  }
  std::stable_sort(keys.begin(), keys.end(), [](const SortKey& x, const SortKey& y) {
    if (x.rank != y.rank) return x.rank < y.rank;
    if (!x.key_name || !y.key_name) return !x.key_name && y.key_name;
    return *x.key_name < *y.key_name;
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].row;
  return order;
}

}  // namespace mirovan
