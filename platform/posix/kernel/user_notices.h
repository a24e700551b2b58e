// Notices for the user about the platform's own workings (a configuration
// file it could not use), which no Win32 call can return: the rooms that find
// them post them here, and the window system shows them, once each, when the
// program's main window appears. The texts are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace varnel::posix {

void PostUserNotice(std::string text);

// The notices posted since the last call, oldest first.
std::vector<std::string> TakeUserNotices();

}  // namespace varnel::posix
