// Where the monitor opens beside the main window: whole beside it where a
// side of the screen has room, else made smaller on the largest free side;
// never over the main window, never off the screen.
#include "app/window_placement.h"

#include <gtest/gtest.h>

namespace {

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

struct PlacementCase {
  const char* name;
  RECT work;
  RECT owner;
  RECT expected;
};

// The main window is about 877 x 572 pixels, the monitor about 900 x 572.
constexpr LONG kWidth = 900;
constexpr LONG kHeight = 572;

TEST(WindowPlacement, TheMonitorCoversNoneOfTheMainWindowAndStaysOnTheScreen) {
  const PlacementCase cases[] = {
      {"full HD, room on the right", {0, 0, 1920, 1080}, {100, 100, 977, 672}, {977, 100, 1877, 672}},
      {"full HD, main window on the right: left of it",
       {0, 0, 1920, 1080},
       {1000, 300, 1877, 872},
       {100, 300, 1000, 872}},
      {"main window low on a tall screen: above it",
       {0, 0, 1000, 1400},
       {0, 800, 877, 1372},
       {0, 228, 900, 800}},
      {"1280x1024, main window at the top: below, made lower",
       {0, 0, 1280, 1024},
       {0, 0, 877, 572},
       {0, 572, 900, 1024}},
      {"1280x1024, main window in the middle: the largest side",
       {0, 0, 1280, 1024},
       {201, 226, 1078, 798},
       {0, 798, 900, 1024}},
      {"a work area below a top panel", {0, 30, 1280, 1024}, {0, 30, 877, 602}, {0, 602, 900, 1024}},
  };
  for (const PlacementCase& c : cases) {
    const RECT placed = PlaceBeside(c.owner, kWidth, kHeight, c.work);
    EXPECT_EQ(placed.left, c.expected.left) << c.name;
    EXPECT_EQ(placed.top, c.expected.top) << c.name;
    EXPECT_EQ(placed.right, c.expected.right) << c.name;
    EXPECT_EQ(placed.bottom, c.expected.bottom) << c.name;
    EXPECT_FALSE(Overlap(placed, c.owner)) << c.name;
    EXPECT_TRUE(Inside(placed, c.work)) << c.name;
  }
}

}  // namespace
