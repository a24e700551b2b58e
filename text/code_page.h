// Text inside the program is UTF-8; the window speaks its ANSI code page,
// Windows-1252 (Western European). Text is converted once, where it crosses
// to the window or comes back from it. Pure C++: no platform header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::text {

// A character the code page lacks becomes '?', as Windows substitutes; so does
// each byte that is no part of a well-formed UTF-8 character.
std::string WindowCodePageFromUtf8(std::string_view utf8);
std::string Utf8FromWindowCodePage(std::string_view windowText);

// One character at a time, for the window system's own conversions. Every
// byte stands for one character and back: the five bytes Windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D) stand for the C1 control of the same number,
// as Windows converts them.
char32_t CharacterOfWindowCodePage(unsigned char byte);
std::optional<char> WindowCodePageByte(char32_t character);

}  // namespace varnel::text
