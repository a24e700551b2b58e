// Building the library's texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace varnel::civ {

// The pieces one after the other. Also keeps clear of GCC 12's false
// -Wrestrict warning on `"literal" + std::string` at -O3.
inline std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace varnel::civ
