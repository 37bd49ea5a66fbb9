// Row ids: random UUID version 4 in 36-character lower-case hyphenated text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirovan {

// Takes 16 bytes from the OS random source (drawn in blocks per thread); the process stops when
// the source fails.
std::string new_id();

// New ids handed out in ascending order: rows written with them extend the primary-key index at
// its end instead of at random places, which keeps a scan of hundreds of thousands of rows from
// turning slower than linear once the index outgrows the cache. The ids are drawn a block at a
// time, so millions of them take no more memory than one block: the first 48 bits of the id space
// are cut into one equal range per block, and a block's ids are random within its range, sorted.
// Up to one block (4096 ids) this is a sorted draw of random ids over the whole space.
class AscendingIds {
 public:
  explicit AscendingIds(std::size_t count);
  // The next id of the `count`; a further one after those is a fresh random id.
  std::string next();
  // The same id written as 36 characters at `out`, with no string of its own.
  void next_into(char* out);

  static constexpr std::size_t kBlock = 4096;

 private:
  void draw_block();

  std::size_t count_;
  std::size_t blocks_;
  std::size_t drawn_ = 0;                          // ids drawn so far, blocks before the current one included
  std::size_t block_ = 0;                          // index of the next block to draw
  std::vector<std::array<std::uint8_t, 16>> ids_;  // the current block
  std::size_t next_ = 0;                           // position in the current block
};

// Sets the version 4 and variant bits on `bytes` and writes them as 8-4-4-4-12 hex groups.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);
// The same text written at `out` (36 characters).
void format_uuid_v4_into(std::array<std::uint8_t, 16> bytes, char* out);

}  // namespace mirovan
