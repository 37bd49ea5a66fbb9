// Advice for large buffers that are filled front to back: on 4 KiB pages each page is a fault of
// its own, and on huge pages there are five hundred times fewer.
#pragma once

#include <cstddef>

namespace mirovan {

// Advice only, on the part of [data, data + bytes) that spans whole huge pages, and only for
// buffers of a few huge pages or more; untouched pages still take no memory.
void advise_huge_pages(const void* data, std::size_t bytes);

// The same for a reserved string or vector, over its whole capacity.
template <class Buffer>
void ask_for_huge_pages(Buffer& buffer) {
  advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

}  // namespace mirovan
