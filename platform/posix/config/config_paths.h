// Where Varnel keeps its files on Linux: $XDG_CONFIG_HOME/varnel, or
// ~/.config/varnel when XDG_CONFIG_HOME is unset or empty. Read afresh on each
// call, so tests can point it at a folder of their own.
#pragma once

#include <filesystem>

namespace varnel::posix {

std::filesystem::path ConfigDirectory();

// Creates the folder (and its parents) when missing; returns false when it
// cannot be created.
bool EnsureConfigDirectory();

}  // namespace varnel::posix
