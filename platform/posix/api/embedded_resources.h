// What the program gives the window system: its resource script and the files
// the script names, built into the program (res/CMakeLists.txt generates the
// definitions) so that it needs no files beside it at run time. A program
// that shows windows links such a definition; the window system reads its
// dialog templates, list data, icons and version record from it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace varnel::posix::ui {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

// The files by the names the script uses for them, the script among them.
std::span<const EmbeddedFile> EmbeddedResourceFiles();
// The name of the script itself, e.g. "varnel.rc".
std::string_view EmbeddedResourceScriptName();

}  // namespace varnel::posix::ui
