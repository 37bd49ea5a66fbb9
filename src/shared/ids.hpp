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
// turning slower than linear once the index outgrows the cache. Holds 16 bytes per id.
class AscendingIds {
 public:
  explicit AscendingIds(std::size_t count);
  // The next id of the `count`; a further one after those is a fresh random id.
  std::string next();

 private:
  std::vector<std::array<std::uint8_t, 16>> ids_;
  std::size_t next_ = 0;
};

// Sets the version 4 and variant bits on `bytes` and writes them as 8-4-4-4-12 hex groups.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

}  // namespace mirovan
