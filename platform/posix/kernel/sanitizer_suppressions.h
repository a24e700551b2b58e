// What ThreadSanitizer is told to overlook: races it reports inside libraries
// that are not built with it. Qt's threads (font loading, the thread pool)
// and GLib's (Qt's event loop on Linux, and the D-Bus worker under libsecret)
// hand work over with locks of their own, futexes it does not see. One list
// for every program, whichever of those libraries it links; our own code is
// still checked.
#pragma once

namespace varnel::posix {

inline constexpr char kUninstrumentedLibraryRaces[] =
    "race:libQt6Core.so\n"
    "race:libQt6Gui.so\n"
    "race:libQt6Widgets.so\n"
    "race:libglib-2.0.so.0\n"
    "race:libgio-2.0.so.0\n"
    "race:libgobject-2.0.so.0\n"
    "race:libsecret-1.so.0\n";

}  // namespace varnel::posix
