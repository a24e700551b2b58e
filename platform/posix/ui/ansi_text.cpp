#include "ui/ansi_text.h"

#include "text/code_page.h"

namespace varnel::posix::ui {
namespace {

// The code page's characters all lie in the basic plane: one UTF-16 unit each.
QChar CharacterOf(char byte) {
  return QChar(
      static_cast<char16_t>(varnel::text::CharacterOfWindowCodePage(static_cast<unsigned char>(byte))));
}

}  // namespace

QString AnsiToQString(std::string_view text) {
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  QChar* out = result.data();
  for (char c : text) *out++ = CharacterOf(c);
  return result;
}

std::string QStringToAnsi(const QString& text) {
  std::string result;
  result.reserve(static_cast<std::size_t>(text.size()));
  // No such character in the code page: '?', as Windows substitutes.
  for (QChar c : text) result += varnel::text::WindowCodePageByte(c.unicode()).value_or('?');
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
    if (varnel::text::WindowCodePageByte(converted.unicode())) c = converted;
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
