#include "shared/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace mirovan {

namespace {

// The one place that gives the advice; plain pages work as well where it is not taken.
void advise_aligned(void* aligned, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(aligned, bytes, MADV_HUGEPAGE);
#else
  (void)aligned;
  (void)bytes;
#endif
}

std::uintptr_t round_up_to_huge_page(std::uintptr_t address) {
  return (address + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) {
  if (bytes < 4 * kHugePageBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = round_up_to_huge_page(begin);
  const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t{kHugePageBytes} - 1);
  if (last > first) advise_aligned(reinterpret_cast<void*>(first), last - first);
}

HugePageBlock::HugePageBlock(std::size_t bytes) {
  // One huge page more than asked, so the block can start on a huge-page boundary.
  const std::size_t mapped_bytes = bytes + kHugePageBytes;
  void* p = ::mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  mapped_ = p;
  mapped_bytes_ = mapped_bytes;
  data_ = reinterpret_cast<void*>(round_up_to_huge_page(reinterpret_cast<std::uintptr_t>(p)));
  advise_aligned(data_, bytes);
}

HugePageBlock::~HugePageBlock() {
  if (mapped_ != nullptr) ::munmap(mapped_, mapped_bytes_);
}

}  // namespace mirovan
