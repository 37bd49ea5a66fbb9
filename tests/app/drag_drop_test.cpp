/*
 * Plays the calls of a drag into a DragTracker by hand, with no window, and checks the events it
 * appends for the page. One vector collects the events of a whole test, so its order is the order
 * of delivery. A leave stays pending until leave_settled, which lets a drop or a new motion
 * overrule it.
 */
#include "app/drag_drop.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mirovan;

std::vector<std::string> names(const std::vector<DragEvent>& events) {
  std::vector<std::string> out;
  for (const DragEvent& e : events) out.push_back(e.name);
  return out;
}

TEST(DragTracker, AFileDraggedInMovedAndDroppedReachesThePageWithItsPaths) {
  DragTracker drag;
  std::vector<DragEvent> events;
  EXPECT_TRUE(drag.motion(10, 20, events));  // ask for the paths
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(drag.motion(11, 21, events));  // no over before the enter
  // The enter waits for the paths and takes the latest position, 11,21, not the first motion's
  // 10,20.
  EXPECT_FALSE(drag.paths({"/src/app", "/tmp/a b.env"}, events));
  EXPECT_FALSE(drag.motion(30, 40, events));
  // The window system reports a leave right before the drop; it must not reach the page.
  ASSERT_TRUE(drag.leave());
  drag.drop(31, 41);
  drag.leave_settled(events);
  // After the drop the paths arrive a second time; this call returns true, adds the drop event at
  // 31,41 and ends the drag.
  EXPECT_TRUE(drag.paths({"/src/app", "/tmp/a b.env"}, events));
  EXPECT_FALSE(drag.active());

  ASSERT_EQ(names(events),
            (std::vector<std::string>{"mirovan://drag-enter", "mirovan://drag-over", "mirovan://drag-drop"}));
  EXPECT_EQ(events[0].payload_json, R"({"paths":["/src/app","/tmp/a b.env"],"position":{"x":11,"y":21}})");
  EXPECT_EQ(events[1].payload_json, R"({"position":{"x":30,"y":40}})");
  EXPECT_EQ(events[2].payload_json, R"({"paths":["/src/app","/tmp/a b.env"],"position":{"x":31,"y":41}})");
}

TEST(DragTracker, LeavingWithoutADropReportsOneLeaveAndEndsTheDrag) {
  DragTracker drag;
  std::vector<DragEvent> events;
  drag.motion(1, 1, events);
  drag.paths({"/x"}, events);
  ASSERT_TRUE(drag.leave());
  drag.leave_settled(events);
  drag.leave_settled(events);  // a second settle reports nothing
  EXPECT_EQ(names(events), (std::vector<std::string>{"mirovan://drag-enter", "mirovan://drag-leave"}));
  EXPECT_EQ(events.back().payload_json, "null");
  EXPECT_FALSE(drag.active());
  // The next drag starts afresh.
  EXPECT_TRUE(drag.motion(5, 5, events));
}

TEST(DragTracker, ComingBackBeforeTheLeaveSettlesKeepsTheDragWithoutALeave) {
  DragTracker drag;
  std::vector<DragEvent> events;
  drag.motion(1, 1, events);
  drag.paths({"/x"}, events);
  drag.leave();
  // False, since the paths are already known; this motion also cancels the pending leave.
  EXPECT_FALSE(drag.motion(2, 2, events));
  drag.leave_settled(events);
  EXPECT_EQ(names(events), (std::vector<std::string>{"mirovan://drag-enter", "mirovan://drag-over"}));
  EXPECT_TRUE(drag.active());
}

TEST(DragTracker, ADropWithoutAnyMotionStillDeliversItsPaths) {
  DragTracker drag;
  std::vector<DragEvent> events;
  drag.drop(7, 8);
  EXPECT_TRUE(drag.paths({"/a"}, events));
  EXPECT_EQ(names(events), (std::vector<std::string>{"mirovan://drag-drop"}));
  // Paths arriving for no drag are ignored.
  EXPECT_FALSE(drag.paths({"/b"}, events));
  // Still the one drop from above, as the vector is never cleared.
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
