// Command permissions: which plugin commands the page may call from which window and content,
// the opener's URL scope, and the gate every IPC request passes before it runs.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"

namespace mirovan {

enum class ContentOrigin { Local, Remote };

// One grant (or denial) of a command to callers.
struct GrantEntry {
  ContentOrigin context = ContentOrigin::Local;
  std::string remote_url_pattern;             // only for ContentOrigin::Remote
  std::vector<std::string> window_patterns;   // globs over the window label
  std::vector<std::string> webview_patterns;  // globs over the web-view label
  std::optional<int> scope;                   // into command_scopes
};

struct ScopeLists {
  std::vector<std::string> allow;  // URL patterns of the opener's `url` members
  std::vector<std::string> deny;
};

struct CommandPermissions {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants;  // full command name -> entries
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denials;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;  // plugin key -> scope
  std::map<int, ScopeLists> command_scopes;
  bool app_commands_need_grant = false;  // the application's own commands carry no permissions
};

// The application's fixed permissions: the main window's grants from local content, no denials,
// and the opener's mail, telephone and web URL scope.
CommandPermissions build_command_permissions();

// Who sent a request.
struct IpcCaller {
  std::string window_label;
  std::string webview_label;
  std::string url;  // the calling page's URL
};

// Local content: a page of one of the shell's registered URI schemes (its own asset scheme among
// them); every other page is remote.
ContentOrigin content_origin(std::string_view url, const std::set<std::string, std::less<>>& registered_schemes);

struct GateDecision {
  enum class Route { Drop, Refuse, Application, Plugin };
  Route route = Route::Drop;
  std::string refusal;             // for Refuse: the text the page's call rejects with
  std::string plugin;              // for Plugin: its name
  std::string plugin_command;      // for Plugin: the part after "|"
  std::vector<GrantEntry> grants;  // for Plugin: the matching grant entries
};

// The order of checks for one request: invoke key (a wrong one is dropped unanswered), origin,
// grant lookup, then application commands from local content to the dispatcher, ungranted
// requests refused, granted plugin commands to a registered plugin.
GateDecision check_ipc_request(const CommandPermissions& permissions, std::string_view invoke_key,
                               std::string_view sent_key, std::string_view command, const IpcCaller& caller,
                               ContentOrigin origin, const std::set<std::string, std::less<>>& plugins);

// Whether a request carries this launch's key (compared in constant time).
bool invoke_key_matches(std::string_view invoke_key, std::string_view sent_key);
std::string not_allowed_text(std::string_view command);
std::string plugin_not_found_text(std::string_view plugin);

// Whether the opener may open `url`: it matches an allow pattern of the opener's scope and no
// deny pattern ("*" stands for any run of characters).
bool opener_url_allowed(const CommandPermissions& permissions, std::string_view url);

// Glob match where "*" is any run of characters and "?" any one character.
bool glob_match(std::string_view pattern, std::string_view text);

// A fresh per-launch invoke key: 16 bytes of the operating system's secure random source, in hex.
Result<std::string> generate_invoke_key();

}  // namespace mirovan
