// MessageBoxA: a modal box with the asked icon and buttons. While it is up,
// the thread's queued messages are still dispatched, as on Windows.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "ui/ansi_text.h"
#include "ui/automation_hooks.h"
#include "ui/qt_runtime.h"
#include "ui/ui_window.h"

namespace varnel::posix::ui {
namespace {

// Maps the MB_ICON bits of `type` to Qt's icon; any other value there, none included, shows no
// icon.
QMessageBox::Icon IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// One button of the box: the ID that MessageBoxA returns for it and the Qt button that shows it.
struct ButtonChoice {
  int id;
  QMessageBox::StandardButton button;
};

// Buttons come in Windows' order for the MB_TYPEMASK bits, so the default-button index counts
// along this list; an unlisted type, MB_OK included, gives a lone OK.
std::vector<ButtonChoice> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, QMessageBox::Ok}, {IDCANCEL, QMessageBox::Cancel}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, QMessageBox::Abort}, {IDRETRY, QMessageBox::Retry}, {IDIGNORE, QMessageBox::Ignore}};
    case MB_YESNOCANCEL:
      return {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}, {IDCANCEL, QMessageBox::Cancel}};
    case MB_YESNO:
      return {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, QMessageBox::Retry}, {IDCANCEL, QMessageBox::Cancel}};
    default:
      return {{IDOK, QMessageBox::Ok}};
  }
}

}  // namespace
}  // namespace varnel::posix::ui

using namespace varnel::posix::ui;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string shownCaption = caption != nullptr ? caption : "Errore";
  const MessageBoxCall call{owner, text != nullptr ? text : "", shownCaption, type};
  // When AnswerMessageBox gives an answer, it is returned and no box is built.
  if (std::optional<int> answer = AnswerMessageBox(call)) return *answer;

  EnsureQtApplication();
  QMessageBox box(IconOf(type), AnsiToQString(shownCaption), AnsiToQString(call.text), QMessageBox::NoButton,
                  OwnerTopLevel(owner));
  // Plain text, so characters that look like markup in the message show as written.
  box.setTextFormat(Qt::PlainText);
  const std::vector<ButtonChoice> buttons = ButtonsOf(type);
  for (const ButtonChoice& choice : buttons) box.addButton(choice.button);
  // The MB_DEFMASK bits shifted right by 8 give the default button's index, clamped to the last
  // button: MB_DEFBUTTON3 gives 2, which with MB_YESNO becomes 1, the No button.
  const std::size_t defaultIndex = std::min<std::size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
  box.setDefaultButton(buttons[defaultIndex].button);
  // Esc and the close box answer Cancel where there is one, OK for a lone OK.
  for (const ButtonChoice& choice : buttons)
    if (choice.id == IDCANCEL || buttons.size() == 1) box.setEscapeButton(choice.button);
  box.exec();
  const auto pressed = box.standardButton(box.clickedButton());
  for (const ButtonChoice& choice : buttons)
    if (choice.button == pressed) return choice.id;
  // A close that matched no shown button answers with the lone button's ID, or with IDCANCEL when
  // there are several buttons.
  return buttons.size() == 1 ? buttons.front().id : IDCANCEL;
}
