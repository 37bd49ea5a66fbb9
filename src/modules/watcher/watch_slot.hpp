// The watch slot of AppState: at most one watched project at a time.
#pragma once

#include <string>

#include "modules/workspace/app_state.hpp"
#include "shared/events.hpp"

namespace mirovan {

// Makes `project_id` the watched project; the caller holds `db`. The same project keeps its
// watcher unless the watcher's root died (then it is rebuilt); another project's watcher is
// released first. A root that cannot be watched leaves the slot empty. Never fails.
void watch_project(AppState& state, const AppHandle& app, const std::string& project_id, const std::string& root_path);

}  // namespace mirovan
