// The resource script and the files it names, built into the program by
// res/CMakeLists.txt so that it needs no files beside it at run time.
#pragma once

#include <cstddef>
#include <span>

namespace varnel::posix::ui {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedFile> EmbeddedResourceFiles();

}  // namespace varnel::posix::ui
