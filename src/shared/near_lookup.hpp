// The position of a text in a list of unique texts, asked in about the list's own order: a
// file's rows looked up in the order of a list with one entry dragged, or a file's keys in the
// order its rows are stored. The guessed position and its neighbours are tried first; a few
// misses (the moved entry, an unknown text) are found by a scan, and more build a hash index
// once, so a list in any other order costs no more than the index would.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace mirovan {

// `TextAt` gives the text at a position: std::string_view(std::size_t). The texts must stay in
// place while the lookup lives.
template <class TextAt>
class NearLookup {
 public:
  NearLookup(std::size_t size, TextAt text_at) : size_(size), text_at_(std::move(text_at)) {}

  std::optional<std::size_t> find(std::string_view wanted, std::size_t near) const {
    for (std::size_t at : {near, near + 1, near - 1}) {
      if (at < size_ && text_at_(at) == wanted) return at;
    }
    if (index_.empty() && far_lookups_++ < kScansBeforeIndex) {
      for (std::size_t at = 0; at < size_; ++at) {
        if (text_at_(at) == wanted) return at;
      }
      return std::nullopt;
    }
    if (index_.empty()) {
      index_.reserve(size_);
      for (std::size_t at = 0; at < size_; ++at) index_.emplace(text_at_(at), at);
    }
    const auto found = index_.find(wanted);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static constexpr std::size_t kScansBeforeIndex = 8;

  std::size_t size_;
  TextAt text_at_;
  mutable std::unordered_map<std::string_view, std::size_t> index_;
  mutable std::size_t far_lookups_ = 0;
};

}  // namespace mirovan
