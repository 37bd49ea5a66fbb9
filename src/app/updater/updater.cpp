/*
 * Finds a newer release, downloads its package with progress events to the page, and puts it in
 * place of the running executable. The page first calls "check", which stores the offer under an
 * id; "download" and "install" take that id, and "download_and_install" does both in one call. The
 * handlers share one UpdaterState, where downloaded bytes wait for their installation. The
 * signature is checked at installation, over the very bytes that are then written.
 */
#include "app/updater/updater.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/semver.hpp"
#include "platform/atomic_file.hpp"
#include "platform/http_client.hpp"
#include "shared/json_writer.hpp"

namespace mirovan {
namespace {

constexpr std::size_t kManifestMaxBytes = 1 << 20;

// The ELF machine this build runs on, and its manifest key; a package for another one would leave
// no program.
#if defined(__x86_64__)
constexpr std::uint16_t kThisMachine = EM_X86_64;
constexpr std::string_view kTarget = "linux-x86_64";
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = EM_AARCH64;
constexpr std::string_view kTarget = "linux-aarch64";
#elif defined(__i386__)
constexpr std::uint16_t kThisMachine = EM_386;
constexpr std::string_view kTarget = "linux-i686";
#elif defined(__arm__)
constexpr std::uint16_t kThisMachine = EM_ARM;
constexpr std::string_view kTarget = "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint16_t kThisMachine = EM_RISCV;
constexpr std::string_view kTarget = "linux-riscv64";
#else
#error "the updater does not know this machine's ELF type"
#endif

constexpr unsigned char kThisClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kThisByteOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// The ELF header names the word size, byte order and machine the program was built for.
bool built_for_this_machine(std::string_view package) {
  // The 32-bit header is the smaller of the two, and its size already covers the three fields read
  // here.
  if (package.size() < sizeof(Elf32_Ehdr)) return false;
  if (static_cast<unsigned char>(package[EI_CLASS]) != kThisClass) return false;
  if (static_cast<unsigned char>(package[EI_DATA]) != kThisByteOrder) return false;
  std::uint16_t machine = 0;
  // e_machine lies at offset 18 in both the 32-bit and the 64-bit header, so the smaller struct
  // serves for both. memcpy avoids an unaligned read.
  std::memcpy(&machine, package.data() + offsetof(Elf32_Ehdr, e_machine), sizeof machine);  // this byte order
  return machine == kThisMachine;
}

// Bytes that are not valid UTF-8 become replacement characters; with the default handler dump
// would throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Status check_endpoints(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return AppError::message("the updater has no endpoint");
  // One refused endpoint fails the whole check, even when an earlier one could have served the
  // manifest.
  for (const std::string& endpoint : settings.endpoints) {
    if (!http_scheme_allowed(endpoint, settings.dangerous_insecure_transport_protocol)) {
      return AppError::message("the updater endpoint must use https: " + endpoint);
    }
  }
  return {};
}

Result<UpdateManifest> fetch_manifest(const UpdaterSettings& settings, long timeout_ms) {
  HttpRequestOptions options;
  options.max_bytes = kManifestMaxBytes;
  options.connect_timeout_seconds = 10;
  options.total_timeout_seconds = 30;
  if (timeout_ms > 0) {
    // Rounds up so that a short limit does not become 0: 1500 ms gives (1500 + 999) / 1000 = 2
    // seconds, and the connect limit drops from 10 to 2 with it. The limit holds for each
    // endpoint's request, so several slow endpoints add up.
    options.total_timeout_seconds = (timeout_ms + 999) / 1000;
    options.connect_timeout_seconds = std::min(options.connect_timeout_seconds, options.total_timeout_seconds);
  }
  options.allow_plain_http = settings.dangerous_insecure_transport_protocol;
  options.ca_file = settings.ca_file;
  options.headers = {"Accept: application/json"};
  // The first endpoint that serves a readable manifest wins; otherwise the last failure stands.
  AppError last = AppError::message("the updater has no endpoint");
  for (const std::string& endpoint : settings.endpoints) {
    auto body = http_get(endpoint, options);
    if (!body.ok()) {
      last = AppError::message("could not fetch the update manifest: " + app_error_to_string(body.error()));
      continue;
    }
    auto manifest = parse_update_manifest(body.value());
    if (manifest.ok()) return manifest;
    last = manifest.take_error();
  }
  return last;
}

// data is finished JSON text and goes in unescaped. When it is empty the member is left out, as in
// {"event":"Finished"}.
void emit_progress(const AppHandle& app, std::string_view event, const std::string& data) {
  std::string payload;
  JsonWriter w(payload);
  w.begin_object().string_field("event", event);
  if (!data.empty()) w.key("data").raw(data);
  w.end_object();
  (void)app.emit(kUpdateProgressEvent, payload);  // a page that stopped listening loses nothing
}

// The file an installation replaces: the running executable unless a test names another.
Result<std::string> install_target(const UpdaterSettings& settings) {
  if (!settings.install_path.empty()) return settings.install_path;
  return running_executable_path();
}

AppError not_replaceable(const std::string& path) {
  return AppError::message("the update must come from the package manager: " +
                           std::filesystem::path(path).parent_path().string() + " is not writable");
}

}  // namespace

