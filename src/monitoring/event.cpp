#include "monitoring/event.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <openssl/rand.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/text.hpp"

namespace mirovan {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string address(std::uintptr_t value) {
  char buffer[2 + 2 * sizeof value + 1];
  std::snprintf(buffer, sizeof buffer, "0x%zx", static_cast<std::size_t>(value));
  return buffer;
}

// Reports name modules by file name only: a full path can carry the user's name.
std::string file_name(const char* path) {
  if (path == nullptr) return {};
  const char* slash = std::strrchr(path, '/');
  return to_valid_utf8(slash ? slash + 1 : path);
}

std::string demangle(const char* symbol) {
  int status = 0;
  char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  std::string out = to_valid_utf8(status == 0 && readable ? readable : symbol);
  std::free(readable);
  return out;
}

[[gnu::noinline]] nlohmann::json stack_frames(std::size_t skip) {
  void* addresses[128];
  const int count = backtrace(addresses, 128);
  nlohmann::json frames = nlohmann::json::array();
  // The format lists the outermost frame first.
  for (int i = count - 1; i >= static_cast<int>(skip); --i) {
    nlohmann::json frame = {{"instruction_addr", address(reinterpret_cast<std::uintptr_t>(addresses[i]))}};
    Dl_info info{};
    if (dladdr(addresses[i], &info) != 0) {
      if (info.dli_fname) frame["package"] = file_name(info.dli_fname);
      if (info.dli_sname) frame["function"] = demangle(info.dli_sname);
      if (info.dli_saddr) frame["symbol_addr"] = address(reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::string executable_name() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return file_name(path);
}

std::string build_id(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    auto cursor = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
    const auto end = cursor + header.p_memsz;
    while (cursor + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(cursor);
      const auto* name = cursor + sizeof(ElfW(Nhdr));
      const auto* desc = name + ((note->n_namesz + 3) & ~3u);
      if (desc + note->n_descsz > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        return hex(desc, note->n_descsz);
      }
      cursor = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return {};
}

int add_image(dl_phdr_info* info, std::size_t, void* data) {
  // Called by the C library: nothing may escape.
  try {
    auto& images = *static_cast<nlohmann::json*>(data);
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const auto& header = info->dlpi_phdr[i];
      if (header.p_type != PT_LOAD) continue;
      low = std::min<std::uintptr_t>(low, info->dlpi_addr + header.p_vaddr);
      high = std::max<std::uintptr_t>(high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    if (low >= high) return 0;
    nlohmann::json image = {
        {"type", "elf"},
        {"image_addr", address(low)},
        {"image_size", high - low},
        {"code_file", info->dlpi_name && *info->dlpi_name ? file_name(info->dlpi_name) : executable_name()}};
    if (auto id = build_id(info); !id.empty()) image["code_id"] = id;
    images.push_back(std::move(image));
  } catch (...) {
  }
  return 0;
}

nlohmann::json contexts() {
  nlohmann::json out = nlohmann::json::object();
  utsname names{};
  if (uname(&names) == 0) {
    out["os"] = {{"name", to_valid_utf8(names.sysname)}, {"kernel_version", to_valid_utf8(names.release)}};
    out["device"] = {{"arch", to_valid_utf8(names.machine)}};
  }
  return out;
}

}  // namespace

std::string new_event_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Only an identifier: a weaker source is still good enough here.
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return hex(bytes, sizeof bytes);
}

Event make_panic_event(std::string_view type, std::string_view message, std::size_t skip_frames) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  Event event = {
      {"event_id", new_event_id()},
      {"timestamp", std::chrono::duration<double>(now).count()},
      {"platform", "native"},
      {"level", "fatal"},
  };
  nlohmann::json exception = {
      {"type", to_valid_utf8(type)},
      {"value", to_valid_utf8(message)},
      {"mechanism", {{"type", "panic"}, {"handled", false}}},
      {"stacktrace", {{"frames", stack_frames(skip_frames + 2)}}},  // + this function and stack_frames
  };
  event["exception"] = {{"values", nlohmann::json::array({std::move(exception)})}};
  event["contexts"] = contexts();
  nlohmann::json images = nlohmann::json::array();
  dl_iterate_phdr(add_image, &images);
  event["debug_meta"] = {{"images", std::move(images)}};
  return event;
}

}  // namespace mirovan
