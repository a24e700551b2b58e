// Texts cross the Win32 surface as single-byte strings in the ANSI code page
// (Windows-1252, the Western European one); Qt holds Unicode. Every byte maps
// to one character and back, so a text read back is the text that was set.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace varnel::posix::ui {

QString AnsiToQString(std::string_view text);
std::string QStringToAnsi(const QString& text);

// Capitals or small letters, one character for one, as the edit and combo
// box styles convert them.
std::string AnsiToUpper(std::string_view text);
QString UpperCaseEachCharacter(const QString& text);
QString LowerCaseEachCharacter(const QString& text);

}  // namespace varnel::posix::ui
