// Scroll bars drawn with solid rectangles alone. The default style's gradients
// and long lines go through the painter's span filler, which hands any tall
// area to a pool of threads: as a stream moves a box's bars on every redraw,
// that would wake those threads many times a second.
#pragma once

class QAbstractScrollArea;

namespace varnel::posix::ui {

void UseSolidScrollBars(QAbstractScrollArea& area);

}  // namespace varnel::posix::ui
