// Turns the window system's file-drag callbacks into the page's drag events:
// "mirovan://drag-enter" {paths, position}, "mirovan://drag-over" {position},
// "mirovan://drag-drop" {paths, position} and "mirovan://drag-leave" null.
#pragma once

#include <string>
#include <vector>

namespace mirovan {

struct DragEvent {
  std::string name;
  std::string payload_json;
};

class DragTracker {
 public:
  // A motion of a file drag from outside at (x, y). True when the dragged paths must be asked
  // for (the first motion of a drag); paths() then reports the enter.
  bool motion(int x, int y, std::vector<DragEvent>& events);
  // The drop at (x, y). The paths must be asked for; paths() then reports the drop.
  void drop(int x, int y);
  // The paths asked for arrived. True when they completed a drop (the drag is then over).
  bool paths(const std::vector<std::string>& dropped, std::vector<DragEvent>& events);
  // The pointer left. True when leave_settled() must run once pending callbacks are handled: the
  // window system also reports a leave just before a drop, which must not reach the page.
  bool leave();
  void leave_settled(std::vector<DragEvent>& events);

  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool entered_ = false;
  bool dropping_ = false;
  bool leave_pending_ = false;
  int x_ = 0;
  int y_ = 0;
};

}  // namespace mirovan
