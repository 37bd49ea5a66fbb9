// The update manifest served at the updater's endpoint:
//   {"version", "notes", "pub_date", "platforms": {"<target>": {"url", "signature"}}}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shared/json_reader.hpp"
#include "shared/result.hpp"

namespace mirovan {

struct UpdatePlatform {
  std::string url;
  std::string signature;  // Base64 of the package's .minisig text
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, UpdatePlatform, std::less<>> platforms;
  Json raw;  // the whole manifest as served
};

// Refuses text that is not JSON, a missing or non-text "version", non-text "notes" or
// "pub_date", and a "platforms" member that is missing or holds an entry without text "url"
// and "signature".
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// The entry for `target`, or the error that the release has none for it.
Result<UpdatePlatform> manifest_platform(const UpdateManifest& manifest, std::string_view target);

}  // namespace mirovan
