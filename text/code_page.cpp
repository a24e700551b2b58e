#include "text/code_page.h"

#include <array>
#include <cstddef>

namespace varnel::text {
namespace {

// Windows-1252 at 0x80..0x9F; below and above, a byte is the character of the
// same number.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kMalformed = 0xFFFFFFFF;

// What a first byte says of the character it starts: its length in bytes (0
// when it starts none), its bits of the character, and the lowest character
// that takes that length (a lower one is overlong).
struct Lead {
  std::size_t length;
  char32_t bits;
  char32_t lowest;
};

Lead LeadOf(unsigned char byte) {
  if (byte < 0x80) return {1, byte, 0};
  if (byte < 0xC0) return {0, 0, 0};  // a continuation byte
  if (byte < 0xE0) return {2, byte & 0x1Fu, 0x80};
  if (byte < 0xF0) return {3, byte & 0x0Fu, 0x800};
  if (byte < 0xF8) return {4, byte & 0x07u, 0x10000};
  return {0, 0, 0};
}

// The character that starts at text[at], moving `at` past it. A byte that
// starts no well-formed character (a stray continuation byte, a cut or
// overlong sequence, a surrogate, a value beyond U+10FFFF) gives kMalformed
// and moves past that byte only.
char32_t NextCharacter(std::string_view text, std::size_t& at) {
  const Lead lead = LeadOf(static_cast<unsigned char>(text[at]));
  char32_t character = lead.bits;
  bool wellFormed = lead.length != 0 && text.size() - at >= lead.length;
  for (std::size_t i = 1; wellFormed && i < lead.length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    wellFormed = (next & 0xC0) == 0x80;
    character = character << 6 | (next & 0x3F);
  }
  wellFormed = wellFormed && character >= lead.lowest && character <= 0x10FFFF &&
               (character < 0xD800 || character > 0xDFFF);
  at += wellFormed ? lead.length : 1;
  return wellFormed ? character : kMalformed;
}

void AppendUtf8(char32_t character, std::string& out) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | character >> 6);
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    // The code page reaches no further than the basic plane.
    out += static_cast<char>(0xE0 | character >> 12);
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

}  // namespace

char32_t CharacterOfWindowCodePage(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : char32_t{byte};
}

std::optional<char> WindowCodePageByte(char32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<char>(character);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == character) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

std::string WindowCodePageFromUtf8(std::string_view utf8) {
  std::string windowText;
  windowText.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();)
    windowText += WindowCodePageByte(NextCharacter(utf8, at)).value_or('?');
  return windowText;
}

std::string Utf8FromWindowCodePage(std::string_view windowText) {
  std::string utf8;
  utf8.reserve(windowText.size());
  for (const char byte : windowText)
    AppendUtf8(CharacterOfWindowCodePage(static_cast<unsigned char>(byte)), utf8);
  return utf8;
}

}  // namespace varnel::text
