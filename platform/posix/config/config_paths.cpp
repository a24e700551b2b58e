/*
 * Builds the configuration folder's path from the environment and creates that folder.
 */
#include "config/config_paths.h"

#include <cstdlib>
#include <system_error>

namespace varnel::posix {

std::filesystem::path ConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::filesystem::path(xdg) / "varnel";
  const char* home = std::getenv("HOME");
  // When HOME is also unset or empty, the folder is relative to the working folder.
  return std::filesystem::path(home != nullptr && *home != '\0' ? home : ".") / ".config" / "varnel";
}

bool EnsureConfigDirectory() {
  std::error_code error;
  std::filesystem::create_directories(ConfigDirectory(), error);
  return !error;
}

}  // namespace varnel::posix
