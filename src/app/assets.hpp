// The embedded front end: Brotli-compressed files built into the executable, and how a request
// of the web view for the application's own content is answered from them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirovan {

// One embedded file: "/" + its path in the build folder, and its bytes as one Brotli stream.
struct AssetEntry {
  std::string_view key;
  const unsigned char* stream = nullptr;
  std::size_t stream_size = 0;
};

// An exact-match table over entries that live as long as the process (generated sources).
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);

  // The decoded bytes of the entry whose key equals `key` byte for byte; nothing when the key is
  // absent or its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::unordered_map<std::string_view, const AssetEntry*> by_key_;
};

struct AssetResponse {
  std::string key;  // the entry that answered
  std::string bytes;
  std::string content_type;
};

// Answers a request path ("/assets/app.js", "/", "/projects/42"...): the path itself, then
// path + ".html", path + "/index.html", then the entry page "/index.html". Nothing only when not
// even the entry page is there.
std::optional<AssetResponse> resolve_asset_request(const AssetTable& table, std::string_view path);

// The request path as a key stem: one trailing "/" dropped, percent-decoded, invalid UTF-8 as
// U+FFFD, one leading "/" dropped; empty becomes "index.html".
std::string asset_request_path(std::string_view path);

// From the bytes' signature (PNG, ICO, WebM, SVG), else from the key's extension.
std::string asset_content_type(std::string_view key, std::string_view bytes);

}  // namespace mirovan
