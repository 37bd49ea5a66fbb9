/*
 * Serves embedded front-end files by decoding a Brotli stream on each lookup. A request path is
 * normalised to a key, tried against the table under a few fallback names, and the first entry
 * that decodes is returned with a content type. The table stores views and pointers into the
 * caller's entries, so those must outlive it; decoded bytes are not cached.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "shared/text.hpp"

namespace mirovan {

namespace {

// The output grows by this much per decoder call.
constexpr std::size_t kDecodeStep = 4096;

std::optional<std::string> decode_stream(const AssetEntry& entry) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const uint8_t* next_in = entry.stream;
  std::size_t available_in = entry.stream_size;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + kDecodeStep);
    // Recomputed in each round because resize() may move the buffer.
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + used;
    std::size_t available_out = kDecodeStep;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Cuts off the part the decoder left unused. For 5000 decoded bytes, the first round fills
    // 4096, the second writes 904 of its 4096, and the size ends at 5000.
    out.resize(used + kDecodeStep - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean it is not one stream.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // All input was supplied up front, so a request for more input means the stream is cut short.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error or truncated
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the sign. "%2F" becomes 2 * 16 + 15 = 47, a slash; "%zz" or a
    // trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool looks_like_svg(std::string_view bytes) {
  // Only the first 1024 bytes are searched, so an XML file whose "<svg" comes later is typed by
  // its extension.
  std::string_view head = bytes.substr(0, 1024);
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  head.remove_prefix(first);
  if (starts_with_bytes(head, "<svg")) return true;
  return starts_with_bytes(head, "<?xml") && head.find("<svg") != std::string_view::npos;
}

std::string_view extension_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
  // "/app.min.js" gives "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {
  for (const AssetEntry& entry : entries_) {
    // Entries without a stream are left out, so get() treats them as absent. For a repeated key,
    // emplace keeps the first entry.
    if (entry.stream != nullptr) by_key_.emplace(entry.key, &entry);
  }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  return decode_stream(*it->second);
}

std::string asset_request_path(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Decoding comes before the leading slash is dropped, so an encoded "%2F" at the front counts as
  // that slash.
  std::string decoded = to_valid_utf8(percent_decode(path));
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

std::optional<AssetResponse> resolve_asset_request(const AssetTable& table, std::string_view path) {
  const std::string stem = asset_request_path(path);
  // The stem is never empty, which makes front() valid here.
  const std::string key = stem.front() == '/' ? stem : "/" + stem;
  // For "/projects/42" this tries "/projects/42", "/projects/42.html", "/projects/42/index.html"
  // and "/index.html". An unknown path thus gets the entry page, and an entry that fails to decode
  // falls through to the next name.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = table.get(candidate)) {
      // Worked out before the next line moves the key and bytes away.
      std::string type = asset_content_type(candidate, *bytes);
      return AssetResponse{std::move(candidate), std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

std::string asset_content_type(std::string_view key, std::string_view bytes) {
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  // The explicit length is needed because the signature starts with a NUL; as a plain C string it
  // would be an empty prefix and match everything.
  if (starts_with_bytes(bytes, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(bytes, "\x1a\x45\xdf\xa3")) return "video/webm";
  if (looks_like_svg(bytes)) return "image/svg+xml";

  // Extensions are compared case-sensitively; an unlisted or missing one ends as
  // application/octet-stream.
  const std::string_view ext = extension_of(key);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "webm") return "video/webm";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "txt") return "text/plain";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

}  // namespace mirovan
