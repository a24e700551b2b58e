// The controls a dialog template can hold: static text, push button,
// drop-down list combo box, list box (list_box.h), single-line edit box and
// multi-line edit box.
#pragma once

#include <QRect>
#include <memory>

#include "ui/control_window.h"

namespace varnel::posix::ui {

// Creates the control of a template item as a child of `parent`, placed at
// `geometry` (pixels), and registers its window.
std::shared_ptr<ControlWindow> CreateControl(const DialogItemTemplate& item, DialogWindow& dialog,
                                             QWidget* parent, const QRect& geometry);

}  // namespace varnel::posix::ui
