#include "ui/ansi_text.h"

#include <array>
#include <unordered_map>

namespace varnel::posix::ui {
namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined keep the
// C1 control character of the same number, so that they survive a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t CharacterOf(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : char16_t{byte};
}

const std::unordered_map<char16_t, char>& HighControlBytes() {
  static const std::unordered_map<char16_t, char> bytes = [] {
    std::unordered_map<char16_t, char> map;
    for (unsigned i = 0; i < kHighControls.size(); ++i) map[kHighControls[i]] = static_cast<char>(0x80 + i);
    return map;
  }();
  return bytes;
}

bool IsAnsiCharacter(char16_t unit) {
  return unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF) || HighControlBytes().contains(unit);
}

}  // namespace

QString AnsiToQString(std::string_view text) {
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  QChar* out = result.data();
  for (char c : text) *out++ = QChar(CharacterOf(static_cast<unsigned char>(c)));
  return result;
}

std::string QStringToAnsi(const QString& text) {
  std::string result;
  result.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) {
    const char16_t unit = c.unicode();
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      result += static_cast<char>(unit);
    } else if (auto byte = HighControlBytes().find(unit); byte != HighControlBytes().end()) {
      result += byte->second;
    } else {
      result += '?';  // no such character in the code page, as Windows substitutes
    }
  }
  return result;
}

namespace {

// Each character converted on its own; one whose other case is not in the
// code page stays as it is.
template <class Convert>
QString ConvertEachCharacter(const QString& text, Convert convert) {
  QString result = text;
  for (QChar& c : result) {
    const QChar converted = convert(c);
    if (IsAnsiCharacter(converted.unicode())) c = converted;
  }
  return result;
}

}  // namespace

QString UpperCaseEachCharacter(const QString& text) {
  return ConvertEachCharacter(text, [](QChar c) { return c.toUpper(); });
}

QString LowerCaseEachCharacter(const QString& text) {
  return ConvertEachCharacter(text, [](QChar c) { return c.toLower(); });
}

std::string AnsiToUpper(std::string_view text) {
  return QStringToAnsi(UpperCaseEachCharacter(AnsiToQString(text)));
}

}  // namespace varnel::posix::ui
