/*
 * Places a window next to an owner rectangle within a work area. Bands right, left, below and
 * above the owner are tried in that order, and the first that holds the whole window gets it, slid
 * inside that band.
 */
#include "app/window_placement.h"

#include <algorithm>
#include <iterator>

RECT PlaceBeside(const RECT& owner, LONG width, LONG height, const RECT& work) {
  const RECT sides[] = {
      {owner.right, work.top, work.right, work.bottom},
      {work.left, work.top, owner.left, work.bottom},
      {work.left, owner.bottom, work.right, work.bottom},
      {work.left, work.top, work.right, owner.top},
  };
  const POINT starts[] = {
      {owner.right, owner.top},
      {owner.left - width, owner.top},
      {owner.left, owner.bottom},
      {owner.left, owner.top - height},
  };
  const RECT* largest = &sides[0];
  auto area = [](const RECT& r) {
    return static_cast<long long>(std::max(0L, static_cast<long>(r.right - r.left))) *
           std::max(0L, static_cast<long>(r.bottom - r.top));
  };
  for (std::size_t i = 0; i < std::size(sides); ++i) {
    const RECT& side = sides[i];
    if (area(side) > area(*largest)) largest = &side;
    if (side.right - side.left < width || side.bottom - side.top < height) continue;
    // The fit check above keeps side.left <= side.right - width, as std::clamp needs; owner right
    // 800, work right 1920 and width 400 give clamp(800, 800, 1520) = 800.
    const LONG x = std::clamp<LONG>(starts[i].x, side.left, side.right - width);
    const LONG y = std::clamp<LONG>(starts[i].y, side.top, side.bottom - height);
    return RECT{x, y, x + width, y + height};
  }
  // No band fits, so the window takes the largest band's top-left corner and is cut to that band's
  // size.
  return RECT{largest->left, largest->top,
              largest->left + std::min<LONG>(width, largest->right - largest->left),
              largest->top + std::min<LONG>(height, largest->bottom - largest->top)};
}
