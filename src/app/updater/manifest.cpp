/*
 * Turns the manifest's JSON text into an UpdateManifest and picks one platform's entry from it.
 * Parsing checks the members it copies and stops at the first bad one, so a caller gets either a
 * complete manifest or an error that starts with "invalid update manifest: ".
 */
#include "app/updater/manifest.hpp"

namespace mirovan {
namespace {

AppError invalid(const std::string& why) { return AppError::message("invalid update manifest: " + why); }

// An absent member and a JSON null both give an empty optional; a value of another type is an
// error.
Result<std::optional<std::string>> optional_text(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid(std::string("\"") + name + "\" is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed.ok()) return invalid(app_error_to_string(parsed.error()));
  UpdateManifest manifest;
  manifest.raw = std::move(parsed).value();
  // The checks read the copy kept in raw, since parsed has been moved from.
  const Json& root = manifest.raw;
  if (!root.is_object()) return invalid("not a JSON object");

  const auto version = root.find("version");
  if (version == root.end() || !version->is_string()) return invalid("\"version\" is missing or not a text");
  manifest.version = version->get<std::string>();
  MV_TRY_ASSIGN(manifest.notes, optional_text(root, "notes"));
  MV_TRY_ASSIGN(manifest.pub_date, optional_text(root, "pub_date"));

  const auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) return invalid("\"platforms\" is missing or not an object");
  // One bad entry refuses the whole manifest, even when it belongs to another platform.
  for (const auto& [target, entry] : platforms->items()) {
    // find is called only on an object; otherwise both iterators are entry.end(), and the
    // is_object test below refuses the entry before they are read.
    const auto url = entry.is_object() ? entry.find("url") : entry.end();
    const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
    if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
        !signature->is_string()) {
      return invalid("platform \"" + target + "\" needs a text \"url\" and \"signature\"");
    }
    manifest.platforms.emplace(target, UpdatePlatform{url->get<std::string>(), signature->get<std::string>()});
  }
  return manifest;
}

Result<UpdatePlatform> manifest_platform(const UpdateManifest& manifest, std::string_view target) {
  const auto it = manifest.platforms.find(target);
  if (it == manifest.platforms.end()) {
    return AppError::message("the release has no package for the platform \"" + std::string(target) + "\"");
  }
  return it->second;
}

}  // namespace mirovan
