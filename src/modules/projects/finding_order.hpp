// The order in which a project's health findings are replied: severity descending (as text),
// then type, then key name with none first, all in byte order; ties keep their list order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirovan {

// The fields of one finding that decide its place.
struct FindingSortFields {
  std::string_view severity;
  std::string_view finding_type;
  std::optional<std::string_view> key_name;
};

// Positions in reply order of findings given by slots: `pair_of[i]` indexes finding i's
// (severity, type) in `pairs`, `key_of[i]` is 0 for no key name, else 1 + its index in `keys`.
// A monorepo has hundreds of thousands of findings but a handful of pairs and some thousands of
// key names: each distinct pair and name is ranked once, and the positions are then placed by
// their two ranks with a counting sort, which keeps list order among ties and compares no text
// per finding.
inline std::vector<std::uint32_t> reply_order_of_slots(
    const std::vector<std::pair<std::string_view, std::string_view>>& pairs, const std::vector<std::string_view>& keys,
    const std::vector<std::uint32_t>& pair_of, const std::vector<std::uint32_t>& key_of) {
  auto ranks = [](std::size_t count, auto less) {
    std::vector<std::uint32_t> by_rank(count);
    for (std::size_t i = 0; i < count; ++i) by_rank[i] = static_cast<std::uint32_t>(i);
    std::sort(by_rank.begin(), by_rank.end(), less);
    std::vector<std::uint32_t> rank(count);
    for (std::size_t r = 0; r < count; ++r) rank[by_rank[r]] = static_cast<std::uint32_t>(r);
    return rank;
  };
  const std::vector<std::uint32_t> pair_rank = ranks(pairs.size(), [&](std::uint32_t a, std::uint32_t b) {
    if (int c = pairs[a].first.compare(pairs[b].first); c != 0) return c > 0;
    return pairs[a].second < pairs[b].second;
  });
  const std::vector<std::uint32_t> name_rank =
      ranks(keys.size(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });

  // One bucket per (pair rank, key rank); counting sort is stable, so ties keep list order.
  const std::size_t count = pair_of.size();
  const std::size_t key_buckets = keys.size() + 1;
  std::vector<std::uint32_t> bucket(count);
  std::vector<std::uint32_t> starts(pairs.size() * key_buckets + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t key_rank = key_of[i] == 0 ? 0 : name_rank[key_of[i] - 1] + 1;
    bucket[i] = static_cast<std::uint32_t>(pair_rank[pair_of[i]] * key_buckets + key_rank);
    ++starts[bucket[i] + 1];
  }
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[starts[bucket[i]]++] = static_cast<std::uint32_t>(i);
  return order;
}

// Positions 0..count-1 in reply order, `fields(i)` giving finding i's fields.
template <class Fields>
std::vector<std::uint32_t> reply_order(std::size_t count, Fields fields) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  std::unordered_map<std::string_view, std::uint32_t> key_slots;
  std::vector<std::string_view> keys;
  std::vector<std::uint32_t> pair_of(count);
  std::vector<std::uint32_t> key_of(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const FindingSortFields f = fields(i);
    const std::pair<std::string_view, std::string_view> pair{f.severity, f.finding_type};
    auto at = std::find(pairs.begin(), pairs.end(), pair);
    if (at == pairs.end()) at = pairs.insert(pairs.end(), pair);
    pair_of[i] = static_cast<std::uint32_t>(at - pairs.begin());
    if (!f.key_name) continue;
    auto [slot, added] = key_slots.try_emplace(*f.key_name, static_cast<std::uint32_t>(keys.size()));
    if (added) keys.push_back(*f.key_name);
    key_of[i] = slot->second + 1;
  }
  return reply_order_of_slots(pairs, keys, pair_of, key_of);
}

}  // namespace mirovan
