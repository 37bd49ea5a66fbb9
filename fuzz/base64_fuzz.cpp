// Strict Base64 on any bytes: only the canonical text of some bytes decodes, and encoding any
// bytes gives text that decodes back to them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "shared/base64.hpp"

using mirovan::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto decoded = mirovan::decode_base64(input);
  if (decoded.ok()) {
    check(mirovan::encode_base64(decoded.value()) == input, "decoded text is the canonical encoding");
  } else {
    check(app_error_to_string(decoded.error()) == "invalid base64 data", "refusals say invalid base64 data");
  }

  const std::string encoded = mirovan::encode_base64(input);
  check(encoded.size() == (size + 2) / 3 * 4, "encoding is padded to groups of four");
  auto back = mirovan::decode_base64(encoded);
  check(back.ok() && back.value() == input, "encoded bytes decode back");
  return 0;
}
