// What the program makes beside its main window: the port session and the
// radio finder, its client. A window class that derives from it first (the
// tests' and benchmarks' dialogs do) has them before the dialog exists.
#pragma once

#include "app/port_session.h"
#include "app/radio_finder.h"

struct ProgramParts {
  CPortSession session;
  CRadioFinder finder{session};
};
