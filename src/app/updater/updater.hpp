// The self-updater: checks the release manifest, downloads the package for this platform,
// verifies its minisign signature and replaces the running executable with it.
//
// On Linux the package is the new executable itself (an ELF file), signed as it is served.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugin.hpp"
#include "shared/events.hpp"
#include "shared/result.hpp"

namespace mirovan {

inline constexpr std::string_view kUpdateProgressEvent = "mirovan://update-progress";

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string pubkey_base64;           // Base64 of the minisign public-key file text
  std::string current_version;
  std::string target;                                      // updater_target() in the application
  bool dangerous_insecure_transport_protocol = false;      // allows http:// endpoints and packages
  std::size_t package_max_bytes = std::size_t{512} << 20;  // a larger package fails the download
  // A download that receives nothing for this long fails, so the page's dialog never stays
  // locked on a dead connection.
  long stall_timeout_seconds = 60;
  // For tests only: trust these certificates instead of the system's, and replace this file
  // instead of the running executable.
  std::string ca_file;
  std::string install_path;
};

struct AvailableUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // the manifest's "pub_date"
  std::optional<std::string> body;  // the manifest's "notes"
  std::string download_url;
  std::string signature;  // Base64 of the .minisig text
  std::string raw_json;   // the manifest, compact
};

// None when the newest release is not newer than the running version. A non-https endpoint is
// refused before any request unless the insecure setting allows it. A nonzero `timeout_ms` bounds
// each manifest request (the page's check passes its own).
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings, long timeout_ms = 0);

// The package's bytes; emits Started, Progress per piece and Finished on kUpdateProgressEvent.
Result<std::string> download_update(const UpdaterSettings& settings, const AvailableUpdate& update,
                                    const AppHandle& app);

// Verifies the package against the public key and checks that it is an executable for this
// machine, then atomically replaces the executable (mode 0755). Nothing on disk changes when a
// check or the write fails.
Status install_update(const UpdaterSettings& settings, const AvailableUpdate& update, std::string_view package);

// The file /proc/self/exe names.
Result<std::string> running_executable_path();

// The manifest's platform key of the machine this build runs on: "linux-" and the Rust-style
// architecture name ("linux-x86_64", "linux-aarch64", "linux-i686", "linux-armv7", "linux-riscv64").
std::string_view updater_target();

// Whether the executable at `path` can be replaced in place: its folder takes a new file from this
// user. A copy installed where it cannot (a package in /usr/bin) is updated by the package manager.
bool executable_replaceable(const std::string& path);

// Commands: check, download, install, download_and_install (the last three take {rid}). Check's
// answer says whether the update can be installed here ("installable"); where it cannot, the
// other three refuse before anything is downloaded.
Plugin make_updater_plugin(UpdaterSettings settings);

}  // namespace mirovan
