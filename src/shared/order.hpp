// The order of a list's positions, for rows read in the order they are stored and wanted in
// another: most come stored in that order already (an import writes them so), which one pass
// finds, and only the rest are sorted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace mirovan {

// Fills `order` with the positions 0..count-1 as `before(a, b)` orders them, ties in stored
// order. Returns false when they stand in that order already.
template <class Before>
bool order_positions(std::vector<std::size_t>& order, std::size_t count, Before before) {
  order.resize(count);
  for (std::size_t n = 0; n < count; ++n) order[n] = n;
  if (std::is_sorted(order.begin(), order.end(), before)) return false;
  std::stable_sort(order.begin(), order.end(), before);
  return true;
}

}  // namespace mirovan
