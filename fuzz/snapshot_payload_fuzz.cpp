// The strict snapshot payload reader on any bytes: no crash, and a payload it accepts is written
// and read back to the same payload, its text then stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "modules/snapshots/snapshot_payload.hpp"

namespace {

using mirovan::fuzz::check;

// Compares field by field, files and entries in order, so the same entries in another order count
// as different.
bool same(const mirovan::SnapshotPayload& a, const mirovan::SnapshotPayload& b) {
  if (a.project_name != b.project_name || a.root_path != b.root_path || a.env_files.size() != b.env_files.size()) {
    return false;
  }
  // The sizes were found equal above, which keeps the index f inside b.env_files; the entry counts
  // are compared before the inner loop for the same reason.
  for (std::size_t f = 0; f < a.env_files.size(); ++f) {
    const auto& fa = a.env_files[f];
    const auto& fb = b.env_files[f];
    if (fa.relative_path != fb.relative_path || fa.entries.size() != fb.entries.size()) return false;
    for (std::size_t e = 0; e < fa.entries.size(); ++e) {
      const auto& ea = fa.entries[e];
      const auto& eb = fb.entries[e];
      if (ea.key_name != eb.key_name || ea.value != eb.value || ea.line_number != eb.line_number) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = mirovan::read_snapshot_payload(text);
  if (!payload.ok()) {
    // A refusal has to carry the Json kind; any other kind fails the run.
    check(payload.error().kind == mirovan::ErrorKind::Json, "a refused payload is a json error");
    return 0;
  }
  const std::string written = mirovan::snapshot_payload_json(payload.value());
  auto again = mirovan::read_snapshot_payload(written);
  // The && keeps again.value() from being evaluated when the second read failed.
  check(again.ok() && same(again.value(), payload.value()), "an accepted payload reads back after writing", written);
  // Compares the second writing with the first, not with the input, whose text may differ from the
  // written form and still be accepted.
  check(mirovan::snapshot_payload_json(again.value()) == written, "the written text is stable");
  return 0;
}
