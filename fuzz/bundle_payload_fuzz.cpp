// The bundle payload reader on any bytes, as the text that opening a bundle yields: no crash, a
// refusal is a json error, and an accepted payload is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "modules/bundles/bundle_format.hpp"

using mirovan::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = mirovan::read_bundle_payload(text);
  if (!payload.ok()) {
    check(payload.error().kind == mirovan::ErrorKind::Json, "a refused payload is a json error");
    return 0;
  }
  // The writer is the reference form: equal texts mean equal payloads, member by member.
  const std::string written = mirovan::write_bundle_payload(payload.value());
  auto again = mirovan::read_bundle_payload(written);
  check(again.ok(), "an accepted payload reads back after writing", written);
  check(mirovan::write_bundle_payload(again.value()) == written, "the written payload reads back unchanged", written);
  return 0;
}
