#include "shared/ids.hpp"

#include <pthread.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "shared/error.hpp"

namespace mirovan {
namespace {

[[noreturn]] void random_source_failed(int err) {
  std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", AppError::io_errno(err).text.c_str());
  std::abort();
}

void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      random_source_failed(errno);
    }
    filled += static_cast<std::size_t>(n);
  }
}

// Bytes from the OS source drawn a block at a time: one syscall per 256 ids instead of one per id.
// Every byte is handed out once and wiped as it leaves the block.
struct RandomBlock {
  std::uint8_t bytes[4096];
  std::size_t used = sizeof(bytes);  // empty until first use
};

thread_local RandomBlock t_block;

// A forked child must not hand out the ids its parent still has in the block.
void drop_block_in_child() {
  explicit_bzero(t_block.bytes, sizeof(t_block.bytes));
  t_block.used = sizeof(t_block.bytes);
}

void register_fork_handler() {
  static const bool registered = [] { return pthread_atfork(nullptr, nullptr, drop_block_in_child) == 0; }();
  (void)registered;
}

void take_random(std::uint8_t* out, std::size_t size) {
  RandomBlock& block = t_block;
  if (sizeof(block.bytes) - block.used < size) {
    register_fork_handler();
    fill_random(block.bytes, sizeof(block.bytes));
    block.used = 0;
  }
  std::memcpy(out, block.bytes + block.used, size);
  explicit_bzero(block.bytes + block.used, size);
  block.used += size;
}

}  // namespace

void format_uuid_v4_into(std::array<std::uint8_t, 16> bytes, char* out) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kHex[bytes[i] >> 4];
    out[at++] = kHex[bytes[i] & 0x0F];
  }
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  std::string id(36, '-');
  format_uuid_v4_into(bytes, id.data());
  return id;
}

namespace {

void new_id_into(char* out) {
  std::array<std::uint8_t, 16> bytes{};
  take_random(bytes.data(), bytes.size());
  format_uuid_v4_into(bytes, out);
}

}  // namespace

AscendingIds::AscendingIds(std::size_t count) : count_(count), blocks_((count + kBlock - 1) / kBlock) {}

void AscendingIds::draw_block() {
  constexpr unsigned __int128 kSpace = static_cast<unsigned __int128>(1) << 48;
  // Range of block b over the first 48 bits: [b * 2^48 / blocks, (b + 1) * 2^48 / blocks).
  const auto low = static_cast<std::uint64_t>(kSpace * block_ / blocks_);
  const auto high = static_cast<std::uint64_t>(kSpace * (block_ + 1) / blocks_);
  const std::size_t size = std::min(kBlock, count_ - drawn_);
  for (auto& id : ids_) explicit_bzero(id.data(), id.size());
  ids_.resize(size);
  for (auto& id : ids_) {
    take_random(id.data(), id.size());
    if (blocks_ > 1) {
      std::uint64_t random = 0;
      std::memcpy(&random, id.data(), sizeof random);
      // A random point of the block's range (the bias of the product is below 2^-16).
      const std::uint64_t top =
          low + static_cast<std::uint64_t>((static_cast<unsigned __int128>(random) * (high - low)) >> 64);
      for (int i = 0; i < 6; ++i) id[i] = static_cast<std::uint8_t>(top >> (8 * (5 - i)));
    }
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  }
  // Lower-case hex text sorts as its bytes do.
  std::sort(ids_.begin(), ids_.end());
  drawn_ += size;
  ++block_;
  next_ = 0;
}

std::string AscendingIds::next() {
  std::string text(36, '-');
  next_into(text.data());
  return text;
}

void AscendingIds::next_into(char* out) {
  if (next_ >= ids_.size()) {
    if (drawn_ >= count_) {
      new_id_into(out);
      return;
    }
    draw_block();
  }
  std::array<std::uint8_t, 16>& id = ids_[next_++];
  format_uuid_v4_into(id, out);
  explicit_bzero(id.data(), id.size());
}

std::string new_id() {
  std::string id(36, '-');
  new_id_into(id.data());
  return id;
}

}  // namespace mirovan
