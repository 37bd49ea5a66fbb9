/*
 * Decides whether a page's request may run and where it goes. build_command_permissions turns a
 * fixed table into grants keyed by full command name, and check_ipc_request weighs a request
 * against them after testing its launch key. The caller passes in the origin, which content_origin
 * derives from a URL, and grants apply to one kind of origin only. glob_match serves both the
 * caller patterns and the opener's URL scope. Apart from the constant table nothing is kept
 * between calls; permissions and keys belong to the caller.
 */
#include "app/permissions.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace mirovan {

namespace {

// Holds views only, so the names must outlive the table; string literals do.
struct GrantedPlugin {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The main window's grant, expanded: the shell's core default sets, the dialogs, URL opening and
// revealing files, the updater, process restart and usage-event tracking.
const std::vector<GrantedPlugin>& main_window_grant() {
  // Built once, on first use. Names are looked up by exact match, so a plugin command missing here
  // gets no grant from this table and is refused.
  static const std::vector<GrantedPlugin> grant = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "zolen_version", "version"}},
      {"aptabase", {"track_event"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return grant;
}

// One matching label pattern, webview or window, is enough, but an entry without patterns matches
// nobody. The origin must then fit as well: a local entry never covers a remote page, and a remote
// entry needs a remote page whose URL matches its pattern.
bool matches_caller(const GrantEntry& entry, const IpcCaller& caller, ContentOrigin origin) {
  bool label_matches = false;
  for (const std::string& pattern : entry.webview_patterns) label_matches |= glob_match(pattern, caller.webview_label);
  for (const std::string& pattern : entry.window_patterns) label_matches |= glob_match(pattern, caller.window_label);
  if (!label_matches) return false;
  if (entry.context == ContentOrigin::Local) return origin == ContentOrigin::Local;
  return origin == ContentOrigin::Remote && glob_match(entry.remote_url_pattern, caller.url);
}

// Returns copies of every entry that fits, in table order. An unknown command gives an empty list,
// the same as one whose entries do not fit this caller.
std::vector<GrantEntry> matching_entries(const std::map<std::string, std::vector<GrantEntry>, std::less<>>& table,
                                         std::string_view command, const IpcCaller& caller, ContentOrigin origin) {
  std::vector<GrantEntry> found;
  auto it = table.find(command);
  if (it == table.end()) return found;
  for (const GrantEntry& entry : it->second) {
    if (matches_caller(entry, caller, origin)) found.push_back(entry);
  }
  return found;
}

bool keys_equal(std::string_view a, std::string_view b) {
  // Constant time over the expected length, so a page cannot guess the key byte by byte.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // The loop length depends on the expected key `a` alone. A shorter `b` is padded with zeros, and
  // a longer one is not read past that length; in both cases the size test has already set diff,
  // so the result is false.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

// ASCII only, so the result does not change with the locale as tolower's can.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Each pair becomes a key such as "plugin:opener|open_url", the form check_ipc_request looks up.
// Entries are local and name the window "main", so a window with another label gets no plugin
// command from them.
CommandPermissions build_command_permissions() {
  CommandPermissions permissions;
  for (const GrantedPlugin& plugin : main_window_grant()) {
    for (std::string_view command : plugin.commands) {
      GrantEntry entry;
      entry.context = ContentOrigin::Local;
      entry.window_patterns = {"main"};
      permissions.grants["plugin:" + std::string(plugin.plugin) + "|" + std::string(command)].push_back(entry);
    }
  }
  permissions.global_scopes["opener"].allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return permissions;
}

ContentOrigin content_origin(std::string_view url, const std::set<std::string, std::less<>>& registered_schemes) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return ContentOrigin::Remote;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const bool valid =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!valid) return ContentOrigin::Remote;
    scheme += lower_ascii(c);
  }
  return registered_schemes.count(scheme) != 0 ? ContentOrigin::Local : ContentOrigin::Remote;
}

