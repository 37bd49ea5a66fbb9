// The bundle envelope reader on any bytes (no key is derived): no crash, a refusal is a json
// error, and an accepted envelope is written and read back to the same envelope, its text stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "modules/bundles/bundle_format.hpp"

namespace {

using mirovan::fuzz::check;

bool same(const mirovan::BundleEnvelope& a, const mirovan::BundleEnvelope& b) {
  return a.format == b.format && a.bundle_version == b.bundle_version && a.algorithm == b.algorithm && a.kdf == b.kdf &&
         a.kdf_salt == b.kdf_salt && a.nonce == b.nonce && a.ciphertext == b.ciphertext && a.tag == b.tag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto envelope = mirovan::read_bundle_envelope(text);
  if (!envelope.ok()) {
    check(envelope.error().kind == mirovan::ErrorKind::Json, "a refused envelope is a json error");
    return 0;
  }
  (void)mirovan::check_bundle_envelope(envelope.value());
  const std::string written = mirovan::write_bundle_envelope(envelope.value());
  auto again = mirovan::read_bundle_envelope(written);
  check(again.ok() && same(again.value(), envelope.value()), "an accepted envelope reads back after writing", written);
  check(mirovan::write_bundle_envelope(again.value()) == written, "the written text is stable");
  return 0;
}