// check_for_update does not read this; it looks up settings.target, which must hold a key of the
// same form.
std::string_view updater_target() { return kTarget; }

// Asks about the folder and not the file, because a rename needs write and search permission on
// the directory and none on the file it replaces. A bare file name has an empty folder part, so
// stat fails and the answer is false.
bool executable_replaceable(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The new file is written beside the old one and renamed over it.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  if (::geteuid() != 0) return true;
  // Root passes every permission check; the folder's own mode still says whether it may change.
  const mode_t write_bit = info.st_uid == 0 ? S_IWUSR : (::group_member(info.st_gid) ? S_IWGRP : S_IWOTH);
  // For example, a root-owned folder of mode 0555 can pass faccessat for root, but it has no owner
  // write bit, so the answer is false.
  return (info.st_mode & write_bit) != 0;
}

// The version comparison comes before the platform lookup, so a release that is not newer gives an
// empty optional even when it has no package for this platform, while a newer one without a
// package is an error. Build metadata does not count: 1.2.0+b is no update for 1.2.0+a.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings, long timeout_ms) {
  MV_TRY(check_endpoints(settings));
  MV_TRY_ASSIGN(SemVer current, parse_semver(settings.current_version));
  MV_TRY_ASSIGN(UpdateManifest manifest, fetch_manifest(settings, timeout_ms));
  auto offered = parse_semver(manifest.version);
  if (!offered.ok()) return AppError::message("invalid update manifest: " + app_error_to_string(offered.error()));
  if (compare_semver(offered.value(), current) <= 0) return std::optional<AvailableUpdate>();

  MV_TRY_ASSIGN(UpdatePlatform platform, manifest_platform(manifest, settings.target));
  AvailableUpdate update;
  update.current_version = settings.current_version;
  update.version = manifest.version;
  update.date = manifest.pub_date;
  update.body = manifest.notes;
  update.download_url = platform.url;
  update.signature = platform.signature;
  update.raw_json = compact(manifest.raw);
  return std::optional<AvailableUpdate>(std::move(update));
}

// The returned bytes have not been checked against the signature; install_update does that before
// it uses them.
Result<std::string> download_update(const UpdaterSettings& settings, const AvailableUpdate& update,
                                    const AppHandle& app) {
  HttpRequestOptions options;
  options.max_bytes = settings.package_max_bytes;
  options.connect_timeout_seconds = 15;
  options.total_timeout_seconds = 0;  // a slow line may need long; a stalled one fails below
  options.stall_timeout_seconds = settings.stall_timeout_seconds;
  options.allow_plain_http = settings.dangerous_insecure_transport_protocol;
  options.ca_file = settings.ca_file;
  options.on_start = [&app](std::optional<std::uint64_t> length) {
    std::string data;
    JsonWriter w(data);
    w.begin_object().key("contentLength");
    if (length) {
      w.integer(static_cast<std::int64_t>(*length));
    } else {
      w.null();
    }
    w.end_object();
    emit_progress(app, "Started", data);
  };
  options.on_chunk = [&app](std::size_t length) {
    std::string data;
    JsonWriter(data).begin_object().int_field("chunkLength", static_cast<std::int64_t>(length)).end_object();
    emit_progress(app, "Progress", data);
  };
  auto package = http_get(update.download_url, options);
  if (!package.ok()) return AppError::message("could not download the update: " + app_error_to_string(package.error()));
  // Sent only after a successful download; a failed one reaches the page as the call's error,
  // without a "Finished" event.
  emit_progress(app, "Finished", "");
  return package;
}