// The order of the tests matters: the key first, so a request without it learns nothing, then
// application commands, grants, and last whether the plugin exists.
GateDecision check_ipc_request(const CommandPermissions& permissions, std::string_view invoke_key,
                               std::string_view sent_key, std::string_view command, const IpcCaller& caller,
                               ContentOrigin origin, const std::set<std::string, std::less<>>& plugins) {
  GateDecision decision;
  if (!invoke_key_matches(invoke_key, sent_key)) return decision;  // dropped, no answer

  std::vector<GrantEntry> grants;
  // One matching denial leaves the grants empty, so a denial beats any number of grants.
  if (matching_entries(permissions.denials, command, caller, origin).empty()) {
    grants = matching_entries(permissions.grants, command, caller, origin);
  }

  constexpr std::string_view kPluginPrefix = "plugin:";
  const bool is_plugin = command.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  // Local application commands pass here without a grant unless the permissions ask for one. This
  // must precede the empty-grants test, which would refuse them.
  if (!is_plugin && origin == ContentOrigin::Local && !permissions.app_commands_need_grant) {
    decision.route = GateDecision::Route::Application;
    return decision;
  }
  // Reached by plugin commands, by remote pages, and by application commands that need a grant.
  if (grants.empty()) {
    decision.route = GateDecision::Route::Refuse;
    decision.refusal = not_allowed_text(command);
    return decision;
  }
  if (!is_plugin) {  // granted application command (only when they carry permissions)
    decision.route = GateDecision::Route::Application;
    return decision;
  }
  const std::string_view rest = command.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  // "plugin:opener|open_url" splits into "opener" and "open_url". Without a bar the whole rest is
  // the plugin name, and the command stays empty.
  const std::string_view plugin = rest.substr(0, bar);
  // A grant alone is not enough: a plugin that is granted but not registered is refused with its
  // own text.
  if (plugins.count(plugin) == 0) {
    decision.route = GateDecision::Route::Refuse;
    decision.refusal = plugin_not_found_text(plugin);
    return decision;
  }
  decision.route = GateDecision::Route::Plugin;
  decision.plugin = std::string(plugin);
  decision.plugin_command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  // The matching entries travel with the decision, so later steps need not look them up again.
  decision.grants = std::move(grants);
  return decision;
}

// An empty launch key matches nothing; otherwise a request with an empty key would pass.
bool invoke_key_matches(std::string_view invoke_key, std::string_view sent_key) {
  return !invoke_key.empty() && keys_equal(invoke_key, sent_key);
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string plugin_not_found_text(std::string_view plugin) { return "plugin " + std::string(plugin) + " not found"; }

// Denials are tried first and win. A URL that no pattern allows is refused, and so is every URL
// when the opener has no scope.
bool opener_url_allowed(const CommandPermissions& permissions, std::string_view url) {
  auto it = permissions.global_scopes.find("opener");
  if (it == permissions.global_scopes.end()) return false;
  for (const std::string& pattern : it->second.deny) {
    if (glob_match(pattern, url)) return false;
  }
  for (const std::string& pattern : it->second.allow) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

// The pattern must cover the whole text, and case counts. With "a*c" and "abcc", the star first
// takes nothing, then "b"; the first "c" fits but leaves text over, so the star grows to "bc" and
// the last "c" completes the match.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear-ish, no recursion on hostile input.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remember the star and where its run began, and go on as if it took nothing.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Mismatch: let the latest star take one more character and retry what follows it.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text used up with pattern left over is no match: "a*c" fails on "ab".
  return p == pattern.size();
}

// Sixteen random bytes become 32 hex digits. On failure the error is returned and no weaker key
// takes its place.
Result<std::string> generate_invoke_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is filled.
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7", and small values keep their leading zero.
    key += kHex[b >> 4];
    key += kHex[b & 0x0f];
  }
  return key;
}

}  // namespace mirovan
