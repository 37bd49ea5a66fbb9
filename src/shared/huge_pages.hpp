// Huge pages for large memory: on 4 KiB pages each page is a fault of its own and a random probe
// nearly always misses the TLB; on huge pages there are five hundred times fewer of both.
#pragma once

#include <cstddef>
#include <utility>

namespace mirovan {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Advice only, on the part of [data, data + bytes) that spans whole huge pages, and only for
// buffers of a few huge pages or more; untouched pages still take no memory.
void advise_huge_pages(const void* data, std::size_t bytes);

// The same for a reserved string or vector, over its whole capacity.
template <class Buffer>
void ask_for_huge_pages(Buffer& buffer) {
  advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

// Zeroed memory straight from the kernel, starting on a huge-page boundary and advised onto huge
// pages: for tables whose slots are hit at random. `data()` is null when the kernel refused.
class HugePageBlock {
 public:
  HugePageBlock() = default;
  explicit HugePageBlock(std::size_t bytes);
  ~HugePageBlock();
  HugePageBlock(const HugePageBlock&) = delete;
  HugePageBlock& operator=(const HugePageBlock&) = delete;
  void swap(HugePageBlock& other) noexcept {
    std::swap(mapped_, other.mapped_);
    std::swap(mapped_bytes_, other.mapped_bytes_);
    std::swap(data_, other.data_);
  }

  void* data() const { return data_; }

 private:
  void* mapped_ = nullptr;
  std::size_t mapped_bytes_ = 0;
  void* data_ = nullptr;
};

}  // namespace mirovan
