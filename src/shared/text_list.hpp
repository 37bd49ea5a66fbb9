// A list of texts held in one buffer: the texts end to end and where each ends. A decoded list
// argument of millions of short ids then costs its bytes and four more per text, where a
// std::string per text would cost 32 or more each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirovan {

class TextList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    iterator(const TextList* list, std::size_t at) : list_(list), at_(at) {}
    std::string_view operator*() const { return (*list_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    difference_type operator-(const iterator& other) const {
      return static_cast<difference_type>(at_) - static_cast<difference_type>(other.at_);
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const TextList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) push_back(text);
  }
  template <class Range>
  static TextList of(const Range& texts) {
    TextList list;
    for (const auto& text : texts) list.push_back(text);
    return list;
  }

  // Room for `count` texts of `bytes` bytes together, so that filling it never grows a buffer.
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  void push_back(std::string_view text) {
    if (bytes_.size() + text.size() > UINT32_MAX) throw std::length_error("text list above 4 GiB");
    bytes_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  bool operator==(const TextList& other) const { return ends_ == other.ends_ && bytes_ == other.bytes_; }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace mirovan