Result<std::string> running_executable_path() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return AppError::io_errno(errno);
  // readlink cuts a long path without reporting it, so a result that fills the whole buffer is
  // treated as cut.
  if (static_cast<std::size_t>(n) >= path.size()) return AppError::message("the executable's path is too long");
  path.resize(static_cast<std::size_t>(n));
  // Linux adds this suffix once the file behind the link is unlinked. A rename over the file does
  // that too, so after an installation over its own executable this process gets the error until
  // it restarts.
  if (path.ends_with(" (deleted)")) return AppError::message("the running executable has been removed");
  return path;
}

// The checks run from the package outwards: signature, file kind, machine, then the target folder,
// and only then is the file written. A refusal by any of them leaves the installed program
// untouched.
Status install_update(const UpdaterSettings& settings, const AvailableUpdate& update, std::string_view package) {
  auto verified = verify_minisign_base64(package, settings.pubkey_base64, update.signature);
  if (!verified.ok()) {
    return AppError::message("the update's signature is not valid: " + app_error_to_string(verified.error()));
  }
  // A correctly signed file of the wrong kind (an archive, an installer) would leave no program.
  if (!package.starts_with("\x7f"
                           "ELF"))
    return AppError::message("the update package is not a Linux executable");
  if (!built_for_this_machine(package)) {
    return AppError::message("the update package is an executable for another machine");
  }

  MV_TRY_ASSIGN(std::string target, install_target(settings));
  if (!executable_replaceable(target)) return not_replaceable(target);
  AtomicWriteOptions options;
  // The replacement needs its execute bits, or the program could not be started again.
  options.exact_mode = 0755;
  auto written = write_file_atomically(target, package, options);
  if (!written.ok()) return AppError::message("could not install the update: " + app_error_to_string(written.error()));
  return {};
}

namespace {

struct PendingUpdate {
  AvailableUpdate update;
  std::shared_ptr<const std::string> package;  // set once downloaded
};

// mutex guards next_rid and pending and is held only for short map accesses, not during a download
// or an installation. settings is filled by make_updater_plugin and only read afterwards, so it
// needs no lock. install_command takes install_mutex first and mutex second; code that took them
// in the opposite order could deadlock with it.
struct UpdaterState {
  UpdaterSettings settings;
  std::mutex mutex;
  std::uint32_t next_rid = 1;
  std::map<std::uint32_t, PendingUpdate> pending;
  std::mutex install_mutex;  // one replacement of the executable at a time
};

// Ids are handed out from 1 upwards, so 0 and negative numbers are refused, as is anything above
// 4294967295, which the cast would otherwise cut down to some other id.
Result<std::uint32_t> rid_arg(const PluginCall& call) {
  const Json& args = *call.args;
  const auto it = args.is_object() ? args.find("rid") : args.end();
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0 ||
      it->get<std::int64_t>() > UINT32_MAX) {
    return AppError::message("invalid args `rid` for command `" + call.command + "`: expected an update id");
  }
  return static_cast<std::uint32_t>(it->get<std::int64_t>());
}

// Returns a copy, so the caller can go on after the lock is released while other commands change
// the map. The package bytes are shared through the pointer and not copied.
Result<PendingUpdate> lookup(UpdaterState& state, std::uint32_t rid) {
  std::lock_guard lock(state.mutex);
  const auto it = state.pending.find(rid);
  if (it == state.pending.end()) return AppError::message("no update with id " + std::to_string(rid));
  return it->second;
}

// The page's optional `timeout` in milliseconds; anything but a positive integer keeps the default.
long timeout_arg(const PluginCall& call) {
  const Json& args = *call.args;
  const auto it = args.is_object() ? args.find("timeout") : args.end();
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) return 0;
  // Capped at 3600000 ms, one hour, which fetch_manifest turns into 3600 seconds.
  return static_cast<long>(std::min<std::int64_t>(it->get<std::int64_t>(), 3600000));
}

