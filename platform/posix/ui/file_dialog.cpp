// GetSaveFileNameA with Qt's file dialog.
#include <QFileDialog>
#include <QStringList>
#include <cstring>
#include <filesystem>

#include "api/win32_user.h"
#include "ui/ansi_text.h"
#include "ui/automation_hooks.h"
#include "ui/qt_runtime.h"
#include "ui/ui_window.h"

namespace varnel::posix::ui {
namespace {

// "Text\0*.txt\0All\0*.*\0\0" as Qt writes it: "Text (*.txt);;All (*.*)".
QString QtFilter(LPCSTR filter) {
  // Walks the list as pairs of NUL-terminated strings, a description then its patterns; it stops
  // at the empty string that ends the list, or at a description with no patterns after it. For
  // example "Text\0*.txt;*.log\0\0" gives "Text (*.txt *.log)".
  QStringList parts;
  while (filter != nullptr && *filter != '\0') {
    const char* pattern = filter + std::strlen(filter) + 1;
    if (*pattern == '\0') break;
    QString patterns = AnsiToQString(pattern);
    // Qt separates the patterns of one filter with spaces, where the Win32 list uses semicolons.
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    parts << AnsiToQString(filter) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    filter = pattern + std::strlen(pattern) + 1;
  }
  return parts.join(QStringLiteral(";;"));
}

std::optional<std::string> AskUser(const OPENFILENAMEA& dialog, const SaveFileDialogCall& call) {
  // A prepared answer from AnswerSaveFileDialog is returned before any Qt application is created
  // or any dialog is shown.
  if (auto answer = AnswerSaveFileDialog(call)) return *answer;
  EnsureQtApplication();
  // The dialog gets a parent widget only when LookupWindow knows the owner handle.
  auto owner = LookupWindow(dialog.hwndOwner) != nullptr ? LookupUiWindow(dialog.hwndOwner) : nullptr;
  QFileDialog::Options options;
  if ((dialog.Flags & OFN_OVERWRITEPROMPT) == 0) options |= QFileDialog::DontConfirmOverwrite;
  const QString chosen = QFileDialog::getSaveFileName(
      owner != nullptr ? owner->widget() : nullptr, AnsiToQString(call.title),
      AnsiToQString(call.proposedName), QtFilter(dialog.lpstrFilter), nullptr, options);
  // An empty choice (a cancelled dialog) becomes nullopt, which GetSaveFileNameA turns into FALSE.
  if (chosen.isEmpty()) return std::nullopt;
  return QStringToAnsi(chosen);
}

}  // namespace
}  // namespace varnel::posix::ui

using namespace varnel::posix::ui;

BOOL GetSaveFileNameA(LPOPENFILENAMEA dialog) {
  if (dialog == nullptr || dialog->lpstrFile == nullptr || dialog->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SaveFileDialogCall call{dialog->hwndOwner,
                                dialog->lpstrTitle != nullptr ? dialog->lpstrTitle : "Salva con nome",
                                dialog->lpstrFile};
  std::optional<std::string> chosen = AskUser(*dialog, call);
  if (!chosen) return FALSE;
  std::filesystem::path path(*chosen);
  // The default extension is added only when the chosen name has none: "report" with "txt" becomes
  // "report.txt", while "report.csv" stays as it is.
  if (!path.has_extension() && dialog->lpstrDefExt != nullptr && *dialog->lpstrDefExt != '\0')
    path += std::string(".") + dialog->lpstrDefExt;
  const std::string full = path.string();
  // The buffer must also hold the terminating NUL; when the name is too long, FALSE is returned
  // and lpstrFile is left untouched.
  if (full.size() + 1 > dialog->nMaxFile) return FALSE;
  std::memcpy(dialog->lpstrFile, full.c_str(), full.size() + 1);
  // The offset of the file name: "/home/a/b.txt" (13 characters) minus "b.txt" (5) gives 8.
  const std::size_t nameStart = full.size() - path.filename().string().size();
  dialog->nFileOffset = static_cast<WORD>(nameStart);
  const std::size_t dot = full.rfind('.');
  // The offset past the last dot, but only when that dot lies in the file name; otherwise it
  // points at the terminating NUL. For "/a.d/b" the dot at 2 comes before nameStart 5, so the
  // result is 6.
  dialog->nFileExtension =
      static_cast<WORD>(dot != std::string::npos && dot > nameStart ? dot + 1 : full.size());
  return TRUE;
}
