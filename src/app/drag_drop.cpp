/*
 * Tracks one file drag as a small state machine and appends the resulting page events to the
 * caller's list. Paths arrive separately from motions and drops, so the position is remembered
 * until paths() can report it.
 */
#include "app/drag_drop.hpp"

#include "shared/json_writer.hpp"

namespace mirovan {

namespace {

std::string position_json(int x, int y) {
  std::string out;
  JsonWriter(out).begin_object().int_field("x", x).int_field("y", y).end_object();
  return out;
}

std::string paths_json(const std::vector<std::string>& paths, int x, int y) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .string_list_field("paths", paths)
      .key("position")
      .raw(position_json(x, y))
      .end_object();
  return out;
}

}  // namespace

bool DragTracker::motion(int x, int y, std::vector<DragEvent>& events) {
  // A new motion cancels a pending leave, so the drag continues without a second enter.
  leave_pending_ = false;
  x_ = x;
  y_ = y;
  if (!active_) {
    active_ = true;
    return true;
  }
  // No drag-over is sent until paths() has reported the enter.
  if (entered_ && !dropping_) {
    std::string payload;
    JsonWriter(payload).begin_object().key("position").raw(position_json(x, y)).end_object();
    events.push_back({"mirovan://drag-over", std::move(payload)});
  }
  return false;
}

void DragTracker::drop(int x, int y) {
  leave_pending_ = false;
  // Set here too, so that paths() accepts a drop no motion preceded.
  active_ = true;
  dropping_ = true;
  x_ = x;
  y_ = y;
}

bool DragTracker::paths(const std::vector<std::string>& dropped, std::vector<DragEvent>& events) {
  // Paths that arrive after the drag has ended are ignored.
  if (!active_) return false;
  if (dropping_) {
    events.push_back({"mirovan://drag-drop", paths_json(dropped, x_, y_)});
    *this = DragTracker{};
    return true;
  }
  if (!entered_) {
    entered_ = true;
    events.push_back({"mirovan://drag-enter", paths_json(dropped, x_, y_)});
  }
  return false;
}

bool DragTracker::leave() {
  if (!active_ || dropping_) return false;
  leave_pending_ = true;
  return true;
}

void DragTracker::leave_settled(std::vector<DragEvent>& events) {
  if (!leave_pending_ || dropping_) return;
  // Read before the reset clears it; the page gets a leave only if it was told of an enter.
  const bool entered = entered_;
  *this = DragTracker{};
  if (entered) events.push_back({"mirovan://drag-leave", "null"});
}

}  // namespace mirovan
