// Where a window opens beside another on the screen, so that it covers none
// of it.
#pragma once

#include "platform/win32.h"

// Where a window of `width` x `height` goes beside `owner` within `work`: right of it,
// else left, below, above, slid along that side into the screen; the first of
// these that covers none of the owner. Where none has room for the whole
// window, it is made smaller to fit the largest free side.
RECT PlaceBeside(const RECT& owner, LONG width, LONG height, const RECT& work);