// Answers the JSON text null when there is no newer version. Otherwise it stores the offer under a
// new id before replying, because the later commands accept only ids found in pending.
Result<std::string> check_command(UpdaterState& state, const PluginCall& call) {
  MV_TRY_ASSIGN(std::optional<AvailableUpdate> found, check_for_update(state.settings, timeout_arg(call)));
  if (!found) return std::string("null");
  // An executable that is gone (replaced by the package manager while running) is not replaced here.
  auto target = install_target(state.settings);
  // A false value does not withhold the offer; the download and install commands test the target
  // again and refuse on their own.
  const bool installable = target.ok() && executable_replaceable(target.value());
  std::uint32_t rid = 0;
  {
    std::lock_guard lock(state.mutex);
    rid = state.next_rid++;
    state.pending[rid] = PendingUpdate{*found, nullptr};
  }
  std::string reply;
  JsonWriter w(reply);
  w.begin_object()
      .int_field("rid", rid)
      .string_field("currentVersion", found->current_version)
      .string_field("version", found->version)
      .optional_string_field("date", found->date)
      .optional_string_field("body", found->body)
      .bool_field("installable", installable)
      .key("rawJson")
      .raw(found->raw_json)
      .end_object();
  return reply;
}

// The lock is not held while downloading, so two calls for one id both fetch, and the later one to
// finish leaves its bytes in pending.
Result<std::shared_ptr<const std::string>> download_command(UpdaterState& state, std::uint32_t rid,
                                                            const AppHandle& app) {
  MV_TRY_ASSIGN(PendingUpdate pending, lookup(state, rid));
  // Nothing is fetched that could not be installed.
  MV_TRY_ASSIGN(std::string target, install_target(state.settings));
  if (!executable_replaceable(target)) return not_replaceable(target);
  MV_TRY_ASSIGN(std::string bytes, download_update(state.settings, pending.update, app));
  auto package = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(state.mutex);
  // lookup has shown that the id exists, and entries are not erased, so [] finds the entry. If
  // entries were ever removed, this would create an empty one instead.
  state.pending[rid].package = package;
  return package;
}

// package is null for the plain "install" command, which then takes the bytes an earlier download
// stored; "download_and_install" passes its own.
Status install_command(UpdaterState& state, std::uint32_t rid, std::shared_ptr<const std::string> package) {
  MV_TRY_ASSIGN(PendingUpdate pending, lookup(state, rid));
  if (!package) package = pending.package;
  if (!package) return AppError::message("the update has not been downloaded");
  // The local shared_ptr keeps the bytes alive even if another installation of the same id resets
  // the stored pointer while this call waits here.
  std::lock_guard install(state.install_mutex);
  MV_TRY(install_update(state.settings, pending.update, *package));
  std::lock_guard lock(state.mutex);
  state.pending[rid].package.reset();  // installed; the bytes are not needed again
  return {};
}

}  // namespace

// Each handler captures the shared_ptr, so the state lives as long as a copy of any handler does.
// They are registered with main_thread false, because they may block on the network, the disk or a
// lock.
Plugin make_updater_plugin(UpdaterSettings settings) {
  auto state = std::make_shared<UpdaterState>();
  state->settings = std::move(settings);
  Plugin plugin;
  plugin.name = "updater";
  plugin.commands["check"] = {[state](const PluginCall& call) { return check_command(*state, call); }, false};
  plugin.commands["download"] = {[state](const PluginCall& call) -> Result<std::string> {
                                   MV_TRY_ASSIGN(std::uint32_t rid, rid_arg(call));
                                   MV_TRY(download_command(*state, rid, call.app));
                                   return std::string("null");
                                 },
                                 false};
  plugin.commands["install"] = {[state](const PluginCall& call) -> Result<std::string> {
                                  MV_TRY_ASSIGN(std::uint32_t rid, rid_arg(call));
                                  MV_TRY(install_command(*state, rid, nullptr));
                                  return std::string("null");
                                },
                                false};
  plugin.commands["download_and_install"] = {[state](const PluginCall& call) -> Result<std::string> {
                                               MV_TRY_ASSIGN(std::uint32_t rid, rid_arg(call));
                                               MV_TRY_ASSIGN(auto package, download_command(*state, rid, call.app));
                                               MV_TRY(install_command(*state, rid, std::move(package)));
                                               return std::string("null");
                                             },
                                             false};
  return plugin;
}

}  // namespace mirovan
