// Shell plugins: named command sets that the page calls as "plugin:<name>|<command>".
#pragma once

#include <functional>
#include <map>
#include <string>

#include "shared/events.hpp"
#include "shared/json_reader.hpp"
#include "shared/result.hpp"

namespace mirovan {

// One plugin command's call: its name after "|", the IPC argument object and an event emitter.
struct PluginCall {
  std::string command;
  const Json* args = nullptr;  // never null when a handler runs; an empty object when absent
  AppHandle app;               // emits events to the page from any thread
};

// A plugin command's answer: the reply's JSON text, or an error whose display text the page's
// promise rejects with.
using PluginHandler = std::function<Result<std::string>(const PluginCall&)>;

struct PluginCommand {
  PluginHandler handler;
  bool main_thread = false;  // false: runs on the shell's worker thread and may block
};

struct Plugin {
  std::string name;
  std::map<std::string, PluginCommand, std::less<>> commands;
};

}  // namespace mirovan
